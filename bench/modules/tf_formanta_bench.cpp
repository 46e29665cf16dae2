// tf_formanta: one vowel's tenth-order all-pole filter in double precision (legacy frame, revision 1).
// Realistic: noise into "Input", vowel A. Nothing is recomputed from the controls, so there is no worst case.
#include <vector>

#include "bench_module.h"

namespace {

using namespace tfbench;

enum : int { kInput = 0, kOutput = 2 };

const Signal& Input()
{
  static const Signal signal = Signal::WhiteNoise(9, 0.3f);
  return signal;
}

// Vowel A: the input coefficient, the ten feedback coefficients, the output gain.
constexpr double kA[11] = {8.11044e-06,  8.943665402, -36.83889529, 92.01697887, -154.337906, 181.6233289,
                           -151.8651235, 89.09614114, -35.10298511, 8.388101016, -0.923313471};
constexpr double kGainA = 0.19;

// The bare arithmetic: the eleven-term dot product in double, rounded to a float, the ten-value shift, the
// gain, the halving and the double flush.
class FormantaKernel final : public Kernel {
 public:
  explicit FormantaKernel(int block) : m_out(static_cast<size_t>(block))
  {
    for (int k = 0; k < 11; ++k) m_c[k] = kA[k];
  }
  void Block(int frames, uint64_t block) override
  {
    const float* __restrict in = Input().At(block, frames);
    float* __restrict out = m_out.data();
    double m[10];
    for (int k = 0; k < 10; ++k) m[k] = m_memory[k];
    const double gain = m_gain;
    for (int i = 0; i < frames; ++i) {
      double sum = m_c[0] * in[i];
      for (int k = 0; k < 10; ++k) sum += m_c[k + 1] * m[k];
      const float s = static_cast<float>(sum);
      for (int k = 9; k > 0; --k) m[k] = m[k - 1];
      m[0] = s;
      const float y = static_cast<float>(s * gain);
      out[i] = static_cast<float>(0.5 * static_cast<float>((y + 1e-18) - 1e-18));
    }
    for (int k = 0; k < 10; ++k) m_memory[k] = m[k];
  }
  const float* Output() const override { return m_out.data(); }

 private:
  double m_c[11];
  volatile double m_gain_source = kGainA;
  double m_gain = m_gain_source;
  double m_memory[10] = {};
  std::vector<float> m_out;
};

const bool registered = RegisterModuleBench({
    .deliverable = "tf_formanta",
    .prepare = [](tfhost::Host& host, tfhost::Instance& i) { host.SetInputStatus(&i, kInput, PS_STREAMING); },
    .feed = [](tfhost::Instance& i, int frames, uint64_t block) { Input().CopyTo(i.OwnBuffer(kInput), block, frames); },
    .worst = nullptr,
    .roofline = [](int block) { return std::make_unique<FormantaKernel>(block); },
    .checked_pin = kOutput,
    .note = "per sample an eleven-term dot product in double, accumulated left to right (the order is the "
            "result), whose first term waits for the previous sample's rounded sum: a chain of eleven double "
            "additions plus the rounding, about 10 ns; the ten-value shift is register moves. Nothing faster gives "
            "these bits: "
            "every addition after the second waits for the previous sample's rounded sum, and no reordering "
            "or vector may regroup a sum whose order is the result.",
});

}  // namespace
