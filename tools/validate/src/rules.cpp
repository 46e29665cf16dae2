#include "tfvalidate/rules.h"

namespace tfvalidate {

std::vector<std::pair<std::string, Rules>> AllRules()
{
  std::vector<std::pair<std::string, Rules>> all;
  {
    Rules r;
    r.unwritten.push_back(
        {"*", "Wave", 1, 11, "a wave outside 1 to 11 writes nothing; the buffers keep what they held"});
    all.emplace_back("wavecrate", r);
  }
  {
    Rules r;
    r.unwritten.push_back(
        {"*", "", 0, 0, "held outputs write their value only until a block size of samples holds it"});
    all.emplace_back("tempulse", r);
  }
  {
    Rules r;
    r.read_back.push_back("Output");
    all.emplace_back("roomtail", r);
  }
  {
    Rules r;
    r.nondeterministic = true;
    r.nondeterministic_why = "one generator for all instances, seeded from the millisecond tick count at every open";
    all.emplace_back("tf_stochet", r);
  }
  {
    Rules r;
    r.memory_seconds = 1.15;  // the lines hold 1.1 seconds
    r.deadline_up_to_rate = 48000.0;
    r.deadline_why =
        "a grown delay fills its whole gap at once (up to 6160 ms of samples) and a changed damping window is "
        "summed afresh (SR / 441 samples, in an order the output bits depend on); both grow with the rate, so one "
        "call at 192 kHz can take half a block's budget";
    all.emplace_back("tapweave", r);
  }
  return all;
}

Rules RulesFor(const std::string& deliverable)
{
  for (auto& [name, rules] : AllRules())
    if (name == deliverable) return rules;
  return Rules{};
}

}  // namespace tfvalidate
