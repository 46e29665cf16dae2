// The host's side of the callback: which instance a callback comes from (the one this thread is calling),
// the routing of an output's status to the inputs it feeds, and the answer to each opcode.
#include "module_callback.h"

#include <algorithm>
#include <cstring>

#include "call_scope.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace tfhost {

#if defined(_WIN32)
namespace {

// The thread's slot for the calling instance, taken once when the program or library loads; TlsGetValue and
// TlsSetValue read and write the calling thread's own block.
const DWORD g_calling_slot = TlsAlloc();

}  // namespace

Instance* CallingInstance()
{
  return static_cast<Instance*>(TlsGetValue(g_calling_slot));
}

void SetCallingInstance(Instance* instance)
{
  TlsSetValue(g_calling_slot, instance);
}
#endif

const void* DescriptorOf(const Instance* instance)
{
  if (instance->Current() != nullptr) return instance->Current();
  return instance->Legacy();
}

tf_word ModuleCallback(void* descriptor, int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
{
  // The caller is the instance this thread is calling. A callback naming another object (or made before
  // makeModule has returned the descriptor, or from a thread of the module's own) has no caller to answer
  // for: the object it names may be running on another thread, or be gone.
  Instance* instance = CallingInstance();
  if (instance == nullptr || descriptor == nullptr || DescriptorOf(instance) != descriptor) return 0;
  return instance->GetHost().Answer(instance, opcode, index, value, ptr, opt);
}

uint64_t Host::Unwrap(uint32_t clock) const
{
  // Module clocks are the low 32 bits of the host's; take the 64-bit clock nearest the current one.
  const uint64_t now = m_context_clock;
  // With now = 0x100000010 and clock = 0xFFFFFFF0 the first guess is 0x1FFFFFFF0, too far ahead,
  // so it drops to 0xFFFFFFF0, 32 samples ago. With now = 0xFFFFFFF0 and clock = 0x10 it rises to
  // 0x100000010. The last test keeps the subtraction from going below zero.
  uint64_t candidate = (now & ~0xFFFFFFFFull) | clock;
  if (candidate + 0x80000000ull < now)
    candidate += 0x100000000ull;
  else if (candidate > now + 0x80000000ull && candidate >= 0x100000000ull)
    candidate -= 0x100000000ull;
  return candidate;
}

void Host::ForwardStatus(Instance* from, int pin, int status, uint64_t clock)
{
  // Inputs are not written here: each gets a queued event carrying its present number. The time is
  // never earlier than what the target has already run: in a block of 64 from clock 1000, a target
  // whose turn is over gets 1064 even if the status was set at 1010.
  Pin& out = *from->m_pins[pin];
  for (auto& [target, target_pin] : out.m_targets) {
    const Pin& in = *target->m_pins[target_pin];
    target->Enqueue(Instance::StatusChange(in, status, in.m_number, std::max(clock, DoneUntil(target))));
  }
}

tf_word Host::Answer(Instance* instance, int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
{
  ObservedCallback observed(m_config.observer, *instance, opcode);
  tf_word result = 0;
  const bool valid_pin = index >= 0 && index < instance->PinCount();
  switch (opcode) {
    case HO_SET_PIN_STATUS:
      if (valid_pin) {
        Pin& pin = *instance->m_pins[index];
        pin.m_status = static_cast<int>(value);
        // For an output, ptr carries the low 32 bits of a clock, not an address. An input's status
        // stays with the pin and goes no further.
        if (!pin.IsInput())
          ForwardStatus(instance, static_cast<int>(index), static_cast<int>(value),
                        Unwrap(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr))));
      }
      break;
    case HO_IS_PIN_CONNECTED:
      if (valid_pin) {
        const Pin& pin = *instance->m_pins[index];
        result = (pin.m_source != nullptr || !pin.m_targets.empty()) ? 1 : 0;
      }
      break;
    case HO_GET_SAMPLE_CLOCK:
      result = static_cast<tf_word>(static_cast<uint32_t>(m_context_clock));
      break;
    case HO_GET_PIN_BUFFER:
      result = reinterpret_cast<tf_word>(instance->Buffer(valid_pin ? static_cast<int>(index) : -1));
      break;
    case HO_GET_BUFFER_START_CLOCK:
      // This is the clock of buffer index 0, not of the window: a block at clock 1000 written from
      // index 16 gives 984.
      result = static_cast<tf_word>(static_cast<uint32_t>(m_clock - static_cast<uint64_t>(m_window_offset)));
      break;
    case HO_GET_TIME_INFO:
      result = m_time_available ? reinterpret_cast<tf_word>(&m_time) : 0;
      break;
    case HO_SLEEP:
      // This sets a hold that the scheduler reads between calls, so the process call in progress
      // still runs to its end.
      instance->SetHold(Instance::kSleeping, true);
      break;
    case HO_GET_PIN_COUNT:
      result = instance->PinCount();
      break;
    case HO_GET_INSTANCE_HANDLE:
      result = instance->m_handle;
      break;
    case HO_ADD_EVENT:
      if (ptr != nullptr && instance->m_current != nullptr) {
        Instance::Pending pending{};
        // The event is copied, so the module's record need not outlive the call. Its link is
        // cleared because the queue keeps its own order, and a time already past is raised to the
        // current clock.
        std::memcpy(&pending.event, ptr, sizeof pending.event);
        pending.event.next = nullptr;
        pending.time = std::max(Unwrap(pending.event.time_stamp), m_context_clock);
        instance->Enqueue(std::move(pending));
      }
      break;
    case HO_GET_SHARED_MEMORY:
      if (m_shared_available && index != 0 && ptr != nullptr && value > 0) {
        const std::string name(static_cast<const char*>(ptr));
        // Blocks are shared by name across the host's instances; value counts floats and index is
        // the address of the pointer to fill in. If the first request is for 1024, a later one for
        // 512 gets the same block, while one for 2048 gets 0 and its pointer is left alone.
        auto [slot, created] = m_shared.try_emplace(name);
        if (created) slot->second.assign(static_cast<size_t>(value), 0.0f);
        // A block never moves once handed out: a later, larger request cannot be served.
        if (slot->second.size() >= static_cast<size_t>(value)) {
          *reinterpret_cast<float**>(index) = slot->second.data();
          result = 1;
        }
      }
      break;
    case HO_PROCESS_ROUTINE_CHANGED:
      // The scheduler calls through this cached pointer, so a new routine takes effect from the
      // next process call.
      if (instance->m_current != nullptr) instance->m_process = instance->m_current->process;
      break;
    default:
      break;
  }
  if (m_config.record_calls)
    m_calls.push_back({instance->m_id, opcode, index, value, ptr, opt, static_cast<uint32_t>(m_context_clock), result});
  return result;
}

}  // namespace tfhost
