// A scripted host for unit tests of the frame: a plain callback that records every call and answers from
// a small table the test sets up. One scripted host at a time (the callback is a plain function).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "modframe/abi.h"

namespace tftest {

struct ScriptedCall {
  void* descriptor;
  int32_t opcode;
  tf_word index;
  tf_word value;
  void* ptr;
  float opt;
  ModuleEvent event;  // a copy of the event passed with HO_ADD_EVENT
};

struct ScriptedHost {
  std::vector<ScriptedCall> calls;
  int32_t pin_count = 0;
  uint32_t sample_clock = 0;
  uint32_t buffer_start_clock = 0;
  std::vector<float*> buffers;  // answers to HO_GET_PIN_BUFFER by index

  static ScriptedHost& Current()
  {
    static ScriptedHost host;
    return host;
  }
  static void Reset() { Current() = ScriptedHost(); }

  static tf_word Callback(void* descriptor, int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
  {
    ScriptedHost& host = Current();
    ScriptedCall call{descriptor, opcode, index, value, ptr, opt, {}};
    if (opcode == HO_ADD_EVENT && ptr != nullptr) std::memcpy(&call.event, ptr, sizeof call.event);
    host.calls.push_back(call);
    switch (opcode) {
      case HO_GET_PIN_COUNT:
        return host.pin_count;
      case HO_GET_SAMPLE_CLOCK:
        return static_cast<tf_word>(host.sample_clock);
      case HO_GET_BUFFER_START_CLOCK:
        return static_cast<tf_word>(host.buffer_start_clock);
      case HO_GET_PIN_BUFFER:
        return index >= 0 && static_cast<size_t>(index) < host.buffers.size()
                   ? reinterpret_cast<tf_word>(host.buffers[static_cast<size_t>(index)])
                   : 0;
      default:
        return 0;
    }
  }

  int Count(int32_t opcode) const
  {
    int n = 0;
    for (const ScriptedCall& call : calls) n += call.opcode == opcode ? 1 : 0;
    return n;
  }
  std::vector<ScriptedCall> Of(int32_t opcode) const
  {
    std::vector<ScriptedCall> found;
    for (const ScriptedCall& call : calls)
      if (call.opcode == opcode) found.push_back(call);
    return found;
  }
};

}  // namespace tftest
