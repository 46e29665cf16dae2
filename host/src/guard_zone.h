// The floats kept on each side of every pin buffer: a module that writes there writes outside its block.
#pragma once

#include <cstdint>
#include <cstring>

namespace tfhost {

constexpr int kGuardFloats = 16;
constexpr uint32_t kGuardBits = 0x7FC0DEADu;  // a quiet NaN no module computes

inline float GuardValue()
{
  float value;
  std::memcpy(&value, &kGuardBits, sizeof value);
  return value;
}

inline bool IsGuard(float value)
{
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits == kGuardBits;
}

}  // namespace tfhost
