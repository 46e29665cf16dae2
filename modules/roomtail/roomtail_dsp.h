// The reverb of Roomtail-12: twelve parallel feedback comb filters whose sum passes through a second-order
// low-pass. The module, its benchmark and its tests run this one type.
//
// Resting: where the input and the output buffer both hold exactly 0 at a sample, the sample costs nothing
// but the test and the held output value. The output buffer thus doubles as the test slot: Process reads
// what it holds, and `in` is never declared __restrict against it.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "modframe/detmath.h"
#include "modframe/dsp.h"

namespace roomtail {

constexpr int kCombs = 12;
constexpr int kCombFloats = 1000;
// Fixed lengths in samples, whatever the sample rate; mutually prime-ish so the echoes do not pile up.
constexpr int kCombLength[kCombs] = {640, 610, 569, 538, 507, 465, 436, 404, 363, 334, 301, 261};
// Each comb's entries are followed by at least four that it does not use: room for FourAcrossWraps.
static_assert(kCombLength[0] + 4 <= kCombFloats);

// Recovery: a comb is beyond saving when it holds a NaN or an infinity, or a value so large that the sum of
// the twelve combs could overflow a float. Inputs below about 1e29 never get there.
constexpr float kCombLimit = 1.0e30f;

// The twelve combs. Each writes g × (input + the value written kCombLength samples earlier), then moves on
// and offers the value written kCombLength − 1 samples earlier; the offers are summed in comb order, the
// first comb's assigned. Between its wrap points a comb's updates do not depend on one another (the value
// offered lies ahead of the one written), which is what the block-wise paths use.
class CombBank {
 public:
  void Init()
  {
    for (int k = 0; k < kCombs; ++k) m_pos[k] = 0;
    std::memset(m_comb, 0, sizeof m_comb);
  }

  // One sample through the twelve combs: the sum of their offers.
  float Tick(float x, float g)
  {
    float sum = 0.0f;
    for (int k = 0; k < kCombs; ++k) {
      float* comb = m_comb[k];
      int p = m_pos[k];
      comb[p] = g * (x + comb[p]);
      if (++p == kCombLength[k]) p = 0;
      m_pos[k] = p;
      sum = k == 0 ? comb[p] : sum + comb[p];
    }
    return sum;
  }

  // Samples that every comb can take without reaching its last slot: the next Tick that many samples on
  // is the first to wrap one.
  int32_t RunBeforeWrap() const
  {
    int32_t run = kCombFloats;
    for (int k = 0; k < kCombs; ++k) {
      const int32_t left = kCombLength[k] - 1 - m_pos[k];
      run = left < run ? left : run;
    }
    return run;
  }

  // Each comb's slot, where its next sample goes; Advance(n) moves them all on by n samples, none of them
  // past its last slot (n <= RunBeforeWrap()).
  void Slots(float* (&slot)[kCombs])
  {
    for (int k = 0; k < kCombs; ++k) slot[k] = m_comb[k] + m_pos[k];
  }
  void Advance(int32_t n)
  {
    for (int k = 0; k < kCombs; ++k) m_pos[k] += n;
  }

  // Four samples through the twelve combs at `slot` + `s`, none of which reaches its last slot on the way:
  // the four sums. Each comb's four offers are loaded before its four updates are stored (the offers are the
  // previous lap's values), and every lane adds in comb order, so each sum is Tick's.
  static __m128 Four(float* const (&slot)[kCombs], int32_t s, __m128 x, __m128 g)
  {
    __m128 total = _mm_setzero_ps();
    for (int k = 0; k < kCombs; ++k) {
      float* c = slot[k] + s;
      const __m128 next = _mm_loadu_ps(c + 1);
      _mm_storeu_ps(c, _mm_mul_ps(g, _mm_add_ps(x, _mm_loadu_ps(c))));
      total = k == 0 ? next : _mm_add_ps(total, next);
      // The sum made here, in a register: left to itself the compiler sinks the twelve additions below the
      // updates and spills the offers it then holds.
      __asm__("" : "+x"(total));
    }
    return total;
  }

