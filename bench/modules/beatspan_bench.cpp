// beatspan: a tempo turned into a note duration (legacy frame, revision 2). Realistic: a tempo streaming in
// from upstream and drifting, half notes. Worst: the note value and "dotted" changed every block (two events
// cutting every block). With every input static the module sleeps one block after a change.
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

void FillTempo(float* destination, uint64_t block, int frames)
{
  const float* drift = Tempo().At(block, frames);
  for (int i = 0; i < frames; ++i) destination[i] = 12.0f + drift[i];
}

// The bare arithmetic: per sample a compare and 60 / BPM × beats / 100 in double, rounded to a float.
class BeatspanKernel final : public Kernel {
 public:
  explicit BeatspanKernel(int block) : m_in(static_cast<size_t>(block)), m_out(static_cast<size_t>(block)) {}
  void Block(int frames, uint64_t block) override
  {
    FillTempo(m_in.data(), block, frames);
    const float* __restrict bpm = m_in.data();
    float* __restrict out = m_out.data();
    const double beats = m_beats;
    const bool dotted = m_dotted;
    for (int i = 0; i < frames; ++i) {
      const float v = bpm[i];
      const double duration = v > 0 ? 60.0 / v * beats / 100.0 : 0.0;
      if (v > 0 && duration <= 3.4028234663852886e38) {
        const float t = static_cast<float>(duration);
        out[i] = dotted ? static_cast<float>(t - t / 2.0) : t;
      } else {
        out[i] = 0.0f;
      }
    }
  }
  const float* Output() const override { return m_out.data(); }

 private:
  std::vector<float> m_in, m_out;
  volatile float m_beats_source = 2.0f;  // half notes
  double m_beats = m_beats_source;
  volatile bool m_dotted = false;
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
    .note = "per sample a compare, two double divisions (60 / BPM, × beats, / 100) and the rounding to a float; the "
            "divisions of consecutive samples overlap, about 3 ns. The legacy frame adds its block entry and cut "
            "loop (about 6 ns per block with an empty queue). The worst case pays two queued events, two cuts "
            "and two pin updates per block.",
});

}  // namespace
