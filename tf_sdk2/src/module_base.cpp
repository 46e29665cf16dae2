/*
 * Connects a module object to its host through plain function pointers: the constructor fills a
 * descriptor whose entries lead to static functions, and these recover the object and call its
 * methods. Opcodes arrive through Dispatch and timed events through HandleEvent, while calls to
 * the host leave through CallHost with the descriptor as the sender. The pin table is built in
 * Open, from the count the host answers and the descriptions the module gives. The process routine
 * is kept in two places, the descriptor and a record of words, which SetProcessRoutine changes
 * together before it tells the host.
 */
#include "modframe/module_base.h"

#include <cstring>

#include "modframe/pin_binding.h"

namespace {

// Revision 2050 allocates a pin table even for a count of 0; later revisions leave m_pins null.
constexpr bool kAllocatesEmptyTable = TF_SDK_REVISION == 2050;

// Shared by all objects of the library and rewritten on every MO_QUERY_PROCESS_SLOT; one per thread, so that
// objects queried on two threads at once do not write one record together (on one thread, every object
// answers the same record, describing the object asked last).
#if TF_SDK_REVISION == 2230
thread_local ProcessRoutineRecord g_process_slot;
#endif

}  // namespace

TFModule_base::TFModule_base(HostCallback callback, void* host_data)
    : m_host(callback), m_sample_rate(44100.0f), m_block_size(1024), m_pins(nullptr)
{
  std::memset(&m_descriptor, 0, sizeof m_descriptor);
  std::memset(&m_process_routine, 0, sizeof m_process_routine);
  // Until SetProcessRoutine runs, the record and the descriptor both name EmptyRoutine, so a host
  // that processes early calls a function that does nothing.
  m_process_routine.words[0] = reinterpret_cast<tf_word>(&EmptyRoutine);
  m_descriptor.magic = tf_module_identity.magic;
  m_descriptor.version = 1;
  m_descriptor.host_data = host_data;
  m_descriptor.object = ObjectWord();
  m_descriptor.dispatch = &DispatchEntry;
  m_descriptor.process = &EmptyRoutine;
  m_descriptor.event = &EventEntry;
}

TFModule_base::~TFModule_base()
{
  modframe::PinTable<TFPin>::Destroy(m_pins);
}

void TFModule_base::OnPinStatusChange(TFPin*) {}

// The event must be due exactly now: its time has to equal the host's sample clock when it is
// delivered.
void TFModule_base::HandleEvent(ModuleEvent* e)
{
  TF_PRECONDITION(e->time_stamp == SampleClock());
  switch (e->event_type) {
    case EV_PIN_STATUS: {
      // For this event type the pointer field carries a pin index, not an address, and must not be
      // dereferenced.
      const tf_word index = reinterpret_cast<tf_word>(e->ptr_value);
      // A host may hand in any index: one outside the table is ignored rather than trusted.
      if (m_pins == nullptr || !m_pins->Contains(index)) return;
      m_pins->At(static_cast<int>(index))->OnStatusChange(e->int_value);
      break;
    }
    case EV_PIN_WORD:
      // Only the low 16 bits of int_value2 are passed on: 0x12345 arrives as 0x2345.
      OnPinWord(e->time_stamp, e->int_value, static_cast<uint16_t>(e->int_value2 & 0xFFFF));
      break;
    case EV_CALL_AT:
      // The counterpart of CallAt, which stored the routine in ptr_value; the routine gets this
      // object's word as its one argument.
      if (e->ptr_value != nullptr) reinterpret_cast<CallAtRoutine>(e->ptr_value)(ObjectWord());
      break;
    default:
      break;
  }
}

