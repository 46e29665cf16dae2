// An audio pin pointed at a buffer of the caller's (a plug-in host's) in place of its own, so that a bridge
// needs no copy: the module sees the address like any buffer address the host writes before a call.
#include "tfhost/host.h"

namespace tfhost {

bool Instance::TakesOutsideBuffer(int pin) const
{
  if (pin < 0 || pin >= PinCount()) return false;
  const Pin& target = *m_pins[static_cast<size_t>(pin)];
  // A pin bound without a member of the module's keeps the address it asked for once, in Open.
  if (!target.IsAudio() || target.m_value_ptr == nullptr) return false;
  if (target.m_source != nullptr || !target.m_targets.empty()) return false;
  // Two pins on one member (a legacy object's duplicated pins) get the address of the last one written.
  for (const auto& other : m_pins)
    if (other.get() != &target && other->m_value_ptr == target.m_value_ptr) return false;
  return true;
}

bool Instance::UseBuffer(int pin, float* samples)
{
  if (!TakesOutsideBuffer(pin)) return false;
  Pin& target = *m_pins[static_cast<size_t>(pin)];
  target.m_buffer = samples != nullptr ? samples : target.m_own;
  // Written now, as before any call: the block then stays one process call (no buffer addresses pending).
  *static_cast<float**>(target.m_value_ptr) = target.m_buffer;
  return true;
}

}  // namespace tfhost
