// What a host, a bridge and the validator need to know about onepole beyond its pins: "In" carries a signal
// (an LV2 bridge makes it an audio port, though the pin has a default level).
#pragma once

#include "modframe/module_facts.h"

constexpr modframe::ModuleFacts kOnepoleFacts = {.signal_inputs = {"In"}};
