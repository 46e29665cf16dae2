// Deterministic elementary functions: the same bits on every target that rounds IEEE double + - * / to
// nearest (x86-64, and i686 with SSE2 arithmetic), independent of the C library.
//
// Why: the C libraries of the two targets disagree. Measured over 2 million seeded inputs per case
// (tools/mathprobe), glibc against the 32-bit Windows runtime (msvcrt + mingwex) gives different bits for
//   tan on [0, pi/2]: 19 % of inputs (the Windows runtime misrounds 19 %, glibc 0.15 %);
//   sin, cos on [-1000, 1000]: 1.7 %; beyond 2^63 the Windows results are unrelated to the true values;
//   sinh on [-1, 1]: 30 % (neither is correctly rounded), cosh 1 %, tanh 5.5 %, atan 3 %, log10 2.4 %;
//   pow(2, x), exp2, pow(10, x), pow(x, y), exp, log, log2: 0.03 % to 0.2 %, by one unit in the last place;
//   float tanf 3.7 % (glibc's misrounds), powf 0.07 %;
// and the same bits for sqrt, floor, ceil and fmod. strtod agrees everywhere (900 000 decimal texts, exact
// midpoints included). snprintf with mingw's own stdio (__USE_MINGW_ANSI_STDIO, which the build sets and
// libstdc++ forces in C++) agrees for %f, %e, %g, %a at every precision tried, half-way cases included,
// except that a NaN with its sign bit set prints "-nan" on Linux and "nan" on Windows.
//
// How: everything here is built from + - * / on doubles, exact integer steps and bit moves; no C library
// call. Sine, cosine and tangent reduce the argument by pi/2 with Cody-Waite (pi/2 in four pieces, 150 bits)
// below 2^20 and with an exact multi-word product with the bits of 2/pi (Payne-Hanek) above, so huge
// arguments are reduced correctly too; then a table at multiples of 1/32 and short series. exp, exp2, exp10
// and pow reduce by ln2/128 against a table of 2^(j/128); log by a table of 9-bit reciprocals 1/c, c near
// the mantissa. The working values are double-double pairs, good to about 2^-65 relative, rounded once at
// the end (also into the subnormal range), so results are correctly rounded but for rare inputs whose exact
// result lies within that margin of a midpoint between two doubles, and never off by more than one ulp.
//
// Accuracy, against glibc's long double functions rounded to double, 10^6 seeded inputs per range
// (tools/mathprobe/accuracy.cpp; the inputs too close to a midpoint for the reference to decide, 0.25 %,
// are left out of the rounding count, not of the maximum):
//   function   ranges measured                               max error  correctly rounded  max |dm - glibc|
//   tan        [0, pi/2), [-1e5, 1e5], 1e6..1e300             0.500 ulp  100 %              1 ulp
//   sin, cos   [-pi, pi], [-1e5, 1e5], 1e6..1e300             0.500 ulp  100 %              1 ulp
//   exp2, pow(2, x)  [-60, 60], [-1070, 1020]                0.500 ulp  100 %              1 ulp
//   pow(10, x)       [-2, 2], [-300, 300]                    0.500 ulp  100 %              1 ulp
//   pow(x, y)  1.37^[-100, 100], (1e-300..1e300)^0.3, [0.01, 100]^-2.7, [0.5, 2]^1000.1
//                                                             0.500 ulp  100 %              1 ulp
//   exp        [-745, 709], [-1, 1]                          0.500 ulp  100 %              1 ulp
//   log, log2, log10  1e-300..1e300, [0.5, 2]                0.500 ulp  100 %              2 ulp (glibc log10)
//   sinh       [-0.5, 0.5], [-10, 10], [30, 710]             0.501 ulp  99.9999 %          2 ulp (glibc sinh)
//   cosh       [-10, 10]                                     0.500 ulp  100 %              1 ulp
// glibc itself misrounds tan in 0.25 %, sin and cos in 0.13 %, exp, exp2, pow and log in about 0.1 %; sinh,
// cosh and log10 are off by up to 1.8, 1.0 and 1.6 ulp.
//
// Speed, rough, ns per call with the C library's in brackets. x86-64: tan 27-32 (11-14), sin and cos 18-24
// (9-12), exp 15 (6), exp2 16 (4), pow(2, x) 20 (16), pow(10, x) 27 (21), pow(x, y) 54 (14), log 21 (5),
// sinh 29 (20), cosh 25 (9). 32-bit Windows build under Wine: tan 66-78 (44-49), sin and cos 41-50 (43-45),
// exp2 18 (16), pow(2, x) 44 (120), pow(x, y) 129 (87), log 40 (35), sinh 56 (112).
//
// Use: #include "modframe/detmath.h", then modframe::dm::tan(x) and so on in place of std::tan; exp10(x) is
// 10^x. The float overloads compute in double and round to float. A NaN argument comes back quieted; invalid
// cases (sin of an infinity, log of a negative number, a negative base to a non-integer power) give the
// positive quiet NaN 0x7FF8000000000000. No allocation, no exceptions, no errno, no state.
//
// Needs: double arithmetic without excess precision (on 32-bit x86: -msse2 -mfpmath=sse), and no contraction
// of a * b + c into fused multiply-adds (-ffp-contract=off, as the build sets), no -ffast-math.
#pragma once

