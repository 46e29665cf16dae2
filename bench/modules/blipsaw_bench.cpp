// blipsaw: the staircase oscillator with its two-pole filter. Realistic: the sixteen levels at their
// sawtooth defaults (or a wavecrate's constant rows), a static pitch of 4 volts, LP. Worst: "Pitch", "Freq"
// and "Res" streaming and changing every block, so every block pays the power of two besides the tangent.
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_module.h"
#include "modframe/detmath.h"

namespace {

using namespace tfbench;

constexpr int kPitch = 0;
constexpr int kD01 = 1;
constexpr int kFreq = 17;
constexpr int kRes = 18;
constexpr int kOutput = 20;
constexpr float kPitchValue = 0.4f;
constexpr float kFreqValue = 1.0f;  // the defaults: 10 volts and 1 volt
constexpr float kResValue = 0.1f;

// The bare arithmetic: per block the cutoff, damping and LP coefficients (a tangent), the increment only
// when the pitch changed; per sample the phase, one table choice and the direct-form-I section in floats.
class BlipsawKernel final : public Kernel {
 public:
  explicit BlipsawKernel(int block) : m_out(static_cast<size_t>(block))
  {
    static const float kLevels[16] = {0.0f, 0.0625f,  0.125f,  0.1875f,  0.25f,  0.3125f,  0.375f,  0.4375f,
                                      0.5f, -0.4375f, -0.375f, -0.3125f, -0.25f, -0.1875f, -0.125f, -0.0625f};
    for (int s = 0; s < 16; ++s) m_steps[s].assign(static_cast<size_t>(block), kLevels[s]);
    m_pitch.assign(static_cast<size_t>(block), kPitchValue);
    m_freq.assign(static_cast<size_t>(block), kFreqValue);
    m_res.assign(static_cast<size_t>(block), kResValue);
  }

  void Block(int frames, uint64_t) override
  {
    const double kTwoPi = 6.2831855;
    const float kWrapAt = 6.28318548f;  // the smallest float not below kTwoPi
    // "Freq", "Res" and "Pitch" at the block's first sample (buffers, so nothing is folded at compile time).
    const float freq = m_freq[0], res = m_res[0], pitch = m_pitch[0];
    const float nyquist = static_cast<float>(m_rate * 0.5);
    float cutoff = static_cast<float>((freq + 0.05) * nyquist * 0.5);
    if (!(cutoff > 2.0)) cutoff = 2.0f;
    if (!(cutoff < nyquist)) cutoff = nyquist;
    float damping = static_cast<float>(1.0 - res);
    if (!(damping > 0.1)) damping = 0.1f;
    if (damping >= 0.9) damping = 0.9f;
    const double w = cutoff * 3.14159 / m_rate;
    const float c = static_cast<float>(1 / modframe::dm::tan(w));
    const float a0 = 1.0f / (c * (c + damping) + 1.0f);
    const float a1 = 2.0f * a0, a2 = a0;
    const float b1 = 2.0f * (1.0f - c * c) * a0;
    const float b2 = (1.0f - damping * c + c * c) * a0;
    if (pitch != m_last_pitch) {
      m_last_pitch = pitch;
      const double rate = 7040 * modframe::dm::pow(2.0, static_cast<double>(10 * pitch - 5));
      m_inc = static_cast<float>(rate * static_cast<float>(1.0 / m_rate) * kTwoPi);
    }
    const float* steps[16];
    for (int s = 0; s < 16; ++s) steps[s] = m_steps[s].data();
    float* __restrict out = m_out.data();
    float phase = m_phase, x1 = m_x1, x2 = m_x2, y1 = m_y1, y2 = m_y2;
    const float inc = m_inc;
    int step = m_step;
    for (int k = 0; k < frames; ++k) {
      phase += inc;
      if (phase >= kWrapAt) {
        phase = static_cast<float>(phase - kTwoPi);
        if (++step > 16) step = 1;
      }
      const float x = steps[step - 1][k];
      const float y = a0 * x + a1 * x1 + a2 * x2 - b1 * y1 - b2 * y2;
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      out[k] = y;
    }
    m_phase = phase;
    m_step = step;
    m_x1 = x1, m_x2 = x2, m_y1 = y1, m_y2 = y2;
  }
  const float* Output() const override { return m_out.data(); }

 private:
  std::vector<float> m_steps[16];
  std::vector<float> m_out, m_pitch, m_freq, m_res;
  volatile float m_rate_source = kSampleRate;  // the sample rate as Open reads it: not a constant
  float m_rate = m_rate_source;
  float m_last_pitch = 10.0f;
  float m_inc = 0.0f;
  float m_phase = 0.0f, m_x1 = 0.0f, m_x2 = 0.0f, m_y1 = 0.0f, m_y2 = 0.0f;
  int m_step = 1;
};

void FillAll(tfhost::Instance& instance, int pin, float value)
{
  float* in = instance.OwnBuffer(pin);
  for (int i = 0; i < instance.GetHost().Config().block_size; ++i) in[i] = value;
}

const bool registered = RegisterModuleBench({
    .deliverable = "blipsaw",
    .prepare = [](tfhost::Host&, tfhost::Instance& i) { FillAll(i, kPitch, kPitchValue); },
    .feed = nullptr,
    .worst =
        [](tfhost::Instance& i, int frames, uint64_t block) {
          if (block < 8) {
            for (int pin : {kPitch, kFreq, kRes}) i.GetHost().SetInputStatus(&i, pin, PS_STREAMING);
          }
          const float wobble = static_cast<float>(block % 7);
          float* pitch = i.OwnBuffer(kPitch);
          float* freq = i.OwnBuffer(kFreq);
          float* res = i.OwnBuffer(kRes);
          for (int k = 0; k < frames; ++k) {
            pitch[k] = 0.4f + 0.001f * wobble;
            freq[k] = 0.5f + 0.01f * wobble;
            res[k] = 0.3f + 0.02f * wobble;
          }
        },
    .roofline = [](int block) { return std::make_unique<BlipsawKernel>(block); },
    .checked_pin = kOutput,
    .note = "per sample: the phase step, a compare, one of sixteen buffer reads chosen by the step, and the "
            "direct-form-I section (five multiplications, four additions, in floats). The section's feedback "
            "(y1 into y through a multiplication and two subtractions, written left to right) is a dependency "
            "chain of three floating-point latencies per sample, which sets the pace; per block one tangent, "
            "and in the worst case also one power of two. Nothing faster gives these bits: each sample's "
            "output waits for the one before through that chain, and the phase is a float recurrence of its "
            "own; the roofline is the module's loop with its state in registers.",
});

}  // namespace
