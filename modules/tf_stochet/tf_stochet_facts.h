// What a host, a bridge and the validator need to know about tf_stochet beyond its pins: the facts of its
// record (modframe/module_facts.h), written into the library with its meaning table.
#pragma once

#include "modframe/module_facts.h"

constexpr modframe::ModuleFacts kStochetFacts = {
    .signal_inputs = {"Gate"},
    .nondeterministic = "one generator for all instances, seeded from the millisecond tick count at every open",
    .notes = "In Gated mode the output holds one value while Gate is high and is 0 V between the pulses.",
};
