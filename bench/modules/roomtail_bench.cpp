// roomtail: twelve combs and a low-pass. Realistic: noise into "Input", "Size" and "Damp" at their
// defaults. Worst: "Size" and "Damp" changing every block (the tangent is paid in every block anyway).
// Exact silence, where the module rests, is a frame and host figure (BM_RoomtailSilence).
#include <vector>

#include "bench_module.h"
#include "roomtail/roomtail_dsp.h"

namespace {

using namespace tfbench;

enum : int { kInput = 0, kSize = 1, kDamp = 2, kOutput = 3 };

const Signal& Input()
{
  static const Signal signal = Signal::WhiteNoise(5, 0.3f);
  return signal;
}

// The module's own reverb without the frame and the host (roomtail::Reverb): per block the feedback, the
// low-pass coefficients (a tangent when "Damp" has changed) and the resting tests, then the twelve combs
// four samples at a time between wrap points with the low-pass four samples behind in the same loop; or,
// for the previous roofline, comb by comb over the block and the low-pass after it. The output buffer is
// the module's test slot, as the host's output buffer is the module's.
template <bool kCombByComb>
class RoomtailKernel final : public Kernel {
 public:
  explicit RoomtailKernel(int block) : m_out(static_cast<size_t>(block), 0.0f) { m_reverb.Init(m_rate); }
  void Block(int frames, uint64_t block) override
  {
    m_reverb.Set(0.5f, 0.5f);
    const float* in = Input().At(block, frames);
    if constexpr (kCombByComb)
      m_reverb.ProcessCombByComb(in, m_out.data(), frames);
    else
      m_reverb.Process(in, m_out.data(), frames);
  }
  const float* Output() const override { return m_out.data(); }

 private:
  roomtail::Reverb m_reverb;
  std::vector<float> m_out;
  volatile float m_rate_source = kSampleRate;
  float m_rate = m_rate_source;
};

void FillAll(tfhost::Instance& instance, int pin, float value)
{
  float* in = instance.OwnBuffer(pin);
  for (int i = 0; i < instance.GetHost().Config().block_size; ++i) in[i] = value;
}

const bool registered = RegisterModuleBench({
    .deliverable = "roomtail",
    .prepare = [](tfhost::Host& host, tfhost::Instance& i) { host.SetInputStatus(&i, kInput, PS_STREAMING); },
    .feed = [](tfhost::Instance& i, int frames, uint64_t block) { Input().CopyTo(i.OwnBuffer(kInput), block, frames); },
    .worst =
        [](tfhost::Instance& i, int frames, uint64_t block) {
          if (block == 0)
            for (int pin : {kSize, kDamp}) i.GetHost().SetInputStatus(&i, pin, PS_STREAMING);
          Input().CopyTo(i.OwnBuffer(kInput), block, frames);
          FillAll(i, kSize, 0.4f + 0.01f * static_cast<float>(block % 9));
          FillAll(i, kDamp, 0.3f + 0.05f * static_cast<float>(block % 7));
        },
    .roofline = [](int block) { return std::make_unique<RoomtailKernel<false>>(block); },
    .checked_pin = kOutput,
    .note = "roomtail::Reverb, which the module runs: between wrap points all twelve combs four samples at a "
            "time in SSE vectors, each comb's four offers (the previous lap's values) loaded before its four "
            "updates are stored and added to the sum where they are loaded, every lane adding in comb order, the "
            "per-sample sum in a register. In the group of four in which a comb wraps, each comb's first four "
            "entries are copied behind its last, the four samples run straight through the end and what landed "
            "behind it is copied back, so that group too is vector work. The low-pass (scaling, section, double "
            "flush) runs four samples behind in the same loop, so its feedback chain, a multiplication and two "
            "subtractions through y1 that no reordering removes since every sum's order is the result, overlaps "
            "the combs' work instead of following it. That chain, timed alone (floor below), 9 cycles per sample "
            "at this processor's latencies, is the floor of any kernel with these bits; the kernel stays about "
            "1.9 times above it at block 1024 (about 17 cycles per sample against 9): a group's four sums wait "
            "for its loads, the eleven additions in comb order and the scaling before the chain can take them, "
            "and with about 160 instructions per group the reorder window holds too little of the next group to "
            "hide that; each wrap group (one every 35 samples or so) also ends the run of groups, a branch no "
            "predictor knows. Per block the vectorised "
            "tests that no sample rests, and a tangent only when \"Damp\" has changed since the last block (the "
            "coefficients depend on it alone). On exact silence only the two compares per sample remain (see "
            "BM_RoomtailSilence).",
    .previous = [](int block) { return std::make_unique<RoomtailKernel<true>>(block); },
    .floor = [](int block) { return std::make_unique<FeedbackChainKernel>(block); },
    .floor_name = "a section's feedback chain alone (y = (p − b1·y1) − b2·y2 per sample, p given)",
});

}  // namespace
