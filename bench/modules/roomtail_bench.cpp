// roomtail: twelve combs and a low-pass. Realistic: noise into "Input", "Size" and "Damp" at their
// defaults. Worst: "Size" and "Damp" changing every block (the tangent is paid in every block anyway).
// Exact silence, where the module rests, is a frame and host figure (BM_RoomtailSilence).
#include <cstring>
#include <vector>

#include "bench_module.h"
#include "modframe/detmath.h"

namespace {

using namespace tfbench;

enum : int { kInput = 0, kSize = 1, kDamp = 2, kOutput = 3 };
constexpr int kLengths[12] = {640, 610, 569, 538, 507, 465, 436, 404, 363, 334, 301, 261};

const Signal& Input()
{
  static const Signal signal = Signal::WhiteNoise(5, 0.3f);
  return signal;
}

// The bare arithmetic: per block the feedback and the low-pass coefficients (a tangent); per sample the
// test against 0, twelve comb updates and their sum, the section and the flush.
class RoomtailKernel final : public Kernel {
 public:
  explicit RoomtailKernel(int block)
      : m_size(static_cast<size_t>(block), 0.5f), m_damp(static_cast<size_t>(block), 0.5f), m_out(block, 0.0f)
  {
    std::memset(m_comb, 0, sizeof m_comb);
  }
  void Block(int frames, uint64_t block) override
  {
    const float* in = Input().At(block, frames);
    float* out = m_out.data();  // the output doubles as the test slot, as in the module
    float g = static_cast<float>(0.2 * static_cast<double>(m_size[0]) + 0.8);
    if (!(g < 0.99)) g = static_cast<float>(0.99);
    const float max_cutoff = static_cast<float>(m_rate * 0.33333334);
    double product = static_cast<double>(m_damp[0]) * 0.5 * static_cast<double>(max_cutoff);
    if (!(product > 100.0)) product = 100.0;
    if (!(product < max_cutoff)) product = max_cutoff;
    const float fc = static_cast<float>(product);
    const double w = 1.0 / modframe::dm::tan(static_cast<double>(fc) * 3.14159 / static_cast<double>(m_rate));
    const double w2 = w * w;
    const float a0 = static_cast<float>(1.0 / (w2 + w + 1.0));
    const float a1 = 2.0f * a0, a2 = a0;
    const float b1 = static_cast<float>(2.0 * a0 * (1.0 - w2));
    const float b2 = static_cast<float>(a0 * (w2 - w + 1.0));
    float x1 = m_x1, x2 = m_x2, y1 = m_y1, y2 = m_y2, last = m_last;
    int pos[12];
    for (int k = 0; k < 12; ++k) pos[k] = m_pos[k];
    for (int s = 0; s < frames; ++s) {
      const float x_in = in[s];
      if (x_in != 0.0f) out[s] = x_in;
      if (out[s] != 0.0f) {
        float sum = 0.0f;
        for (int k = 0; k < 12; ++k) {
          float* comb = m_comb[k];
          int p = pos[k];
          comb[p] = g * (x_in + comb[p]);
          if (++p == kLengths[k]) p = 0;
          pos[k] = p;
          sum = k == 0 ? comb[p] : sum + comb[p];
        }
        const float x = static_cast<float>(0.09 * static_cast<double>(sum));
        const float y = a0 * x + a1 * x1 + a2 * x2 - b1 * y1 - b2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        last = y;
      }
      last = static_cast<float>((static_cast<double>(last) + static_cast<double>(1.0e-18f)) -
                                static_cast<double>(1.0e-18f));
      out[s] = last;
    }
    for (int k = 0; k < 12; ++k) m_pos[k] = pos[k];
    m_x1 = x1, m_x2 = x2, m_y1 = y1, m_y2 = y2, m_last = last;
  }
  const float* Output() const override { return m_out.data(); }

 private:
  std::vector<float> m_size, m_damp, m_out;
  float m_comb[12][1000];
  int m_pos[12] = {};
  volatile float m_rate_source = kSampleRate;
  float m_rate = m_rate_source;
  float m_x1 = 0.0f, m_x2 = 0.0f, m_y1 = 0.0f, m_y2 = 0.0f, m_last = 0.0f;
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
    .roofline = [](int block) { return std::make_unique<RoomtailKernel>(block); },
    .checked_pin = kOutput,
    .note = "per sample twelve comb updates (load, add, multiply, store, index step) and an eleven-addition sum "
            "chain in comb order (the order is the result, so it cannot be a tree), then one section and the "
            "double flush: the sum chain's latency sets the pace, about 11 ns. Per block one tangent. On exact "
            "silence only the two compares per sample remain (see BM_RoomtailSilence).",
});

}  // namespace
