// wavecrate: eighteen constant outputs from a table row. Realistic: awake and writing (no change has
// reached it, so it never sleeps; asleep it costs next to nothing, see the frame and host figures). Worst:
// "Wave" changed every block, so every block also announces eighteen one-off changes.
#include <algorithm>
#include <vector>

#include "bench_module.h"

namespace {

using namespace tfbench;

constexpr int kOutputs = 18;

// The sine row (the default "Wave"), written into eighteen buffers of one block.
class WavecrateKernel final : public Kernel {
 public:
  explicit WavecrateKernel(int block)
  {
    for (auto& out : m_out) out.resize(static_cast<size_t>(block));
  }
  void Block(int frames, uint64_t) override
  {
    static const float kRow[kOutputs] = {0.455f, 0.5f,   0.455f, 0.355f, 0.185f, 0.1f,   -0.18f, -0.34f, -0.46f,
                                         -0.5f,  -0.46f, -0.34f, -0.18f, -0.1f,  0.185f, 0.355f, 0.05f,  0.0f};
    for (int o = 0; o < kOutputs; ++o) {
      float* __restrict out = m_out[o].data();
      std::fill_n(out, frames, kRow[o]);
      Escape(out);
    }
  }
  const float* Output() const override { return m_out[0].data(); }

 private:
  std::vector<float> m_out[kOutputs];
};

const bool registered = RegisterModuleBench({
    .deliverable = "wavecrate",
    .prepare = nullptr,
    .feed = nullptr,
    .worst = [](tfhost::Instance& i, int, uint64_t block) { i.GetHost().SetValue(&i, 0, block % 2 == 0 ? 5 : 4); },
    .roofline = [](int block) { return std::make_unique<WavecrateKernel>(block); },
    .checked_pin = 1,
    .initial_reports = false,
    .note = "eighteen buffer fills of one constant each; nothing else runs per sample. In the worst case each "
            "block also sends eighteen status announcements through the host (a few hundred nanoseconds per "
            "block). Asleep, the host skips the instance. A fill of a constant is a vectorised store stream: nothing "
            "gives these bits faster.",
});

}  // namespace
