// What tf_quintiq5's pins mean in the units a user thinks in, one row per pin in pin order.
#pragma once

#include "modframe/pin_meaning.h"

namespace quintiq5_meaning {

using modframe::Limit;
using modframe::LimitPerRate;
using modframe::PinMeaning;

// f = 440 · 2^(10v - 5) with v = V/10: 13.75 · 2^V Hz, held between 20 Hz and half the sample rate.
constexpr PinMeaning Cut(const char* label, const char* note)
{
  return {.label = label,
          .unit = "Hz",
          .multiplier = 13.75,
          .base = 2.0,
          .low = Limit(20.0),
          .high = LimitPerRate(0.5),
          .note = note};
}

// S = V/10, held between 0.0001 and 0.999.
constexpr PinMeaning Slope(const char* label)
{
  return {.label = label,
          .unit = "slope",
          .multiplier = 0.1,
          .low = Limit(0.0001),
          .high = Limit(0.999),
          .note = "shelf slope S; 1 is the steepest slope without a bump"};
}

// The section's alpha is sin w · sinh(ln 2 / 4 · B · w / sin w) with B = 4 · V/10, which is the usual peaking
// bandwidth term for B/2 octaves: 0.2 octave per volt. B stops at 1, so the band is never wider than half an
// octave (2.5 V and up).
constexpr PinMeaning Bandwidth(const char* label)
{
  return {.label = label,
          .unit = "oct",
          .multiplier = 0.2,
          .low = Limit(0.0002),
          .high = Limit(0.5),
          .note = "bandwidth between the half-gain points; held at half an octave from 2.5 V up"};
}

// G = 10 · V/10 = V dB, held at plus and minus 24 dB.
constexpr PinMeaning Gain(const char* label)
{
  return {.label = label, .unit = "dB", .low = Limit(-24.0), .high = Limit(24.0), .note = "band gain, 1 dB per volt"};
}

}  // namespace quintiq5_meaning

constexpr modframe::PinMeaning kQuintiq5Meaning[] = {
    {.label = "Input", .note = "signal"},
    quintiq5_meaning::Cut("Low Cut", "low shelf corner"),
    quintiq5_meaning::Slope("Low Slope"),
    quintiq5_meaning::Gain("Low Gain"),
    quintiq5_meaning::Cut("Mid-Lo Cut", "centre of peaking band 1"),
    quintiq5_meaning::Bandwidth("Mid-Lo BW"),
    quintiq5_meaning::Gain("Mid-Lo Gain"),
    quintiq5_meaning::Cut("Mid Cut", "centre of peaking band 2"),
    quintiq5_meaning::Bandwidth("Mid BW"),
    quintiq5_meaning::Gain("Mid Gain"),
    quintiq5_meaning::Cut("Mid-Hi Cut", "centre of peaking band 3"),
    quintiq5_meaning::Bandwidth("Mid-Hi BW"),
    quintiq5_meaning::Gain("Mid-Hi Gain"),
    quintiq5_meaning::Cut("Hi Cut", "high shelf corner"),
    quintiq5_meaning::Slope("Hi Slope"),
    quintiq5_meaning::Gain("Hi Gain"),
    {.label = "Output", .note = "filtered signal"},
};
