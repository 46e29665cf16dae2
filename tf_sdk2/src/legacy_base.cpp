// TFLegacyModule_base: construction, the descriptor's entries, the host's opcodes and event handling.
#include <cstring>

#include "modframe/legacy_base.h"

// The sample rate and block size are defaults that hold until the host sends its own. The process
// routine starts as the empty one, so a block that arrives before SetProcessRoutine still has
// something to call.
TFLegacyModule_base::TFLegacyModule_base(HostCallback callback)
    : m_host(callback),
      m_sample_rate(44100.0f),
      m_block_size(1024),
      m_pins(nullptr),
      m_sample_clock(0),
      m_process_routine(&EmptyRoutine),
      m_event_queue(nullptr),
      m_event_tail(nullptr),
      m_free_events(nullptr)
{
  std::memset(&m_descriptor, 0, sizeof m_descriptor);
  m_descriptor.dispatch = &DispatchEntry;
  m_descriptor.object = this;
  m_descriptor.version = 1;
  // This entry stays the same for the object's whole life. ProcessBlock looks up m_process_routine
  // on each call, so a change of routine needs no word to the host.
  m_descriptor.process = &ProcessBlockEntry;

  std::memset(m_event_pool, 0, sizeof m_event_pool);
  // Each node is pushed onto the front of the free list, which must already be null at this point.
  // TakeNode therefore hands out the last pool element first and turns to the heap only when the
  // list is empty.
  for (ModuleEvent& node : m_event_pool) ReleaseNode(&node);
}

TFLegacyModule_base::~TFLegacyModule_base()
{
  // A node waits either in the queue or in the free list, so the two calls together reach them
  // all. DeleteNodes frees only heap nodes; those inside m_event_pool are part of this object.
  DeleteNodes(m_event_queue);
  DeleteNodes(m_free_events);
  modframe::PinTable<TFPin>::Destroy(m_pins);
}

void TFLegacyModule_base::OnPinStatusChange(TFPin*) {}

tf_word TFLegacyModule_base::Dispatch(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
{
  switch (opcode) {
    case MO_OPEN:
      Open();
      return 0;
    case MO_CLOSE:
      // The dispatch entry deletes the object after this returns.
      Close();
      return 1;
    case MO_SET_SAMPLE_RATE:
      SetSampleRate(opt);
      return 0;
    case MO_SET_BLOCK_SIZE:
      SetBlockSize(static_cast<int>(value));
      return 0;
    case 4:
      // The host's answer to these two is fixed at 0, whatever the operation says.
      OnOpcode4(ptr);
      return 0;
    case 5:
      OnOpcode5(ptr);
      return 0;
    case MO_GET_PIN_DESCRIPTION:
      if (ptr == nullptr) return 0;
      return GetPinDescription(static_cast<int>(index), static_cast<PlugDescription*>(ptr)) ? 1 : 0;
    case MO_QUEUE_EVENT:
      // QueueEvent copies the fields into a node of its own, so the host's event need not outlive
      // this call. What ptr_value points to is not copied.
      if (ptr != nullptr) QueueEvent(static_cast<const ModuleEvent*>(ptr));
      return 0;
    case MO_NOTIFY:
      OnNotify();
      return 0;
    case MO_GET_PROPERTIES:
      if (ptr == nullptr) return 0;
      DescribeModule(static_cast<ModuleProperties*>(ptr));
      return 1;
#if TF_LEGACY_REVISION >= 2
    case MO_IS_QUEUE_EMPTY:
      return IsEventQueueEmpty() ? 1 : 0;
#endif
#if TF_LEGACY_REVISION == 3
    case MO_GET_FRAME_VERSION:
      return modframe::kLegacyFrameVersion;
#endif
    default:
      return 0;
  }
}

void TFLegacyModule_base::Close() {}
void TFLegacyModule_base::Unused6(int32_t, int32_t) {}
void TFLegacyModule_base::SetSampleRate(float rate)
{
  m_sample_rate = rate;
}
void TFLegacyModule_base::SetBlockSize(int size)
{
  m_block_size = size;
}
float TFLegacyModule_base::SampleRate()
{
  return m_sample_rate;
}
int TFLegacyModule_base::BlockSize()
{
  return m_block_size;
}

void TFLegacyModule_base::HandleEvent(ModuleEvent* event)
{
  switch (event->event_type) {
    case EV_PIN_STATUS: {
      // The host may name any pin: one outside the table, or one that Open left unbound, is ignored rather
      // than written through.
      const tf_word index = reinterpret_cast<tf_word>(event->ptr_value);
      if (m_pins == nullptr || !m_pins->Contains(index)) return;
      TFPin* pin = m_pins->At(static_cast<int>(index));
      if (pin->m_module == nullptr) return;
      const int status = event->int_value;
      // Status and value are both stored before the handler runs, so OnPinStatusChange can read
      // the new state from the pin.
      pin->m_status = status;
      StorePinValue(pin, event->int_value2);
      OnPinStatusChange(pin);
      // A single change lasts for one notification: the handler still sees PS_ONE_CHANGE, and
      // whoever reads the pin afterwards sees PS_STATIC.
      if (status == PS_ONE_CHANGE) pin->m_status = PS_STATIC;
      break;
    }
    case EV_PIN_WORD:
#if TF_LEGACY_REVISION == 1
      OnPinWord(event->time_stamp, event->int_value);
#else
      // Only the low half of int_value2 is passed on: 0x12345678 arrives as 0x5678.
      OnPinWord(event->time_stamp, event->int_value, static_cast<uint16_t>(event->int_value2 & 0xFFFF));
#endif
      break;
    default:
      break;
  }
}

// The new value of a control pin, as EV_PIN_STATUS carries it in int_value2.
void TFLegacyModule_base::StorePinValue(TFPin* pin, int32_t value)
{
  void* location = pin->m_value_ptr;
  switch (pin->m_datatype) {
    case DT_ENUM: {
      // The low 16 bits are read as a signed number, so 0x0000FFFF stores -1 and 0x00010002 stores
      // 2. Exactly two bytes are written at the pin's location.
      const int16_t index = static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF));
      if (location != nullptr) std::memcpy(location, &index, sizeof index);
      break;
    }
    case DT_TEXT:
      // The host owns the text; it is told which pin, and the result is not used.
      CallHost(HO_LEGACY_TEXT_UPDATE, pin->m_index, value, nullptr, 0.0f);
      break;
    case DT_BOOL: {
      // Any nonzero word becomes 1, so 256 also counts as true although its low byte is 0. One
      // byte is written.
      const uint8_t flag = value != 0 ? 1 : 0;
      if (location != nullptr) std::memcpy(location, &flag, sizeof flag);
      break;
    }
    case DT_FLOAT:
      // The word is the float's bits.
      if (location != nullptr) std::memcpy(location, &value, sizeof value);
      break;
    default:
      // DT_FSAMPLE and unknown types carry no value in the event.
      break;
  }
}

