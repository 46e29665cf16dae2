// The oscillator of Oscimix: half the tangent of its phase times the "Phase" input, clipped to ± the
// "Drive" input. The module, its benchmark and its tests run this one type.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "modframe/detmath.h"
#include "modframe/fast_tan.h"

namespace oscimix {

// 2π as the single-precision value 6.2831855.
constexpr float kTwoPi = 6.2831855f;

// A pitch no input gives: the first sub-block always computes the increment.
constexpr float kNoPitch = -20.0f;

// Half the tangent, on its way to a float output: the per-sample tangent wherever its float is certain to be
// that of the correctly rounded one, the correctly rounded one elsewhere (one argument in a few hundred
// thousand), so the output keeps the bits of the correctly rounded tangent at about half its cost.
inline double HalfTan(double x)
{
  const double y = 0.5 * modframe::dm::tan_fast(x);
  return modframe::dm::FloatRoundingIsSettled(y) ? y : 0.5 * modframe::dm::tan(x);
}

// One output sample from the argument and the drive. Near odd multiples of π/2 the tangent grows without
// bound; the clip limits it. A negative drive gives −d: the first clip sets d, the second −d.
inline float ClippedHalfTan(double x, float d)
{
  double y = HalfTan(x);
  if (y > d) y = d;
  if (y < -d) y = -d;
  return static_cast<float>(y);
}

// modframe::dm::tan_fast and the float rounding test for two arguments at once in SSE2 doubles, the same
// operations in the same order as the scalar code, so each lane gives its bits. The lanes that the scalar
// code would send down a rare path (an argument of 2^20 or more, one too near a multiple of π/2, a
// half tangent too near a float rounding boundary) are reported in the returned mask (bit i for lane i);
// their results are to be thrown away. In two halves, so that a loop can start the next pair's reduction
// before it waits for this pair's division: Reduce, everything up to the division, and Finish.
class PairedTangent {
 public:
  struct Reduced {
    __m128d dividend, divisor, negative;
    int usual;       // bit i: lane i took no rare path so far
    int tiny_lanes;  // bit i: lane i's argument is below 2^-27
  };

  static int HalfTan(__m128d x, __m128d* result) { return Finish(Reduce(x), result); }

