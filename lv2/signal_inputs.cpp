#include "signal_inputs.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tflv2 {

namespace {

struct Entry {
  std::string_view deliverable;
  std::array<std::string_view, 2> signals;  // empty views pad the list
};

// The modules whose signal inputs also carry a default level, so that the rule would make knobs of them.
constexpr Entry kEntries[] = {
    {"resynthon", {"In"}},      {"roomtail", {"Input"}},  {"tapweave", {"In"}},    {"tf_formanta", {"Input"}},
    {"tf_quintiq5", {"Input"}}, {"tf_stochet", {"Gate"}}, {"tonalift", {"Input"}},
};

}  // namespace

std::optional<std::vector<std::string>> ListedSignalInputs(const std::string& deliverable)
{
  for (const Entry& entry : kEntries) {
    if (entry.deliverable != deliverable) continue;
    std::vector<std::string> labels;
    for (std::string_view label : entry.signals)
      if (!label.empty()) labels.emplace_back(label);
    return labels;
  }
  return std::nullopt;
}

bool IsSignalInput(const std::string& deliverable, const tfhost::PinDescription& pin)
{
  if (const auto listed = ListedSignalInputs(deliverable))
    return std::find(listed->begin(), listed->end(), pin.label) != listed->end();
  return !pin.has_default;
}

}  // namespace tflv2
