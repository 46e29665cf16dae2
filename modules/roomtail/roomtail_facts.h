// What a host, a bridge and the validator need to know about roomtail beyond its pins: the facts of its
// record (modframe/module_facts.h), written into the library with its meaning table.
#pragma once

#include "modframe/module_facts.h"

constexpr modframe::ModuleFacts kRoomtailFacts = {
    .signal_inputs = {"Input"},
    // The comb filters run in place on the output buffer.
    .read_back = {"Output"},
    .notes =
        "Where the input and the output both hold exactly 0 V the reverb rests: a sound shorter than the "
        "shortest comb followed by exact silence gives no tail.",
};
