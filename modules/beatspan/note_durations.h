// The per-sample work of beatspan: 60 / BPM × beats / 100 seconds in double, rounded to a float, or 0 where
// there is no tempo; a dotted value halves it (t − t / 2 in double). Four samples at a time in SSE2, which
// both targets build for: the two double divisions per sample are the whole cost, and the divider takes
// two lanes at the price of one. Every lane does the operations of the scalar expression in its order, so
// the bits are those of the scalar loop that handles the last samples.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "modframe/dsp.h"

namespace beatspan {

// The largest finite float, as a double.
constexpr double kFloatMax = 3.4028234663852886e38;

// One sample. A subnormal tempo counts as no tempo, like 0: its conversion to double alone ran about 1.5
// times slower, and no tempo that small gives a delay the outputs are meant for. A tempo so small that the
// duration exceeds the float range counts as no tempo too.
template <bool kDotted>
inline float NoteDuration(float bpm, double beats)
{
  const float v = modframe::FlushSubnormal(bpm);
  if (!(v > 0)) return 0.0f;
  const double duration = 60.0 / v * beats / 100.0;
  if (!(duration <= kFloatMax)) return 0.0f;
  const float t = static_cast<float>(duration);
  return kDotted ? static_cast<float>(t - t / 2.0) : t;
}

// Two samples' tempos (as doubles, 1 where there is none) and their tempo masks to durations as floats in
// the low half. Where there is no tempo the division is by 1 and its result is dropped, so no lane raises
// a floating-point flag that the scalar expression would not.
template <bool kDotted>
inline __m128 TwoDurations(__m128d tempo, __m128d has_tempo, __m128d beats)
{
  __m128d duration = _mm_div_pd(_mm_mul_pd(_mm_div_pd(_mm_set1_pd(60.0), tempo), beats), _mm_set1_pd(100.0));
  const __m128d fits = _mm_and_pd(has_tempo, _mm_cmple_pd(duration, _mm_set1_pd(kFloatMax)));
  duration = _mm_and_pd(fits, duration);  // +0 where it does not count
  const __m128 t = _mm_cvtpd_ps(duration);
  if (!kDotted) return t;
  const __m128d wide = _mm_cvtps_pd(t);
  return _mm_cvtpd_ps(_mm_sub_pd(wide, _mm_div_pd(wide, _mm_set1_pd(2.0))));
}

template <bool kDotted>
inline void NoteDurations(const float* bpm, float* out, int32_t count, double beats)
{
  const __m128 zero = _mm_setzero_ps();
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128i magnitude_mask = _mm_set1_epi32(0x7fffffff);
  const __m128i smallest_normal = _mm_set1_epi32(0x00800000);
  const __m128d beats_2 = _mm_set1_pd(beats);
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i bits = _mm_castps_si128(_mm_loadu_ps(bpm + i));
    const __m128i magnitude = _mm_and_si128(bits, magnitude_mask);
    // Magnitudes from 1 to the largest mantissa are the subnormals (signed compares: the sign is cleared).
    const __m128i subnormal =
        _mm_and_si128(_mm_cmpgt_epi32(magnitude, _mm_setzero_si128()), _mm_cmplt_epi32(magnitude, smallest_normal));
    const __m128 v = _mm_castsi128_ps(_mm_andnot_si128(_mm_and_si128(subnormal, magnitude_mask), bits));
    const __m128 has_tempo = _mm_cmpgt_ps(v, zero);
    const __m128 tempo = _mm_or_ps(_mm_and_ps(has_tempo, v), _mm_andnot_ps(has_tempo, one));
    const __m128 low =
        TwoDurations<kDotted>(_mm_cvtps_pd(tempo), _mm_castps_pd(_mm_unpacklo_ps(has_tempo, has_tempo)), beats_2);
    const __m128 high = TwoDurations<kDotted>(_mm_cvtps_pd(_mm_movehl_ps(tempo, tempo)),
                                              _mm_castps_pd(_mm_unpackhi_ps(has_tempo, has_tempo)), beats_2);
    _mm_storeu_ps(out + i, _mm_movelh_ps(low, high));
  }
  for (; i < count; ++i) out[i] = NoteDuration<kDotted>(bpm[i], beats);
}

}  // namespace beatspan
