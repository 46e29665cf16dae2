// modframe::dm::tan_fast against the correctly rounded modframe::dm::tan, and the float-rounding test that
// lets a module use it without changing one output bit.
#include "modframe/fast_tan.h"

#include "seeded_doubles.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace dm = modframe::dm;
using tftest::Rng;
using tftest::UlpDistance;

namespace {

struct Range {
  const char* name;
  double lo, hi;
};

// The kernel's error bound (3 ulp measured; printed per range), far below kFloatRoundingMargin.
constexpr int64_t kMaxUlp = 4;

TEST(FastTan, StaysWithinAFewUlpOfTheCorrectlyRoundedTangent)
{
  const Range ranges[] = {
      {"one turn", -6.2831853, 6.2831853},
      {"first quadrant", 0.0, 1.5707963267948966},
      {"wide", -1.0e5, 1.0e5},
      {"up to 2^20", 1.0e5, 1048575.0},
      {"small", -1.0e-3, 1.0e-3},
  };
  for (const Range& range : ranges) {
    // Each range restarts from the same seed, so adding or reordering ranges leaves the inputs of
    // the others alone.
    Rng rng{0x5EED0001};
    int64_t worst = 0;
    for (int i = 0; i < 1000000; ++i) {
      const double x = rng.Uniform(range.lo, range.hi);
      const int64_t e = UlpDistance(dm::tan_fast(x), dm::tan(x));
      if (e > worst) worst = e;
      // A failed ASSERT leaves the test at once, so the line with the maximum is printed only for
      // ranges that passed completely.
      ASSERT_LE(e, kMaxUlp) << range.name << " x=" << x;
    }
    std::printf("tan_fast %-15s max %lld ulp\n", range.name, static_cast<long long>(worst));
  }
}

TEST(FastTan, NearPolesAndZerosOfEveryQuadrant)
{
  Rng rng{0x5EED0002};
  // Even k gives the zeros of the tangent, odd k its poles, on both sides of the origin.
  for (int k = -2000; k <= 2000; ++k) {
    for (double offset : {1e-19, 1e-12, 3e-7, 1e-3, 0.2, 0.7853}) {
      for (double sign : {-1.0, 1.0}) {
        // The tiniest offsets survive only at k = 0. Elsewhere 1e-19 is lost in the rounding of
        // the sum, and x is simply the double computed for k times pi/2, as close to the zero or
        // pole as this formula gets.
        const double x = k * 1.5707963267948966 + sign * offset * (1.0 + rng.Unit());
        const double fast = dm::tan_fast(x);
        ASSERT_LE(UlpDistance(fast, dm::tan(x)), kMaxUlp) << "x=" << x;
      }
    }
  }
}

TEST(FastTan, EdgeArgumentsGiveTheExactFunctionsAnswer)
{
  const double inf = std::numeric_limits<double>::infinity();
  // No tolerance here: signed zeros, tiny arguments and everything from 2^20 upward must match
  // dm::tan to the bit.
  for (double x : {0.0, -0.0, 1e-300, -1e-30, 0x1p-27, 0x1p20, -0x1p20, 1e22, 1e300, inf, -inf}) {
    const double fast = dm::tan_fast(x), exact = dm::tan(x);
    EXPECT_EQ(std::bit_cast<uint64_t>(fast), std::bit_cast<uint64_t>(exact)) << "x=" << x;
  }
  EXPECT_TRUE(std::isnan(dm::tan_fast(std::numeric_limits<double>::quiet_NaN())));
}

TEST(FloatRoundingIsSettled, RefusesEverythingNearAFloatRoundingBoundary)
{
  // 1 + 2^-24 is the midpoint between the floats 1 and 1 + 2^-23.
  const uint64_t midpoint = std::bit_cast<uint64_t>(1.0 + 0x1p-24);
  // The margin counts steps between neighbouring doubles, so it can be added to the bit pattern
  // directly. It is inclusive: midpoint + m is still refused, midpoint + m + 1 is accepted. A
  // refusal only sends the caller to the exact function, which is why zero, float subnormals and
  // values beyond the float range may be refused too.
  const uint64_t m = dm::kFloatRoundingMargin;
  struct Case {
    double v;
    bool settled;
  } cases[] = {
      {std::bit_cast<double>(midpoint), false},
      {std::bit_cast<double>(midpoint + m), false},
      {std::bit_cast<double>(midpoint - m), false},
      {std::bit_cast<double>(midpoint + m + 1), true},
      {std::bit_cast<double>(midpoint - m - 1), true},
      {-std::bit_cast<double>(midpoint), false},
      {1.0, true},
      {-0.375, true},
      {0.0, false},
      {1e-40, false},  // a float subnormal
      {1e39, false},   // beyond the float range
      {std::numeric_limits<double>::infinity(), false},
      {std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(dm::FloatRoundingIsSettled(c.v), c.settled) << c.v;
}

TEST(FloatRoundingIsSettled, EveryDoubleWithinTheMarginRoundsToTheSameFloat)
{
  Rng rng{0x5EED0003};
  int settled = 0;
  for (int i = 0; i < 200000; ++i) {
    // Mostly ordinary magnitudes, and doubles placed near float boundaries on purpose.
    double v = rng.Uniform(-1e4, 1e4);
    // A float keeps 23 of the 52 fraction bits, so the low 29 bits decide the rounding and the
    // midpoint is bit 28 alone. Replacing them with 2^28 - 2048 plus 0 to 4095 puts v within 2048
    // steps of a midpoint.
    if (i % 2) {
      const uint64_t high = std::bit_cast<uint64_t>(v) & ~((uint64_t{1} << 29) - 1);
      const uint64_t near_midpoint = (uint64_t{1} << 28) - 2048 + rng.Next() % 4096;
      v = std::bit_cast<double>(high | near_midpoint);
    }
    if (!dm::FloatRoundingIsSettled(v)) continue;
    ++settled;
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const float f = static_cast<float>(v);
    // Adding to the bits moves away from zero and subtracting moves toward it, whatever the sign
    // of v, so both neighbours at each distance are covered.
    for (uint64_t d : {uint64_t{1}, uint64_t{7}, dm::kFloatRoundingMargin}) {
      ASSERT_EQ(static_cast<float>(std::bit_cast<double>(bits + d)), f) << v;
      ASSERT_EQ(static_cast<float>(std::bit_cast<double>(bits - d)), f) << v;
    }
  }
  // Guards against a predicate that refuses nearly everything and so skips the checks above. Even
  // i supplies only 100000 values, so some of those placed near a midpoint must be accepted as
  // well.
  EXPECT_GT(settled, 100000);
}

// The oscillator's use: half the tangent of phase × "Phase", clipped to ± "Drive", as a float. The fast path
// with its exact fallback gives the same float as the correctly rounded tangent, for every argument tried.
float HalfTanClipped(double arg, float drive, bool fast)
{
  double y = 0.5 * dm::tan(arg);
  if (fast) {
    y = 0.5 * dm::tan_fast(arg);
    // The check looks at the halved value because that is what gets rounded to float.
    if (!dm::FloatRoundingIsSettled(y)) y = 0.5 * dm::tan(arg);
  }
  // The order of the two clips matters when drive is negative, which the test below also draws:
  // with drive = -1, y = 0.3 first becomes -1 and then 1.
  if (y > drive) y = drive;
  if (y < -drive) y = -drive;
  return static_cast<float>(y);
}

TEST(FastTan, TheOscillatorsFloatOutputIsUnchangedForTenMillionArguments)
{
  Rng rng{0x5EED0004};
  const float kTwoPi = 6.2831855f;
  for (int i = 0; i < 10000000; ++i) {
    const float phase = static_cast<float>(rng.Uniform(-0.5, kTwoPi));
    const float k = (i % 4 == 0) ? 0.5f : static_cast<float>(rng.Uniform(-40.0, 40.0));
    const float drive = (i % 3 == 0) ? 0.4f : static_cast<float>(rng.Uniform(-2.0, 1e6));
    // Two floats have 24 significant bits each, so their product fits in a double without
    // rounding.
    const double arg = static_cast<double>(phase) * k;
    const float a = HalfTanClipped(arg, drive, true), b = HalfTanClipped(arg, drive, false);
    ASSERT_EQ(std::bit_cast<uint32_t>(a), std::bit_cast<uint32_t>(b)) << "arg=" << arg << " drive=" << drive;
  }
}

}  // namespace
