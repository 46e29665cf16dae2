// TFLegacyModule_base::Open: the sample clock and the pin table, per revision.
#include <cstring>

#include "modframe/legacy_base.h"
#include "modframe/pin_binding.h"

void TFLegacyModule_base::Open()
{
  m_sample_clock = static_cast<uint32_t>(CallHost(HO_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f));
  // Opening again builds the table afresh.
  modframe::PinTable<TFPin>::Destroy(m_pins);
  m_pins = nullptr;
  BuildPinTable();
}

#if TF_LEGACY_REVISION == 3

// As the current frame's revision 2120, except that a count of 0 still gets a (empty) table.
void TFLegacyModule_base::BuildPinTable()
{
  const int count = modframe::PinCountFromAnswer(CallHost(HO_GET_PIN_COUNT, 0, 0, nullptr, 0.0f));
  m_pins = modframe::PinTable<TFPin>::Create(count);
  modframe::BindPinsInDescriptionOrder(this, m_pins);
}

#else

// Revisions 1 and 2 count the described pins with one record that is not cleared between questions, so a
// field a description leaves alone keeps what the previous description wrote.
void TFLegacyModule_base::BuildPinTable()
{
  PlugDescription description;
  std::memset(&description, 0, sizeof description);
  int described = 0;
  while (GetPinDescription(described, &description)) ++described;

  int size = described;
#if TF_LEGACY_REVISION == 2
  const int host_count = modframe::PinCountFromAnswer(CallHost(HO_GET_PIN_COUNT, 0, 0, nullptr, 0.0f));
  if (host_count > size) size = host_count;
#endif

  m_pins = modframe::PinTable<TFPin>::Create(size);
  if (m_pins == nullptr) return;  // no memory: no pins, and every pin event is ignored
  for (int i = 0; i < described; ++i) {
    GetPinDescription(i, &description);
    m_pins->At(i)->Bind(this, i, description.data_type, description.value_ptr);
  }

#if TF_LEGACY_REVISION == 2
  // The host's extra pins share the last described pin's value location. With nothing described there is
  // no location to share, and they stay unbound.
  if (described == 0) return;
  GetPinDescription(described - 1, &description);
  for (int k = described; k < size; ++k) m_pins->At(k)->Bind(this, k, description.data_type, description.value_ptr);
#endif
}

#endif
