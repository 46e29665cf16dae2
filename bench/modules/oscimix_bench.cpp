// oscimix: the clipped tangent oscillator (legacy frame, revision 3). Realistic: 440 Hz, "Phase" and
// "Drive" at their defaults. Worst: "Pitch" changing every block (a power of two per block), "Phase" and
// "Drive" streaming.
#include <cmath>
#include <vector>

#include "bench_module.h"
#include "modframe/detmath.h"
#include "modframe/fast_tan.h"

namespace {

using namespace tfbench;

enum : int { kPitch = 0, kPhase = 1, kDrive = 2, kOutput = 3 };

// The bare arithmetic: per sub-block the increment when the pitch changed; per sample the phase step and
// wrap, half the double tangent of phase × "Phase", the clip to ± "Drive". The tangent is the module's
// (`Tangent::kModule`: the per-sample one with the correctly rounded one where the float is in doubt) or,
// for the yardstick, the C library's (`Tangent::kCLibrary`, other bits).
enum class Tangent { kModule, kCLibrary };

template <Tangent kTangent>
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
      const double x = static_cast<double>(phase) * k[i];
      double y;
      if constexpr (kTangent == Tangent::kModule) {
        y = 0.5 * modframe::dm::tan_fast(x);
        if (!modframe::dm::FloatRoundingIsSettled(y)) y = 0.5 * modframe::dm::tan(x);
      } else {
        y = 0.5 * std::tan(x);
      }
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
    .roofline = [](int block) { return std::make_unique<OscimixKernel<Tangent::kModule>>(block); },
    .checked_pin = kOutput,
    .note = "per sample one double-precision tangent, nearly all of the time: modframe::dm::tan_fast, plain "
            "doubles (Cody-Waite reduction by pi/2 in three parts, the table of tan(j/32), four series terms, one "
            "division that serves the odd quadrants too), within 3 ulp of the correctly rounded tangent; where its "
            "half lies within 1024 ulp of a float rounding boundary (about one sample in 260 000) the correctly "
            "rounded modframe::dm::tan decides, so the float output is that of the correctly rounded tangent "
            "on both targets. The phase step and the two clips are the rest. The yardstick is the same "
            "oscillator on the C library's tangent, which gives other bits on each target.",
    .reference = [](int block) { return std::make_unique<OscimixKernel<Tangent::kCLibrary>>(block); },
    .reference_name = "the same oscillator on the C library's tangent",
});

}  // namespace
