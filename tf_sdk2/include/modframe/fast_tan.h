// A tangent cheap enough for every sample, and a test that tells when its result, rounded to float, is
// certainly the float the correctly rounded tangent gives.
//
// modframe::dm::tan (detmath.h) works in double-double arithmetic with Dekker products, because there is no
// fused multiply-add on the 32-bit target: correctly rounded, the same bits everywhere, about 2.5 times the C
// library's cost. tan_fast keeps its shape (Cody-Waite reduction by pi/2, the table of tan(j/32), a short
// series for the rest, one division that also serves the odd quadrants) in plain doubles: + - * / only, so
// it too gives the same bits on both targets, and its error stays within a few ulp (measured in
// tests/unit/fast_tan_test.cpp: below 2 ulp over [-2pi, 2pi], [-1e5, 1e5] and near the poles).
//
// A module that rounds the tangent to float gets exactly the float of the correctly rounded tangent from
//   double y = scale * tan_fast(x);
//   if (!FloatRoundingIsSettled(y)) y = scale * tan(x);
// for any power-of-two scale: a double a few ulp away from y rounds to another float only if a float
// rounding boundary lies within those few ulp, and FloatRoundingIsSettled refuses every y within
// kFloatRoundingMargin ulp (hundreds of times the kernel's error) of one. Comparisons against float limits
// need nothing more: within that distance of a float value both results round to it.
//
// Where each is used: oscimix evaluates a tangent every sample, so it takes this pair. Every other use of the
// deterministic functions (blipsaw's and roomtail's filter tangents, the equalizer's sines, cosines and
// sinh, the powers of two of the pitch inputs, resynthon's sine table) runs once per block or once per
// change, where the correctly rounded function costs nothing worth saving.
#pragma once

#include <cstdint>

#include "modframe/detmath.h"

namespace modframe::dm {

inline double tan_fast(double x)
{
  using namespace detail;
  const double ax = Abs(x);
  // Large, infinite and NaN arguments: the reduction below holds pi/2 to about 100 bits, enough below 2^20.
  if (!(ax < 0x1p20)) return tan(x);
  if (ax < 0x1p-27) return x;  // tan x rounds to x
  const double kf = (x * kTwoOverPi + kRoundMagic) - kRoundMagic;
  const double a = x - kf * kPio2Part1;  // exact: kf has at most 21 bits, the first piece 33
  const double p2 = kf * kPio2Part2;     // exact
  const double s = a - p2;
  const double s_err = (a - s) - p2;  // what the subtraction rounded away (|a| >= |p2| unless kf is 0)
  const double r = s - kf * kPio2Part3;
  const double r_err = s_err - ((r - s) + kf * kPio2Part3);
  const double ar = Abs(r);
  // Arguments this close to a multiple of pi/2 lose digits in the reduction; they are rare.
  if (!(ar >= 0x1p-20)) return tan(x);

  // c = j/32 nearest to |r|, d = |r| - c exact and |d| <= 1/64; tan |r| = (tan c + tan d) / (1 - tan c tan d).
  const int j = static_cast<int>(ar * 32.0 + 0.5);
  const double d = ar - j * 0x1p-5;
  const double w = d * d;
  const double d_err = r < 0.0 ? -r_err : r_err;
  const double tan_d = d + (d_err + d * w * (kTanC[0] + w * (kTanC[1] + w * (kTanC[2] + w * kTanC[3]))));
  const double tan_c = kTanTable[2 * j];
  const double num = tan_c + (tan_d + kTanTable[2 * j + 1]);
  const double den = 1.0 - tan_c * tan_d;
  // Odd quadrants: tan x = -1 / tan r, the same two parts the other way up.
  const double t = (static_cast<int32_t>(kf) & 1) ? -den / num : num / den;
  return r < 0.0 ? -t : t;
}

// Distance, in ulp of the double, from a float rounding boundary below which FloatRoundingIsSettled says no.
inline constexpr uint64_t kFloatRoundingMargin = 1024;

// True when every double within kFloatRoundingMargin ulp of v rounds to the same float as v. False also for
// magnitudes outside the normal float range, zeros, infinities and NaN, which a caller hands to the exact path.
inline bool FloatRoundingIsSettled(double v)
{
  const uint64_t bits = detail::ToBits(v) & 0x7FFFFFFFFFFFFFFFull;
  const uint64_t exponent = bits >> 52;
  if (exponent < 1023 - 126 || exponent > 1023 + 127) return false;
  // A double's 52 fraction bits are the float's 23 and 29 more; half a float ulp is 2^28 of them.
  constexpr uint64_t kHalf = uint64_t{1} << 28;
  const uint64_t low = bits & ((uint64_t{1} << 29) - 1);
  const uint64_t distance = low > kHalf ? low - kHalf : kHalf - low;
  return distance > kFloatRoundingMargin;
}

}  // namespace modframe::dm
