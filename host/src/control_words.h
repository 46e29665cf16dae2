// Control values as the words a module reads: the member a current-interface module binds to a pin, and
// the int_value2 a legacy object receives with a status change.
#pragma once

#include <cstdint>

#include "tfhost/host.h"

namespace tfhost {

// The pin kinds that carry a number set from outside: list, switch, number and code pins.
bool IsControlType(int32_t data_type);

// A list member holds a signed 16-bit index; out-of-range numbers saturate, NaN reads as 0.
int16_t ListIndexWord(double number);

// The word a legacy object receives in int_value2 for a control value; 0 for pins without a value word.
int32_t LegacyValueWord(const Pin& pin, double number);

}  // namespace tfhost
