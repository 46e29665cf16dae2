// What tapweave's pins mean in the units a user thinks in, one row per pin in pin order.
#pragma once

#include "modframe/pin_meaning.h"

namespace tapweave_meaning {

using modframe::Limit;
using modframe::PinMeaning;

constexpr int kScalePin = 12;  // "Scale": inches=0, millisec=1
constexpr int kScaleMilliseconds = 1;

// A length of V inches is the path there and back at 12320 inches per second: V / 6160 s, 1000 / 6160 ms per
// volt; with "Scale" on millisec one volt is one millisecond. Negative lengths are a delay of 0. A line holds
// 1.1 s: a longer delay (up to 6160 ms on the millisecond scale) wraps around it, 1500 ms sounding as
// 400 ms, so the most a length holds is just under 1100 ms.
constexpr PinMeaning Length(const char* label)
{
  return {.label = label,
          .unit = "ms",
          .multiplier = 1000.0 / 6160.0,
          .low = Limit(0.0),
          .high = Limit(1099.9),
          .scale_pin = kScalePin,
          .scale_value = kScaleMilliseconds,
          .scale_multiplier = 1.0,
          .note =
              "tap delay; 1 V is an inch of path (0.162 ms), or 1 ms with Scale millisec; lines hold 1.1 s, "
              "longer delays would wrap around"};
}

// The level is a factor V/10 on the input: 10 V is unity (0 dB); 0 or less switches the tap off.
constexpr PinMeaning Mix(const char* label)
{
  return {.label = label,
          .scale = modframe::PinScale::kDecibel,
          .unit = "dB",
          .multiplier = 0.1,
          .high = Limit(0.0),
          .note = "level of the input into the tap; 0 V or less switches the tap off"};
}

}  // namespace tapweave_meaning

constexpr modframe::PinMeaning kTapweaveMeaning[] = {
    {.label = "In", .note = "signal to delay"},
    tapweave_meaning::Length("L1"),
    tapweave_meaning::Length("L2"),
    tapweave_meaning::Length("L3"),
    tapweave_meaning::Mix("Mix1"),
    tapweave_meaning::Mix("Mix2"),
    tapweave_meaning::Mix("Mix3"),
    {.label = "Feedback",
     .unit = "x",
     .note = "feedback gain; in multitap mode with three taps the loop gain is 0.999 times this"},
    {.label = "Damping",
     .unit = "%",
     .multiplier = 10.0,
     .high = modframe::Limit(100.0),
     .note = "moving-average window in the loop, in percent of the longest (a 200 Hz cutoff)"},
    {.label = "Out", .note = "the delayed signal only"},
    {.label = "Polarity",
     .scale = modframe::PinScale::kList,
     .unit = "",
     .entries = "normal=0,invert=1",
     .note = "invert the input before the delay"},
    {.label = "Mode",
     .scale = modframe::PinScale::kList,
     .unit = "",
     .entries = "multitap=0,independent=1",
     .note = "three taps of one line, or three lines"},
    {.label = "Scale",
     .scale = modframe::PinScale::kList,
     .unit = "",
     .entries = "inches=0,millisec=1",
     .note = "unit of L1 to L3"},
};
