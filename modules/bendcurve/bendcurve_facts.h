// What a host, a bridge and the validator need to know about bendcurve beyond its pins: the facts of its
// record (modframe/module_facts.h), written into the library with its meaning table.
#pragma once

#include "modframe/module_facts.h"

constexpr modframe::ModuleFacts kBendcurveFacts = {.signal_inputs = {"Signal In"}};
