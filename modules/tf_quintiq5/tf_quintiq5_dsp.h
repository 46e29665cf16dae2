// The equaliser's signal path: five second-order sections in series (a low shelf, three peaking bands and a
// high shelf, after the Audio EQ Cookbook), their coefficients from the mapped band values, and the block
// loop. The module, its benchmark and its tests run this one type.
//
// Arithmetic: every named intermediate is a 32-bit float. Each expression is evaluated in the types of its
// operands, as the module has always computed it: integer constants take the other operand's type, decimal
// constants are double. The maths functions are the double ones.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "biquad_section.h"
#include "modframe/detmath.h"
#include "modframe/dsp.h"

namespace quintiq {

constexpr int kBands = 5;

enum class BandKind { kLowShelf, kPeaking, kHighShelf };

constexpr BandKind KindOf(int band)
{
  return band == 0 ? BandKind::kLowShelf : band == kBands - 1 ? BandKind::kHighShelf : BandKind::kPeaking;
}

// Values at open: the pitch mapping of 0.3, 0.4 and 0.6, the bandwidth mapping of 0.3.
constexpr float kInitialFreq[kBands] = {110.0f, 220.0f, 220.0f, 220.0f, 880.0f};
constexpr float kInitialShape[kBands] = {0.8f, 1.2f, 1.2f, 1.2f, 0.8f};

// Outside [lo − kClampReach, hi + kClampReach] the clamp formula loses x's low digits (and ∞ − ∞ is NaN);
// there the result is the nearer end, which is what the formula stands for.
constexpr double kClampReach = 1.0e6;

// ((lo + hi + |x − lo|) − |x − hi|) / 2, that is min(max(x, lo), hi).
inline double Clamp(double x, double lo, double hi)
{
  if (!(x > lo - kClampReach && x < hi + kClampReach)) return x > hi ? hi : lo;
  return ((lo + hi + std::fabs(x - lo)) - std::fabs(x - hi)) / 2;
}

// The pin values' meanings. f = 440 × 2^(10v − 5) Hz: 0.5 is 440 Hz, 0.1 an octave.
inline float MapFrequency(float v, float rate)
{
  const float exponent = 10 * v - 5;
  return static_cast<float>(Clamp(440 * modframe::dm::pow(2.0, static_cast<double>(exponent)), 20, rate));
}
inline float MapSlope(float v)
{
  return static_cast<float>(Clamp(v, 0.0001, 0.999));
}
inline float MapBandwidth(float v)
{
  return static_cast<float>(4 * Clamp(v, 0.0001, 0.999));
}
// One decibel per volt: ±2.4 is ±24 dB.
inline float MapGain(float v)
{
  return static_cast<float>(10 * Clamp(v, -2.4, 2.4));
}

// Four sections side by side in the four lanes of a vector, each lane two samples behind the one before it
// (lane b runs sample t − 2b at step t), so that a lane's input, the previous lane's output, is ready two
// steps before it is used and only each section's own feedback stays on the chain from step to step. Every
// lane evaluates DirectForm1::Tick's left-to-right sum with the same operands in the same order, so each
// section's bits are those of the scalar loop. The fifth section runs in scalar code beside them, on the
// output of lane 3.
class SkewedSections {
 public:
  // Fewer samples than this go through the scalar loop: the twelve steps that fill and drain the skew would
  // outweigh them.
  static constexpr int32_t kMinimumRun = 24;

