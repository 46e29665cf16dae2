// What tempulse's pins mean in the units a user thinks in, one row per pin in pin order.
#pragma once

#include "modframe/pin_meaning.h"

// "Tempo Out" is the host tempo times 0.1 as a stream value, so its volts are the beats per minute.
constexpr modframe::PinMeaning kTempulseMeaning[] = {
    {.label = "Pulse Out", .note = "5 V while a pulse is high, 0 V while low"},
    {.label = "Bar Start", .note = "5 V during the first pulse of every bar"},
    {.label = "Tempo Out", .unit = "BPM", .note = "the host tempo (100 BPM while it reports none)"},
    {.label = "Transport Run", .note = "10 V while the host's transport runs, else 0 V"},
    {.label = "Pulse Divide",
     .scale = modframe::PinScale::kList,
     .unit = "",
     .entries = "64=64,32=32,24=24,16=16,12=12,8=8,6=6,4=4,3=3,2=2,1=1",
     .note = "pulses per beat"},
};
