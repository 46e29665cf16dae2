// The validator's numbers: a generator with a fixed definition, so that every target draws the same ones,
// and the seed of a part of a run from the run's seed and the part's name.
#pragma once

#include <cstdint>
#include <string>

namespace tfvalidate {

// A small, fast generator with a fixed definition, so that every target draws the same numbers.
class Random {
 public:
  explicit Random(uint64_t seed) : m_state(seed) {}
  uint64_t Next()
  {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 <= result < n (n > 0).
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  // Uniform in [0, 1), 24 bits.
  float Unit() { return static_cast<float>(Next() >> 40) * (1.0f / 16777216.0f); }
  double Between(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(Next() >> 11) * 0x1p-53; }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

 private:
  uint64_t m_state;
};

uint64_t MixSeed(uint64_t seed, const std::string& text);

}  // namespace tfvalidate
