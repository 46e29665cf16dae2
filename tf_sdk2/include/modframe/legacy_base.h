// TFLegacyModule_base: the base class of every object that a legacy library's `main` creates.
//
// The host hands every event in advance (MO_QUEUE_EVENT). The base keeps them in a time-ordered queue, keeps
// its own sample clock, and cuts every block the host asks for at the events' times before it runs the
// module's current process routine, so a routine never sees a sub-block that spans an event. Control values
// arrive inside the events and the base stores them at the pins' value locations.
//
// Three revisions of the base exist; the modframe_legacy<N> library a deliverable links fixes the revision in
// TF_LEGACY_REVISION. They differ in the pins (revisions 1 and 2: no storage of their own; revision 3: TFPin
// with storage), in how the pin table is built, and in the answers to MO_IS_QUEUE_EMPTY,
// MO_GET_FRAME_VERSION and the arguments of OnPinWord.
#pragma once

#include <cstdint>

#include "modframe/abi.h"
#include "modframe/debug_check.h"
#include "modframe/member_routine.h"
#include "modframe/module_identity.h"
#include "modframe/pin.h"

#ifndef TF_LEGACY_REVISION
#error "TF_LEGACY_REVISION must be 1, 2 or 3: link one of the modframe_legacy<N> libraries"
#endif
#if TF_LEGACY_REVISION != 1 && TF_LEGACY_REVISION != 2 && TF_LEGACY_REVISION != 3
#error "TF_LEGACY_REVISION must be 1, 2 or 3"
#endif

// The host reads the legacy descriptor as 27 words; on a 64-bit target every word is pointer-sized.
static_assert(sizeof(LegacyDescriptor) == 27 * sizeof(tf_word), "legacy descriptor: 27 words");
static_assert(offsetof(LegacyDescriptor, dispatch) == 1 * sizeof(tf_word), "legacy descriptor: dispatch in word 1");
static_assert(offsetof(LegacyDescriptor, object) == 8 * sizeof(tf_word), "legacy descriptor: object in word 8");
static_assert(offsetof(LegacyDescriptor, version) == 10 * sizeof(tf_word), "legacy descriptor: version in word 10");
static_assert(offsetof(LegacyDescriptor, process) == 11 * sizeof(tf_word), "legacy descriptor: process in word 11");

class TFLegacyModule_base;

namespace modframe {

inline constexpr int kLegacyRevision = TF_LEGACY_REVISION;

// What MO_GET_FRAME_VERSION answers in revision 3.
inline constexpr int kLegacyFrameVersion = 1000;

#if TF_LEGACY_REVISION < 3
// A pin of revisions 1 and 2. It has no storage of its own: every pin is described with a value_ptr, the
// module member that holds its value (for DT_FSAMPLE: the member that holds the buffer address).
class LegacyPin {
 public:
  LegacyPin() = default;
  LegacyPin(const LegacyPin&) = delete;
  LegacyPin& operator=(const LegacyPin&) = delete;

  // Called by the base's Open.
  void Bind(TFLegacyModule_base* module, int index, int data_type, void* value_ptr)
  {
    m_value_ptr = value_ptr;
    m_module = module;
    m_index = index;
    m_status = PS_STATIC;
    m_datatype = data_type;
  }

  // Tells the host this output's status from `clock` on.
  inline void TransmitStatus(uint32_t clock, int status);

  void* m_value_ptr = nullptr;
  TFLegacyModule_base* m_module = nullptr;  // null while unbound
  int m_index = 0;
  int m_status = PS_STATIC;
  int m_datatype = 0;
};
#endif

}  // namespace modframe

#if TF_LEGACY_REVISION == 3
using TFPin = modframe::TFPinOf<TFLegacyModule_base, false>;
#else
using TFPin = modframe::LegacyPin;
#endif

class TFLegacyModule_base {
 public:
  // A process routine as the base runs it: (object, buffer_offset, sample_frames). Modules pass
  // ProcessEntry<&Module::Routine> for a member routine taking (buffer_offset, sample_frames).
  using ProcessRoutine = void (*)(TFLegacyModule_base* object, int32_t buffer_offset, int32_t sample_frames);

  // Stores the callback; the host is not called. Sample rate 44100, block size 1024, no pins, the empty
  // process routine, sample clock 0, an empty queue. `main` writes the deliverable's identity afterwards
  // (MakeLegacyObject).
  explicit TFLegacyModule_base(HostCallback callback);
  TFLegacyModule_base(const TFLegacyModule_base&) = delete;
  TFLegacyModule_base& operator=(const TFLegacyModule_base&) = delete;

