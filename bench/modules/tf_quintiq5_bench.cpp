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

// The bare arithmetic: per sub-block the fifteen parameter compares; per sample five sections in series,
// then the float flush.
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
    Section c[5];
    float st[5][4];
    for (int b = 0; b < 5; ++b) {
      c[b] = m_sections[b];
      for (int k = 0; k < 4; ++k) st[b][k] = m_state[b][k];
    }
    for (int i = 0; i < frames; ++i) {
      float x = in[i];
      for (int b = 0; b < 5; ++b) {
        // state: x1, x2, y1, y2
        const float y =
            c[b].nb0 * x + c[b].nb1 * st[b][0] + c[b].nb2 * st[b][1] - c[b].na1 * st[b][2] - c[b].na2 * st[b][3];
        st[b][1] = st[b][0], st[b][0] = x, st[b][3] = st[b][2], st[b][2] = y;
        x = y;
      }
      const float lifted = x + 1e-18f;
      out[i] = lifted - 1e-18f;
    }
    for (int b = 0; b < 5; ++b)
      for (int k = 0; k < 4; ++k) m_state[b][k] = st[b][k];
  }
  const float* Output() const override { return m_out.data(); }

 private:
  Section m_sections[5];
  std::vector<float> m_parameter[15];
  float m_last[15];
  float m_state[5][4] = {};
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
            "na2·y2 in floats left to right; each section waits for the one before, so the chain of five "
            "multiply-and-subtract latencies sets the pace (about 10 ns). Per block only the fifteen compares "
            "of the parameters; the worst case adds five cookbook computations per block.",
});

}  // namespace
