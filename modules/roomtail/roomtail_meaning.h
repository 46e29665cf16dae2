// What roomtail's pins mean in the units a user thinks in, one row per pin in pin order.
#pragma once

#include "modframe/pin_meaning.h"

// Comb feedback g = 0.2 · V/10 + 0.8, held at 0.99. The low-pass cutoff is V/10 · 0.5 · rate/3 = V · rate/60,
// held between 100 Hz and a third of the rate.
constexpr modframe::PinMeaning kRoomtailMeaning[] = {
    {.label = "Input", .note = "signal to reverberate"},
    {.label = "Size",
     .unit = "x",
     .multiplier = 0.02,
     .offset = 0.8,
     .low = modframe::Limit(0.0),
     .high = modframe::Limit(0.99),
     .note = "comb feedback: the decay grows with it, read once per block"},
    {.label = "Damp",
     .unit = "Hz",
     .multiplier = 1.0 / 60.0,
     .per_sample_rate = true,
     .low = modframe::Limit(100.0),
     .high = modframe::LimitPerRate(0.33333334),
     .note = "cutoff of the low-pass after the combs; a larger value damps less"},
    {.label = "Output", .note = "the reverberated signal only"},
};