  // Four samples through the twelve combs when some of them reach their last slot on the way: the four
  // sums. Every comb runs as in Four: its first four entries are copied behind its last one (the array has
  // room for them), so that its four offers and four updates run straight through the end, and what the
  // updates wrote behind the end is copied back to the start. A comb wraps at most once in four samples, and
  // one that wraps did not write its first four entries, so the copy back loses nothing.
  __m128 FourAcrossWraps(const float* in, __m128 g)
  {
    const __m128 x = _mm_loadu_ps(in);
    __m128 total = _mm_setzero_ps();
    for (int k = 0; k < kCombs; ++k) {
      float* comb = m_comb[k];
      float* const end = comb + kCombLength[k];
      const int p = m_pos[k];
      _mm_storeu_ps(end, _mm_loadu_ps(comb));
      float* c = comb + p;
      const __m128 next = _mm_loadu_ps(c + 1);
      _mm_storeu_ps(c, _mm_mul_ps(g, _mm_add_ps(x, _mm_loadu_ps(c))));
      const bool wraps = p + 4 >= kCombLength[k];
      _mm_storeu_ps(wraps ? comb : end, _mm_loadu_ps(end));
      m_pos[k] = wraps ? p + 4 - kCombLength[k] : p + 4;
      total = k == 0 ? next : _mm_add_ps(total, next);
    }
    return total;
  }

  // The combs over `count` samples comb by comb, each a run of independent updates between its wrap points
  // that the compiler vectorises, adding its offers into `sum` (the first comb assigning): the block-wise
  // path that the four-sample groups replaced, kept as the benchmark's yardstick.
  void CombByComb(const float* in, int32_t count, float g, float* sum)
  {
    for (int k = 0; k < kCombs; ++k) {
      float* comb = m_comb[k];
      const int length = kCombLength[k];
      int p = m_pos[k];
      int32_t s = 0;
      while (s < count) {
        const int32_t left = count - s;
        const int32_t run = left < length - 1 - p ? left : length - 1 - p;
        if (k == 0) {
          CombRun<true>(comb + p, in + s, sum + s, run, g);
        } else {
          CombRun<false>(comb + p, in + s, sum + s, run, g);
        }
        s += run;
        p += run;
        if (s < count) {
          // The comb's last slot: the value it offers next is its first.
          comb[p] = g * (in[s] + comb[p]);
          p = 0;
          sum[s] = k == 0 ? comb[0] : sum[s] + comb[0];
          ++s;
        }
      }
      m_pos[k] = p;
    }
  }

  // Clears the combs that hold a non-finite (or overflowing) value; the others keep their tail.
  void ClearPoisoned()
  {
    for (int k = 0; k < kCombs; ++k) {
      float* comb = m_comb[k];
      bool poisoned = false;
      for (int i = 0; i < kCombLength[k]; ++i) poisoned = poisoned || !(std::fabs(comb[i]) <= kCombLimit);
      if (poisoned) std::memset(comb, 0, sizeof m_comb[k]);
    }
  }

 private:
  template <bool kFirst>
  static void CombRun(float* __restrict comb, const float* __restrict in, float* __restrict sum, int32_t run, float g)
  {
    for (int32_t i = 0; i < run; ++i) {
      const float next = comb[i + 1];
      comb[i] = g * (in[i] + comb[i]);
      sum[i] = kFirst ? next : sum[i] + next;
    }
  }

  float m_comb[kCombs][kCombFloats];
  int m_pos[kCombs] = {};
};

class Reverb {
 public:
  // Feedback limits. The upper one is the module's; the lower one mirrors it: below -1 the combs would grow
  // without bound (a "Size" below -9, i.e. -90 V), so feedback stops at -0.99, mirroring the upper limit.
  static constexpr double kMaxFeedback = 0.99;
  static constexpr double kMinFeedback = -0.99;
  // A block in which no sample rests runs in pieces of at most this many samples, whose sums are kept on
  // the stack.
  static constexpr int32_t kPiece = 256;

