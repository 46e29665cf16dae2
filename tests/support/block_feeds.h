// Test inputs that fill one block of an input buffer at a time, knowing the sample clock of the block's first
// sample, so that a signal continues across blocks of any length.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>

namespace tftest {

// Fills one block: (buffer, frames, clock of the block's first sample).
using Feed = std::function<void(float*, int, int64_t)>;

inline Feed Constant(float value)
{
  return [value](float* b, int n, int64_t) { std::fill(b, b + n, value); };
}

// White noise from a hash of the clock, in [-amplitude, amplitude): the same samples however the blocks fall.
inline Feed Noise(uint32_t seed, float amplitude = 0.5f)
{
  return [seed, amplitude](float* b, int n, int64_t t0) {
    for (int i = 0; i < n; ++i) {
      uint32_t x = seed ^ static_cast<uint32_t>(t0 + i) * 2654435761u;
      x ^= x >> 15;
      x *= 2246822519u;
      x ^= x >> 13;
      b[i] = amplitude * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
    }
  };
}

}  // namespace tftest
