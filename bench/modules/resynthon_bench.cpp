// resynthon: the cycle tracker and its synthetic sine. Realistic: a 440 Hz tone with a little noise into
// "In", sine wave, no modulation, no transposition. Worst: "Trans", "PM Depth" and "PM Ratio" streaming and
// changing every block: a power of two per block and the modulated position (a second table lookup and a
// 64-bit position fold) on every sample.
#include <vector>

#include "bench_module.h"
#include "resynthon/resynthon_dsp.h"

namespace {

using namespace tfbench;

// Benchmarks a pitch tracker that measures the input's cycle between downward crossings and
// replays it as a table sine. One shared tone feeds the module and the bare kernel, so both work
// on the same samples. In the kernel, crossings set the next period and peak, the output cycle
// takes them over at its own start, and a state from 0 to 4 shapes the amplitude: idle, one
// crossing seen, ramp in, tracking, fade out. That state carries over from block to block, so
// blocks must run in order. The registration at the end supplies the setup, the feed, the worst
// case and the kernel factory.
enum : int { kIn = 0, kMinIn = 1, kTrans = 2, kWave = 3, kDepth = 4, kRatio = 5, kOut = 6 };

const Signal& Input()
{
  // The period is in samples: 44100 / 440 = 100.227.
  static const Signal signal = Signal::Tone(100.227, 0.4f, 0.005f);
  return signal;
}

// The module's own tracker without the frame and the host (resynthon::Tracker), static controls, sine output.
class ResynthonKernel final : public Kernel {
 public:
  explicit ResynthonKernel(int block)
      : m_out(static_cast<size_t>(block)),
        m_freq(block),
        m_amp(block),
        m_min_in(block, 0.01f),
        m_trans(block, 0.0f),
        m_depth(block, 0.0f),
        m_ratio(block, 0.2f)
  {
    m_tracker.Init(m_rate);
  }
  void Block(int frames, uint64_t block) override
  {
    m_tracker.Set(resynthon::kSine, 0.5f);
    m_tracker.Process({Input().At(block, frames), m_min_in.data(), m_trans.data(), m_depth.data(), m_ratio.data()},
                      {m_out.data(), m_freq.data(), m_amp.data()}, frames);
  }
  const float* Output() const override { return m_out.data(); }

 private:
  resynthon::Tracker m_tracker;
  std::vector<float> m_out, m_freq, m_amp, m_min_in, m_trans, m_depth, m_ratio;
  volatile float m_rate_source = kSampleRate;
  float m_rate = m_rate_source;
};

void FillAll(tfhost::Instance& instance, int pin, float value)
{
  float* in = instance.OwnBuffer(pin);
  for (int i = 0; i < instance.GetHost().Config().block_size; ++i) in[i] = value;
}

const bool registered = RegisterModuleBench({
    .deliverable = "resynthon",
    .prepare =
        [](tfhost::Host& host, tfhost::Instance& i) {
          host.SetInputStatus(&i, kIn, PS_STREAMING);
          host.SetValue(&i, kWave, 1);
        },
    .feed = [](tfhost::Instance& i, int frames, uint64_t block) { Input().CopyTo(i.OwnBuffer(kIn), block, frames); },
    .worst =
        [](tfhost::Instance& i, int frames, uint64_t block) {
          if (block == 0)
            for (int pin : {kTrans, kDepth, kRatio}) i.GetHost().SetInputStatus(&i, pin, PS_STREAMING);
          Input().CopyTo(i.OwnBuffer(kIn), block, frames);
          const float wobble = static_cast<float>(block % 5);
          FillAll(i, kTrans, 0.01f * wobble - 0.02f);
          FillAll(i, kDepth, 0.3f + 0.01f * wobble);
          FillAll(i, kRatio, 0.2f + 0.05f * wobble);
        },
    .roofline = [](int block) { return std::make_unique<ResynthonKernel>(block); },
    .checked_pin = kOut,
    .note = "per sample: three counters, a double threshold compare, the crossing test, the cycle-boundary "
            "compare, the amplitude of the state (a double multiply and divide), and the sine lookup at "
            "trunc(N·pos/P), a second double division; the two divisions and the branches on the input's sign "
            "set the pace. The worst case adds one power of two per block and, per sample, the modulator's "
            "lookup and the 64-bit fold of the modulated position. Nothing faster gives these bits: every "
            "branch per sample depends on the state the previous sample left (the crossing, the cycle, the "
            "amplitude's state), so no two samples can be taken together, and the divisions sit inside those "
            "branches; the roofline is resynthon::Tracker, the module's own loop with its state in locals, "
            "without the frame and the host.",
});

}  // namespace
