// What a host, a bridge and the validator need to know about blipsaw beyond its pins: the facts of its
// record (modframe/module_facts.h), written into the library with its meaning table.
#pragma once

#include "modframe/module_facts.h"

constexpr modframe::ModuleFacts kBlipsawFacts = {
    .notes =
        "Freq and Res are read once per block, at its first sample: a change inside a block is heard from the "
        "next block on.",
};
