// What onepole's pins mean in the units a user thinks in, one row per pin in pin order: tfhost info shows
// them, patches take values in them ("Cutoff": "2000 Hz"), and an LV2 host shows the cutoff in Hz.
#pragma once

#include "modframe/pin_meaning.h"

constexpr modframe::PinMeaning kOnepoleMeaning[] = {
    {.label = "In", .note = "signal to filter"},
    // A float pin carries its number as it is: the cutoff in Hz.
    {.label = "Cutoff",
     .unit = "Hz",
     .low = modframe::Limit(10.0),
     .high = modframe::Limit(20000.0),
     .note = "the -3 dB point; 6 dB per octave above it"},
    {.label = "Out", .note = "the filtered signal"},
};
