// Building a pin table from the module's pin descriptions, as the current frame (revisions 2050 and 2120) and
// revision 3 of the legacy frame do it.
#pragma once

#include <cstring>

#include "modframe/abi.h"
#include "modframe/pin.h"

namespace modframe {

// The host's answer to HO_GET_PIN_COUNT as a pin count: a negative answer, or one that does not fit the host's
// 32-bit word, builds no pins.
inline int PinCountFromAnswer(tf_word answer)
{
  return (answer < 0 || answer > 0x7FFFFFFF) ? 0 : static_cast<int>(answer);
}

// Binds the pins of `pins` in description order: the record is cleared before every question, pins are bound
// while descriptions exist and the table has room (so the description at index Count() is asked once even
// when it exists), then the last description asked for minus one is asked again. If it carries
// PF_AUTO_DUPLICATE, every remaining pin gets its data type and keeps its value itself; otherwise the
// remaining pins stay unbound. A null table binds nothing.
template <class Owner, class Pin>
void BindPinsInDescriptionOrder(Owner* owner, PinTable<Pin>* pins)
{
  if (pins == nullptr) return;
  const int count = pins->Count();
  PlugDescription description;
  int i = 0;
  std::memset(&description, 0, sizeof description);
  bool found = owner->GetPinDescription(i, &description);
  while (found && i < count) {
    pins->At(i)->Bind(owner, i, description.data_type, description.value_ptr);
    ++i;
    std::memset(&description, 0, sizeof description);
    found = owner->GetPinDescription(i, &description);
  }

  // With nothing described this asks index -1, which a module answers with false.
  std::memset(&description, 0, sizeof description);
  if (!owner->GetPinDescription(i - 1, &description)) return;
  if ((description.flags & PF_AUTO_DUPLICATE) == 0) return;
  for (int k = i; k < count; ++k) pins->At(k)->Bind(owner, k, description.data_type, nullptr);
}

}  // namespace modframe
