// What wavecrate's pins mean in the units a user thinks in, one row per pin in pin order.
#pragma once

#include "modframe/pin_meaning.h"

namespace wavecrate_meaning {
// Shared by the rows D01 to D16. WritePoints fills a pin's whole block with one table value, so a
// single pin carries a steady level and the wave's shape lies across the sixteen pins.
constexpr const char* kPointNote = "one of the sixteen points of the chosen wave, a constant stream";
}

// Rows are matched to pins by position: Wave is pin 0, D01 to D16 are pins 1 to 16, Freq is 17 and
// Res 18. The static_assert in wavecrate.cpp compares only the number of rows, 19, so two swapped
// rows would still compile. The entries text must agree with kWaveList there.
constexpr modframe::PinMeaning kWavecrateMeaning[] = {
    {.label = "Wave",
     .scale = modframe::PinScale::kList,
     .unit = "",
     .entries = "Sine=1,Saw=2,Ramp=3,Triangle=4,Square=5,Helix=6,Cone=7,Dbl Saw=8,Twill=9,DigiRes x3=10,DigiRes x2=11",
     .note = "the built-in waveform"},
    {.label = "D01", .note = wavecrate_meaning::kPointNote},
    {.label = "D02", .note = wavecrate_meaning::kPointNote},
    {.label = "D03", .note = wavecrate_meaning::kPointNote},
    {.label = "D04", .note = wavecrate_meaning::kPointNote},
    {.label = "D05", .note = wavecrate_meaning::kPointNote},
    {.label = "D06", .note = wavecrate_meaning::kPointNote},
    {.label = "D07", .note = wavecrate_meaning::kPointNote},
    {.label = "D08", .note = wavecrate_meaning::kPointNote},
    {.label = "D09", .note = wavecrate_meaning::kPointNote},
    {.label = "D10", .note = wavecrate_meaning::kPointNote},
    {.label = "D11", .note = wavecrate_meaning::kPointNote},
    {.label = "D12", .note = wavecrate_meaning::kPointNote},
    {.label = "D13", .note = wavecrate_meaning::kPointNote},
    {.label = "D14", .note = wavecrate_meaning::kPointNote},
    {.label = "D15", .note = wavecrate_meaning::kPointNote},
    {.label = "D16", .note = wavecrate_meaning::kPointNote},
    {.label = "Freq", .note = "the wave's cutoff value for blipsaw's Freq input"},
    {.label = "Res", .note = "the wave's resonance value for blipsaw's Res input"},
};
