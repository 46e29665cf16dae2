// tf_stochet: random values (legacy frame, revision 1). Realistic: continuous mode, a new value every
// sample. The generator is seeded from the tick count, so its bits cannot be compared with a kernel's; the
// checksum test pins what the seed does not decide. Nothing is recomputed from the controls: no worst case.
#include <cstdint>
#include <vector>

#include "bench_module.h"

namespace {

using namespace tfbench;

// The bare arithmetic: one linear congruential step per sample and its top fifteen bits as r / 32767 − 0.5.
class StochetKernel final : public Kernel {
 public:
  explicit StochetKernel(int block) : m_out(static_cast<size_t>(block)) {}
  void Block(int frames, uint64_t) override
  {
    float* __restrict out = m_out.data();
    uint32_t state = m_state;
    for (int i = 0; i < frames; ++i) {
      state = state * 1664525u + 1013904223u;
      out[i] = static_cast<float>((state >> 17) / 32767.0 - 0.5);
    }
    m_state = state;
  }
  const float* Output() const override { return m_out.data(); }

 private:
  std::vector<float> m_out;
  uint32_t m_state = 12345u;
};

const bool registered = RegisterModuleBench({
    .deliverable = "tf_stochet",
    .prepare = nullptr,
    .feed = nullptr,
    .worst = nullptr,
    .roofline = [](int block) { return std::make_unique<StochetKernel>(block); },
    .checked_pin = -1,
    .note = "per sample one multiply-add on 32 bits (the generator's dependency chain), a shift, a conversion "
            "to double, a division by 32767 and a subtraction; the state is shared by the library's objects "
            "and kept in a local during the block. Nothing faster gives these bits: each sample's state is the "
            "previous one's times a constant plus one, a chain of 32-bit multiply and add latencies that a "
            "vector would have to walk the same way; the conversions and divisions beside it overlap.",
});

}  // namespace
