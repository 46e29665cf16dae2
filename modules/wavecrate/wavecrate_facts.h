// What a host, a bridge and the validator need to know about wavecrate beyond its pins: the facts of its
// record (modframe/module_facts.h), written into the library with its meaning table.
#pragma once

#include "modframe/module_facts.h"

constexpr modframe::ModuleFacts kWavecrateFacts = {
    .unwritten = {{.output = "*",
                   .when_list = "Wave",
                   .written_from = 1,
                   .written_to = 11,
                   .why = "a wave outside 1 to 11 writes nothing; the buffers keep what they held"}},
};
