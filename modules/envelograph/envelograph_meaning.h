// What envelograph's pins mean in the units a user thinks in, one row per pin in pin order.
#pragma once

#include "modframe/pin_meaning.h"

// The four stage values lie in 0 to 1 (0 to 10 V) by the module's limits.
constexpr modframe::PinMeaning kEnvelographMeaning[] = {
    {.label = "shape",
     .scale = modframe::PinScale::kText,
     .unit = "",
     .note = "the five points of the drawn envelope, \"(x,y)\" each"},
    {.label = "Input", .note = "only its status is used: streaming keeps the outputs streaming"},
    {.label = "Attack",
     .low = modframe::Limit(0.0),
     .high = modframe::Limit(10.0),
     .note = "attack stage value: the peak's distance from the left edge"},
    {.label = "Decay",
     .low = modframe::Limit(0.0),
     .high = modframe::Limit(10.0),
     .note = "decay stage value: the distance from the peak to the sustain start"},
    {.label = "Sustain",
     .low = modframe::Limit(0.0),
     .high = modframe::Limit(10.0),
     .note = "sustain level: the height of the sustain line"},
    {.label = "Release",
     .low = modframe::Limit(0.0),
     .high = modframe::Limit(10.0),
     .note = "release stage value: the length of the release"},
};
