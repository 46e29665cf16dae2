// What resynthon's pins mean in the units a user thinks in, one row per pin in pin order.
#pragma once

#include "modframe/pin_meaning.h"

// "Trans" divides the period by 2^(10 · trans) = 2^V: V octaves up. "PM Ratio" · 10 is the ratio, so the
// volts are the ratio. "Freq" is kHz as a stream value: 1 V is 100 Hz.
constexpr modframe::PinMeaning kResynthonMeaning[] = {
    {.label = "In", .note = "monophonic signal to follow"},
    {.label = "MinIn",
     .low = modframe::Limit(0.0),
     .high = modframe::Limit(10.0),
     .note = "threshold the input must reach"},
    {.label = "Trans", .unit = "oct", .note = "transposition, one octave per volt"},
    {.label = "Wave",
     .scale = modframe::PinScale::kList,
     .unit = "",
     .entries = "square=0,sine=1,triangle=2",
     .note = "output waveform"},
    {.label = "PM Depth",
     .unit = "cycles",
     .multiplier = 0.1,
     .low = modframe::Limit(0.0),
     .high = modframe::Limit(1.0),
     .note = "phase-modulation swing of the position, in output cycles; 0 or less is off"},
    {.label = "PM Ratio", .unit = "x", .note = "modulator frequency as a multiple of the output frequency"},
    {.label = "Out", .note = "synthetic signal"},
    {.label = "Freq", .unit = "Hz", .multiplier = 100.0, .note = "frequency of the output cycle"},
    {.label = "Amp", .note = "amplitude envelope"},
    {.label = "Off ratio",
     .unit = "x",
     .low = modframe::Limit(0.0),
     .high = modframe::Limit(1.0),
     .note = "threshold factor while a note is followed"},
};
