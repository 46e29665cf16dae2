// What tf_formanta's pins mean in the units a user thinks in, one row per pin in pin order.
#pragma once

#include "modframe/pin_meaning.h"

constexpr modframe::PinMeaning kFormantaMeaning[] = {
    {.label = "Input", .note = "signal"},
    {.label = "Vowel",
     .scale = modframe::PinScale::kList,
     .unit = "",
     .entries = "A,E,I,O,U",
     .note = "the vowel whose formants the signal gets"},
    {.label = "Output", .note = "filtered signal"},
};
