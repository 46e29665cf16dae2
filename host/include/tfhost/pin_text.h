// The texts of a pin description as the host reads them: numbers, list texts and range texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tfhost {

struct ListEntry {
  std::string name;
  int value;
};

// "square=0,sine=1" or bare names "A,E,I" (bare names take their position, 0, 1, 2, ...).
std::vector<ListEntry> ParseListText(std::string_view list_text);

// The list value that `text` names: an entry's name (exactly, then ignoring case) or a number.
std::optional<double> ListValueFromText(std::string_view list_text, std::string_view text);

// The entries as a user reads them in a message: "square=0, sine=1".
std::string ListEntriesText(std::string_view list_text);

// The name of the entry with this value, or an empty string.
std::string ListNameOf(std::string_view list_text, int value);

// A whole text that is one finite number, else nothing.
std::optional<double> ParseNumber(std::string_view text);

// A switch's words, ignoring case and surrounding spaces: true/on/yes/1 and false/off/no/0, else nothing.
std::optional<bool> ParseSwitch(std::string_view text);

// "upper,lower,upper,lower" of a number pin: the upper and lower limits.
struct Range {
  double upper;
  double lower;
};
std::optional<Range> ParseRangeText(std::string_view range_text);

}  // namespace tfhost
