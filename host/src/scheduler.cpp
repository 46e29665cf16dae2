// The host's scheduler: each instance's queue of pending events, the cutting of a block at event times
// (current interface) or the handing over of its events in advance (legacy), and the order in which a
// block runs the instances.
#include <algorithm>

#include "call_scope.h"
#include "control_words.h"
#include "tfhost/host.h"

namespace tfhost {

Instance::Pending Instance::PendingQueue::Take()
{
  Pending taken = std::move(m_items[m_head]);
  --m_queued;
  if (++m_head == m_items.size()) {
    m_items.clear();  // keeps the capacity: a steady stream of events allocates nothing
    m_head = 0;
  }
  return taken;
}

void Instance::PendingQueue::Insert(Pending&& pending)
{
  if (m_head > 32 && m_head * 2 > m_items.size()) {
    // A queue that never runs empty drops its taken events now and then.
    m_items.erase(m_items.begin(), m_items.begin() + static_cast<ptrdiff_t>(m_head));
    m_head = 0;
  }
  ++m_queued;
  if (m_queued == 1 || m_items.back().time <= pending.time) {
    m_items.push_back(std::move(pending));
    return;
  }
  auto after = std::upper_bound(m_items.begin() + static_cast<ptrdiff_t>(m_head), m_items.end(), pending.time,
                                [](uint64_t time, const Pending& queued) { return time < queued.time; });
  m_items.insert(after, std::move(pending));
}

Instance::Pending Instance::StatusChange(const Pin& pin, int status, double number, uint64_t time)
{
  Pending pending{};
  pending.time = time;
  pending.event.event_type = EV_PIN_STATUS;
  pending.event.int_value = status;
  pending.event.int_value2 = LegacyValueWord(pin, number);
  pending.event.ptr_value = reinterpret_cast<void*>(static_cast<tf_word>(pin.m_index));
  return pending;
}

void Instance::Enqueue(Pending&& pending)
{
  m_queue.Insert(std::move(pending));
  if (!m_listed && m_open) m_host->Activate(this);
}

// ApplyStatus, Process and NothingCutsTheBlock are inline and used in this file only: a block calls them
// for every instance and every event, and a call into the library for each would cost the block more.
inline void Instance::ApplyStatus(Pending& pending)
{
  const tf_word pin = reinterpret_cast<tf_word>(pending.event.ptr_value);
  if (pending.event.event_type != EV_PIN_STATUS || pin < 0 || pin >= PinCount()) return;
  Pin& target = *m_pins[pin];
  if (pending.writes_value) {
    target.m_number = pending.number;
    if (pending.text) target.m_text = std::move(*pending.text);
    WriteControlValue(static_cast<int>(pin));
  }
  target.m_status = pending.event.int_value;
}

inline void Instance::Process(int32_t buffer_offset, int32_t frames)
{
  ++m_process_call_count;
  if (m_current != nullptr) {
    m_process(m_current->object, buffer_offset, frames);
  } else {
    m_legacy->process(m_legacy, buffer_offset, frames);
  }
}

inline bool Instance::NothingCutsTheBlock() const
{
  return m_holds == 0 && m_queue.empty();
}

void Instance::CallProcess(uint64_t start, int32_t offset, int32_t frames)
{
  m_host->m_context_clock = start + static_cast<uint64_t>(offset);
  // Within the block's window of the buffers.
  const int32_t buffer_offset = m_host->m_window_offset + offset;
  if (m_host->m_config.record_calls)
    m_process_calls.push_back({static_cast<uint32_t>(m_host->m_context_clock), buffer_offset, frames});
  Observed observed(*this, {.kind = ModuleCall::kProcess,
                            .buffer_offset = buffer_offset,
                            .sample_frames = frames,
                            .clock = m_host->m_context_clock});
  Process(buffer_offset, frames);
}

void Instance::Deliver(Pending& pending, uint64_t clock)
{
  m_host->m_context_clock = clock;
  pending.event.time_stamp = static_cast<uint32_t>(clock);
  pending.event.next = nullptr;
  if (pending.event.event_type == EV_PIN_STATUS) {
    ApplyStatus(pending);
    SetHold(kSleeping, false);
  }
  Observed observed(*this, {.kind = ModuleCall::kEvent, .opcode = pending.event.event_type, .clock = clock});
  m_current->event(m_current->object, &pending.event);
}

void Instance::RunBlock(uint64_t start, int frames)
{
  if (m_current != nullptr)
    RunCurrent(start, frames);
  else if (m_legacy != nullptr)
    RunLegacy(start, frames);
}

void Instance::RunCurrent(uint64_t start, int frames)
{
  const uint64_t end = start + static_cast<uint64_t>(frames);
  if (Holds(kSleeping) && (m_queue.empty() || m_queue.front().time >= end)) return;  // nothing to do while asleep
  if (Holds(kBuffersDirty)) WriteBufferAddresses();
  // The block is cut at every due event; with none queued (the usual block) this is one process call.
  int pos = 0;
  for (;;) {
    const bool due = !m_queue.empty() && m_queue.front().time < end;
    int until = frames;
    if (due) {
      const uint64_t time = std::max(m_queue.front().time, start + static_cast<uint64_t>(pos));
      until = static_cast<int>(time - start);
    }
    if (until > pos && !Holds(kSleeping)) CallProcess(start, pos, until - pos);
    pos = until;
    if (!due) break;
    Pending pending = m_queue.Take();
    Deliver(pending, start + static_cast<uint64_t>(pos));
  }
}

void Instance::RunLegacy(uint64_t start, int frames)
{
  const uint64_t end = start + static_cast<uint64_t>(frames);
  if (Holds(kSleeping)) {
    bool wakes = false;
    for (const Pending& pending : m_queue) {
      if (pending.time >= end) break;
      if (pending.event.event_type == EV_PIN_STATUS) wakes = true;
    }
    if (!wakes) return;
    SetHold(kSleeping, false);
    SetHold(kNeedsNotify, true);
  }
  if (Holds(kBuffersDirty)) WriteBufferAddresses();
  m_host->m_context_clock = start;
  if (Holds(kNeedsNotify)) {
    SetHold(kNeedsNotify, false);
    Observed observed(*this, {.kind = ModuleCall::kDispatch, .opcode = MO_NOTIFY, .clock = start});
    m_legacy->dispatch(m_legacy, MO_NOTIFY, 0, 0, nullptr, 0.0f);
  }
  while (!m_queue.empty() && m_queue.front().time < end) {
    Pending pending = m_queue.Take();
    ApplyStatus(pending);
    // The legacy object times the event itself, from its time stamp.
    pending.event.time_stamp = static_cast<uint32_t>(pending.time);
    pending.event.next = nullptr;
    m_host->m_context_clock = start;
    Observed observed(*this, {.kind = ModuleCall::kDispatch, .opcode = MO_QUEUE_EVENT, .clock = start});
    m_legacy->dispatch(m_legacy, MO_QUEUE_EVENT, 0, 0, &pending.event, 0.0f);
  }
  CallProcess(start, 0, frames);
}

void Host::RunBlock(int frames, int offset)
{
  // First: a connection made since the last block sorts the order, which the held outputs below read too.
  if (m_active_dirty) RebuildActive();
  // The usual call, the whole block from buffer index 0, needs no clamping (the block size is at least 1),
  // and the window is already at index 0, where every block and every empty call leaves it. Only a shorter
  // block before it has anything to hand over.
  if (frames >= 0 || offset != 0) [[unlikely]] {
    if (!TakeWindow(frames, offset)) return;
  } else {
    const int n = m_config.block_size;
    if (n > m_fresh_end) [[unlikely]] {
      HoldOutputs(m_fresh_end, n);
      m_fresh_end = n;
    }
    m_block_frames = n;
  }
  m_context_clock = m_clock;
  m_running = true;
  {
    // Between two instances the host calls no module, so the caller is set once per instance (and before
    // the first there is nothing to set), and the one from before the block is back when the block is over.
    CallerRestored restored;
    // Indexed, not iterated: an instance woken during the block joins the list in its place. The block's
    // window and clock are read from the host for every instance rather than kept across the calls: the
    // loop then has fewer registers to save.
    for (m_run_index = 0; m_run_index < m_active.size(); ++m_run_index) {
      Instance* instance = m_active[m_run_index];
      SetCallingInstance(instance);
      // Unwatched, an instance with nothing queued and nothing to tell gets its block as one process call
      // without the cutting and the watching around it: the usual block, and most of the host's time.
      if (instance->NothingCutsTheBlock()) [[likely]] {
        instance->Process(m_window_offset, m_block_frames);
      } else {
        instance->RunBlock(m_clock, m_block_frames);
        m_context_clock = m_clock;  // the cutting moved it; the next instance is called at the block's start
      }
      if (instance->Holds(Instance::kSleeping) && instance->m_queue.empty()) [[unlikely]] {
        instance->m_listed = false;
        m_active.erase(m_active.begin() + static_cast<ptrdiff_t>(m_run_index));
        --m_run_index;
      }
    }
  }
  m_running = false;
  // Connections that close a loop hand this block's output to the next block.
  for (Pin* pin : m_loop_pins) {
    if (!pin->m_delayed_connection) continue;  // disconnected since the last sort
    const float* source = pin->m_source->m_pins[pin->m_source_pin]->m_own;
    std::copy(source + m_window_offset, source + m_window_offset + m_block_frames, pin->m_delayed + m_window_offset);
  }
  m_window_offset = 0;
  m_clock += static_cast<uint64_t>(m_block_frames);
  m_context_clock = m_clock;
  if ((m_time.flags & TIME_INFO_TRANSPORT_RUNNING) != 0 && m_config.sample_rate > 0.0f)
    m_time.position_beats += static_cast<double>(m_block_frames) * m_time.tempo_bpm / 60.0 / m_config.sample_rate;
}

bool Host::TakeWindow(int frames, int offset)
{
  const int w = std::clamp(offset, 0, m_config.block_size);
  const int n = frames < 0 ? m_config.block_size - w : std::min(frames, m_config.block_size - w);
  if (n <= 0) return false;
  // A block from index 0 that reaches past the end of the last one: the outputs there hold what each module
  // last wrote, the sample at that end, rather than what earlier, longer blocks left there.
  if (w == 0 && n > m_fresh_end) HoldOutputs(m_fresh_end, n);
  m_fresh_end = w == 0 ? n : m_config.block_size;
  m_window_offset = w;
  m_block_frames = n;
  return true;
}

void Host::HoldOutputs(int from, int to)
{
  for (const auto& instance : m_instances) {
    for (const auto& pin : instance->m_pins) {
      if (pin->IsInput() || !pin->IsAudio()) continue;
      std::fill(pin->m_own + from, pin->m_own + to, pin->m_own[from - 1]);
    }
  }
  // A connection closing a loop carries the previous block, which ended at `from`.
  for (Pin* pin : m_loop_pins)
    if (pin->m_delayed_connection) std::fill(pin->m_delayed + from, pin->m_delayed + to, pin->m_delayed[from - 1]);
}

void Host::RebuildActive()
{
  SortIfPending();
  m_active.clear();
  for (Instance* instance : m_order) {
    instance->m_listed = instance->m_open && (!instance->Holds(Instance::kSleeping) || !instance->m_queue.empty());
    if (instance->m_listed) m_active.push_back(instance);
  }
  m_active_dirty = false;
}

void Host::Activate(Instance* instance)
{
  if (m_active_dirty) return;  // the next block rebuilds the list with it
  auto at = std::lower_bound(m_active.begin(), m_active.end(), instance->m_order_index,
                             [](const Instance* listed, size_t order) { return listed->m_order_index < order; });
  const size_t position = static_cast<size_t>(at - m_active.begin());
  m_active.insert(at, instance);
  instance->m_listed = true;
  // Upstream of the instance being run: its turn in this block is over, as it would be in the order.
  if (m_running && position <= m_run_index) ++m_run_index;
}

// The clock up to which an instance has run: during a block, the end of the block for the instances
// before the one being run, the block's start (the clock, which moves on when the block is over) for that
// one and the ones after it.
uint64_t Host::DoneUntil(const Instance* instance) const
{
  if (!instance->m_open) return 0;  // not opened yet: it has run no block
  if (!m_running) return m_clock;
  const size_t running_order = m_active[m_run_index]->m_order_index;
  return instance->m_order_index < running_order ? m_clock + static_cast<uint64_t>(m_block_frames) : m_clock;
}

void Host::RunEmptyCall(int offset)
{
  SortIfPending();
  m_window_offset = std::clamp(offset, 0, m_config.block_size);
  for (Instance* instance : m_order) {
    if (!instance->m_open || instance->Holds(Instance::kSleeping)) continue;
    Calling calling(instance);
    if (instance->Holds(Instance::kBuffersDirty)) instance->WriteBufferAddresses();
    instance->CallProcess(m_clock, 0, 0);
  }
  m_window_offset = 0;
  m_context_clock = m_clock;
}

void Host::PostEvent(Instance* instance, const ModuleEvent& event, uint64_t clock)
{
  if (instance == nullptr) return;
  Instance::Pending pending{};
  pending.time = std::max(clock, m_clock);
  pending.event = event;
  pending.event.next = nullptr;
  instance->Enqueue(std::move(pending));
}

void Host::Run(uint64_t frames)
{
  const uint64_t block = static_cast<uint64_t>(m_config.block_size);
  while (frames > 0) {
    const uint64_t n = std::min(frames, block);
    RunBlock(static_cast<int>(n));
    frames -= n;
  }
}

}  // namespace tfhost