  static void Run(BiquadSection (&s)[kBands], const float* in, float* out, int32_t count)
  {
    const modframe::DirectForm1 &f0 = s[0].filter, &f1 = s[1].filter, &f2 = s[2].filter, &f3 = s[3].filter;
    const modframe::DirectForm1 f4 = s[4].filter;
    const __m128 a0 = _mm_setr_ps(f0.a0, f1.a0, f2.a0, f3.a0), a1 = _mm_setr_ps(f0.a1, f1.a1, f2.a1, f3.a1);
    const __m128 a2 = _mm_setr_ps(f0.a2, f1.a2, f2.a2, f3.a2), b1 = _mm_setr_ps(f0.b1, f1.b1, f2.b1, f3.b1);
    const __m128 b2 = _mm_setr_ps(f0.b2, f1.b2, f2.b2, f3.b2);
    // Lane b's histories: its last two inputs and its last two outputs.
    __m128 x1 = _mm_setr_ps(f0.x1, f1.x1, f2.x1, f3.x1), x2 = _mm_setr_ps(f0.x2, f1.x2, f2.x2, f3.x2);
    __m128 y1 = _mm_setr_ps(f0.y1, f1.y1, f2.y1, f3.y1), y2 = _mm_setr_ps(f0.y2, f1.y2, f2.y2, f3.y2);
    // The lanes' outputs of the last two steps, whatever lanes ran: lane b − 1 of p2 is lane b's input.
    __m128 p1 = _mm_setzero_ps(), p2 = _mm_setzero_ps();
    float h4a = f4.x1, h4b = f4.x2, h5a = f4.y1, h5b = f4.y2;

    const auto tick = [&](__m128 x) {
      return _mm_sub_ps(_mm_sub_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(a0, x), _mm_mul_ps(a1, x1)), _mm_mul_ps(a2, x2)),
                                   _mm_mul_ps(b1, y1)),
                        _mm_mul_ps(b2, y2));
    };
    // The fifth section on lane 3's output, sample t − 6.
    const auto last_section = [&](__m128 y, int32_t t) {
      const float x = _mm_cvtss_f32(_mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 3, 3)));
      const float y4 = f4.a0 * x + f4.a1 * h4a + f4.a2 * h4b - f4.b1 * h5a - f4.b2 * h5b;
      h4b = h4a, h4a = x, h5b = h5a, h5a = y4;
      out[t - 6] = modframe::FlushFloat(y4);
    };
    // A step in which some lanes have not started or have finished: those keep their histories.
    const auto partial_step = [&](int32_t t) {
      const __m128 x = InputOf(p2, t < count ? in[t] : 0.0f);
      const __m128 y = tick(x);
      const __m128 on = _mm_castsi128_ps(
          _mm_setr_epi32(LaneRuns(t, 0, count), LaneRuns(t, 1, count), LaneRuns(t, 2, count), LaneRuns(t, 3, count)));
      x2 = Select(on, x1, x2), x1 = Select(on, x, x1), y2 = Select(on, y1, y2), y1 = Select(on, y, y1);
      p2 = p1, p1 = y;
      if (t >= 6 && t - 6 < count) last_section(y, t);
    };

    int32_t t = 0;
    for (; t < 6; ++t) partial_step(t);
    for (; t < count; ++t) {
      const __m128 x = InputOf(p2, in[t]);
      const __m128 y = tick(x);
      x2 = x1, x1 = x, y2 = y1, y1 = y;
      p2 = p1, p1 = y;
      last_section(y, t);
    }
    for (; t < count + 6; ++t) partial_step(t);

    alignas(16) float lx1[4], lx2[4], ly1[4], ly2[4];
    _mm_store_ps(lx1, x1), _mm_store_ps(lx2, x2), _mm_store_ps(ly1, y1), _mm_store_ps(ly2, y2);
    for (int band = 0; band < 4; ++band) {
      modframe::DirectForm1& f = s[band].filter;
      f.x1 = lx1[band], f.x2 = lx2[band], f.y1 = ly1[band], f.y2 = ly2[band];
    }
    modframe::DirectForm1& f = s[4].filter;
    f.x1 = h4a, f.x2 = h4b, f.y1 = h5a, f.y2 = h5b;
  }

 private:
  // Lane 0 takes the sample, lane b the output of lane b − 1 two steps ago.
  static __m128 InputOf(__m128 p2, float sample)
  {
    return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(p2), 4)), _mm_set_ss(sample));
  }
  static int LaneRuns(int32_t t, int lane, int32_t count) { return t - 2 * lane >= 0 && t - 2 * lane < count ? -1 : 0; }
  static __m128 Select(__m128 on, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(on, a), _mm_andnot_ps(on, b)); }
};

