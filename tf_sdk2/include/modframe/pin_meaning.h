// What a pin's value means to a musician: the unit a user thinks in and the module's own formula that turns
// the pin value into it. One table per module, one row per pin in pin order, kept next to the pin table.
//
// The pin value is the number the host writes: volts for audio pins (a stream value of 1.0 is 10 V), the
// number itself for float pins, the list value for list pins. A number pin reads as
//   shown = multiplier · base^value + offset      (base > 0)
//   shown = multiplier · value + offset           (base 0)
// and, for a row that follows the sample rate, that result times the sample rate (a cutoff that the module
// sets as a fraction of the rate). A decibel row reads 20 · log10(multiplier · value) dB, a level of 0 or
// less being off.
#pragma once

#include <cstddef>

namespace modframe {

enum class PinScale : unsigned char {
  kNumber,   // multiplier · base^value + offset, or multiplier · value + offset when base is 0
  kDecibel,  // 20 · log10(multiplier · value) dB; a value of 0 or less is off
  kList,     // the list entries by name
  kToggle,   // off and on
  kText,     // a text that no number describes
};

// A bound in shown units where the module holds or clips the value; `per_sample_rate` bounds are fractions
// of the sample rate (the Nyquist limit is 0.5).
struct PinLimit {
  double value = 0.0;
  bool present = false;
  bool per_sample_rate = false;
};

constexpr PinLimit Limit(double value)
{
  return {value, true, false};
}
constexpr PinLimit LimitPerRate(double fraction)
{
  return {fraction, true, true};
}

struct PinMeaning {
  const char* label = "";  // the pin table's label, letter for letter
  PinScale scale = PinScale::kNumber;
  const char* unit = "V";  // "Hz", "dB", "oct", "ms", "s", "BPM", "%", "x" (a plain factor), "V", ...
  double multiplier = 1.0;
  double base = 0.0;
  double offset = 0.0;
  bool per_sample_rate = false;   // the shown value is also multiplied by the sample rate
  const char* entries = nullptr;  // kList: the list text, "name=value,..." or bare names taking 0, 1, ...
  const char* toggles = nullptr;  // kToggle: "off,on"
  PinLimit low{};                 // the module holds or clips the shown value here
  PinLimit high{};
  // A list pin of the same module that changes the multiplier: while pin `scale_pin` holds `scale_value`,
  // the multiplier is `scale_multiplier` (a delay length read in milliseconds instead of inches).
  int scale_pin = -1;
  int scale_value = 0;
  double scale_multiplier = 1.0;
  const char* note = "";  // one short line
};

constexpr bool SameText(const char* a, const char* b)
{
  if (a == nullptr || b == nullptr) return a == b;
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

template <std::size_t kRows>
constexpr int RowCount(const PinMeaning (&)[kRows])
{
  return static_cast<int>(kRows);
}

// True when the meaning table has one row per pin with the same labels, in the same order, and every list
// row names the entries of the pin's own list text, letter for letter.
template <class PinRowType, std::size_t kPins, std::size_t kRows>
constexpr bool MeaningMatchesPins(const PinRowType (&pins)[kPins], const PinMeaning (&meaning)[kRows])
{
  if (kPins != kRows) return false;
  for (std::size_t i = 0; i < kPins; ++i) {
    if (!SameText(pins[i].label, meaning[i].label)) return false;
    if (meaning[i].scale == PinScale::kList && !SameText(pins[i].range_text, meaning[i].entries)) return false;
  }
  return true;
}

}  // namespace modframe