  // Virtual operations, in the order of the class's table.
  virtual void OnPinStatusChange(TFPin* pin);
  virtual ~TFLegacyModule_base();  // frees the queued events and the pin table
  virtual void ProcessBlock(int32_t buffer_offset, int32_t sample_frames);
  virtual tf_word Dispatch(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt);
  virtual void Open();  // modules override it and call the base version first
  virtual void Close();
  virtual void Unused6(int32_t, int32_t);
  virtual void SetSampleRate(float rate);
  virtual void SetBlockSize(int size);
  virtual float SampleRate();
  virtual int BlockSize();
  virtual void HandleEvent(ModuleEvent* event);
  // Writes name, id and about from the library's identity, nothing else.
  virtual bool DescribeModule(ModuleProperties* properties);
  virtual bool GetPinDescription(int index, PlugDescription* description);
  virtual bool OnOpcode5(void* ptr);
  virtual bool OnOpcode4(void* ptr);
  virtual void OnNotify();
#if TF_LEGACY_REVISION == 1
  virtual void OnPinWord(uint32_t clock, int32_t word);
#else
  virtual void OnPinWord(uint32_t clock, int32_t word, uint16_t extra);
#endif

  // Operations for modules and pins.
  // The clock of the next sample to be processed; the base keeps it, the host is not asked.
  uint32_t SampleClock() const
  {
    return m_sample_clock;
  }
  TFPin* GetPin(int index);  // the index must be below PinCount()
  int PinCount() const;
  bool IsEventQueueEmpty() const
  {
    return m_event_queue == nullptr;
  }
  // Calls the host with this object's descriptor first; 0 without a call when there is no callback.
  tf_word CallHost(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt);
  // The next sub-block that ProcessBlock starts runs `routine`; nothing is reported to the host.
  void SetProcessRoutine(ProcessRoutine routine);

  LegacyDescriptor* Descriptor()
  {
    return &m_descriptor;
  }
  // The identity that DescribeModule answers with and whose magic is in the descriptor's word 0.
  void SetIdentity(const modframe::ModuleIdentity* identity)
  {
    m_identity = identity;
    m_descriptor.magic = static_cast<int32_t>(identity->magic);
  }

  // The plain entry for a member process routine: ProcessEntry<&MyModule::Process>.
  template <auto Routine>
  static void ProcessEntry(TFLegacyModule_base* object, int32_t buffer_offset, int32_t sample_frames);

  // The descriptor's entries, as the host calls them.
  static tf_word DispatchEntry(LegacyDescriptor* descriptor, int32_t opcode, tf_word index, tf_word value, void* ptr,
                               float opt);
  static void ProcessBlockEntry(LegacyDescriptor* descriptor, int32_t buffer_offset, int32_t sample_frames);
  static void EmptyRoutine(TFLegacyModule_base* object, int32_t buffer_offset, int32_t sample_frames);

 protected:
  HostCallback m_host;
  LegacyDescriptor m_descriptor;
  float m_sample_rate;
  int m_block_size;
  modframe::PinTable<TFPin>* m_pins;
  uint32_t m_sample_clock;
  ProcessRoutine m_process_routine;
  ModuleEvent* m_event_queue;  // ascending time_stamp; equal times in arrival order
  const modframe::ModuleIdentity* m_identity = nullptr;

 private:
  // A block with events queued, cut at their times. Kept out of line, so that the usual block, with none
  // queued, costs one call of the routine and not the registers the cutting needs.
  [[gnu::noinline]] void ProcessCutBlock(int32_t buffer_offset, int32_t sample_frames);
  void BuildPinTable();
  void QueueEvent(const ModuleEvent* event);
  ModuleEvent* TakeNode();
  void ReleaseNode(ModuleEvent* node);
  void DeleteNodes(ModuleEvent* list);
  void StorePinValue(TFPin* pin, int32_t value);

  // Events are queued far more often than the queue grows: handled nodes go to a free list of the object's
  // own, so process never allocates or frees and a steady stream of events allocates nothing once the list
  // holds as many nodes as the queue ever held. The first nodes come from a pool inside the object.
  static constexpr int kEventPoolSize = 32;
  ModuleEvent* m_event_tail;  // last node of m_event_queue, so appending does not walk the queue
  ModuleEvent* m_free_events;
  ModuleEvent m_event_pool[kEventPoolSize];
};

template <auto Routine>
void TFLegacyModule_base::ProcessEntry(TFLegacyModule_base* object, int32_t buffer_offset, int32_t sample_frames)
{
  using Module = typename modframe::detail::MemberClass<decltype(Routine)>::type;
  (static_cast<Module*>(object)->*Routine)(buffer_offset, sample_frames);
}

#if TF_LEGACY_REVISION < 3
inline void modframe::LegacyPin::TransmitStatus(uint32_t clock, int status)
{
  if (m_module == nullptr) return;
  m_module->CallHost(HO_SET_PIN_STATUS, m_index, status, reinterpret_cast<void*>(static_cast<uintptr_t>(clock)), 0.0f);
}
#endif
