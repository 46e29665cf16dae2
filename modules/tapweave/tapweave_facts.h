// What a host, a bridge and the validator need to know about tapweave beyond its pins: the facts of its
// record (modframe/module_facts.h), written into the library with its meaning table.
#pragma once

#include "modframe/module_facts.h"

constexpr modframe::ModuleFacts kTapweaveFacts = {
    .signal_inputs = {"In"},
    .memory_seconds = 1.15,  // the lines hold 1.1 seconds
    .deadline_up_to_rate = 48000.0,
    .deadline_shortest_block = 0.005,
    .deadline_why =
        "a grown delay fills its whole gap at once (up to 6160 ms of samples, 5.6 laps of the line) and a changed "
        "damping window is summed afresh (SR / 441 samples), in orders the output bits depend on; one call can take "
        "0.4 of a 64-sample block at 44.1 kHz, and both costs grow with the rate",
    .notes =
        "In multitap mode each tap's Mix and Feedback are scaled by a third (0.333): a Mix of 0 dB is heard at "
        "-9.5 dB, and three taps give a loop gain of 0.999 times Feedback.",
};
