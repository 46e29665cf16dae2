// TFModule_base: the base class of every current-interface processing object.
//
// It embeds the ModuleDescriptor the host holds, turns host opcodes into virtual operations, builds the pin
// table from the module's pin descriptions, delivers timed events, asks the host for the sample clock and
// keeps the current process routine. The interface revision (2050, 2120 or 2230) is fixed per deliverable at
// compile time through TF_SDK_REVISION, which the modframe library variant the deliverable links defines.
#pragma once

#include <cstdint>

#include "modframe/abi.h"
#include "modframe/debug_check.h"
#include "modframe/member_routine.h"
#include "modframe/module_identity.h"
#include "modframe/pin.h"

#ifndef TF_SDK_REVISION
#error "TF_SDK_REVISION must be 2050, 2120 or 2230: link one of the modframe_<revision> libraries"
#endif
#if TF_SDK_REVISION != 2050 && TF_SDK_REVISION != 2120 && TF_SDK_REVISION != 2230
#error "TF_SDK_REVISION must be 2050, 2120 or 2230"
#endif

namespace modframe {

inline constexpr int kRevision = TF_SDK_REVISION;

}  // namespace modframe

// Defined once per library by TF_DEFINE_MODULE or TF_DEFINE_PANEL_MODULE.
extern const modframe::ModuleIdentity tf_module_identity;

class TFModule_base;
using TFPin = modframe::TFPinOf<TFModule_base, TF_SDK_REVISION == 2230>;

class TFModule_base {
 public:
  // A process routine as the host calls it: (object, buffer_offset, sample_frames).
  using ProcessRoutine = ModuleProcessEntry;
  // A routine carried by EV_CALL_AT: called on the object with no arguments.
  using CallAtRoutine = void (*)(void* object);

  TFModule_base(HostCallback callback, void* host_data);
  TFModule_base(const TFModule_base&) = delete;
  TFModule_base& operator=(const TFModule_base&) = delete;

  // Virtual operations, in the order of the host's table.
  virtual ~TFModule_base();
  virtual void OnPinStatusChange(TFPin* pin);
  virtual void HandleEvent(ModuleEvent* event);
  virtual tf_word Dispatch(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt);
  virtual void Open();
  virtual void Close();
  virtual void Unused6(int32_t, int32_t);
  virtual void SetSampleRate(float rate);
  virtual void SetBlockSize(int size);
  virtual float SampleRate();
  virtual int BlockSize();
  virtual bool GetPinDescription(int index, PlugDescription* description);
  virtual bool Unused12(int32_t);
  virtual bool Unused13(int32_t);
  virtual void OnNotify();
#if TF_SDK_REVISION == 2230
  virtual void OnNotifyValue(int value);
#endif
  virtual void OnPinWord(uint32_t clock, int32_t word, uint16_t extra);
#if TF_SDK_REVISION == 2050
  virtual void OnGenericCall(int32_t index, void* ptr);
#else
  virtual void OnGenericCall(int32_t value, int32_t index, void* ptr);
#endif

  // Operations for modules and pins.
  uint32_t SampleClock();
  TFPin* GetPin(int index);
  int PinCount() const;
  tf_word CallHost(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt);
  void SetProcessRoutine(ProcessRoutine routine);
  void AddEvent(uint32_t time_stamp, int32_t event_type, int32_t int_value, int32_t int_value2, void* ptr_value);
  void CallAt(uint32_t time_stamp, CallAtRoutine routine);

  ModuleDescriptor* Descriptor()
  {
    return &m_descriptor;
  }

  // The plain entry for a member process routine: ProcessEntry<&MyModule::Routine>.
  template <auto Routine>
  static void ProcessEntry(void* object, int32_t buffer_offset, int32_t sample_frames);
  // The plain entry for a member routine without arguments, for CallAt: CallAtEntry<&MyModule::Routine>.
  template <auto Routine>
  static void CallAtEntry(void* object);

  static tf_word DispatchEntry(ModuleDescriptor* descriptor, int32_t opcode, tf_word index, tf_word value, void* ptr,
                               float opt);
  static void EventEntry(void* object, ModuleEvent* event);
  static void EmptyRoutine(void* object, int32_t buffer_offset, int32_t sample_frames);

 protected:
  HostCallback m_host;
  ModuleDescriptor m_descriptor;
  float m_sample_rate;
  int m_block_size;
  modframe::PinTable<TFPin>* m_pins;
  ProcessRoutineRecord m_process_routine;

 private:
  static TFModule_base* FromObject(void* object)
  {
    return static_cast<TFModule_base*>(object);
  }
  void* ObjectWord()
  {
    return static_cast<void*>(this);
  }
};

template <auto Routine>
void TFModule_base::ProcessEntry(void* object, int32_t buffer_offset, int32_t sample_frames)
{
  using Module = typename modframe::detail::MemberClass<decltype(Routine)>::type;
  (static_cast<Module*>(FromObject(object))->*Routine)(buffer_offset, sample_frames);
}

template <auto Routine>
void TFModule_base::CallAtEntry(void* object)
{
  using Module = typename modframe::detail::MemberClass<decltype(Routine)>::type;
  (static_cast<Module*>(FromObject(object))->*Routine)();
}