  void Init(float rate)
  {
    m_combs.Init();
    m_rate = rate;
    m_max_cutoff = static_cast<float>(m_rate * 0.33333334);
    m_lowpass = modframe::DirectForm1{};  // coefficients and histories 0
    m_lowpass_damp_known = false;
    m_last_out = 0.0f;
  }

  // "Size" and "Damp" for the next block.
  void Set(float size, float damp)
  {
    m_size = size;
    m_damp = damp;
  }

  void Process(const float* in, float* out, int32_t count) { Run(in, out, count, &Reverb::Blockwise); }
  // The same with the combs taken comb by comb and the low-pass after them: the benchmark's yardstick.
  void ProcessCombByComb(const float* in, float* out, int32_t count) { Run(in, out, count, &Reverb::CombByComb); }

 private:
  using BlockPath = void (Reverb::*)(const float* in, float* out, int32_t count, float g,
                                     modframe::DirectForm1& lowpass, float& last);

  void Run(const float* in, float* out, int32_t count, BlockPath blockwise)
  {
    if (count <= 0) return;
    // Read before the output is written: the host may hand one buffer for both.
    const bool input_beyond_reach = BeyondReach(in, count);
    float last = m_last_out;

    // Resting samples first: while both buffers hold exactly 0 nothing changes but the held output. The flush
    // leaves +0 as it is, so a held 0 needs none (and the held value is never -0: the flush makes it +0).
    int32_t s = 0;
    if (last == 0.0f) {
      // A held 0 stays as it is, so eight resting samples at a time are one test of sixteen zeros (either
      // sign, as the compares count them) and eight stores of the held value; the first group that is not
      // all at rest is left to the sample loop below.
      constexpr int32_t kGroup = 8;
      for (; s + kGroup <= count; s += kGroup) {
        uint32_t bits = 0;
        for (int32_t k = 0; k < kGroup; ++k) {
          uint32_t a;
          uint32_t b;
          std::memcpy(&a, &in[s + k], sizeof a);
          std::memcpy(&b, &out[s + k], sizeof b);
          bits |= (a | b) << 1;  // the sign bit dropped: -0 compares equal to 0
        }
        if (bits != 0) break;
        for (int32_t k = 0; k < kGroup; ++k) out[s + k] = last;
      }
    }
    for (; s < count; ++s) {
      if (in[s] != 0.0f || out[s] != 0.0f) break;
      if (last != 0.0f) last = modframe::FlushDouble(last);
      out[s] = last;
    }

    if (s < count) {
      // Something to process in this block: the feedback and the low-pass for it.
      const float g = Feedback(m_size);
      SetLowpass(m_damp);
      modframe::DirectForm1 lowpass = m_lowpass;

      if (NoneRests(in + s, out + s, count - s)) {
        (this->*blockwise)(in + s, out + s, count - s, g, lowpass, last);
        s = count;
      }
      for (; s < count; ++s) {
        const float x_in = in[s];
        if (x_in != 0.0f) out[s] = x_in;
        if (out[s] != 0.0f) {
          const float x = static_cast<float>(0.09 * static_cast<double>(m_combs.Tick(x_in, g)));
          last = lowpass.Tick(x);
          last = modframe::FlushDouble(last);
        } else if (last != 0.0f) {
          last = modframe::FlushDouble(last);
        }
        out[s] = last;
      }
      m_lowpass = lowpass;
    }
    m_last_out = last;

    // A NaN or infinity at the input reaches the low-pass when it comes round through a comb, and from then
    // on would circulate for ever. Checked once per block: the filter history, and only when that is
    // poisoned, the combs, clearing those that carry the fault.
    if (!m_lowpass.HistoryIsFinite() || !std::isfinite(m_last_out)) {
      Recover();
    } else if (input_beyond_reach) {
      // What such an input wrote late in the block is still on its way round a comb; cleared now, it
      // cannot come out after the input is back.
      m_combs.ClearPoisoned();
    }
  }