class Equalizer {
 public:
  // Input with subnormal samples goes through the sections in pieces of this many cleaned samples, kept on
  // the stack.
  static constexpr int32_t kCleanChunk = 256;
  // A section state of this magnitude has run away (see Process).
  static constexpr float kRunawayLevel = 1e15f;

  // The values at open, the histories cleared, every band's coefficients computed.
  void Init(float rate)
  {
    m_rate = rate;
    for (int band = 0; band < kBands; ++band) {
      m_sections[band].filter.ClearHistory();
      m_freq[band] = kInitialFreq[band];
      m_shape[band] = kInitialShape[band];
      m_gain[band] = 0.0f;
      SetCoefficients(band);
    }
  }
  float Rate() const { return m_rate; }

  // A band's mapped values; SetCoefficients then makes them count.
  void SetFrequency(int band, float freq) { m_freq[band] = freq; }
  void SetShape(int band, float shape) { m_shape[band] = shape; }
  void SetGain(int band, float gain) { m_gain[band] = gain; }
  void SetCoefficients(int band);

  const BiquadSection& Section(int band) const { return m_sections[band]; }

  // `count` samples through the five sections; `in` and `out` may be the same buffer.
  void Process(const float* in, float* out, int32_t count) { Run(in, out, count, true); }
  // The same with the scalar loop wherever the vector lanes would run: what they reproduce, the benchmark's
  // yardstick and the tests' reference.
  void ProcessScalar(const float* in, float* out, int32_t count) { Run(in, out, count, false); }

 private:
  void Run(const float* in, float* out, int32_t count, bool lanes)
  {
    if (!modframe::AnySubnormal(in, count)) {
      RunSections(in, out, count, lanes);
    } else {
      // Subnormal input samples go in as zeros of their sign: the sections' arithmetic on them ran about
      // three times slower, and at the output anything that small is flushed to 0 anyway.
      float clean[kCleanChunk];
      for (int32_t done = 0; done < count; done += kCleanChunk) {
        const int32_t n = count - done < kCleanChunk ? count - done : kCleanChunk;
        for (int32_t i = 0; i < n; ++i) clean[i] = modframe::FlushSubnormal(in[done + i]);
        RunSections(clean, out + done, n, lanes);
      }
    }

    for (int band = 0; band < kBands; ++band) {
      // A NaN or infinity that reached a section's state would stay in it for ever: only the poisoned
      // sections start again from silence. So do sections whose state runs away: each section is stable
      // for the coefficients it has, but coefficients that change from one short sub-block to the next (the
      // validator's parameters changing on every sample, in range, in blocks of 10) pumped a 20 Hz shelf up
      // to 1e37 and then to infinity. Five bands of +24 dB bring an input of 1 to 1e6 at most, far below.
      modframe::DirectForm1& filter = m_sections[band].filter;
      if (!filter.HistoryIsFinite() || !m_sections[band].StateWithin(kRunawayLevel)) filter.ClearHistory();
    }
  }

  // The five sections over `count` samples, then the flush. Magnitudes below about 1e-25 (half a float
  // step at 1e-18) become 0. The flush is in float steps: in double, silence would come out as
  // float(1e-18) − 1e-18, about 4.6e-26.
  void RunSections(const float* in, float* out, int32_t count, bool lanes)
  {
    if (!HistoriesJoin(m_sections)) {
      for (int32_t i = 0; i < count; ++i) {
        float x = in[i];
        for (int band = 0; band < kBands; ++band) x = m_sections[band].filter.Tick(x);
        out[i] = modframe::FlushFloat(x);
      }
    } else if (lanes && count >= SkewedSections::kMinimumRun) {
      SkewedSections::Run(m_sections, in, out, count);
    } else {
      RunJoined(m_sections, in, out, count);
    }
  }