  static Reduced Reduce(__m128d x)
  {
    using namespace modframe::dm::detail;
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d ax = _mm_andnot_pd(sign, x);
    // Below 2^-27 both tangents return the argument itself, and so, to the last bit, do the operations below
    // (the reduction leaves it as it is, j is 0, tan c and its low part are 0, the series' term is below half
    // an ulp of it): half of it is the result whatever the float rounding test says. A zero is the
    // exception: the reduction loses its sign.
    const __m128d tiny = _mm_cmplt_pd(ax, _mm_set1_pd(0x1p-27));
    __m128d usual = _mm_and_pd(_mm_cmplt_pd(ax, _mm_set1_pd(0x1p20)), _mm_cmpneq_pd(ax, _mm_setzero_pd()));
    const __m128d kf = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(kTwoOverPi)), _mm_set1_pd(kRoundMagic)),
                                  _mm_set1_pd(kRoundMagic));
    const __m128d part3 = _mm_mul_pd(kf, _mm_set1_pd(kPio2Part3));
    const __m128d a = _mm_sub_pd(x, _mm_mul_pd(kf, _mm_set1_pd(kPio2Part1)));
    const __m128d p2 = _mm_mul_pd(kf, _mm_set1_pd(kPio2Part2));
    const __m128d s = _mm_sub_pd(a, p2);
    const __m128d s_err = _mm_sub_pd(_mm_sub_pd(a, s), p2);
    const __m128d r = _mm_sub_pd(s, part3);
    const __m128d r_err = _mm_sub_pd(s_err, _mm_add_pd(_mm_sub_pd(r, s), part3));
    const __m128d ar = _mm_andnot_pd(sign, r);
    usual = _mm_and_pd(usual, _mm_or_pd(tiny, _mm_cmpge_pd(ar, _mm_set1_pd(0x1p-20))));
    const __m128d negative = _mm_and_pd(_mm_cmplt_pd(r, _mm_setzero_pd()), sign);  // the sign bit where r < 0

    const __m128i j = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(ar, _mm_set1_pd(32.0)), _mm_set1_pd(0.5)));
    const __m128d d = _mm_sub_pd(ar, _mm_mul_pd(_mm_cvtepi32_pd(j), _mm_set1_pd(0x1p-5)));
    const __m128d w = _mm_mul_pd(d, d);
    const __m128d d_err = _mm_xor_pd(r_err, negative);
    __m128d poly = _mm_add_pd(_mm_set1_pd(kTanC[2]), _mm_mul_pd(w, _mm_set1_pd(kTanC[3])));
    poly = _mm_add_pd(_mm_set1_pd(kTanC[1]), _mm_mul_pd(w, poly));
    poly = _mm_add_pd(_mm_set1_pd(kTanC[0]), _mm_mul_pd(w, poly));
    const __m128d tan_d = _mm_add_pd(d, _mm_add_pd(d_err, _mm_mul_pd(_mm_mul_pd(d, w), poly)));
    // Each lane's two table entries, tan c and its low part, in one load.
    // A lane on a rare path may hold any index: kept inside the table, its result is thrown away.
    const int j0 = TableIndex(_mm_cvtsi128_si32(j)), j1 = TableIndex(_mm_cvtsi128_si32(_mm_shuffle_epi32(j, 1)));
    const __m128d e0 = _mm_loadu_pd(&kTanTable[2 * j0]), e1 = _mm_loadu_pd(&kTanTable[2 * j1]);
    const __m128d tan_c = _mm_unpacklo_pd(e0, e1), tan_c_low = _mm_unpackhi_pd(e0, e1);
    const __m128d num = _mm_add_pd(tan_c, _mm_add_pd(tan_d, tan_c_low));
    const __m128d den = _mm_sub_pd(_mm_set1_pd(1.0), _mm_mul_pd(tan_c, tan_d));
    // Odd quadrants: tan x = −1 / tan r, the same two parts the other way up; −den / num is (−den) / num.
    const __m128i kf_int = _mm_cvttpd_epi32(kf);
    const __m128i odd32 = _mm_sub_epi32(_mm_setzero_si128(), _mm_and_si128(kf_int, _mm_set1_epi32(1)));
    const __m128d odd = _mm_castsi128_pd(_mm_unpacklo_epi32(odd32, odd32));
    return {Select(odd, _mm_xor_pd(den, sign), num), Select(odd, num, den), negative, _mm_movemask_pd(usual),
            _mm_movemask_pd(tiny)};
  }

  static int Finish(const Reduced& reduced, __m128d* result)
  {
    const __m128d t = _mm_div_pd(reduced.dividend, reduced.divisor);
    const __m128d y = _mm_mul_pd(_mm_set1_pd(0.5), _mm_xor_pd(t, reduced.negative));
    *result = y;
    return ~(reduced.usual & (Settled(y) | reduced.tiny_lanes)) & 3;
  }

 private:
  static int TableIndex(int j)
  {
    constexpr unsigned kLast = sizeof modframe::dm::detail::kTanTable / sizeof(double) / 2 - 1;
    return static_cast<int>(static_cast<unsigned>(j) > kLast ? kLast : static_cast<unsigned>(j));
  }
  static __m128d Select(__m128d on, __m128d a, __m128d b) { return _mm_or_pd(_mm_and_pd(on, a), _mm_andnot_pd(on, b)); }

  // modframe::dm::FloatRoundingIsSettled for both lanes, in 32-bit integer steps (the low word holds the 29
  // bits below the float's fraction, the high word the exponent): bit i for lane i.
  static int Settled(__m128d y)
  {
    const __m128i bits = _mm_castpd_si128(y);
    const __m128i exponent = _mm_srli_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x7FFFFFFF)), 20);
    const __m128i in_range = _mm_and_si128(_mm_cmpgt_epi32(exponent, _mm_set1_epi32(1023 - 127)),
                                           _mm_cmpgt_epi32(_mm_set1_epi32(1023 + 128), exponent));
    const __m128i low = _mm_sub_epi32(_mm_and_si128(bits, _mm_set1_epi32((1 << 29) - 1)), _mm_set1_epi32(1 << 28));
    const int margin = static_cast<int>(modframe::dm::kFloatRoundingMargin);
    const __m128i far =
        _mm_or_si128(_mm_cmpgt_epi32(low, _mm_set1_epi32(margin)), _mm_cmpgt_epi32(_mm_set1_epi32(-margin), low));
    const int high_ok = _mm_movemask_ps(_mm_castsi128_ps(in_range));  // bits 1 and 3
    const int low_ok = _mm_movemask_ps(_mm_castsi128_ps(far));        // bits 0 and 2
    const int both = (high_ok >> 1) & low_ok;
    return (both & 1) | ((both >> 1) & 2);
  }
};

class Oscillator {
 public:
  void Init(float rate)
  {
    m_phase = 0.0f;
    m_last_pitch = kNoPitch;
    m_inv_rate = 1 / rate;
    // The increment of the remembered pitch (it underflows to 0), so that a first sub-block whose pitch is
    // NaN, which computes nothing, still has one.
    SetIncrement(m_last_pitch);
  }

  // The pitch at a sub-block's first sample: the power of two only when it changed; a NaN never counts as
  // a change.
  void SetPitch(float p)
  {
    if (p != m_last_pitch && !std::isnan(p)) {
      m_last_pitch = p;
      SetIncrement(p);
    }
  }

