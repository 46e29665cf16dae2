/*
 * Builds a table of checking exceptions keyed by deliverable name and looks entries up in it. Each
 * entry starts from a default Rules and changes just the fields that deliverable needs. The table
 * is rebuilt on every call, so callers share no state.
 */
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
    r.deadline_shortest_block = 0.005;
    // 6160 ms over a 1.1 s line gives the 5.6 laps; SR / 441 is 100 samples at 44.1 kHz.
    r.deadline_why =
        "a grown delay fills its whole gap at once (up to 6160 ms of samples, 5.6 laps of the line) and a changed "
        "damping window is summed afresh (SR / 441 samples), in orders the output bits depend on; one call can take "
        "0.4 of a 64-sample block at 44.1 kHz, and both costs grow with the rate";
    all.emplace_back("tapweave", r);
  }
  return all;
}

// The match is exact and the first one wins; an unlisted or misspelt name silently gets default
// rules. Returning by value matters, as the table dies with the loop.
Rules RulesFor(const std::string& deliverable)
{
  for (auto& [name, rules] : AllRules())
    if (name == deliverable) return rules;
  return Rules{};
}

}  // namespace tfvalidate
