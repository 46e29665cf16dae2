// roomtail: twelve combs and a low-pass. Realistic: noise into "Input", "Size" and "Damp" at their
// defaults. Worst: "Size" and "Damp" changing every block (the tangent is paid in every block anyway).
// Exact silence, where the module rests, is a frame and host figure (BM_RoomtailSilence).
#include <algorithm>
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

// The fastest kernel with the module's bits: per block the feedback and the low-pass coefficients (a
// tangent) and one vectorised test that no input sample is 0 (the realistic input never rests); then comb
// by comb over the whole block, each comb a run of independent updates between its wrap points that the
// vectoriser takes four samples at a time, adding its value into the per-sample sum (the first comb
// assigning, the others adding, so every sum is still taken in comb order); then, per sample, the scaling,
// the section and the double flush, whose feedback is the only chain left.
class RoomtailKernel final : public Kernel {
 public:
  explicit RoomtailKernel(int block)
      : m_size(static_cast<size_t>(block), 0.5f),
        m_damp(static_cast<size_t>(block), 0.5f),
        m_out(block, 0.0f),
        m_sum(block, 0.0f),
        m_feed(block, 0.0f)
  {
    std::memset(m_comb, 0, sizeof m_comb);
  }
  void Block(int frames, uint64_t block) override
  {
    const float* __restrict in = Input().At(block, frames);
    float* __restrict out = m_out.data();
    float* __restrict sum = m_sum.data();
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

    // A block with a 0 in it takes the module's resting test per sample; the realistic noise has none.
    int zeros = 0;
    for (int s = 0; s < frames; ++s) zeros += in[s] == 0.0f;
    if (zeros != 0) return SampleBySample(frames, in, g, a0, a1, a2, b1, b2);

    for (int k = 0; k < 12; ++k) {
      float* __restrict comb = m_comb[k];
      const int length = kLengths[k];
      int p = m_pos[k];
      int s = 0;
      while (s < frames) {
        // The samples whose next value lies ahead of the write position, without a wrap.
        const int run = std::min(frames - s, length - 1 - p);
        float* __restrict c = comb + p;
        const float* __restrict x = in + s;
        float* __restrict total = sum + s;
        if (k == 0) {
          for (int i = 0; i < run; ++i) {
            const float next = c[i + 1];
            c[i] = g * (x[i] + c[i]);
            total[i] = next;
          }
        } else {
          for (int i = 0; i < run; ++i) {
            const float next = c[i + 1];
            c[i] = g * (x[i] + c[i]);
            total[i] = total[i] + next;
          }
        }
        s += run;
        p += run;
        if (s < frames) {  // the last slot: the comb's next value is its first
          comb[p] = g * (in[s] + comb[p]);
          p = 0;
          sum[s] = k == 0 ? comb[0] : sum[s] + comb[0];
          ++s;
        }
      }
      m_pos[k] = p;
    }

    float x1 = m_x1, x2 = m_x2, y1 = m_y1, y2 = m_y2;
    for (int s = 0; s < frames; ++s) {
      const float x = static_cast<float>(0.09 * static_cast<double>(sum[s]));
      const float y = a0 * x + a1 * x1 + a2 * x2 - b1 * y1 - b2 * y2;
      x2 = x1, x1 = x, y2 = y1, y1 = y;
      out[s] =
          static_cast<float>((static_cast<double>(y) + static_cast<double>(1.0e-18f)) - static_cast<double>(1.0e-18f));
    }
    m_x1 = x1, m_x2 = x2, m_y1 = y1, m_y2 = y2;
  }
  const float* Output() const override { return m_out.data(); }

 private:
  // The module's loop for a block with a resting sample in it.
  void SampleBySample(int frames, const float* in, float g, float a0, float a1, float a2, float b1, float b2)
  {
    float* out = m_out.data();
    float x1 = m_x1, x2 = m_x2, y1 = m_y1, y2 = m_y2, last = out[frames - 1];
    for (int s = 0; s < frames; ++s) {
      const float x_in = in[s];
      if (x_in != 0.0f) out[s] = x_in;
      if (out[s] != 0.0f) {
        float total = 0.0f;
        for (int k = 0; k < 12; ++k) {
          float* comb = m_comb[k];
          int p = m_pos[k];
          comb[p] = g * (x_in + comb[p]);
          if (++p == kLengths[k]) p = 0;
          m_pos[k] = p;
          total = k == 0 ? comb[p] : total + comb[p];
        }
        const float x = static_cast<float>(0.09 * static_cast<double>(total));
        const float y = a0 * x + a1 * x1 + a2 * x2 - b1 * y1 - b2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        last = y;
      }
      last = static_cast<float>((static_cast<double>(last) + static_cast<double>(1.0e-18f)) -
                                static_cast<double>(1.0e-18f));
      out[s] = last;
    }
    m_x1 = x1, m_x2 = x2, m_y1 = y1, m_y2 = y2;
  }

  std::vector<float> m_size, m_damp, m_out, m_sum, m_feed;
  float m_comb[12][1000];
  int m_pos[12] = {};
  volatile float m_rate_source = kSampleRate;
  float m_rate = m_rate_source;
  float m_x1 = 0.0f, m_x2 = 0.0f, m_y1 = 0.0f, m_y2 = 0.0f;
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
    .note = "the roofline runs the block comb by comb: each comb's updates between its wrap points are "
            "independent (a comb's next value lies ahead of its write position), so the vectoriser takes four "
            "samples at a time, and each comb adds its value into the per-sample sum, the first assigning, so "
            "every sum is still taken in comb order; one vectorised test per block that no sample rests. Per "
            "sample there remains the scaling, the section and the double flush: the section's feedback (a "
            "multiplication and two subtractions through y1, about 9 cycles) is the one chain that no "
            "reordering removes, since every sum's order is the result. Per block one tangent. On exact "
            "silence only the two compares per sample remain (see BM_RoomtailSilence).",
});

}  // namespace