  // Every sample of the block runs the combs, four samples at a time: between wrap points through Four,
  // across them through FourAcrossWraps, and the last count % 4 samples one at a time; the low-pass
  // (scaling, section, double flush) follows four samples behind in the same loop, so that its feedback
  // chain, the one that no reordering shortens, runs beside the combs' work rather than after it. Not
  // vectorised by the compiler: packing the filter's histories into vectors put shuffles on that chain.
  TF_NO_SLP_VECTORIZE void Blockwise(const float* in, float* out, int32_t count, float g,
                                     modframe::DirectForm1& lowpass, float& last)
  {
    if (count < 4) {
      for (int32_t s = 0; s < count; ++s) out[s] = Lowpass(lowpass, m_combs.Tick(in[s], g));
      last = out[count - 1];
      return;
    }
    const __m128 gv = _mm_set1_ps(g);
    // The low-pass state in locals whose address never escapes: a store into a comb or into `out` could
    // otherwise alias it, and its chain would go through memory.
    FourLowpass four(lowpass);
    // The first group: the combs only (wrapping or not), `sums` then holding the four sums at s − 4, not yet
    // filtered.
    __m128 sums = m_combs.FourAcrossWraps(in, gv);
    int32_t s = 4;
    while (s + 4 <= count) {
      const int32_t run = m_combs.RunBeforeWrap();
      const int32_t fours = (count - s) / 4 < run / 4 ? (count - s) / 4 : run / 4;
      float* slot[kCombs];
      m_combs.Slots(slot);
      for (int32_t f = 0; f < fours; ++f) {
        const int32_t at = 4 * f;
        const __m128 next = CombBank::Four(slot, at, _mm_loadu_ps(&in[s + at]), gv);
        _mm_storeu_ps(&out[s + at - 4], four.Run(sums));
        sums = next;
      }
      m_combs.Advance(4 * fours);
      s += 4 * fours;
      if (s + 4 <= count) {
        // The group in which a comb wraps.
        const __m128 next = m_combs.FourAcrossWraps(in + s, gv);
        _mm_storeu_ps(&out[s - 4], four.Run(sums));
        sums = next;
        s += 4;
      }
    }
    _mm_storeu_ps(&out[s - 4], four.Run(sums));
    four.Store(lowpass);
    for (; s < count; ++s) out[s] = Lowpass(lowpass, m_combs.Tick(in[s], g));
    last = out[count - 1];
  }

