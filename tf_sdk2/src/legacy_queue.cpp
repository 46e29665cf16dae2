// TFLegacyModule_base: the event queue, block processing and the resume rule.
#include <functional>
#include <new>

#include "modframe/legacy_base.h"

void TFLegacyModule_base::QueueEvent(const ModuleEvent* event)
{
  ModuleEvent* node = TakeNode();
  if (node == nullptr) return;  // no memory: the event is dropped
  node->time_stamp = event->time_stamp;
  node->event_type = event->event_type;
  node->int_value = event->int_value;
  node->int_value2 = event->int_value2;
  node->ptr_value = event->ptr_value;
  node->next = nullptr;

  // After the last node whose time is not later: equal times keep their order of arrival. Events mostly
  // arrive in time order, so the tail is tried first.
  const uint32_t t = node->time_stamp;
  if (m_event_tail == nullptr) {
    m_event_queue = node;
    m_event_tail = node;
  } else if (m_event_tail->time_stamp <= t) {
    m_event_tail->next = node;
    m_event_tail = node;
  } else if (m_event_queue->time_stamp > t) {
    node->next = m_event_queue;
    m_event_queue = node;
  } else {
    // The head is not later and the tail is later, so the walk ends before the tail.
    ModuleEvent* after = m_event_queue;
    while (after->next->time_stamp <= t) after = after->next;
    node->next = after->next;
    after->next = node;
  }
}

void TFLegacyModule_base::ProcessBlock(int32_t buffer_offset, int32_t sample_frames)
{
  // A negative count is no block: nothing runs, no event is handled, the clock stays.
  if (sample_frames < 0) return;
  if (m_event_queue != nullptr) {
    ProcessCutBlock(buffer_offset, sample_frames);
    return;
  }
  // The usual block, with no event queued: one call of the routine.
  const uint32_t end = m_sample_clock + static_cast<uint32_t>(sample_frames);
  m_process_routine(this, buffer_offset, sample_frames);
  m_sample_clock = end;
}

void TFLegacyModule_base::ProcessCutBlock(int32_t buffer_offset, int32_t sample_frames)
{
  uint32_t clock = m_sample_clock;
  const uint32_t end = clock + static_cast<uint32_t>(sample_frames);
  uint32_t remaining = static_cast<uint32_t>(sample_frames);
  int32_t offset = buffer_offset;

  while (m_event_queue != nullptr) {
    ModuleEvent* node = m_event_queue;
    const uint32_t t = node->time_stamp;
    uint32_t n;
    if (t >= end) {
      n = remaining;
    } else if (t < clock) {
      n = 0;  // late: handled before any sample of this call
    } else {
      n = t - clock;
    }
    if (n > 0) {
      m_process_routine(this, offset, static_cast<int32_t>(n));
      clock += n;
      m_sample_clock = clock;
      remaining -= n;
      if (remaining == 0) return;  // the node stays queued for a later call
      offset += static_cast<int32_t>(n);
    }

    m_event_queue = node->next;
    if (m_event_queue == nullptr) m_event_tail = nullptr;
    node->next = nullptr;
    HandleEvent(node);
    ReleaseNode(node);
  }

  m_process_routine(this, offset, static_cast<int32_t>(remaining));
  m_sample_clock = end;
}

void TFLegacyModule_base::OnNotify()
{
  m_sample_clock = static_cast<uint32_t>(CallHost(HO_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f));
  // Events that fell due during the pause take effect before the next sample. The queue is ordered, so the
  // late ones are at its front, and giving them all the same time keeps it ordered.
  for (ModuleEvent* node = m_event_queue; node != nullptr && node->time_stamp < m_sample_clock; node = node->next)
    node->time_stamp = m_sample_clock;
}

ModuleEvent* TFLegacyModule_base::TakeNode()
{
  if (m_free_events == nullptr) return new (std::nothrow) ModuleEvent;
  ModuleEvent* node = m_free_events;
  m_free_events = node->next;
  return node;
}

void TFLegacyModule_base::ReleaseNode(ModuleEvent* node)
{
  node->next = m_free_events;
  m_free_events = node;
}

void TFLegacyModule_base::DeleteNodes(ModuleEvent* list)
{
  const std::less<const ModuleEvent*> before;
  const ModuleEvent* pool_end = m_event_pool + kEventPoolSize;
  while (list != nullptr) {
    ModuleEvent* next = list->next;
    const bool in_pool = !before(list, m_event_pool) && before(list, pool_end);
    if (!in_pool) delete list;
    list = next;
  }
}
