/*
 * Reads the small texts that describe pins, and those given as their values: numbers, switches,
 * comma-separated lists and ranges. Trimming and splitting work on views into the caller's text,
 * which must stay alive meanwhile. The list functions all go through ParseListText, so they agree
 * on how entries are numbered. A value that cannot be read comes back as an empty optional.
 */
#include "tfhost/pin_text.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

namespace tfhost {

namespace {

// The casts are needed because std::isspace is undefined for negative char values. A text of
// nothing but spaces becomes empty.
std::string_view Trim(std::string_view text)
{
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool SameIgnoringCase(std::string_view a, std::string_view b)
{
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Empty pieces are kept, so positions stay true: "a,,b" gives three parts and an empty text gives
// one.
std::vector<std::string_view> SplitCommas(std::string_view text)
{
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return parts;
}

}  // namespace

std::optional<double> ParseNumber(std::string_view text)
{
  // strtod needs a terminated string, which a view does not promise.
  const std::string copy(Trim(text));
  if (copy.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(copy.c_str(), &end);
  // The whole text must be used up and the value finite, so "3dB", "inf" and an overflowing
  // "1e999" are all refused.
  if (end == copy.c_str() || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

std::optional<bool> ParseSwitch(std::string_view text)
{
  const std::string_view word = Trim(text);
  for (const char* on : {"true", "on", "yes", "1"})
    if (SameIgnoringCase(word, on)) return true;
  for (const char* off : {"false", "off", "no", "0"})
    if (SameIgnoringCase(word, off)) return false;
  return std::nullopt;
}

std::vector<ListEntry> ParseListText(std::string_view list_text)
{
  std::vector<ListEntry> entries;
  // Without this, a blank text would yield one entry with an empty name.
  if (Trim(list_text).empty()) return entries;
  int position = 0;
  for (std::string_view part : SplitCommas(list_text)) {
    const size_t equals = part.find('=');
    // The value starts as the entry's position and changes only if a readable number follows the
    // equals sign. "Off,Low=5,High" gives 0, 5 and 2: counting does not resume from 5. A fraction
    // is cut off, so "A=2.7" gives 2.
    ListEntry entry{std::string(Trim(part.substr(0, equals))), position};
    if (equals != std::string_view::npos) {
      const auto number = ParseNumber(part.substr(equals + 1));
      if (number) entry.value = static_cast<int>(*number);
    }
    entries.push_back(std::move(entry));
    ++position;
  }
  return entries;
}

// Exact names come first, then names in any case, then numbers. In the list "10,20" the text "10"
// is therefore the first name, value 0, while "1" matches no name and is taken as the value of
// "20". A number must be whole and belong to an entry.
std::optional<double> ListValueFromText(std::string_view list_text, std::string_view text)
{
  const std::vector<ListEntry> entries = ParseListText(list_text);
  const std::string_view wanted = Trim(text);
  for (const ListEntry& entry : entries)
    if (entry.name == wanted) return entry.value;
  for (const ListEntry& entry : entries)
    if (SameIgnoringCase(entry.name, wanted)) return entry.value;
  const auto number = ParseNumber(wanted);
  if (!number || *number != std::trunc(*number)) return std::nullopt;
  for (const ListEntry& entry : entries)
    if (entry.value == *number) return number;
  return std::nullopt;
}

std::string ListEntriesText(std::string_view list_text)
{
  std::string joined;
  for (const ListEntry& entry : ParseListText(list_text))
    joined += (joined.empty() ? "" : ", ") + entry.name + "=" + std::to_string(entry.value);
  return joined;
}

// If several entries share a value, the first one's name is given; with no match the result is
// empty.
std::string ListNameOf(std::string_view list_text, int value)
{
  for (const ListEntry& entry : ParseListText(list_text))
    if (entry.value == value) return entry.name;
  return {};
}

// The upper bound comes first: "10,-10" gives upper 10 and lower -10. The two are not put in order
// here, and further parts are ignored.
std::optional<Range> ParseRangeText(std::string_view range_text)
{
  const std::vector<std::string_view> parts = SplitCommas(range_text);
  if (parts.size() < 2) return std::nullopt;
  const auto upper = ParseNumber(parts[0]);
  const auto lower = ParseNumber(parts[1]);
  if (!upper || !lower) return std::nullopt;
  return Range{*upper, *lower};
}

}  // namespace tfhost