  // Lowpass four samples at a time: the scaling, the feed-forward part (a0·x + a1·x1) + a2·x2 and the
  // double flush in vectors, and per sample only what waits for the previous output, y = (that − b1·y1) −
  // b2·y2: the operations of Lowpass and DirectForm1::Tick in their order.
  class FourLowpass {
   public:
    explicit FourLowpass(const modframe::DirectForm1& f)
        : m_a0(_mm_set1_ps(f.a0)),
          m_a1(_mm_set1_ps(f.a1)),
          m_a2(_mm_set1_ps(f.a2)),
          m_b1(_mm_set_ss(f.b1)),
          m_b2(_mm_set_ss(f.b2)),
          m_x(_mm_setr_ps(0.0f, 0.0f, f.x2, f.x1)),
          m_y1(_mm_set_ss(f.y1)),
          m_y2(_mm_set_ss(f.y2))
    {
    }
    // Four sums of the combs in, four output samples out.
    __m128 Run(__m128 sums)
    {
      const __m128d scale = _mm_set1_pd(0.09);
      const __m128 x = _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(scale, _mm_cvtps_pd(sums))),
                                     _mm_cvtpd_ps(_mm_mul_pd(scale, _mm_cvtps_pd(_mm_movehl_ps(sums, sums)))));
      // The previous inputs of each lane: one and two samples back.
      const __m128 x1 = _mm_shuffle_ps(_mm_shuffle_ps(m_x, x, _MM_SHUFFLE(1, 0, 3, 3)), x, _MM_SHUFFLE(2, 1, 2, 0));
      const __m128 x2 = _mm_shuffle_ps(m_x, x, _MM_SHUFFLE(1, 0, 3, 2));
      m_x = x;
      const __m128 ff = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m_a0, x), _mm_mul_ps(m_a1, x1)), _mm_mul_ps(m_a2, x2));
      // Lane 0 of each vector carries the sample (scalar operations on lane 0 are the scalar code's).
      const __m128 y0 = Step(ff);
      const __m128 y1 = Step(_mm_shuffle_ps(ff, ff, _MM_SHUFFLE(1, 1, 1, 1)));
      const __m128 y2 = Step(_mm_movehl_ps(ff, ff));
      const __m128 y3 = Step(_mm_shuffle_ps(ff, ff, _MM_SHUFFLE(3, 3, 3, 3)));
      const __m128 y = _mm_movelh_ps(_mm_unpacklo_ps(y0, y1), _mm_unpacklo_ps(y2, y3));
      const __m128d tiny = _mm_set1_pd(static_cast<double>(1.0e-18f));
      const __m128d low = _mm_sub_pd(_mm_add_pd(_mm_cvtps_pd(y), tiny), tiny);
      const __m128d high = _mm_sub_pd(_mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(y, y)), tiny), tiny);
      return _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high));
    }
    void Store(modframe::DirectForm1& f) const
    {
      f.x1 = _mm_cvtss_f32(_mm_shuffle_ps(m_x, m_x, _MM_SHUFFLE(3, 3, 3, 3)));
      f.x2 = _mm_cvtss_f32(_mm_movehl_ps(m_x, m_x));
      f.y1 = _mm_cvtss_f32(m_y1);
      f.y2 = _mm_cvtss_f32(m_y2);
    }

   private:
    __m128 Step(__m128 ff)
    {
      const __m128 y = _mm_sub_ss(_mm_sub_ss(ff, _mm_mul_ss(m_b1, m_y1)), _mm_mul_ss(m_b2, m_y2));
      m_y2 = m_y1;
      m_y1 = y;
      return y;
    }

    __m128 m_a0, m_a1, m_a2;
    __m128 m_b1, m_b2;  // in lane 0
    __m128 m_x;         // the last four inputs, the latest in lane 3
    __m128 m_y1, m_y2;  // in lane 0
  };

  // The combs comb by comb over pieces of the block, then the low-pass over each piece.
  TF_NO_SLP_VECTORIZE void CombByComb(const float* in, float* out, int32_t count, float g,
                                      modframe::DirectForm1& filter, float& last)
  {
    modframe::DirectForm1 lowpass = filter;
    for (int32_t done = 0; done < count; done += kPiece) {
      const int32_t n = count - done < kPiece ? count - done : kPiece;
      float sum[kPiece];
      m_combs.CombByComb(in + done, n, g, sum);
      for (int32_t i = 0; i < n; ++i) out[done + i] = Lowpass(lowpass, sum[i]);
    }
    filter = lowpass;
    last = out[count - 1];
  }

  static float Lowpass(modframe::DirectForm1& lowpass, float sum)
  {
    const float x = static_cast<float>(0.09 * static_cast<double>(sum));
    return modframe::FlushDouble(lowpass.Tick(x));
  }

  // No sample rests: none where the input and the output buffer both hold 0 (of either sign). Read before
  // anything is written, which is what the sample loop's test sees too: it reads each sample's slot before
  // writing it. One pass that the compiler vectorises.
  static bool NoneRests(const float* in, const float* out, int32_t count)
  {
    uint32_t resting = 0;
    for (int32_t i = 0; i < count; ++i) {
      uint32_t a;
      uint32_t b;
      std::memcpy(&a, &in[i], sizeof a);
      std::memcpy(&b, &out[i], sizeof b);
      resting |= ((a | b) << 1) == 0 ? 1u : 0u;  // the sign bit dropped: -0 compares equal to 0
    }
    return resting == 0;
  }

  // g = 0.2 × Size + 0.8, at most 0.99 (and at least -0.99, see kMinFeedback). Written so that a NaN gives
  // the upper limit.
  static float Feedback(float size)
  {
    float g = static_cast<float>(0.2 * static_cast<double>(size) + 0.8);
    if (!(g < kMaxFeedback)) g = static_cast<float>(kMaxFeedback);
    if (g < kMinFeedback) g = static_cast<float>(kMinFeedback);
    return g;
  }

  // Bilinear second-order low-pass with damping factor 1 (Q = 1) at fc = Damp × 0.5 × m_max_cutoff, kept
  // between 100 Hz and m_max_cutoff (a NaN gives 100 Hz). The limits are applied to the exact product, which
  // rounds to the same float as the product of floats would, and never leaves the float range. The
  // coefficients depend on "Damp" alone (the rate is fixed at Init): for the bits of the last block's "Damp"
  // they stand as they are, and the block pays no tangent.
  void SetLowpass(float damp)
  {
    uint32_t damp_bits;
    std::memcpy(&damp_bits, &damp, sizeof damp_bits);
    if (m_lowpass_damp_known && damp_bits == m_lowpass_damp_bits) return;
    m_lowpass_damp_known = true;
    m_lowpass_damp_bits = damp_bits;
    double product = static_cast<double>(damp) * 0.5 * static_cast<double>(m_max_cutoff);
    if (!(product > 100.0)) product = 100.0;
    if (!(product < m_max_cutoff)) product = m_max_cutoff;
    const float fc = static_cast<float>(product);
    // The deterministic tangent: the same bits on both targets, whose C libraries disagree for a fifth of
    // all angles.
    const double w = 1.0 / modframe::dm::tan(static_cast<double>(fc) * 3.14159 / static_cast<double>(m_rate));
    const double w2 = w * w;
    const float a0 = static_cast<float>(1.0 / (w2 + w + 1.0));
    m_lowpass.a0 = a0;
    m_lowpass.a1 = 2.0f * a0;
    m_lowpass.a2 = a0;
    m_lowpass.b1 = static_cast<float>(2.0 * a0 * (1.0 - w2));
    m_lowpass.b2 = static_cast<float>(a0 * (w2 - w + 1.0));
  }

  // True when an input sample is not finite or so large that it could overflow the combs: four samples at a
  // time, |x| <= kCombLimit failing (as it does for a NaN) in any lane.
  static bool BeyondReach(const float* in, int32_t frames)
  {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 limit = _mm_set1_ps(kCombLimit);
    __m128 beyond = _mm_setzero_ps();
    int32_t s = 0;
    for (; s + 4 <= frames; s += 4)
      beyond = _mm_or_ps(beyond, _mm_cmpnle_ps(_mm_and_ps(_mm_loadu_ps(&in[s]), magnitude), limit));
    bool any = _mm_movemask_ps(beyond) != 0;
    for (; s < frames; ++s) any = any || !(std::fabs(in[s]) <= kCombLimit);
    return any;
  }

  // Clears the poisoned combs and the filter history; the tail then starts again from silence. Runs only
  // in a block in which a fault reached the filter.
  void Recover()
  {
    m_combs.ClearPoisoned();
    m_lowpass.ClearHistory();
    m_last_out = 0.0f;
  }

  CombBank m_combs;
  float m_rate = modframe::kDefaultSampleRate;
  float m_max_cutoff = 14700.0f;
  modframe::DirectForm1 m_lowpass;    // the low-pass: coefficients a0, a1, a2, b1, b2 and its histories
  bool m_lowpass_damp_known = false;  // the coefficients are those for the "Damp" of these bits
  uint32_t m_lowpass_damp_bits = 0;
  float m_last_out = 0.0f;
  float m_size = 0.0f, m_damp = 0.0f;
};

}  // namespace roomtail
