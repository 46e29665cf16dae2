// What tonalift's pins mean in the units a user thinks in, one row per pin in pin order.
#pragma once

#include "modframe/pin_meaning.h"

// The read head runs at 2^(V - 5) times the write head: the shift is V - 5 octaves, 5 V unshifted.
constexpr modframe::PinMeaning kTonaliftMeaning[] = {
    {.label = "Input", .note = "signal to shift"},
    {.label = "Pitch",
     .unit = "oct",
     .offset = -5.0,
     .low = modframe::Limit(-5.0),
     .high = modframe::Limit(5.0),
     .note = "pitch shift, one octave per volt; read once per block"},
    {.label = "Bufer Size",
     .scale = modframe::PinScale::kList,
     .unit = "",
     .entries = "Small=225,Medium=450,Average=900,Large=1800,Extra Large=3600",
     .note = "ring length in samples (the value plus one)"},
    {.label = "Output", .note = "shifted signal"},
};