bool TFLegacyModule_base::DescribeModule(ModuleProperties* properties)
{
  if (m_identity == nullptr) return false;
  properties->name = m_identity->name;
  properties->id = m_identity->id;
  properties->about = m_identity->about;
  return true;
}
bool TFLegacyModule_base::GetPinDescription(int, PlugDescription*)
{
  return false;
}
bool TFLegacyModule_base::OnOpcode5(void*)
{
  return false;
}
bool TFLegacyModule_base::OnOpcode4(void*)
{
  return false;
}
#if TF_LEGACY_REVISION == 1
void TFLegacyModule_base::OnPinWord(uint32_t, int32_t) {}
#else
void TFLegacyModule_base::OnPinWord(uint32_t, int32_t, uint16_t) {}
#endif

// Callers must wait until Open has built the table and must pass an index inside it. Unlike
// HandleEvent, which ignores a bad index from the host, this treats one as a programming error.
TFPin* TFLegacyModule_base::GetPin(int index)
{
  TF_PRECONDITION(m_pins != 0);
  TF_PRECONDITION(m_pins->Contains(index));
  return m_pins->At(index);
}

int TFLegacyModule_base::PinCount() const
{
  return m_pins == nullptr ? 0 : m_pins->Count();
}

tf_word TFLegacyModule_base::CallHost(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
{
  // Without a callback each request answers 0, so the sample clock, for example, reads as 0.
  if (m_host == nullptr) return 0;
  return m_host(&m_descriptor, opcode, index, value, ptr, opt);
}

void TFLegacyModule_base::SetProcessRoutine(ProcessRoutine routine)
{
  // A null routine would be called on the next block: it selects the empty one instead.
  m_process_routine = routine != nullptr ? routine : &EmptyRoutine;
}

tf_word TFLegacyModule_base::DispatchEntry(LegacyDescriptor* descriptor, int32_t opcode, tf_word index, tf_word value,
                                           void* ptr, float opt)
{
  if (descriptor == nullptr || descriptor->object == nullptr) return 0;
  auto* object = static_cast<TFLegacyModule_base*>(descriptor->object);
  const tf_word result = object->Dispatch(opcode, index, value, ptr, opt);
  // Deletion waits until Dispatch has returned, because Dispatch is still running on the object.
  // The descriptor is part of the object and is gone after this too.
  if (opcode != MO_CLOSE) return result;
  delete object;
  return 1;
}

void TFLegacyModule_base::ProcessBlockEntry(LegacyDescriptor* descriptor, int32_t buffer_offset, int32_t sample_frames)
{
  if (descriptor == nullptr || descriptor->object == nullptr) return;
  static_cast<TFLegacyModule_base*>(descriptor->object)->ProcessBlock(buffer_offset, sample_frames);
}

void TFLegacyModule_base::EmptyRoutine(TFLegacyModule_base*, int32_t, int32_t) {}
