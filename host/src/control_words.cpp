/*
 * Turns a pin's number into what a module reads: typed data written through the bound pointer for
 * the current interface, or one 32-bit word for a legacy object. List values on both paths share
 * one saturating conversion.
 */
#include "control_words.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tfhost {

namespace {

int32_t SaturateToInt32(double value)
{
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(value);
}

}  // namespace

bool IsControlType(int32_t data_type)
{
  return data_type == DT_ENUM || data_type == DT_BOOL || data_type == DT_FLOAT || data_type == DT_CODE_8;
}

int16_t ListIndexWord(double number)
{
  // The fraction drops first: 2.9 gives 2, 40000 gives 32767.
  return static_cast<int16_t>(std::clamp(SaturateToInt32(number), -32768, 32767));
}

int32_t LegacyValueWord(const Pin& pin, double number)
{
  switch (pin.Description().data_type) {
    case DT_ENUM:
      return SaturateToInt32(number);
    case DT_BOOL:
      return number != 0.0 ? 1 : 0;
    case DT_FLOAT: {
      const float f = static_cast<float>(number);
      int32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      // Carries the float's bit pattern, so 1.0 travels as 0x3F800000.
      return bits;
    }
    default:
      return 0;
  }
}

void Instance::WriteControlValue(int index)
{
  Pin& pin = *m_pins[index];
  if (pin.m_value_ptr == nullptr || m_current == nullptr) return;
  switch (pin.m_description.data_type) {
    case DT_ENUM:
      *static_cast<int16_t*>(pin.m_value_ptr) = ListIndexWord(pin.m_number);
      break;
    case DT_BOOL:
      *static_cast<uint8_t*>(pin.m_value_ptr) = pin.m_number != 0.0 ? 1 : 0;
      break;
    case DT_FLOAT:
    case DT_CODE_8:
      *static_cast<float*>(pin.m_value_ptr) = static_cast<float>(pin.m_number);
      break;
    // Hands over m_text's own buffer, not a copy, so this must run again after that string
    // changes.
    case DT_TEXT:
      *static_cast<const char**>(pin.m_value_ptr) = pin.m_text.c_str();
      break;
    default:
      break;
  }
}

}  // namespace tfhost
