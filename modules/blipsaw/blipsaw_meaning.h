// What blipsaw's pins mean in the units a user thinks in, one row per pin in pin order.
#pragma once

#include "modframe/pin_meaning.h"

namespace blipsaw_meaning {

constexpr const char* kStepNote = "level of one of the sixteen steps";

// The step rate is 220 · 2^(10 · pitch) per second and a cycle has sixteen steps: 13.75 · 2^V Hz. Pitch is
// held at 10 V. The cutoff is (freq + 0.05) · rate / 4, held between 2 Hz and half the rate.
constexpr modframe::PinMeaning kSteps[] = {
    {.label = "D01", .note = kStepNote}, {.label = "D02", .note = kStepNote}, {.label = "D03", .note = kStepNote},
    {.label = "D04", .note = kStepNote}, {.label = "D05", .note = kStepNote}, {.label = "D06", .note = kStepNote},
    {.label = "D07", .note = kStepNote}, {.label = "D08", .note = kStepNote}, {.label = "D09", .note = kStepNote},
    {.label = "D10", .note = kStepNote}, {.label = "D11", .note = kStepNote}, {.label = "D12", .note = kStepNote},
    {.label = "D13", .note = kStepNote}, {.label = "D14", .note = kStepNote}, {.label = "D15", .note = kStepNote},
    {.label = "D16", .note = kStepNote},
};

}  // namespace blipsaw_meaning

constexpr modframe::PinMeaning kBlipsawMeaning[] = {
    {.label = "Pitch",
     .unit = "Hz",
     .multiplier = 13.75,
     .base = 2.0,
     .low = modframe::Limit(0.1),
     .high = modframe::LimitPerRate(0.0625),
     .note = "cycle frequency, one octave per volt; read once per block; one step per sample at most, so at "
             "most a sixteenth of the sample rate"},
    blipsaw_meaning::kSteps[0],
    blipsaw_meaning::kSteps[1],
    blipsaw_meaning::kSteps[2],
    blipsaw_meaning::kSteps[3],
    blipsaw_meaning::kSteps[4],
    blipsaw_meaning::kSteps[5],
    blipsaw_meaning::kSteps[6],
    blipsaw_meaning::kSteps[7],
    blipsaw_meaning::kSteps[8],
    blipsaw_meaning::kSteps[9],
    blipsaw_meaning::kSteps[10],
    blipsaw_meaning::kSteps[11],
    blipsaw_meaning::kSteps[12],
    blipsaw_meaning::kSteps[13],
    blipsaw_meaning::kSteps[14],
    blipsaw_meaning::kSteps[15],
    {.label = "Freq",
     .unit = "Hz",
     .multiplier = 0.025,
     .offset = 0.0125,
     .per_sample_rate = true,
     .low = modframe::Limit(2.0),
     .high = modframe::LimitPerRate(0.5),
     .note = "cutoff of the smoothing filter, (V/10 + 0.05) of a quarter of the sample rate"},
    {.label = "Res",
     .unit = "damping",
     .multiplier = -0.1,
     .offset = 1.0,
     .low = modframe::Limit(0.1),
     .high = modframe::Limit(0.9),
     .note = "filter damping 1 - V/10: less damping, more resonance"},
    {.label = "Mode",
     .scale = modframe::PinScale::kList,
     .unit = "",
     .entries = "LP=1,HP=2",
     .note = "low-pass or high-pass filter"},
    {.label = "Output", .note = "the filtered staircase"},
};