tf_word TFModule_base::Dispatch(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
{
  switch (opcode) {
    case MO_OPEN:
      Open();
      return 0;
    case MO_CLOSE:
      Close();
      // The descriptor is a member, so it goes with the object: neither may be used after this,
      // and the answer has to be a constant.
      delete this;
      return 1;
    case MO_SET_SAMPLE_RATE:
      SetSampleRate(opt);
      return 0;
    case MO_SET_BLOCK_SIZE:
      SetBlockSize(static_cast<int>(value));
      return 0;
    case MO_GET_PIN_DESCRIPTION:
      if (ptr == nullptr) return 0;
      return GetPinDescription(static_cast<int>(index), static_cast<PlugDescription*>(ptr)) ? 1 : 0;
    case MO_NOTIFY:
      OnNotify();
#if TF_SDK_REVISION == 2230
      // Runs after OnNotify, so a module that overrides both sees the plain notice first; an index
      // of 0 brings no second call.
      if (index > 0) OnNotifyValue(static_cast<int>(index));
#endif
      return 0;
    case MO_GENERIC_CALL:
#if TF_SDK_REVISION == 2050
      OnGenericCall(static_cast<int32_t>(index), ptr);
#else
      // The order is crossed on purpose of the signature: value becomes the first argument and
      // index the second.
      OnGenericCall(static_cast<int32_t>(value), static_cast<int32_t>(index), ptr);
#endif
      return 0;
#if TF_SDK_REVISION == 2230
    case MO_QUERY_PROCESS_SLOT:
      g_process_slot.words[0] = 1;
      g_process_slot.words[1] = 16;
      // The record holds the address of m_process_routine, not a copy, so a later
      // SetProcessRoutine shows through it without a new query.
      g_process_slot.words[2] = reinterpret_cast<tf_word>(&m_process_routine);
      g_process_slot.words[3] = 0;
      return reinterpret_cast<tf_word>(&g_process_slot);
#endif
    default:
      return 0;
  }
}

void TFModule_base::Open()
{
  const int count = modframe::PinCountFromAnswer(CallHost(HO_GET_PIN_COUNT, 0, 0, nullptr, 0.0f));
  // Opening again builds the table afresh; the old one is not leaked.
  modframe::PinTable<TFPin>::Destroy(m_pins);
  m_pins = nullptr;
  if (kAllocatesEmptyTable || count > 0) m_pins = modframe::PinTable<TFPin>::Create(count);
  // Without a table there is nothing to bind, and PinCount answers 0.
  if (m_pins == nullptr) return;

#if TF_SDK_REVISION != 2230
  modframe::BindPinsInDescriptionOrder(this, m_pins);
#else
  PlugDescription description;
  // d counts descriptions and j counts pins; they part when a description makes no pin. If the
  // second of three descriptions has PF_NO_PIN without PF_KEEP_PIN, pins 0 and 1 come from
  // descriptions 0 and 2.
  int d = 0;
  int j = 0;
  std::memset(&description, 0, sizeof description);
  bool found = GetPinDescription(d, &description);
  while (found && j < count) {
    const bool makes_pin = (description.flags & PF_NO_PIN) == 0 || (description.flags & PF_KEEP_PIN) != 0;
    if (makes_pin) {
      m_pins->At(j)->Bind(this, j, description.data_type, description.value_ptr);
      ++j;
    }
    ++d;
    // Cleared before each request, so a field the module leaves unset reads as zero and not as the
    // previous description's value.
    std::memset(&description, 0, sizeof description);
    found = GetPinDescription(d, &description);
  }

  std::memset(&description, 0, sizeof description);
  // The loop leaves d one past the last description it used, so d - 1 fetches that one again.
  if (!GetPinDescription(d - 1, &description)) return;
  const bool duplicates = (description.flags & PF_AUTO_DUPLICATE) != 0 &&
                          ((description.flags & PF_NO_PIN) == 0 || (description.flags & PF_KEEP_PIN) != 0);
  if (!duplicates) return;
  // The host may ask for more pins than are described. With a count of 5 and three pins bound
  // above, pins 3 and 4 take the last data type, but no value pointer.
  for (int k = j; k < count; ++k) m_pins->At(k)->Bind(this, k, description.data_type, nullptr);
#endif
}

void TFModule_base::Close() {}
void TFModule_base::Unused6(int32_t, int32_t) {}
void TFModule_base::SetSampleRate(float rate)
{
  m_sample_rate = rate;
}
void TFModule_base::SetBlockSize(int size)
{
  m_block_size = size;
}
float TFModule_base::SampleRate()
{
  return m_sample_rate;
}
int TFModule_base::BlockSize()
{
  return m_block_size;
}
// False means there is no description at that index, which ends the walk in Open; a module with
// described pins overrides this.
bool TFModule_base::GetPinDescription(int, PlugDescription*)
{
  return false;
}
bool TFModule_base::Unused12(int32_t)
{
  return false;
}
bool TFModule_base::Unused13(int32_t)
{
  return false;
}
void TFModule_base::OnNotify() {}
#if TF_SDK_REVISION == 2230
void TFModule_base::OnNotifyValue(int) {}
#endif
void TFModule_base::OnPinWord(uint32_t, int32_t, uint16_t) {}
#if TF_SDK_REVISION == 2050
void TFModule_base::OnGenericCall(int32_t, void*) {}
#else
void TFModule_base::OnGenericCall(int32_t, int32_t, void*) {}
#endif

// Asks the host on each call and keeps the low 32 bits; with no host callback the clock reads 0.
uint32_t TFModule_base::SampleClock()
{
  return static_cast<uint32_t>(CallHost(HO_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f));
}

// Valid only once Open has built a table.
TFPin* TFModule_base::GetPin(int index)
{
  TF_PRECONDITION(m_pins != 0);
  return m_pins->At(index);
}

int TFModule_base::PinCount() const
{
  return m_pins == nullptr ? 0 : m_pins->Count();
}

tf_word TFModule_base::CallHost(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
{
  if (m_host == nullptr) return 0;
  return m_host(&m_descriptor, opcode, index, value, ptr, opt);
}

void TFModule_base::SetProcessRoutine(ProcessRoutine routine)
{
  const tf_word entry = reinterpret_cast<tf_word>(routine);
#if TF_SDK_REVISION != 2050
  // Setting the current routine again neither clears the other words nor calls the host; revision
  // 2050 does both every time.
  if (m_process_routine.words[0] == entry) return;
#endif
  m_process_routine.words[0] = entry;
  m_process_routine.words[1] = 0;
  m_process_routine.words[2] = 0;
  m_process_routine.words[3] = 0;
  // Both places hold the new routine before the host is told, so a host that reads either during
  // the call finds the same one.
  m_descriptor.process = routine;
  CallHost(HO_PROCESS_ROUTINE_CHANGED, 0, 0, nullptr, 0.0f);
}

void TFModule_base::AddEvent(uint32_t p_time_stamp, int32_t event_type, int32_t int_value, int32_t int_value2,
                             void* ptr_value)
{
  // An event may be due now or later, not in the past.
  TF_PRECONDITION(p_time_stamp >= SampleClock());
  // The event lives in this stack frame, so its address is good only until CallHost returns.
  ModuleEvent event;
  event.time_stamp = p_time_stamp;
  event.event_type = event_type;
  event.int_value = int_value;
  event.int_value2 = int_value2;
  event.ptr_value = ptr_value;
  event.next = nullptr;
  CallHost(HO_ADD_EVENT, 0, 0, &event, 0.0f);
}

void TFModule_base::CallAt(uint32_t time_stamp, CallAtRoutine routine)
{
  AddEvent(time_stamp, EV_CALL_AT, 0, 0, reinterpret_cast<void*>(routine));
}

tf_word TFModule_base::DispatchEntry(ModuleDescriptor* descriptor, int32_t opcode, tf_word index, tf_word value,
                                     void* ptr, float opt)
{
  // A descriptor with no object gets the same answer, 0, as an unknown opcode.
  if (descriptor == nullptr || descriptor->object == nullptr) return 0;
  return FromObject(descriptor->object)->Dispatch(opcode, index, value, ptr, opt);
}

void TFModule_base::EventEntry(void* object, ModuleEvent* event)
{
  if (object == nullptr || event == nullptr) return;
  FromObject(object)->HandleEvent(event);
}

void TFModule_base::EmptyRoutine(void*, int32_t, int32_t) {}
