// What a host, a bridge and the validator need to know about beatspan beyond its pins: the facts of its
// record (modframe/module_facts.h), written into the library with its meaning table.
#pragma once

#include "modframe/module_facts.h"

constexpr modframe::ModuleFacts kBeatspanFacts = {
    .notes = "\"dotted\" YES halves the note value, where a dotted note in music lasts one and a half times as long.",
};
