// tf_quintiq5: five direct-form-I sections in series (legacy frame, revision 1). Realistic: noise into
// "Input", the fifteen parameters static (a low boost, a mid cut, a high lift). Worst: all fifteen
// parameters changing every block, so every block recomputes the five bands (pow, sin, cos, sqrt, sinh).
#include <cmath>
#include <vector>

#include "bench_module.h"
#include "modframe/detmath.h"

namespace {

using namespace tfbench;

enum : int { kInput = 0, kOutput = 16 };
// The fifteen parameter values of the realistic case: frequency, slope or bandwidth, gain per band.
constexpr float kParameters[15] = {0.35f, 0.3f, 0.3f, 0.4f, 0.3f, 0.0f, 0.5f, 0.2f,
                                   -0.5f, 0.6f, 0.3f, 0.1f, 0.7f, 0.3f, 0.2f};

const Signal& Input()
{
  static const Signal signal = Signal::WhiteNoise(7, 0.4f);
  return signal;
}

struct Section {
  float nb0, nb1, nb2, na1, na2;
};

double Clamp(double x, double lo, double hi)
{
  return ((lo + hi + std::fabs(x - lo)) - std::fabs(x - hi)) / 2;
}

// The cookbook coefficients as the equalizer writes them: every intermediate a float, the maths in double.
Section Coefficients(int band, float v_freq, float v_shape, float v_gain, float rate)
{
  const bool peaking = band > 0 && band < 4;
  float f = static_cast<float>(Clamp(440 * modframe::dm::pow(2, 10 * v_freq - 5), 20, rate));
  float shape = static_cast<float>(peaking ? 4 * Clamp(v_shape, 0.0001, 0.999) : Clamp(v_shape, 0.0001, 0.999));
  const float gain = static_cast<float>(10 * Clamp(v_gain, -2.4, 2.4));
  if (f < 1)
    f = 1;
  else if (f > rate / 2)
    f = rate / 2;
  const float w = static_cast<float>(f * 6.2831855 / rate);
  const float cs = static_cast<float>(modframe::dm::cos(w));
  const float sn = static_cast<float>(modframe::dm::sin(w));
  const float A = static_cast<float>(modframe::dm::pow(10, gain / 40));
  if (shape < 0.0001)
    shape = static_cast<float>(0.0001);
  else if (shape > 1)
    shape = 1;
  float b0, b1, b2, a0, a1, a2;
  if (peaking) {
    const float alpha = static_cast<float>(sn * modframe::dm::sinh(0.1732868 * shape * w / sn));
    b0 = 1 + alpha * A, b1 = -2 * cs, b2 = 1 - alpha * A;
    a0 = 1 + alpha / A, a1 = -2 * cs, a2 = 1 - alpha / A;
  } else {
    const float beta = static_cast<float>(std::sqrt((A * A + 1) / shape - (A - 1) * (A - 1)));
    const float k = beta * sn;
    if (band == 0) {
      b0 = A * ((A + 1) - (A - 1) * cs + k), b1 = 2 * A * ((A - 1) - (A + 1) * cs),
      b2 = A * ((A + 1) - (A - 1) * cs - k);
      a0 = (A + 1) + (A - 1) * cs + k, a1 = -2 * ((A - 1) + (A + 1) * cs), a2 = (A + 1) + (A - 1) * cs - k;
    } else {
      b0 = A * ((A + 1) + (A - 1) * cs + k), b1 = -2 * A * ((A - 1) + (A + 1) * cs),
      b2 = A * ((A + 1) + (A - 1) * cs - k);
      a0 = (A + 1) - (A - 1) * cs + k, a1 = 2 * ((A - 1) - (A + 1) * cs), a2 = (A + 1) - (A - 1) * cs - k;
    }
  }
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// The fastest kernel with the module's bits: per sub-block the fifteen parameter compares; per sample five
// sections in series with one history per junction, then the float flush.
class QuintiqKernel final : public Kernel {
 public:
  explicit QuintiqKernel(int block) : m_out(static_cast<size_t>(block))
  {
    for (int b = 0; b < 5; ++b)
      m_sections[b] = Coefficients(b, kParameters[3 * b], kParameters[3 * b + 1], kParameters[3 * b + 2], 44100.0f);
    for (int p = 0; p < 15; ++p) {
      m_parameter[p].assign(static_cast<size_t>(block), kParameters[p]);
      m_last[p] = kParameters[p];
    }
  }
  void Block(int frames, uint64_t block) override
  {
    // The fifteen parameters at the sub-block's first sample, each compared with the value last used.
    for (int b = 0; b < 5; ++b) {
      bool changed = false;
      for (int k = 0; k < 3; ++k) {
        const float v = m_parameter[3 * b + k][0];
        if (v == m_last[3 * b + k] || std::isnan(v)) continue;
        m_last[3 * b + k] = v;
        changed = true;
      }
      if (changed) m_sections[b] = Coefficients(b, m_last[3 * b], m_last[3 * b + 1], m_last[3 * b + 2], 44100.0f);
    }
    const float* __restrict in = Input().At(block, frames);
    float* __restrict out = m_out.data();
    const Section c0 = m_sections[0], c1 = m_sections[1], c2 = m_sections[2], c3 = m_sections[3], c4 = m_sections[4];
    // One history per junction: h<j>a is the latest value that passed junction j (the input, then each
    // section's output, which is the next section's input), h<j>b the one before.
    float h0a = m_history[0][0], h0b = m_history[0][1], h1a = m_history[1][0], h1b = m_history[1][1];
    float h2a = m_history[2][0], h2b = m_history[2][1], h3a = m_history[3][0], h3b = m_history[3][1];
    float h4a = m_history[4][0], h4b = m_history[4][1], h5a = m_history[5][0], h5b = m_history[5][1];
    for (int i = 0; i < frames; ++i) {
      const float x = in[i];
      const float y0 = c0.nb0 * x + c0.nb1 * h0a + c0.nb2 * h0b - c0.na1 * h1a - c0.na2 * h1b;
      const float y1 = c1.nb0 * y0 + c1.nb1 * h1a + c1.nb2 * h1b - c1.na1 * h2a - c1.na2 * h2b;
      const float y2 = c2.nb0 * y1 + c2.nb1 * h2a + c2.nb2 * h2b - c2.na1 * h3a - c2.na2 * h3b;
      const float y3 = c3.nb0 * y2 + c3.nb1 * h3a + c3.nb2 * h3b - c3.na1 * h4a - c3.na2 * h4b;
      const float y4 = c4.nb0 * y3 + c4.nb1 * h4a + c4.nb2 * h4b - c4.na1 * h5a - c4.na2 * h5b;
      h0b = h0a, h0a = x, h1b = h1a, h1a = y0, h2b = h2a, h2a = y1;
      h3b = h3a, h3a = y2, h4b = h4a, h4a = y3, h5b = h5a, h5a = y4;
      const float lifted = y4 + 1e-18f;
      out[i] = lifted - 1e-18f;
    }
    m_history[0][0] = h0a, m_history[0][1] = h0b, m_history[1][0] = h1a, m_history[1][1] = h1b;
    m_history[2][0] = h2a, m_history[2][1] = h2b, m_history[3][0] = h3a, m_history[3][1] = h3b;
    m_history[4][0] = h4a, m_history[4][1] = h4b, m_history[5][0] = h5a, m_history[5][1] = h5b;
  }
  const float* Output() const override { return m_out.data(); }

 private:
  Section m_sections[5];
  std::vector<float> m_parameter[15];
  float m_last[15];
  float m_history[6][2] = {};
  std::vector<float> m_out;
};

void FillAll(tfhost::Instance& instance, int pin, float value)
{
  float* in = instance.OwnBuffer(pin);
  for (int i = 0; i < instance.GetHost().Config().block_size; ++i) in[i] = value;
}

const bool registered = RegisterModuleBench({
    .deliverable = "tf_quintiq5",
    .prepare =
        [](tfhost::Host& host, tfhost::Instance& i) {
          host.SetInputStatus(&i, kInput, PS_STREAMING);
          for (int p = 0; p < 15; ++p) FillAll(i, p + 1, kParameters[p]);
        },
    .feed = [](tfhost::Instance& i, int frames, uint64_t block) { Input().CopyTo(i.OwnBuffer(kInput), block, frames); },
    .worst =
        [](tfhost::Instance& i, int frames, uint64_t block) {
          if (block == 0)
            for (int p = 1; p <= 15; ++p) i.GetHost().SetInputStatus(&i, p, PS_STREAMING);
          Input().CopyTo(i.OwnBuffer(kInput), block, frames);
          const float wobble = 0.001f * static_cast<float>(block % 11);
          for (int p = 0; p < 15; ++p) FillAll(i, p + 1, kParameters[p] + wobble);
        },
    .roofline = [](int block) { return std::make_unique<QuintiqKernel>(block); },
    .checked_pin = kOutput,
    .note = "per sample five direct-form-I sections in series, each y = nb0·x + nb1·x1 + nb2·x2 − na1·y1 − "
            "na2·y2 in floats left to right, with one history per junction (a section's output history is the "
            "next one's input history, kept once, in registers). Nothing faster gives these bits: section by "
            "section over the block leaves each section's feedback chain (a multiplication and two "
            "subtractions, about 9 cycles per sample) alone, five times over, and running the sections side by "
            "side in vector lanes puts the whole left-to-right sum of a section (five latencies) between one "
            "lane and the next; interleaved per sample, the 25 multiplications and 20 additions per sample "
            "keep the floating-point units busy. Per block only the fifteen compares of the parameters and "
            "the four compares of the junctions; the worst case adds five cookbook computations per block.",
});

}  // namespace
