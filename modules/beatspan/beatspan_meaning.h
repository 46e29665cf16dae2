// What beatspan's pins mean in the units a user thinks in, one row per pin in pin order.
#pragma once

#include "modframe/pin_meaning.h"

// The tempo in volts is the beats per minute; the duration in volts is seconds (60 · beats / BPM).
constexpr modframe::PinMeaning kBeatspanMeaning[] = {
    {.label = "BPM",
     .unit = "BPM",
     .low = modframe::Limit(0.0),
     .high = modframe::Limit(1000.0),
     .note = "tempo; 0 or less gives a duration of 0"},
    {.label = "quantize",
     .scale = modframe::PinScale::kList,
     .unit = "",
     .entries = "1 note=0,1/2 note=1,1/4 note=2,1/8 note=3,1/16 note=4,1/32 note=5,1/64 note=6",
     .note = "note value"},
    {.label = "dotted",
     .scale = modframe::PinScale::kList,
     .unit = "",
     .entries = "NO=0,YES=1",
     .note = "YES halves the duration"},
    {.label = "delay time", .unit = "s", .note = "the note's duration, for a delay's time input"},
};
