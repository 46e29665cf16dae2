// What a host, a bridge and the validator need to know about tempulse beyond its pins: the facts of its
// record (modframe/module_facts.h), written into the library with its meaning table.
#pragma once

#include "modframe/module_facts.h"

constexpr modframe::ModuleFacts kTempulseFacts = {
    .unwritten = {{.output = "*", .why = "held outputs write their value only until a block size of samples holds it"}},
};
