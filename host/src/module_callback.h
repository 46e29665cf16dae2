// The one callback every module object receives, and the table that leads it from a module's descriptor
// to the instance the host made for it.
#pragma once

#include "tfhost/host.h"

namespace tfhost {

// Handed to makeModule and main; answers through Host::Answer of the instance that owns `descriptor`.
tf_word ModuleCallback(void* descriptor, int32_t opcode, tf_word index, tf_word value, void* ptr, float opt);

// The descriptor the module made for an instance (current or legacy), the key of the table.
const void* DescriptorOf(const Instance* instance);
void RegisterInstance(Instance* instance);
void UnregisterInstance(const Instance* instance);

}  // namespace tfhost
