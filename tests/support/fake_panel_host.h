// A recording stand-in for the host's side of a panel object: it keeps panel pin texts and the mouse
// capture, answers the GH_ calls, and remembers every call in order. One host at a time (the callback is a
// plain function).
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "modframe/abi.h"

struct FakePanelHost {
  struct Call {
    int32_t opcode;
    tf_word index;
    tf_word value;
    void* ptr;
    float opt;
    std::string text;  // GH_SET_PIN_TEXT: the text as passed
  };

  std::vector<Call> calls;
  std::map<tf_word, std::string> pins;
  bool captured = false;
  bool answer_null_text = false;
  // Deliver GO_PIN_CHANGED to the panel from inside GH_SET_PIN_TEXT, as a host that notifies at once does.
  bool echo_set_text = false;
  PanelDescriptor* panel = nullptr;

  FakePanelHost() { current = this; }
  ~FakePanelHost() { current = nullptr; }

  static tf_word Callback(void* descriptor, int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
  {
    return current->Answer(descriptor, opcode, index, value, ptr, opt);
  }

  int Count(int32_t opcode) const
  {
    int n = 0;
    for (const Call& c : calls) n += c.opcode == opcode ? 1 : 0;
    return n;
  }

  std::vector<int32_t> Opcodes() const
  {
    std::vector<int32_t> codes;
    for (const Call& c : calls) codes.push_back(c.opcode);
    return codes;
  }

  tf_word Dispatch(int32_t opcode, tf_word index = 0, tf_word value = 0, void* ptr = nullptr, float opt = 0.0f)
  {
    return panel->dispatch(panel, opcode, index, value, ptr, opt);
  }

  static inline FakePanelHost* current = nullptr;

 private:
  tf_word Answer(void*, int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
  {
    Call call{opcode, index, value, ptr, opt, {}};
    if (opcode == GH_SET_PIN_TEXT && ptr != nullptr) call.text = static_cast<const char*>(ptr);
    calls.push_back(call);
    switch (opcode) {
      case GH_GET_PIN_TEXT: {
        if (answer_null_text) return 0;
        return reinterpret_cast<tf_word>(pins[index].c_str());
      }
      case GH_SET_PIN_TEXT:
        if (ptr != nullptr) pins[index] = static_cast<const char*>(ptr);
        if (echo_set_text && panel != nullptr) Dispatch(GO_PIN_CHANGED, index);
        return 0;
      case GH_CAPTURE_MOUSE:
        captured = true;
        return 0;
      case GH_RELEASE_MOUSE:
        captured = false;
        return 0;
      case GH_IS_MOUSE_CAPTURED:
        return captured ? 1 : 0;
      default:
        return 0;
    }
  }
};
