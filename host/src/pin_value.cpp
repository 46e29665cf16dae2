/*
 * Turns the text given for a pin into a number according to the pin's data type, and words the
 * reason when it refuses. PinNumberFromText picks the parser; plain numbers then pass through
 * WithinPinRange, while list and switch values do not. The reason is written only on refusal, so a
 * caller must look at the result first.
 */
#include "tfhost/pin_value.h"

#include <algorithm>
#include <sstream>

#include "tfhost/pin_text.h"

namespace tfhost {

namespace {

std::string Quoted(std::string_view text)
{
  // Appended piece by piece: g++ 12 warns falsely about the overlap of "\"" + std::string(...).
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted.push_back('"');
  quoted.append(text);
  quoted.push_back('"');
  return quoted;
}

}  // namespace

// Default stream formatting keeps six significant digits, so 0.1234567 reads 0.123457: enough for
// a message, not for restoring the value.
std::string NumberText(double number)
{
  std::ostringstream out;
  out << number;
  return out.str();
}

bool WithinPinRange(const PinDescription& pin, double number, std::string* why)
{
  if (!pin.has_range) return true;
  const std::optional<Range> range = ParseRangeText(pin.range_text);
  if (!range) return true;  // a range text the host cannot read limits nothing
  // The bounds are sorted, so "10,-10" and "-10,10" limit alike, and both ends are allowed.
  const double lower = std::min(range->lower, range->upper), upper = std::max(range->lower, range->upper);
  if (number >= lower && number <= upper) return true;
  if (why != nullptr)
    *why = NumberText(number) + " is outside the range " + NumberText(lower) + " .. " + NumberText(upper) +
           (pin.data_type == DT_FSAMPLE ? " V" : "");
  return false;
}

std::optional<double> PinNumberFromText(const PinDescription& pin, std::string_view text, std::string* why)
{
  std::string scratch;
  if (why == nullptr) why = &scratch;
  switch (pin.data_type) {
    case DT_TEXT:
      *why = "a text pin takes its text as it is, not a number";
      return std::nullopt;
    case DT_ENUM: {
      // For a list pin the range text holds the entries rather than bounds, so belonging to the
      // list is the whole check.
      const std::optional<double> value = ListValueFromText(pin.range_text, text);
      if (!value) *why = Quoted(text) + " is not in the list (" + ListEntriesText(pin.range_text) + ")";
      return value;
    }
    case DT_BOOL: {
      const std::optional<bool> on = ParseSwitch(text);
      if (!on) {
        *why = Quoted(text) + " is not true or false";
        return std::nullopt;
      }
      return *on ? 1.0 : 0.0;
    }
    default: {
      const std::optional<double> value = ParseNumber(text);
      if (!value) {
        *why = Quoted(text) + " is not a number";
        return std::nullopt;
      }
      if (!WithinPinRange(pin, *value, why)) return std::nullopt;
      return value;
    }
  }
}

}  // namespace tfhost
