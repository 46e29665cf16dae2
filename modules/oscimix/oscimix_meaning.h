// What oscimix's pins mean in the units a user thinks in, one row per pin in pin order.
#pragma once

#include "modframe/pin_meaning.h"

// f = 440 · 2^(10p - 5) with p = V/10: 13.75 · 2^V Hz. The output is 0.5 · tan(phase · k), clipped to the
// drive d; both k and d are stream values, so the clip level in volts is the drive in volts.
constexpr modframe::PinMeaning kOscimixMeaning[] = {
    {.label = "Pitch",
     .unit = "Hz",
     .multiplier = 13.75,
     .base = 2.0,
     .low = modframe::Limit(0.1),
     .high = modframe::LimitPerRate(0.5),
     .note = "oscillator frequency, one octave per volt; read once per sub-block; above half the sample rate "
             "it would fold back to a lower one"},
    {.label = "Phase",
     .unit = "x",
     .multiplier = 0.1,
     .low = modframe::Limit(0.0),
     .high = modframe::Limit(1.0),
     .note = "factor on the phase before the tangent: 2 · factor tangent branches per cycle"},
    {.label = "Drive",
     .low = modframe::Limit(0.0),
     .high = modframe::Limit(10.0),
     .note = "clipping level: the output stays within plus and minus this many volts"},
    {.label = "Output", .note = "the clipped tangent wave"},
};
