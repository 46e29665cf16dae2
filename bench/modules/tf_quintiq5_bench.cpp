// tf_quintiq5: five direct-form-I sections in series (legacy frame, revision 1). Realistic: noise into
// "Input", the fifteen parameters static (a low boost, a mid cut, a high lift). Worst: all fifteen
// parameters changing every block, so every block recomputes the five bands (pow, sin, cos, sqrt, sinh).
#include <cmath>
#include <vector>

#include "bench_module.h"
#include "tf_quintiq5/tf_quintiq5_dsp.h"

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

// The module's own signal path without the frame and the host: per sub-block the fifteen parameter compares,
// then the equaliser's block (the four vector lanes and the scalar fifth section), or, for the previous
// roofline, its scalar loop with one history per junction.
template <bool kScalar>
class QuintiqKernel final : public Kernel {
 public:
  explicit QuintiqKernel(int block) : m_out(static_cast<size_t>(block))
  {
    m_eq.Init(kSampleRate);
    for (int p = 0; p < 15; ++p) m_parameter[p].assign(static_cast<size_t>(block), kParameters[p]);
  }
  void Block(int frames, uint64_t block) override
  {
    // The fifteen parameters at the sub-block's first sample, each compared with the value last used.
    for (int b = 0; b < quintiq::kBands; ++b) {
      bool changed = false;
      for (int k = 0; k < 3; ++k) {
        const float v = m_parameter[3 * b + k][0];
        if (v == m_last[3 * b + k] || std::isnan(v)) continue;
        m_last[3 * b + k] = v;
        changed = true;
        if (k == 0) m_eq.SetFrequency(b, quintiq::MapFrequency(v, kSampleRate));
        if (k == 1) m_eq.SetShape(b, b == 0 || b == 4 ? quintiq::MapSlope(v) : quintiq::MapBandwidth(v));
        if (k == 2) m_eq.SetGain(b, quintiq::MapGain(v));
      }
      if (changed) m_eq.SetCoefficients(b);
    }
    const float* in = Input().At(block, frames);
    if constexpr (kScalar)
      m_eq.ProcessScalar(in, m_out.data(), frames);
    else
      m_eq.Process(in, m_out.data(), frames);
  }
  const float* Output() const override { return m_out.data(); }

 private:
  quintiq::Equalizer m_eq;
  std::vector<float> m_parameter[15];
  float m_last[15] = {};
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
    .roofline = [](int block) { return std::make_unique<QuintiqKernel<false>>(block); },
    .checked_pin = kOutput,
    .note = "per sample five direct-form-I sections in series, each y = nb0·x + nb1·x1 + nb2·x2 − na1·y1 − "
            "na2·y2 in floats left to right (quintiq::Equalizer, which the module runs). Sections 0 to 3 run side "
            "by side in the four lanes of an SSE vector, lane b two samples behind lane b − 1, so that a lane's "
            "input (the previous lane's output) is ready two steps before it is needed; section 4 runs in scalar "
            "code on lane 3's output. Every lane takes the scalar sum's operands in the scalar order, so the "
            "bits are the scalar loop's. What remains on the chain from one sample to the next is each "
            "section's own feedback, a multiplication and two subtractions through y1 (3 + 3 + 3 = 9 cycles "
            "at this processor's latencies); the input path through the skew (shuffle, multiplication, four "
            "additions, over two steps) takes about 8.5 per step and runs beside it. That chain, timed alone "
            "(floor below), is the floor of any kernel with these bits: the sections' sums may not be "
            "regrouped and a section's next output cannot start before its last; what the kernel adds to it is "
            "the five sections' 25 multiplications and 20 additions per sample in four lanes and one scalar "
            "section, issued beside the chain. Per block the "
            "fifteen compares of the parameters, the four compares of the junctions and the twelve partial "
            "steps that fill and drain the skew; blocks under 24 samples take the scalar loop. The worst case "
            "adds five cookbook computations per block.",
    .previous = [](int block) { return std::make_unique<QuintiqKernel<true>>(block); },
    .floor = [](int block) { return std::make_unique<FeedbackChainKernel>(block); },
    .floor_name = "a section's feedback chain alone (y = (p − b1·y1) − b2·y2 per sample, p given)",
});

}  // namespace