  // `count` samples from the "Phase" and "Drive" inputs: the phase steps in scalar code, the tangents two at
  // a time, each pair's reduction started before the previous pair's division is waited for; a pair with a
  // lane on a rare path goes through the scalar routine, as does an odd last sample.
  void Process(const float* k, const float* drive, float* out, int32_t count)
  {
    float phase = m_phase;
    int32_t i = 0;
    if (count >= 2) {
      float a0 = Step(phase), a1 = Step(a0);
      PairedTangent::Reduced previous = PairedTangent::Reduce(Argument(a0, a1, k));
      for (i = 2; i + 2 <= count; i += 2) {
        const float b0 = Step(a1), b1 = Step(b0);
        const PairedTangent::Reduced next = PairedTangent::Reduce(Argument(b0, b1, k + i));
        Finish(previous, a0, a1, k + i - 2, drive + i - 2, out + i - 2);
        previous = next, a0 = b0, a1 = b1;
      }
      Finish(previous, a0, a1, k + i - 2, drive + i - 2, out + i - 2);
      phase = a1;
    }
    for (; i < count; ++i) {
      phase = Step(phase);
      out[i] = ClippedHalfTan(static_cast<double>(phase) * k[i], drive[i]);
    }
    m_phase = KeepInTurn(phase);
  }

  // The same samples one at a time, the tangent per sample: what the pairs reproduce, kept as the
  // benchmark's yardstick.
  void ProcessScalar(const float* k, const float* drive, float* out, int32_t count)
  {
    float phase = m_phase;
    for (int32_t i = 0; i < count; ++i) {
      phase = Step(phase);
      out[i] = ClippedHalfTan(static_cast<double>(phase) * k[i], drive[i]);
    }
    m_phase = KeepInTurn(phase);
  }

 private:
  static __m128d Argument(float p0, float p1, const float* k)
  {
    const __m128 phases = _mm_unpacklo_ps(_mm_set_ss(p0), _mm_set_ss(p1));
    return _mm_mul_pd(_mm_cvtps_pd(phases), _mm_cvtps_pd(LoadPair(k)));
  }

  // The two samples at the phases p0 and p1 from their reduced tangents.
  static void Finish(const PairedTangent::Reduced& reduced, float p0, float p1, const float* k, const float* drive,
                     float* out)
  {
    __m128d y;
    if (PairedTangent::Finish(reduced, &y) != 0) {
      out[0] = ClippedHalfTan(static_cast<double>(p0) * k[0], drive[0]);
      out[1] = ClippedHalfTan(static_cast<double>(p1) * k[1], drive[1]);
      return;
    }
    const __m128d d = _mm_cvtps_pd(LoadPair(drive));
    const __m128d minus_d = _mm_xor_pd(d, _mm_set1_pd(-0.0));
    const __m128d over = _mm_cmpgt_pd(y, d);
    y = _mm_or_pd(_mm_and_pd(over, d), _mm_andnot_pd(over, y));
    const __m128d under = _mm_cmplt_pd(y, minus_d);
    y = _mm_or_pd(_mm_and_pd(under, minus_d), _mm_andnot_pd(under, y));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_castps_si128(_mm_cvtpd_ps(y)));
  }

  float Step(float phase) const
  {
    phase = phase + m_increment;
    if (phase >= m_wrap) phase = phase - kTwoPi;
    return phase;
  }

  // With a step below 2π (a pitch below the sample rate) the phase stays in [−π, 2π). A larger step makes
  // the single subtraction fall behind, and the phase would climb until a float can no longer advance
  // it, or overflow: brought back into one turn once per sub-block (fmod is exact on every target).
  static float KeepInTurn(float phase)
  {
    if (!(phase >= -kTwoPi && phase <= kTwoPi))
      phase = std::isfinite(phase) ? static_cast<float>(std::fmod(phase, kTwoPi)) : 0.0f;
    return phase;
  }

  static __m128 LoadPair(const float* p)
  {
    return _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }

  // increment = 2^(10p − 5) × 440 × (1 / rate) × 2π, rounded to a float; wrap = 2π − increment / 2.
  void SetIncrement(float p)
  {
    const float exponent = 10 * p - 5;
    float increment =
        static_cast<float>(modframe::dm::pow(2.0, static_cast<double>(exponent)) * 440 * m_inv_rate * kTwoPi);
    // A pitch so high that the step overflows a float has no usable step: the phase stands still until
    // the pitch comes back.
    if (!std::isfinite(increment)) increment = 0.0f;
    m_increment = increment;
    m_wrap = static_cast<float>(kTwoPi - 0.5 * increment);
  }

  float m_phase = 0.0f;
  float m_last_pitch = kNoPitch;
  float m_increment = 0.0f;
  float m_wrap = kTwoPi;
  float m_inv_rate = 1.0f / 44100.0f;
};

}  // namespace oscimix
