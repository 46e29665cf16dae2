// What tf_stochet's pins mean in the units a user thinks in, one row per pin in pin order.
#pragma once

#include "modframe/pin_meaning.h"

constexpr modframe::PinMeaning kStochetMeaning[] = {
    {.label = "Gate", .note = "high above 0 V (Gated mode)"},
    {.label = "RndOut",
     .low = modframe::Limit(-5.0),
     .high = modframe::Limit(5.0),
     .note = "random values from -5 V to +5 V"},
    {.label = "Mode",
     .scale = modframe::PinScale::kList,
     .unit = "",
     .entries = "Continuous,Gated",
     .note = "a new value every sample, or one per high gate"},
};