#include <bit>
#include <cfloat>
#include <cstdint>

#include "modframe/detmath_tables.h"

#if defined(__FAST_MATH__)
#error "modframe/detmath.h needs IEEE arithmetic: do not build with -ffast-math"
#endif
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
#error "modframe/detmath.h needs double arithmetic without excess precision (on 32-bit x86: -msse2 -mfpmath=sse)"
#endif

namespace modframe::dm {
namespace detail {

inline constexpr double kInf = __builtin_inf();
// The NaN of invalid operations, as fixed bits: the hardware's default NaN and a compiler's folded one differ.
inline double Invalid()
{
  return std::bit_cast<double>(uint64_t{0x7FF8000000000000});
}
inline constexpr double kRoundMagic = 0x1.8p52;  // (x + magic) - magic rounds x to an integer, |x| < 2^51

// sin d = d + d^3 (-1/6 + d^2/120 - ...), cos d = 1 + d^2 (-1/2 + d^2/24 - ...): Taylor coefficients
inline constexpr double kSinP[4] = {-0x1.5555555555555p-3, 0x1.1111111111111p-7, -0x1.a01a01a01a01ap-13,
                                    0x1.71de3a556c734p-19};
inline constexpr double kCosQ[4] = {-0x1p-1, 0x1.5555555555555p-5, -0x1.6c16c16c16c17p-10, 0x1.a01a01a01a01ap-16};
inline constexpr double kSixthHi = 0x1.5555555555555p-3;
inline constexpr double kSixthLo = 0x1.5555555555555p-57;
// sinh r = r + r z (1/6 + z T(z)); T holds 1/5!, 1/7!, ..., 1/19!
inline constexpr double kSinhT[8] = {0x1.1111111111111p-7,  0x1.a01a01a01a01ap-13, 0x1.71de3a556c734p-19,
                                     0x1.ae64567f544e4p-26, 0x1.6124613a86d09p-33, 0x1.ae7f3e733b81fp-41,
                                     0x1.952c77030ad4ap-49, 0x1.2f49b46814157p-57};
// tan d = d + d^3 (1/3 + d^2 (2/15 + ...)): Taylor coefficients of d^3 .. d^13
inline constexpr double kTanC[6] = {0x1.5555555555555p-2, 0x1.1111111111111p-3, 0x1.ba1ba1ba1ba1cp-5,
                                    0x1.664f4882c10fap-6, 0x1.226e355e6c23dp-7, 0x1.d6d3d0e157de0p-9};

inline double FromBits(uint64_t b)
{
  return std::bit_cast<double>(b);
}
inline uint64_t ToBits(double x)
{
  return std::bit_cast<uint64_t>(x);
}
inline double Abs(double x)
{
  return FromBits(ToBits(x) & 0x7FFFFFFFFFFFFFFFull);
}
inline bool IsNan(double x)
{
  return x != x;
}
// 2^e for -1022 <= e <= 1023.
inline double Pow2(int e)
{
  return FromBits(static_cast<uint64_t>(e + 1023) << 52);
}

// Double-double value hi + lo with |lo| <= ulp(hi) / 2 (mostly).
struct DD {
  double hi, lo;
};

inline DD TwoSum(double a, double b)
{
  double s = a + b;
  double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}
// Needs |a| >= |b| or a == 0.
inline DD FastTwoSum(double a, double b)
{
  double s = a + b;
  return {s, b - (s - a)};
}
// Exact product a * b = hi + lo (Dekker), for |a|, |b| < 2^995.
inline DD TwoProd(double a, double b)
{
  double p = a * b;
  double ta = 134217729.0 * a, tb = 134217729.0 * b;
  double ah = ta - (ta - a), al = a - ah;
  double bh = tb - (tb - b), bl = b - bh;
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}
// (a.hi + a.lo) * (bh + bl)
inline DD Mul(DD a, double bh, double bl)
{
  DD p = TwoProd(a.hi, bh);
  return FastTwoSum(p.hi, p.lo + (a.hi * bl + a.lo * bh));
}

// ---- sine, cosine, tangent ----

// x = q pi/2 + (hi + lo), |hi + lo| <= pi/4 (slightly more at worst); q taken mod 4.
struct Reduced {
  double hi, lo;
  int q;
};

// Cody-Waite with pi/2 in four pieces (33, 33, 33, 53 significant bits), for |x| < 2^20: k times each of the
// first three pieces is exact, so the reduced argument carries about 150 bits of pi/2.
inline Reduced ReduceMedium(double x)
{
  double kf = (x * kTwoOverPi + kRoundMagic) - kRoundMagic;
  double a = x - kf * kPio2Part1;  // exact
  DD s = TwoSum(a, -(kf * kPio2Part2));
  DD t = TwoSum(s.hi, -(kf * kPio2Part3));
  DD r = TwoSum(t.hi, (s.lo + t.lo) - kf * kPio2Part4);
  return {r.hi, r.lo, static_cast<int>(kf) & 3};
}

// Payne-Hanek for finite |x| >= 2^20: the exact integer product of the mantissa with a 224-bit window of the
// bits of 2/pi, aligned so that every bit left out is either a multiple of 4 or below 2^-138.
inline Reduced ReduceLarge(double x)
{
  uint64_t bits = ToBits(x);
  bool negative = (bits >> 63) != 0;
  int e = static_cast<int>((bits >> 52) & 0x7FF) - 1023;  // |x| = m 2^(e - 52)
  uint64_t m = (bits & 0xFFFFFFFFFFFFFull) | (1ull << 52);
  int first = e - 53 < 1 ? 1 : e - 53;  // first bit of 2/pi that matters
  int limb = (first - 1) / 32;
  int first_bit = 32 * limb + 1;
  int point = first_bit + 275 - e;  // binary point of the product, counted in bits from its bottom
  uint32_t w[7];                    // window, little endian
  for (int i = 0; i < 7; ++i) w[i] = kTwoOverPiBits[limb + 6 - i];
  uint32_t p[12] = {};
  const uint32_t mm[2] = {static_cast<uint32_t>(m), static_cast<uint32_t>(m >> 32)};
  for (int j = 0; j < 2; ++j) {
    uint64_t carry = 0;
    for (int i = 0; i < 7; ++i) {
      uint64_t t = static_cast<uint64_t>(w[i]) * mm[j] + p[i + j] + carry;
      p[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    p[7 + j] = static_cast<uint32_t>(carry);
  }
  auto bits64 = [&p](int pos) {  // bits pos .. pos + 63 of the product
    int l = pos >> 5, o = pos & 31;
    uint64_t v = (static_cast<uint64_t>(p[l + 1]) << 32 | p[l]) >> o;
    if (o) v |= static_cast<uint64_t>(p[l + 2]) << (64 - o);
    return v;
  };
  int q = static_cast<int>(bits64(point) & 3);
  uint64_t fh = bits64(point - 64), fl = bits64(point - 128);  // fraction, 128 bits
  bool flip = false;
  if (fh >> 63) {  // fraction >= 1/2: use fraction - 1, negated
    ++q;
    flip = true;
    fl = ~fl + 1;
    fh = ~fh + (fl == 0 ? 1 : 0);
  }
  int shift = 0;
  if (fh == 0) {  // cannot happen for doubles (the fraction is never below 2^-62), kept for safety
    if (fl == 0) return {0.0, 0.0, q & 3};
    fh = fl;
    fl = 0;
    shift = 64;
  }
  int lz = std::countl_zero(fh);
  if (lz) {
    fh = (fh << lz) | (fl >> (64 - lz));
    fl <<= lz;
  }
  shift += lz;
  double a = static_cast<double>(fh >> 11) * Pow2(-53 - shift);
  double b = static_cast<double>(((fh & 0x7FF) << 42) | (fl >> 22)) * Pow2(-106 - shift);
  DD r = TwoProd(a, kPio2Hi);
  r = FastTwoSum(r.hi, r.lo + (a * kPio2Lo + b * kPio2Hi));
  if (flip != negative) r = {-r.hi, -r.lo};
  if (negative) q = -q;
  return {r.hi, r.lo, q & 3};
}

inline Reduced Reduce(double x)
{
  double ax = Abs(x);
  if (ax <= 0.785398163397448) return {x, 0.0, 0};
  if (ax < 0x1p20) return ReduceMedium(x);
  return ReduceLarge(x);
}

// sin(a) and cos(a) for a = ah + al, 0 <= ah <= pi/4 + small: with c = j/32 nearest to a and d = a - c,
// sin a = sin c + (sin c (cos d - 1) + cos c sin d), cos a = cos c + (cos c (cos d - 1) - sin c sin d), with
// sin c, cos c from the table and the short series of sin d, cos d - 1 (|d| <= 1/64).
struct SinCosParts {
  double dh, sdl, cm1;  // sin d = dh + sdl, cos d - 1 = cm1
  const double* tab;    // sin c hi, lo, cos c hi, lo
};
inline SinCosParts SinCosSplit(double ah, double al)
{
  int j = static_cast<int>(ah * 32.0 + 0.5);
  double dh = ah - j * 0x1p-5;  // exact
  double w = dh * dh;
  double sdl = al + dh * w * ((kSinP[0] + w * kSinP[1]) + w * w * (kSinP[2] + w * kSinP[3]));
  double cm1 = w * ((kCosQ[0] + w * kCosQ[1]) + w * w * (kCosQ[2] + w * kCosQ[3])) - dh * al;
  return {dh, sdl, cm1, &kSinCosTable[4 * j]};
}
inline double SinOf(const SinCosParts& p)
{
  DD m = TwoProd(p.tab[2], p.dh);  // cos c dh
  DD s = TwoSum(p.tab[0], m.hi);
  return s.hi + (s.lo + (m.lo + (p.tab[1] + p.tab[0] * p.cm1 + p.tab[2] * p.sdl + p.tab[3] * p.dh)));
}
inline double CosOf(const SinCosParts& p)
{
  DD m = TwoProd(p.tab[0], p.dh);  // sin c dh
  DD s = TwoSum(p.tab[2], -m.hi);
  return s.hi + (s.lo + ((p.tab[3] + p.tab[2] * p.cm1 - p.tab[0] * p.sdl - p.tab[1] * p.dh) - m.lo));
}

// tan(a) (or -1/tan(a) when inverse is set) for a = ah + al, 0 <= ah <= pi/4 + small: with c = j/32 nearest
// to a and d = a - c, tan a = (tan c + tan d) / (1 - tan c tan d), tan c from the table, tan d from its series.
inline DD TanKernel(double ah, double al, bool inverse)
{
  int j = static_cast<int>(ah * 32.0 + 0.5);
  double dh = ah - j * 0x1p-5;  // exact
  double w = dh * dh, w2 = w * w;
  double p = dh * w * ((kTanC[0] + w * kTanC[1]) + w2 * ((kTanC[2] + w * kTanC[3]) + w2 * (kTanC[4] + w * kTanC[5])));
  double tl = al + al * w + p;  // tan d = dh + tl
  double ch = kTanTable[2 * j], cl = kTanTable[2 * j + 1];
  DD n = TwoSum(ch, dh);  // tan c + tan d
  n = FastTwoSum(n.hi, n.lo + (cl + tl));
  DD m = TwoProd(ch, dh);  // tan c tan d
  DD den = FastTwoSum(1.0, -m.hi);
  den = FastTwoSum(den.hi, den.lo - (m.lo + (ch * tl + cl * dh)));  // normalized: the division needs it
  if (inverse) {                                                    // -den / n
    DD t = n;
    n = {-den.hi, -den.lo};
    den = t;
  }
  // One division: q1 = n / den to about an ulp, then the exact remainder corrects it.
  double inv = 1.0 / den.hi;
  double q1 = n.hi * inv;
  DD e = TwoProd(q1, den.hi);
  double q2 = (((n.hi - e.hi) - e.lo) + (n.lo - q1 * den.lo)) * inv;
  return FastTwoSum(q1, q2);
}

// ---- exponential ----

// (hi + lo) 2^e
struct Scaled {
  double hi, lo;
  int e;
};

// 2^(k/128) exp(rh + rl) for |rh + rl| <= ln2/256 + small.
inline Scaled ExpFromReduced(int k, double rh, double rl)
{
  int j = k & 127;
  double r2 = rh * rh;  // exp(r) - 1 - r = r^2 (1/2 + r/6 + r^2/24 + ... + r^5/7!)
  double q =
      r2 * ((0.5 + rh * 0x1.5555555555555p-3) + r2 * ((0x1.5555555555555p-5 + rh * 0x1.1111111111111p-7) +
                                                      r2 * (0x1.6c16c16c16c17p-10 + rh * 0x1.a01a01a01a01ap-13)));
  double pl = rl + rl * rh + q;  // exp(r) - 1 - rh
  double th = kExp2Table[2 * j], tl = kExp2Table[2 * j + 1];
  DD m = TwoProd(th, rh);
  DD s = FastTwoSum(th, m.hi);
  DD res = FastTwoSum(s.hi, s.lo + (m.lo + th * pl + tl + tl * rh));
  return {res.hi, res.lo, k >> 7};
}

// exp(wh + wl) for |wh| <= 750.
inline Scaled ExpCore(double wh, double wl)
{
  double kf = (wh * k128ByLn2 + kRoundMagic) - kRoundMagic;
  double a = wh - kf * kLn2By128Part1;  // exact: |k| < 2^19
  DD r = TwoSum(a, -(kf * kLn2By128Part2));
  r = FastTwoSum(r.hi, r.lo + wl);
  return ExpFromReduced(static_cast<int>(kf), r.hi, r.lo);
}

// Rounds (hi + lo) 2^e to a double once, including results that are subnormal, zero or overflow.
inline double Finish(Scaled s)
{
  if (s.e >= -1021 && s.e <= 1023) return (s.hi + s.lo) * Pow2(s.e);
  if (s.e > 1023) return (s.hi + s.lo) * Pow2(s.e - 1023) * 0x1p1023;
  // Below the normal range: round hi onto the grid of subnormals, then add the exact remainder plus lo.
  double up = Pow2(s.e + 1000), down = Pow2(-(s.e + 1000));
  double t = (s.hi * up) * 0x1p-1000;
  double rem = s.hi - (t * 0x1p1000) * down;  // exact
  return t + ((rem + s.lo) * up) * 0x1p-1000;
}

// ---- logarithm ----

// ln x as hi + lo, for positive finite x.
inline DD LogCore(double x)
{
  uint64_t b = ToBits(x);
  int e = 0;
  if (b < (1ull << 52)) {  // subnormal
    b = ToBits(x * 0x1p54);
    e = -54;
  }
  // x = 2^e m with m in [1/sqrt2, sqrt2): mantissas from sqrt2 = 0x1.6a09e667f3bcdp0 on take exponent -1.
  uint64_t mant = b & 0xFFFFFFFFFFFFFull;
  uint64_t up = mant >= 0x6A09E667F3BCDull ? 1 : 0;
  e += static_cast<int>(b >> 52) - 1023 + static_cast<int>(up);
  double m = FromBits(mant | ((1023ull - up) << 52));
  int j = static_cast<int>(((m - 1.0) * 256.0 + kRoundMagic) - kRoundMagic);
  const double* tab = &kLogTable[3 * (j - kLogTableMin)];
  // m tab[0] = 1 + t, |t| < 2^-8; ln x = e ln2 + (-ln tab[0]) + ln(1 + t). With c = 1 + j/256, both parts of
  // t = (m - c) tab[0] + (c tab[0] - 1) are exact: m - c has at most 44 bits, c and tab[0] at most 9.
  double c = 1.0 + j * 0x1p-8;
  DD t = TwoSum((m - c) * tab[0], c * tab[0] - 1.0);
  DD sq = TwoProd(t.hi, t.hi);
  double th = t.hi;
  double t2 = sq.hi;  // t^3 (1/3 - t/4 + t^2/5 - ... + t^6/9)
  double tail = th * t2 *
                ((0x1.5555555555555p-2 - th * 0.25) +
                 t2 * ((0x1.999999999999ap-3 - th * 0x1.5555555555555p-3) +
                       t2 * ((0x1.2492492492492p-3 - th * 0.125) + t2 * 0x1.c71c71c71c71cp-4)));
  double ed = static_cast<double>(e);
  DD s1 = TwoSum(ed * kLn2Part1, tab[1]);
  DD s2 = TwoSum(s1.hi, th);
  DD s3 = TwoSum(s2.hi, -0.5 * sq.hi);
  double lo = (s1.lo + s2.lo + s3.lo) + (ed * kLn2Part2 + tab[2]) + (t.lo * (1.0 - th) - 0.5 * sq.lo + tail);
  return FastTwoSum(s3.hi, lo);
}

inline double Exp10Unchecked(double x)
{
  DD w = TwoProd(x, kLn10Hi);
  w = FastTwoSum(w.hi, w.lo + x * kLn10Lo);
  return Finish(ExpCore(w.hi, w.lo));
}

inline double Exp2Unchecked(double x)
{
  double kf = (x * 128.0 + kRoundMagic) - kRoundMagic;
  double r = x - kf * 0x1p-7;  // exact
  DD w = TwoProd(r, kLn2Hi);
  w = FastTwoSum(w.hi, w.lo + r * kLn2Lo);
  return Finish(ExpFromReduced(static_cast<int>(kf), w.hi, w.lo));
}

// 0: not an integer, 1: odd integer, 2: even integer.
inline int IntegerKind(double y)
{
  double ay = Abs(y);
  if (ay >= 0x1p52) return (ay < 0x1p53 && (ToBits(ay) & 1)) ? 1 : 2;  // only integers here, unit spacing below 2^53
  double t = (ay + 0x1p52) - 0x1p52;                                   // nearest integer
  if (t != ay) return 0;
  uint64_t n = static_cast<uint64_t>(t);
  return (n & 1) ? 1 : 2;
}

// exp(|x|) as hi + lo for |x| <= 40, unscaled.
inline DD ExpSmall(double ax)
{
  Scaled s = ExpCore(ax, 0.0);
  double sc = Pow2(s.e);
  return {s.hi * sc, s.lo * sc};
}

// e^a - 1/e^a or e^a + 1/e^a (sign = -1 or +1) for 0 <= a <= 40.
inline double ExpPlusMinusInv(double a, double sign)
{
  DD e = ExpSmall(a);
  double q1 = 1.0 / e.hi;
  DD p = TwoProd(q1, e.hi);
  double q2 = (((1.0 - p.hi) - p.lo) - q1 * e.lo) * q1;
  DD d = TwoSum(e.hi, sign * q1);
  return 0.5 * (d.hi + (d.lo + (e.lo + sign * q2)));
}

}  // namespace detail

// ---- public functions ----

inline double sin(double x)
{
  using namespace detail;
  if (Abs(x) < 0x1p-27) return x;                             // also +-0 and subnormals
  if (!(Abs(x) < kInf)) return IsNan(x) ? x + x : Invalid();  // +-Inf gives NaN
  Reduced r = Reduce(x);
  bool negative = r.hi < 0.0;
  SinCosParts p = SinCosSplit(Abs(r.hi), negative ? -r.lo : r.lo);
  double v = (r.q & 1) ? CosOf(p) : (negative ? -SinOf(p) : SinOf(p));
  return (r.q & 2) ? -v : v;
}

inline double cos(double x)
{
  using namespace detail;
  if (Abs(x) < 0x1p-27) return 1.0;
  if (!(Abs(x) < kInf)) return IsNan(x) ? x + x : Invalid();
  Reduced r = Reduce(x);
  bool negative = r.hi < 0.0;
  SinCosParts p = SinCosSplit(Abs(r.hi), negative ? -r.lo : r.lo);
  double v = (r.q & 1) ? (negative ? -SinOf(p) : SinOf(p)) : CosOf(p);
  return ((r.q + 1) & 2) ? -v : v;
}

inline double tan(double x)
{
  using namespace detail;
  if (Abs(x) < 0x1p-27) return x;
  if (!(Abs(x) < kInf)) return IsNan(x) ? x + x : Invalid();
  Reduced r = Reduce(x);
  DD t = TanKernel(Abs(r.hi), r.hi < 0.0 ? -r.lo : r.lo, (r.q & 1) != 0);
  double v = t.hi + t.lo;
  return r.hi < 0.0 ? -v : v;
}

inline double exp(double x)
{
  using namespace detail;
  if (IsNan(x)) return x + x;
  if (x > 710.0) return kInf;
  if (x < -746.0) return 0.0;
  return Finish(ExpCore(x, 0.0));
}

inline double exp2(double x)
{
  using namespace detail;
  if (IsNan(x)) return x + x;
  if (x >= 1024.0) return kInf;
  if (x < -1080.0) return 0.0;
  return Exp2Unchecked(x);
}

// 10^x
inline double exp10(double x)
{
  using namespace detail;
  if (IsNan(x)) return x + x;
  if (x > 309.0) return kInf;
  if (x < -325.0) return 0.0;
  return Exp10Unchecked(x);
}

inline double log(double x)
{
  using namespace detail;
  if (IsNan(x)) return x + x;
  if (x < 0.0) return Invalid();
  if (x == 0.0) return -kInf;
  if (x == kInf) return x;
  return LogCore(x).hi;
}

inline double log2(double x)
{
  using namespace detail;
  if (IsNan(x)) return x + x;
  if (x < 0.0) return Invalid();
  if (x == 0.0) return -kInf;
  if (x == kInf) return x;
  return Mul(LogCore(x), kInvLn2Hi, kInvLn2Lo).hi;
}

inline double log10(double x)
{
  using namespace detail;
  if (IsNan(x)) return x + x;
  if (x < 0.0) return Invalid();
  if (x == 0.0) return -kInf;
  if (x == kInf) return x;
  return Mul(LogCore(x), kInvLn10Hi, kInvLn10Lo).hi;
}

// x^y with the edge cases of C's pow (pow(x, +-0) = 1, pow(1, y) = 1, negative x only for integer y, ...).
inline double pow(double x, double y)
{
  using namespace detail;
  if (y == 0.0 || x == 1.0) return 1.0;
  if (IsNan(x) || IsNan(y)) return IsNan(x) ? x + x : y + y;  // not x + y: which NaN that gives is up to the compiler
  double ax = Abs(x), ay = Abs(y);
  bool x_negative = (ToBits(x) >> 63) != 0;  // also -0 and -Inf
  int yk = x_negative ? IntegerKind(y) : 0;
  bool negate = x_negative && yk == 1;
  if (ay == kInf) {
    if (ax == 1.0) return 1.0;
    return (ax < 1.0) == (y < 0.0) ? kInf : 0.0;
  }
  if (ax == 0.0 || ax == kInf) {
    double r = (ax == 0.0) == (y < 0.0) ? kInf : 0.0;
    return negate ? -r : r;
  }
  if (x < 0.0 && yk == 0) return Invalid();  // negative finite base, non-integer exponent
  if (ax == 1.0) return negate ? -1.0 : 1.0;
  double r;
  if (ax == 2.0) {
    r = exp2(y);
  } else if (ax == 10.0) {
    r = exp10(y);
  } else {
    DD l = LogCore(ax);
    double wh = y * l.hi;
    if (wh > 710.0) {
      r = kInf;
    } else if (wh < -746.0) {
      r = 0.0;
    } else {
      DD w = TwoProd(y, l.hi);
      w = FastTwoSum(w.hi, w.lo + y * l.lo);
      r = Finish(ExpCore(w.hi, w.lo));
    }
  }
  return negate ? -r : r;
}

inline double sinh(double x)
{
  using namespace detail;
  double ax = Abs(x);
  if (ax < 0x1p-27) return x;
  if (!(ax < kInf)) return x + x;
  double r;
  if (ax < 0.5) {  // series: ax + ax z (1/6 + z T(z))
    DD z = TwoProd(ax, ax);
    double zh = z.hi;
    double t = kSinhT[7];
    for (int i = 6; i >= 0; --i) t = kSinhT[i] + zh * t;
    DD m = TwoProd(zh, kSixthHi);
    double pl = m.lo + (zh * kSixthLo + z.lo * kSixthHi) + zh * zh * t;
    DD u = TwoProd(ax, m.hi);
    u.lo += ax * pl;
    DD s = FastTwoSum(ax, u.hi);
    r = s.hi + (s.lo + u.lo);
  } else if (ax <= 40.0) {
    r = ExpPlusMinusInv(ax, -1.0);
  } else if (ax < 711.0) {  // e^-ax is below half an ulp: exp(ax) / 2
    Scaled s = ExpCore(ax, 0.0);
    --s.e;
    r = Finish(s);
  } else {
    r = kInf;
  }
  return x < 0.0 ? -r : r;
}

inline double cosh(double x)
{
  using namespace detail;
  double ax = Abs(x);
  if (IsNan(x)) return x + x;
  if (ax <= 40.0) return ExpPlusMinusInv(ax, 1.0);
  if (ax < 711.0) {
    Scaled s = ExpCore(ax, 0.0);
    --s.e;
    return Finish(s);
  }
  return kInf;
}

// Float versions: computed in double, rounded to float once more.
inline float sin(float x)
{
  return static_cast<float>(sin(static_cast<double>(x)));
}
inline float cos(float x)
{
  return static_cast<float>(cos(static_cast<double>(x)));
}
inline float tan(float x)
{
  return static_cast<float>(tan(static_cast<double>(x)));
}
inline float exp(float x)
{
  return static_cast<float>(exp(static_cast<double>(x)));
}
inline float exp2(float x)
{
  return static_cast<float>(exp2(static_cast<double>(x)));
}
inline float exp10(float x)
{
  return static_cast<float>(exp10(static_cast<double>(x)));
}
inline float log(float x)
{
  return static_cast<float>(log(static_cast<double>(x)));
}
inline float log2(float x)
{
  return static_cast<float>(log2(static_cast<double>(x)));
}
inline float log10(float x)
{
  return static_cast<float>(log10(static_cast<double>(x)));
}
inline float pow(float x, float y)
{
  return static_cast<float>(pow(static_cast<double>(x), static_cast<double>(y)));
}
inline float sinh(float x)
{
  return static_cast<float>(sinh(static_cast<double>(x)));
}
inline float cosh(float x)
{
  return static_cast<float>(cosh(static_cast<double>(x)));
}

}  // namespace modframe::dm
