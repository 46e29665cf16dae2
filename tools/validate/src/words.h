// Bits of floats and hashes that the checker and the rig share: the host's markers, bit patterns, and
// FNV-1a and a 64-bit mix for checksums and input samples.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tfvalidate {

// What the host puts into an output before each call, and into an input outside the call's range: quiet
// NaNs that no module computes, different from the host's own guard marker.
constexpr uint32_t kUnwrittenBits = 0x7FC0BEEFu;
constexpr uint32_t kPoisonBits = 0x7FC0F00Du;

inline float FromBits(uint32_t bits)
{
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

inline uint32_t Bits(float value)
{
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Constant-initialised, so that no translation unit holds a copy of its own to set up at start.
inline constexpr float kUnwritten = std::bit_cast<float>(kUnwrittenBits);
inline constexpr float kPoison = std::bit_cast<float>(kPoisonBits);

inline uint64_t Hash64(uint64_t x)
{
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// FNV-1a over 32-bit words; every NaN counts as one pattern, since targets may differ in NaN payloads.
inline uint64_t Fnv(uint64_t hash, uint32_t word)
{
  for (int i = 0; i < 4; ++i) {
    hash ^= (word >> (8 * i)) & 0xFFu;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

inline uint32_t CanonicalBits(float value)
{
  return std::isnan(value) ? 0x7FC00000u : Bits(value);
}

}  // namespace tfvalidate
