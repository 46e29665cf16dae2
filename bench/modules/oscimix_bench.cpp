// oscimix: the clipped tangent oscillator (legacy frame, revision 3). Realistic: 440 Hz, "Phase" and
// "Drive" at their defaults. Worst: "Pitch" changing every block (a power of two per block), "Phase" and
// "Drive" streaming.
#include <vector>

#include "bench_module.h"
#include "modframe/detmath.h"

namespace {

using namespace tfbench;

enum : int { kPitch = 0, kPhase = 1, kDrive = 2, kOutput = 3 };

// The bare arithmetic: per sub-block the increment when the pitch changed; per sample the phase step and
// wrap, half the double tangent of phase × "Phase", the clip to ± "Drive".
class OscimixKernel final : public Kernel {
 public:
  explicit OscimixKernel(int block)
      : m_pitch(static_cast<size_t>(block), 0.05f),
        m_phase_in(static_cast<size_t>(block), 0.5f),
        m_drive(static_cast<size_t>(block), 0.4f),
        m_out(static_cast<size_t>(block))
  {
    for (float& p : m_pitch) p = 0.5f;
  }
  void Block(int frames, uint64_t) override
  {
    const float kTwoPi = 6.2831855f;
    const float p = m_pitch[0];
    if (p != m_last_pitch) {
      m_last_pitch = p;
      m_increment = static_cast<float>(modframe::dm::pow(2, 10 * p - 5) * 440 * m_inv_rate * kTwoPi);
      m_wrap = static_cast<float>(kTwoPi - 0.5 * m_increment);
    }
    const float* __restrict k = m_phase_in.data();
    const float* __restrict drive = m_drive.data();
    float* __restrict out = m_out.data();
    const float increment = m_increment, wrap = m_wrap;
    float phase = m_phase;
    for (int i = 0; i < frames; ++i) {
      phase = phase + increment;
      if (phase >= wrap) phase = phase - kTwoPi;
      double y = 0.5 * modframe::dm::tan(static_cast<double>(phase) * k[i]);
      const float d = drive[i];
      if (y > d) y = d;
      if (y < -d) y = -d;
      out[i] = static_cast<float>(y);
    }
    m_phase = phase;
  }
  const float* Output() const override { return m_out.data(); }

 private:
  std::vector<float> m_pitch, m_phase_in, m_drive, m_out;
  volatile float m_rate = kSampleRate;
  float m_inv_rate = 1 / m_rate;
  float m_phase = 0.0f, m_last_pitch = -20.0f, m_increment = 0.0f, m_wrap = 0.0f;
};

void FillAll(tfhost::Instance& instance, int pin, float value)
{
  float* in = instance.OwnBuffer(pin);
  for (int i = 0; i < instance.GetHost().Config().block_size; ++i) in[i] = value;
}

const bool registered = RegisterModuleBench({
    .deliverable = "oscimix",
    .prepare = [](tfhost::Host&, tfhost::Instance& i) { FillAll(i, kPitch, 0.5f); },
    .feed = nullptr,
    .worst =
        [](tfhost::Instance& i, int, uint64_t block) {
          if (block == 0)
            for (int pin : {kPitch, kPhase, kDrive}) i.GetHost().SetInputStatus(&i, pin, PS_STREAMING);
          FillAll(i, kPitch, 0.5f + 0.001f * static_cast<float>(block % 7));
          FillAll(i, kPhase, 0.5f + 0.01f * static_cast<float>(block % 5));
          FillAll(i, kDrive, 0.4f + 0.001f * static_cast<float>(block % 3));
        },
    .roofline = [](int block) { return std::make_unique<OscimixKernel>(block); },
    .checked_pin = kOutput,
    .note = "per sample one double-precision tangent, nearly all of the time: the deterministic one (the same bits "
            "on both targets), reduced by pi/2 in four parts and evaluated in double-double arithmetic with "
            "Dekker products (no fused multiply-add on either target), about 35 ns where a C library tangent "
            "takes about 15 ns. The phase step and the two clips are the rest.",
});

}  // namespace
