// beatspan: a tempo turned into a note duration (legacy frame, revision 2). Realistic: a tempo streaming in
// from upstream and drifting, half notes. Worst: the note value and "dotted" changed every block (two events
// cutting every block). With every input static the module sleeps one block after a change.
#include <emmintrin.h>

#include <vector>

#include "bench_module.h"

namespace {

using namespace tfbench;

enum : int { kBpm = 0, kQuantize = 1, kDotted = 2, kDelayTime = 3 };

// A tempo around 120 beats per minute (the stream value 12.0), drifting a little.
const Signal& Tempo()
{
  static const Signal signal = [] {
    Signal noise = Signal::WhiteNoise(11, 0.5f);
    return noise;
  }();
  return signal;
}

__m128 Two(__m128d tempo, __m128d has, __m128d beats)
{
  const __m128d duration = _mm_div_pd(_mm_mul_pd(_mm_div_pd(_mm_set1_pd(60.0), tempo), beats), _mm_set1_pd(100.0));
  const __m128d fits = _mm_and_pd(has, _mm_cmple_pd(duration, _mm_set1_pd(3.4028234663852886e38)));
  return _mm_cvtpd_ps(_mm_and_pd(fits, duration));
}

void FillTempo(float* destination, uint64_t block, int frames)
{
  const float* drift = Tempo().At(block, frames);
  for (int i = 0; i < frames; ++i) destination[i] = 12.0f + drift[i];
}

// The fastest kernel with the module's bits: 60 / BPM × beats / 100 in double, rounded to a float, four
// samples at a time in SSE2, two per double division (the divider is the whole cost); where there is no
// tempo the division is by 1 and the result is dropped.
class BeatspanKernel final : public Kernel {
 public:
  explicit BeatspanKernel(int block) : m_in(static_cast<size_t>(block)), m_out(static_cast<size_t>(block)) {}
  void Block(int frames, uint64_t block) override
  {
    FillTempo(m_in.data(), block, frames);
    const float* bpm = m_in.data();
    float* out = m_out.data();
    const __m128d beats = _mm_set1_pd(m_beats);
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
      const __m128 v = _mm_loadu_ps(bpm + i);
      const __m128 has = _mm_cmpgt_ps(v, _mm_setzero_ps());
      const __m128 tempo = _mm_or_ps(_mm_and_ps(has, v), _mm_andnot_ps(has, _mm_set1_ps(1.0f)));
      const __m128 low = Two(_mm_cvtps_pd(tempo), _mm_castps_pd(_mm_unpacklo_ps(has, has)), beats);
      const __m128 high =
          Two(_mm_cvtps_pd(_mm_movehl_ps(tempo, tempo)), _mm_castps_pd(_mm_unpackhi_ps(has, has)), beats);
      _mm_storeu_ps(out + i, _mm_movelh_ps(low, high));
    }
    for (; i < frames; ++i) {
      const float v = bpm[i];
      const double duration = v > 0 ? 60.0 / v * m_beats / 100.0 : 0.0;
      out[i] = v > 0 && duration <= 3.4028234663852886e38 ? static_cast<float>(duration) : 0.0f;
    }
  }
  const float* Output() const override { return m_out.data(); }

 private:
  std::vector<float> m_in, m_out;
  volatile float m_beats_source = 2.0f;  // half notes
  double m_beats = m_beats_source;
};

const bool registered = RegisterModuleBench({
    .deliverable = "beatspan",
    .prepare = [](tfhost::Host& host, tfhost::Instance& i) { host.SetInputStatus(&i, kBpm, PS_STREAMING); },
    .feed = [](tfhost::Instance& i, int frames, uint64_t block) { FillTempo(i.OwnBuffer(kBpm), block, frames); },
    .worst =
        [](tfhost::Instance& i, int frames, uint64_t block) {
          FillTempo(i.OwnBuffer(kBpm), block, frames);
          i.GetHost().SetValue(&i, kQuantize, static_cast<double>(block % 7), i.GetHost().Clock() + frames / 3);
          i.GetHost().SetValue(&i, kDotted, static_cast<double>(block % 2), i.GetHost().Clock() + frames / 2);
        },
    .roofline = [](int block) { return std::make_unique<BeatspanKernel>(block); },
    .checked_pin = kDelayTime,
    .note = "per sample a compare, two double divisions (60 / BPM, × beats, / 100) and the rounding to a float, "
            "four samples at a time in SSE2 (both targets build for it), two per division: the divider's "
            "throughput is the whole cost, and no faster kernel gives these bits, since every division is "
            "needed and a double division cannot take more than two lanes in that instruction set. The "
            "module adds the per-sample test for subnormal tempos (bit operations in the same vectors). The "
            "legacy frame adds its block entry and cut loop (about 6 ns per block with an empty queue). The "
            "worst case pays two queued events, two cuts and two pin updates per block.",
});

}  // namespace
