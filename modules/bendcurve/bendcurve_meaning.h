// What bendcurve's pins mean in the units a user thinks in, one row per pin in pin order.
#pragma once

#include "modframe/pin_meaning.h"

constexpr modframe::PinMeaning kBendcurveMeaning[] = {
    {.label = "shape",
     .scale = modframe::PinScale::kText,
     .unit = "",
     .note = "the curve text \"(x,y)\": the curve passes through input x and output y volts"},
    {.label = "Signal In", .note = "signal to shape; the curve covers -5 V to +5 V and holds beyond"},
    {.label = "Signal Out", .note = "shaped signal"},
};
