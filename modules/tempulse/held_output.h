// HeldOutput: an output that changes only now and then. It writes its value into its pin's buffer only until
// a whole block of that buffer holds it (the host never clears a buffer), and tells the downstream modules
// of every change as a one-off change at the exact sample.
#pragma once

#include <cstdint>

#include "modframe/module_base.h"

class HeldOutput {
 public:
  HeldOutput(TFModule_base* owner, int pin) : m_owner(owner), m_pin(pin) {}
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  // Where the frame stores the buffer address: the pin description's value_ptr.
  float** BufferSlot() { return &m_buffer; }
  float Value() const { return m_value; }

  // Writes the held value into count samples from buffer_offset, as far as the budget goes.
  void Fill(int32_t buffer_offset, int32_t count)
  {
    if (m_budget < 0) return;
    const int32_t n = count < m_budget ? count : m_budget;
    if (n <= 0) return;
    if (m_buffer != nullptr) {
      float* const out = m_buffer + buffer_offset;
      const float value = m_value;
      for (int32_t i = 0; i < n; ++i) out[i] = value;
    }
    m_budget -= n;
  }

  // A new value from `clock` on: one block size of samples to write, and a one-off status downstream.
  void Set(uint32_t clock, float value)
  {
    if (value == m_value) return;
    m_budget = m_owner->BlockSize();
    m_value = value;
    if (m_pin < m_owner->PinCount()) m_owner->GetPin(m_pin)->TransmitStatus(clock, PS_ONE_CHANGE);
  }

 private:
  float* m_buffer = nullptr;
  float m_value = 0.0f;
  TFModule_base* m_owner;
  int m_pin;
  int m_budget = 200;
};
