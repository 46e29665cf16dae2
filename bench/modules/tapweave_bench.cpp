// tapweave: the write-ahead multitap line. Realistic: noise into "In", multitap mode, the default lengths,
// levels and feedback, damping 0.3 (a 30-sample moving average). Worst: independent mode with three lengths,
// the damping and the feedback streaming and changing every block: three delay recomputations and a full
// re-summation of the damping window at the first sample of every block, on three lines.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench_module.h"
#include "tapweave/tapweave_dsp.h"

namespace {

using namespace tfbench;

enum : int { kIn = 0, kL1 = 1, kMix1 = 4, kFeedback = 7, kDamping = 8, kOut = 9, kMode = 11 };

constexpr float kDampingValue = 0.03f;  // 0.3 volts
const Signal& Input()
{
  static const Signal signal = Signal::WhiteNoise(3, 0.5f);
  return signal;
}

// The module's own lines without the frame and the host (tapweave::Lines), multitap mode with static
// controls: per block the scan of the input, then, once the taps and the damping window have settled (from
// the second sample on), the block in pieces no longer than the shortest delay; then the scan of the output
// for a NaN.
class TapweaveKernel final : public Kernel {
 public:
  explicit TapweaveKernel(int block) : m_out(static_cast<size_t>(block))
  {
    for (int i = 0; i < 3; ++i) m_len[i].assign(static_cast<size_t>(block), kLengths[i]);
    m_mix.assign(static_cast<size_t>(block), 1.0f);
    m_feedback.assign(static_cast<size_t>(block), 0.06f);
    m_damping.assign(static_cast<size_t>(block), kDampingValue);
    m_lines.Init(m_rate);
  }

  void Block(int frames, uint64_t block) override
  {
    const tapweave::Inputs inputs = {
        .in = Input().At(block, frames),
        .len = {m_len[0].data(), m_len[1].data(), m_len[2].data()},
        .mix = {m_mix.data(), m_mix.data(), m_mix.data()},
        .feedback = m_feedback.data(),
        .damping = m_damping.data(),
    };
    m_lines.Set(0, 0, 0);
    m_lines.Process(inputs, m_out.data(), frames, false);
  }
  const float* Output() const override { return m_out.data(); }

 private:
  static constexpr float kLengths[3] = {1.4f, 2.2f, 3.2f};
  tapweave::Lines m_lines;
  std::vector<float> m_out, m_len[3], m_mix, m_feedback, m_damping;
  volatile float m_rate_source = kSampleRate;
  float m_rate = m_rate_source;
};

void FillAll(tfhost::Instance& instance, int pin, float value)
{
  float* in = instance.OwnBuffer(pin);
  std::fill_n(in, instance.GetHost().Config().block_size, value);
}

const bool registered = RegisterModuleBench({
    .deliverable = "tapweave",
    .prepare =
        [](tfhost::Host& host, tfhost::Instance& i) {
          host.SetInputStatus(&i, kIn, PS_STREAMING);
          FillAll(i, kDamping, kDampingValue);
        },
    .feed = [](tfhost::Instance& i, int frames, uint64_t block) { Input().CopyTo(i.OwnBuffer(kIn), block, frames); },
    .worst =
        [](tfhost::Instance& i, int frames, uint64_t block) {
          if (block == 0) {
            i.GetHost().SetValue(&i, kMode, 1);
            for (int pin : {int{kL1}, kL1 + 1, kL1 + 2, int{kDamping}, int{kFeedback}})
              i.GetHost().SetInputStatus(&i, pin, PS_STREAMING);
          }
          Input().CopyTo(i.OwnBuffer(kIn), block, frames);
          const float wobble = static_cast<float>(block % 5);
          FillAll(i, kL1, 1.4f + 0.01f * wobble);
          FillAll(i, kL1 + 1, 2.2f - 0.01f * wobble);
          FillAll(i, kL1 + 2, 3.2f + 0.02f * wobble);
          FillAll(i, kDamping, 0.3f + 0.05f * wobble);
          FillAll(i, kFeedback, 0.05f + 0.002f * wobble);
        },
    .roofline = [](int block) { return std::make_unique<TapweaveKernel>(block); },
    .checked_pin = kOut,
    .note = "tapweave::Lines, which the module runs: once the taps have settled and while no control streams "
            "(the frame's pin statuses say so, one read per control and call; a change arrives as an event that "
            "cuts the call), the block runs in pieces no longer than the shortest delay (100 samples), so that "
            "nothing a piece adds into the line is read within it: the line's reads and clears for the piece at "
            "once, then the leaky moving average alone, then the taps' values and their additions into the "
            "line, tap by tap from the longest delay to the shortest (the order in which the samples added "
            "into each entry), both vectorised. What remains serial is the average's own chain (a float "
            "addition and subtraction, the widening, the double multiplication by 0.9999 and the rounding, "
            "about 17 cycles per sample); no reordering shortens it, since every one of those roundings is in "
            "the result. Per block a vectorised look at the input's magnitude and at the output for a NaN. "
            "What the module adds is the frame's and the host's work per block. With controls that stream, or "
            "an input that could carry a NaN into the lines, it runs sample by sample (three length compares, "
            "the damping window's length, the line read and clear, the average and three scattered additions "
            "each with a double product and the double flush), after comparing the control buffers with their "
            "first values. The worst case (independent mode, every control moving) adds, in every block, three "
            "delay conversions, one grown or shrunk tap per length and a re-summation of the damping window "
            "(up to 101 samples) on each of the three lines.",
});

}  // namespace
