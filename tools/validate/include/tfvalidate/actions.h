// Bytes read as a sequence of host actions against one module library: the sample rate and block size, calls
// of any length at any place in the buffers, pin values of any kind (non-finite ones too), list values,
// texts, status changes and raw events at any time, the host's time record, sleep and wake, closing and
// reopening. The same checks as the validator's run on every call. Used by the fuzz target and by the
// tests that replay its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tfhost/library.h"

namespace tfvalidate {

struct ActionsOutcome {
  uint64_t calls = 0;
  uint64_t faults = 0;
  std::vector<std::string> fault_texts;
};

// Runs the actions that `data` encodes against `library`. With abort_on_fault the first fault ends the
// process (for the fuzzer); otherwise faults are counted.
ActionsOutcome RunActions(const tfhost::Library& library, const uint8_t* data, size_t size, bool abort_on_fault);

}  // namespace tfvalidate
