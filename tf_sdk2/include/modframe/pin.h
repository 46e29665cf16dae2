// One pin of a module's box: an entry of the module's pin table, bound to the value the pin carries.
//
// The host moves the values (it writes control values and buffer addresses into the places pins are bound
// to); the pin sends its output status, asks whether it is connected, reads an audio input at the current
// clock and receives status changes. The same class serves the current frame and revision 3 of the legacy
// frame; `Owner` is the module base that provides CallHost, SampleClock and OnPinStatusChange.
#pragma once

#include <cstdint>

#include "modframe/abi.h"
#include "modframe/debug_check.h"

namespace modframe {

// Storage of a pin that no module member holds. Four bytes for the control types; wide enough for a buffer
// address on 64-bit targets.
union PinStorage {
  int16_t enum_value;
  uint8_t bool_value;
  float float_value;
  tf_word word;
};

template <class Owner, bool kCode8HasStorage>
class TFPinOf {
 public:
  TFPinOf() = default;
  TFPinOf(const TFPinOf&) = delete;
  TFPinOf& operator=(const TFPinOf&) = delete;
  virtual ~TFPinOf() = default;

  // Called by the frame's Open. With a value address the module member holds the value; without one the
  // pin keeps control values itself, and asks the host once for an audio pin's buffer.
  void Bind(Owner* module, int index, int data_type, void* value_ptr)
  {
    m_module = module;
    m_index = index;
    m_datatype = data_type;
    m_value_ptr = value_ptr;
    m_status = PS_STATIC;
    m_storage.word = 0;
    if (value_ptr != nullptr) return;
    switch (data_type) {
      case DT_ENUM:
      case DT_BOOL:
      case DT_FLOAT:
        m_value_ptr = &m_storage;
        break;
      case DT_FSAMPLE:
        m_storage.word = m_module->CallHost(HO_GET_PIN_BUFFER, index, 0, nullptr, 0.0f);
        m_value_ptr = &m_storage;
        break;
      default:
        if (kCode8HasStorage && data_type == DT_CODE_8) m_value_ptr = &m_storage;
        break;
    }
  }

  // Tells the host (and so the downstream modules) this output's status from `clock` on.
  void TransmitStatus(uint32_t clock, int status)
  {
    if (m_module == nullptr) return;
    m_module->CallHost(HO_SET_PIN_STATUS, m_index, status, reinterpret_cast<void*>(static_cast<uintptr_t>(clock)),
                       0.0f);
  }

  void TransmitWord(uint32_t sampleclock, int32_t word)
  {
    if (m_module == nullptr) return;
    TF_PRECONDITION(sampleclock >= m_module->SampleClock());
    m_module->CallHost(HO_SEND_PIN_WORD, m_index, word, reinterpret_cast<void*>(static_cast<uintptr_t>(sampleclock)),
                       0.0f);
  }

  bool IsConnected() const
  {
    return m_module != nullptr && m_module->CallHost(HO_IS_PIN_CONNECTED, m_index, 0, nullptr, 0.0f) != 0;
  }

  // The audio input at the current sample clock; meant for use while an event is delivered.
  float GetValue() const
  {
    TF_PRECONDITION(m_datatype == DT_FSAMPLE);
    if (m_module == nullptr || m_value_ptr == nullptr) return 0.0f;
    const uint32_t start =
        static_cast<uint32_t>(m_module->CallHost(HO_GET_BUFFER_START_CLOCK, m_index, 0, nullptr, 0.0f));
    const uint32_t now = m_module->SampleClock();
    const float* buffer = *static_cast<float* const*>(m_value_ptr);
    if (buffer == nullptr) return 0.0f;
    return buffer[now - start];
  }

  // Called by the frame for EV_PIN_STATUS. A module sees PS_ONE_CHANGE only inside OnPinStatusChange.
  void OnStatusChange(int status)
  {
    m_status = status;
    if (m_module != nullptr) m_module->OnPinStatusChange(this);
    if (status == PS_ONE_CHANGE) m_status = PS_STATIC;
  }

  void* m_value_ptr = nullptr;
  Owner* m_module = nullptr;
  int m_index = 0;
  int m_status = PS_STATIC;
  int m_datatype = 0;
  PinStorage m_storage{};
};

// The pin table: one allocation holding the pin count and then the pins, indexed in the host's pin order.
template <class Pin>
class PinTable {
 public:
  // Returns null when memory runs out; never throws.
  static PinTable* Create(int count);
  static void Destroy(PinTable* table);

  int Count() const { return m_count; }
  Pin* At(int index) { return &Pins()[index]; }
  bool Contains(tf_word index) const { return index >= 0 && index < m_count; }

 private:
  static constexpr size_t HeaderSize() { return (sizeof(PinTable) + alignof(Pin) - 1) / alignof(Pin) * alignof(Pin); }
  Pin* Pins() { return reinterpret_cast<Pin*>(reinterpret_cast<unsigned char*>(this) + HeaderSize()); }

  int32_t m_count = 0;
};

}  // namespace modframe

#include <new>

namespace modframe {

template <class Pin>
PinTable<Pin>* PinTable<Pin>::Create(int count)
{
  if (count < 0) count = 0;
  // A count whose table size does not fit in size_t (a 32-bit target and a host answering a huge pin count)
  // is a table that cannot be allocated, not a small one.
  if (static_cast<size_t>(count) > (SIZE_MAX - HeaderSize()) / sizeof(Pin)) return nullptr;
  void* block = ::operator new(HeaderSize() + sizeof(Pin) * static_cast<size_t>(count), std::nothrow);
  if (block == nullptr) return nullptr;
  auto* table = new (block) PinTable();
  table->m_count = count;
  for (int i = 0; i < count; ++i) new (&table->Pins()[i]) Pin();
  return table;
}

template <class Pin>
void PinTable<Pin>::Destroy(PinTable* table)
{
  if (table == nullptr) return;
  for (int i = 0; i < table->m_count; ++i) table->Pins()[i].~Pin();
  table->~PinTable();
  ::operator delete(static_cast<void*>(table));
}

}  // namespace modframe
