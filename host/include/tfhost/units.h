// Exact conversions between a pin value (volts, a float pin's number, a list value) and the value in the unit
// a user thinks in, by a row of a module's meaning table. The rows come with the module: a library carries
// them in its record (tfhost::Library::Meaning); a module without one has plain volts.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modframe/pin_meaning.h"

namespace tfhost {

// What else the reading of a pin depends on: the sample rate (cutoffs that are fractions of it) and the
// value of the row's scale pin (tapweave's lengths read in inches or milliseconds).
struct MeaningContext {
  double sample_rate = 44100.0;
  int scale_pin_value = 0;
};

// The multiplier in force for this context.
double MultiplierOf(const modframe::PinMeaning& row, const MeaningContext& context);

// The value in the row's unit for a pin value; nothing for list, toggle and text rows, and for a level of 0
// or less on a decibel row (off).
std::optional<double> FromVolts(const modframe::PinMeaning& row, double volts, const MeaningContext& context = {});
// The pin value for a value in the row's unit; nothing where no pin value gives it (0 Hz on an exponential
// row), and for list, toggle and text rows.
std::optional<double> ToVolts(const modframe::PinMeaning& row, double shown, const MeaningContext& context = {});

// A number followed by a unit: "880 Hz", "+6 dB", "250 ms", "128 bpm", "-1 oct". Nothing for a bare number
// or a text that is not a number and a unit.
struct Quantity {
  double number;
  std::string unit;
};
std::optional<Quantity> ParseQuantity(std::string_view text);

// The units a row accepts, its own first ("ms", "s"); every number row also takes "V", the pin value
// itself. Empty for list, toggle and text rows.
std::vector<std::string> UnitsThatFit(const modframe::PinMeaning& row);

struct UnitConversion {
  std::optional<double> volts;  // the pin value, when the text converts
  std::string error;            // why not, naming the value and the units that fit
  std::string warning;          // the value lies where the module holds or clips it
};
// "880 Hz" for a Hz row, "-6 dB" for a level, "5 V" for any number row; a bare number is the pin value.
// A frequency row also takes a note name ("A4" = 440 Hz, "C#3", "Eb2"), a decibel row "off" and "-inf dB"
// (0 V). A value beyond the row's limits is held at the limit, with a warning that names it: the module
// would clip it there or, worse, wrap it around (a delay longer than its line).
UnitConversion ConvertQuantity(const modframe::PinMeaning& row, std::string_view text,
                               const MeaningContext& context = {});
// The same limits for a pin value given as a bare number (`text` is how it was written, for the warning).
UnitConversion HoldWithinLimits(const modframe::PinMeaning& row, double volts, std::string_view text,
                                const MeaningContext& context = {});

// The low and high bounds in the row's unit for this context (per-rate bounds times the sample rate).
std::optional<double> LowLimitOf(const modframe::PinMeaning& row, const MeaningContext& context);
std::optional<double> HighLimitOf(const modframe::PinMeaning& row, const MeaningContext& context);

// A short formula for people: "13.75 * 2^V Hz, at most 14080 Hz", "-0.1 * V + 1 damping", "LP, HP". With
// the module's table, a row whose multiplier another pin chooses names that pin and its entry.
std::string DescribeMeaning(const modframe::PinMeaning& row, std::span<const modframe::PinMeaning> module = {});

// A number as a person writes it: up to six significant digits, no trailing zeros.
std::string FormatNumber(double value);

}  // namespace tfhost
