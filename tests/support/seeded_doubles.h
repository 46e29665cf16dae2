// Seeded double inputs for the maths tests, drawn with integer steps only so that both targets see the same
// bits, and the distance between two doubles in units in the last place.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

namespace tftest {

// Inputs from integer steps only, so both targets see the same bits.
struct Rng {
  uint64_t s;
  uint64_t Next()
  {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1p-53; }
  double Uniform(double lo, double hi) { return lo + (hi - lo) * Unit(); }
  // Magnitude with a uniformly chosen binary exponent in [e0, e1), random sign if asked.
  double Binades(int e0, int e1, bool sign)
  {
    uint64_t r = Next();
    int e = e0 + static_cast<int>(r % static_cast<uint64_t>(e1 - e0));
    uint64_t m = Next() >> 12;
    uint64_t b = e >= -1022 ? (static_cast<uint64_t>(e + 1023) << 52) | m : ((1ull << 52) | m) >> (-1022 - e);
    double x = std::bit_cast<double>(b);
    return sign && (r >> 63) ? -x : x;
  }
};

// Distance in units in the last place; NaN matches NaN only.
inline int64_t UlpDistance(double a, double b)
{
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
  auto ordered = [](double x) {
    int64_t i = static_cast<int64_t>(std::bit_cast<uint64_t>(x));
    return i < 0 ? -(i & INT64_MAX) : i;
  };
  int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

}  // namespace tftest
