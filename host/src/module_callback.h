// The one callback every module object receives.
#pragma once

#include "tfhost/host.h"

namespace tfhost {

// Handed to makeModule and main; answers through Host::Answer of the instance that owns `descriptor`, when
// that is the instance the calling thread is inside a call to (0 otherwise).
tf_word ModuleCallback(void* descriptor, int32_t opcode, tf_word index, tf_word value, void* ptr, float opt);

// The descriptor the module made for an instance (current or legacy).
const void* DescriptorOf(const Instance* instance);

}  // namespace tfhost
