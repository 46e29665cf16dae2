/*
 * String helpers without shared state; each builds and returns a new string.
 */
#include "text.h"

namespace tfcli {

std::string Trim(std::string_view text, std::string_view blanks)
{
  const size_t first = text.find_first_not_of(blanks);
  // Covers an empty text and one of blanks only.
  if (first == std::string_view::npos) return "";
  const size_t last = text.find_last_not_of(blanks);
  // For "  ab " first is 2 and last is 3, so two characters are taken from position 2.
  return std::string(text.substr(first, last - first + 1));
}

std::string Quoted(std::string_view text)
{
  std::string quoted = "\"";
  quoted += text;
  quoted += '"';
  return quoted;
}

std::string Join(const std::vector<std::string>& items, std::string_view separator)
{
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += separator;
    joined += item;
  }
  return joined;
}

}  // namespace tfcli
