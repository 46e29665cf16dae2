// oscimix: the clipped tangent oscillator (legacy frame, revision 3). Realistic: 440 Hz, "Phase" and
// "Drive" at their defaults. Worst: "Pitch" changing every block (a power of two per block), "Phase" and
// "Drive" streaming.
#include <cmath>
#include <vector>

#include "bench_module.h"
#include "modframe/detmath.h"
#include "oscimix/oscimix_dsp.h"

namespace {

using namespace tfbench;

enum : int { kPitch = 0, kPhase = 1, kDrive = 2, kOutput = 3 };

// The module's own oscillator without the frame and the host (oscimix::Oscillator): per sub-block the pitch
// compare, then the phases and the tangents two at a time (`Tangent::kPairs`), or, for the previous roofline,
// one at a time (`Tangent::kScalar`). The yardstick (`Tangent::kCLibrary`) is the same oscillator on the C
// library's tangent, which gives other bits.
enum class Tangent { kPairs, kScalar, kCLibrary };

template <Tangent kTangent>
class OscimixKernel final : public Kernel {
 public:
  explicit OscimixKernel(int block)
      : m_pitch(static_cast<size_t>(block), 0.5f),
        m_phase_in(static_cast<size_t>(block), 0.5f),
        m_drive(static_cast<size_t>(block), 0.4f),
        m_out(static_cast<size_t>(block))
  {
    m_osc.Init(m_rate);
  }
  void Block(int frames, uint64_t) override
  {
    if constexpr (kTangent == Tangent::kCLibrary) {
      CLibraryBlock(frames);
    } else {
      m_osc.SetPitch(m_pitch[0]);
      if constexpr (kTangent == Tangent::kPairs)
        m_osc.Process(m_phase_in.data(), m_drive.data(), m_out.data(), frames);
      else
        m_osc.ProcessScalar(m_phase_in.data(), m_drive.data(), m_out.data(), frames);
    }
  }
  const float* Output() const override { return m_out.data(); }

 private:
  void CLibraryBlock(int frames)
  {
    const float p = m_pitch[0];
    if (p != m_last_pitch) {
      m_last_pitch = p;
      m_increment = static_cast<float>(modframe::dm::pow(2.0, static_cast<double>(10 * p - 5)) * 440 * (1 / m_rate) *
                                       oscimix::kTwoPi);
      m_wrap = static_cast<float>(oscimix::kTwoPi - 0.5 * m_increment);
    }
    const float* __restrict k = m_phase_in.data();
    const float* __restrict drive = m_drive.data();
    float* __restrict out = m_out.data();
    float phase = m_phase;
    for (int i = 0; i < frames; ++i) {
      phase = phase + m_increment;
      if (phase >= m_wrap) phase = phase - oscimix::kTwoPi;
      double y = 0.5 * std::tan(static_cast<double>(phase) * k[i]);
      const float d = drive[i];
      if (y > d) y = d;
      if (y < -d) y = -d;
      out[i] = static_cast<float>(y);
    }
    m_phase = phase;
  }

  std::vector<float> m_pitch, m_phase_in, m_drive, m_out;
  volatile float m_rate_source = kSampleRate;
  float m_rate = m_rate_source;
  oscimix::Oscillator m_osc;
  float m_phase = 0.0f, m_last_pitch = -20.0f, m_increment = 0.0f, m_wrap = 0.0f;
};

// The tangent's one division per sample alone, as the pairs take it (two per SSE2 division), over values of
// the size the tangent divides: the divider's throughput, the floor of the pairs.
class DivisionKernel final : public Kernel {
 public:
  explicit DivisionKernel(int block) : m_out(static_cast<size_t>(block)) {}
  void Block(int frames, uint64_t block) override
  {
    const float* noise = Input().At(block, frames);
    float* out = m_out.data();
    for (int i = 0; i < frames; ++i)
      out[i] = static_cast<float>((1.0 + static_cast<double>(noise[i])) / (1.5 - static_cast<double>(noise[i])));
  }
  const float* Output() const override { return m_out.data(); }

 private:
  static const Signal& Input()
  {
    static const Signal signal = Signal::WhiteNoise(9, 0.4f);
    return signal;
  }
  std::vector<float> m_out;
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
    .roofline = [](int block) { return std::make_unique<OscimixKernel<Tangent::kPairs>>(block); },
    .checked_pin = kOutput,
    .note = "oscimix::Oscillator, which the module runs: per sample one double-precision tangent, nearly all "
            "of the time: modframe::dm::tan_fast's operations (Cody-Waite reduction by pi/2 in three parts, the "
            "table of tan(j/32), four series terms, one division that serves the odd quadrants too), within 3 "
            "ulp of the correctly rounded tangent; where its half lies within 1024 ulp of a float rounding "
            "boundary (about one sample in 260 000) the correctly rounded modframe::dm::tan decides, so the "
            "float output is that of the correctly rounded tangent on both targets. The phase steps run in "
            "scalar code (a float addition per sample, the one loop-carried chain, 3 cycles); the tangents two "
            "samples at a time in SSE2 doubles with the same operations in the same order, each pair's "
            "reduction started before the previous pair's division is waited for; a pair with a lane on a rare "
            "path (a tiny or huge argument, one near a multiple of pi/2, a half tangent near a float rounding "
            "boundary) goes through the scalar routine. No chain bounds it: it is the throughput of about 35 "
            "double operations per sample, the division alone (floor below) a small part of them. The clips "
            "are the rest. The yardstick is the same oscillator on the C library's tangent, which gives other "
            "bits on each target.",
    .reference = [](int block) { return std::make_unique<OscimixKernel<Tangent::kCLibrary>>(block); },
    .reference_name = "the same oscillator on the C library's tangent",
    .previous = [](int block) { return std::make_unique<OscimixKernel<Tangent::kScalar>>(block); },
    .floor = [](int block) { return std::make_unique<DivisionKernel>(block); },
    .floor_name = "the one double division per sample alone, two per SSE2 division",
});

}  // namespace