  // Each section's input history is the output history of the section before it, unless a section was
  // started again from silence (see Process) while its neighbours kept theirs. Compared bit for bit: a −0
  // and a +0 give different products.
  static bool HistoriesJoin(const BiquadSection (&s)[kBands])
  {
    for (int band = 0; band + 1 < kBands; ++band) {
      const modframe::DirectForm1& from = s[band].filter;
      const modframe::DirectForm1& to = s[band + 1].filter;
      if (std::bit_cast<uint32_t>(from.y1) != std::bit_cast<uint32_t>(to.x1) ||
          std::bit_cast<uint32_t>(from.y2) != std::bit_cast<uint32_t>(to.x2))
        return false;
    }
    return true;
  }

  // The five sections in series with one history per junction between them, kept once in registers
  // instead of once as a section's output and again as the next one's input; each section's arithmetic
  // and order are those of DirectForm1::Tick. Only while HistoriesJoin holds. Not vectorised: packing the
  // histories into vectors put shuffles on the feedback chains and cost half as much time again.
  TF_NO_SLP_VECTORIZE static void RunJoined(BiquadSection (&s)[kBands], const float* in, float* out, int32_t count)
  {
    const modframe::DirectForm1 f0 = s[0].filter, f1 = s[1].filter, f2 = s[2].filter, f3 = s[3].filter,
                                f4 = s[4].filter;
    // h<j>a: the latest value through junction j (0 the input, j the output of section j − 1); h<j>b the
    // one before it.
    float h0a = f0.x1, h0b = f0.x2, h1a = f1.x1, h1b = f1.x2, h2a = f2.x1, h2b = f2.x2;
    float h3a = f3.x1, h3b = f3.x2, h4a = f4.x1, h4b = f4.x2, h5a = f4.y1, h5b = f4.y2;
    for (int32_t i = 0; i < count; ++i) {
      const float x = in[i];
      const float y0 = f0.a0 * x + f0.a1 * h0a + f0.a2 * h0b - f0.b1 * h1a - f0.b2 * h1b;
      const float y1 = f1.a0 * y0 + f1.a1 * h1a + f1.a2 * h1b - f1.b1 * h2a - f1.b2 * h2b;
      const float y2 = f2.a0 * y1 + f2.a1 * h2a + f2.a2 * h2b - f2.b1 * h3a - f2.b2 * h3b;
      const float y3 = f3.a0 * y2 + f3.a1 * h3a + f3.a2 * h3b - f3.b1 * h4a - f3.b2 * h4b;
      const float y4 = f4.a0 * y3 + f4.a1 * h4a + f4.a2 * h4b - f4.b1 * h5a - f4.b2 * h5b;
      h0b = h0a, h0a = x, h1b = h1a, h1a = y0, h2b = h2a, h2a = y1;
      h3b = h3a, h3a = y2, h4b = h4a, h4a = y3, h5b = h5a, h5a = y4;
      out[i] = modframe::FlushFloat(y4);
    }
    const float a[kBands + 1] = {h0a, h1a, h2a, h3a, h4a, h5a};
    const float b[kBands + 1] = {h0b, h1b, h2b, h3b, h4b, h5b};
    for (int band = 0; band < kBands; ++band) {
      modframe::DirectForm1& f = s[band].filter;
      f.x1 = a[band], f.x2 = b[band], f.y1 = a[band + 1], f.y2 = b[band + 1];
    }
  }

  static void StoreCoefficients(BiquadSection& s, float b0, float b1, float b2, float a0, float a1, float a2)
  {
    s.a0 = a0;
    s.a1 = a1;
    s.a2 = a2;
    s.b0 = b0;
    s.b1 = b1;
    s.b2 = b2;
    s.filter.a0 = b0 / a0;
    s.filter.a1 = b1 / a0;
    s.filter.a2 = b2 / a0;
    s.filter.b1 = a1 / a0;
    s.filter.b2 = a2 / a0;
  }

