// The number a text stands for on one input pin, read by the pin's data type as a user types it: on the
// command line, in a patch, or through Host::SetFromText. Every reader of typed values goes through here,
// so a switch, a list or a number pin takes the same texts wherever it is set.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tfhost/library.h"

namespace tfhost {

// - A list pin: an entry's name (exactly, then ignoring case) or one of its values.
// - A switch: true/false, on/off, yes/no or 1/0, in any case. Other numbers are refused: a switch that
//   reads "2" as on would hide a typing error.
// - A number pin, or an audio input's level in volts: one finite number, inside the pin's range when the
//   pin has one.
// Surrounding spaces do not count. Null, with the reason in *why (for example "\"loud\" is not a number"),
// for a text the pin cannot take; a text pin's value is its text, so it has no number either.
std::optional<double> PinNumberFromText(const PinDescription& pin, std::string_view text, std::string* why);

// Whether a number lies inside the pin's range, when the pin has one; the reason in *why when not. A range
// is read with either limit first.
bool WithinPinRange(const PinDescription& pin, double number, std::string* why);

// A number as the messages above write it: six significant digits, as a user reads them.
std::string NumberText(double number);

}  // namespace tfhost