  BiquadSection m_sections[kBands];
  float m_freq[kBands] = {};
  float m_shape[kBands] = {};
  float m_gain[kBands] = {};
  float m_rate = 44100.0f;
};

inline void Equalizer::SetCoefficients(int band)
{
  BiquadSection& s = m_sections[band];
  const BandKind kind = KindOf(band);
  const float rate = m_rate;
  float f = m_freq[band];
  if (f < 1) {
    f = 1;
  } else if (f > rate / 2) {
    f = rate / 2;
  }
  const float w = static_cast<float>(f * 6.2831855 / rate);
  const float cs = static_cast<float>(modframe::dm::cos(static_cast<double>(w)));
  const float sn = static_cast<float>(modframe::dm::sin(static_cast<double>(w)));
  const float A = static_cast<float>(modframe::dm::pow(10.0, static_cast<double>(m_gain[band] / 40)));
  float shape = m_shape[band];
  if (shape < 0.0001) {
    shape = static_cast<float>(0.0001);
  } else if (shape > 1) {
    shape = 1;
  }

  float b0, b1, b2, a0, a1, a2;
  if (kind == BandKind::kPeaking) {
    // 0.1732868 is ln 2 / 4. At half the sample rate sin w is about 0 and the division explodes.
    const float alpha = sn == 0 ? INFINITY : static_cast<float>(sn * modframe::dm::sinh(0.1732868 * shape * w / sn));
    b0 = 1 + alpha * A;
    b1 = -2 * cs;
    b2 = 1 - alpha * A;
    a0 = 1 + alpha / A;
    a1 = -2 * cs;
    a2 = 1 - alpha / A;
  } else {
    // sqrt is exact on every target.
    const float beta = static_cast<float>(std::sqrt((A * A + 1) / shape - (A - 1) * (A - 1)));
    const float k = beta * sn;
    if (kind == BandKind::kLowShelf) {
      b0 = A * ((A + 1) - (A - 1) * cs + k);
      b1 = 2 * A * ((A - 1) - (A + 1) * cs);
      b2 = A * ((A + 1) - (A - 1) * cs - k);
      a0 = (A + 1) + (A - 1) * cs + k;
      a1 = -2 * ((A - 1) + (A + 1) * cs);
      a2 = (A + 1) + (A - 1) * cs - k;
    } else {
      b0 = A * ((A + 1) + (A - 1) * cs + k);
      b1 = -2 * A * ((A - 1) + (A + 1) * cs);
      b2 = A * ((A + 1) + (A - 1) * cs - k);
      a0 = (A + 1) - (A - 1) * cs + k;
      a1 = 2 * ((A - 1) - (A + 1) * cs);
      a2 = (A + 1) - (A - 1) * cs - k;
    }
  }
  StoreCoefficients(s, b0, b1, b2, a0, a1, a2);

  // Near half the sample rate the formulas break down: the peaking band's alpha overflows to NaN
  // coefficients, and the shelves' poles land on or just outside the unit circle at z = −1 (at exactly
  // half the rate sin w is slightly negative in floats), where rounding noise grows without bound even at
  // 0 dB. Rounding can do the same at z = +1 for extreme settings near 0 Hz. What each band approaches at
  // either end is a flat gain, and a section that is not finite and strictly stable becomes that gain; the
  // state is kept. At half the rate the peaking band and the low shelf cover the whole spectrum (A², the
  // band's gain) and the high shelf covers nothing (1); towards 0 Hz it is the other way round.
  if (!s.IsStable()) {
    const bool covers_all = cs < 0 ? kind != BandKind::kHighShelf : kind == BandKind::kHighShelf;
    const float flat = covers_all ? A * A : 1.0f;
    StoreCoefficients(s, flat, 0, 0, 1, 0, 0);
  }
}

}  // namespace quintiq
