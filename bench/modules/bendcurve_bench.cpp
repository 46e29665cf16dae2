// bendcurve: the signal through the dragged curve's 514-entry table. Realistic: noise into "Signal In",
// the curve bent by a point at (1.3, -2.7). A new curve costs a table build once per change, not per
// sample, so there is no worst case of streaming controls.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench_module.h"
#include "modframe/rounding.h"

namespace {

using namespace tfbench;

enum : int { kShape = 0, kSignalIn = 1, kSignalOut = 2 };
constexpr const char* kCurve = "(1.3,-2.7)";

const Signal& Input()
{
  static const Signal signal = Signal::WhiteNoise(13, 0.6f);
  return signal;
}

// The fastest kernel with the module's bits: per sample the table position in double, its floor and weight
// inside the table as a truncation, the ends as selects, and one interpolation in double, under rounding
// toward minus infinity, set once per block.
class BendcurveKernel final : public Kernel {
 public:
  explicit BendcurveKernel(int block) : m_table(514, 0.0f), m_out(static_cast<size_t>(block))
  {
    // The table as the module builds it for the same curve, taken from the host's shared block: building it
    // is not per-sample work.
    tfhost::Host host({.sample_rate = kSampleRate, .block_size = 64});
    tfhost::Instance* instance = host.Add(LoadDeliverable("bendcurve"));
    host.Open();
    host.SetText(instance, kShape, kCurve);
    host.RunBlock();
    char name[64];
    std::snprintf(name, sizeof name, "TF wave shaper curve %x", static_cast<unsigned>(instance->Handle()));
    if (const float* shared = host.SharedBlock(name))
      for (int i = 0; i < 514; ++i) m_table[static_cast<size_t>(i)] = shared[i];
  }
  void Block(int frames, uint64_t block) override
  {
    const float* __restrict in = Input().At(block, frames);
    float* __restrict out = m_out.data();
    const float* table = m_table.data();
    const modframe::RoundTowardMinusInfinity rounding;
    for (int i = 0; i < frames; ++i) {
      const double f = (static_cast<double>(in[i]) + 0.5f) * 512.0f;
      const bool inside = f >= 0.0 && f < 512.0;
      const double fc = inside ? f : 0.0;
      const int32_t t = static_cast<int32_t>(fc);
      const int32_t g = inside ? t : (f >= 512.0 && f < 2147483648.0 ? 512 : 0);
      const double r = inside ? fc - static_cast<double>(t) : 0.0;
      const double low = table[g];
      out[i] = static_cast<float>(low + r * (static_cast<double>(table[g + 1]) - low));
    }
  }
  const float* Output() const override { return m_out.data(); }

 private:
  std::vector<float> m_table, m_out;
};

const bool registered = RegisterModuleBench({
    .deliverable = "bendcurve",
    .prepare =
        [](tfhost::Host& host, tfhost::Instance& i) {
          host.SetText(&i, kShape, kCurve);
          host.SetInputStatus(&i, kSignalIn, PS_STREAMING);
        },
    .feed = [](tfhost::Instance& i, int frames,
               uint64_t block) { Input().CopyTo(i.OwnBuffer(kSignalIn), block, frames); },
    .worst = nullptr,
    .roofline = [](int block) { return std::make_unique<BendcurveKernel>(block); },
    .checked_pin = kSignalOut,
    .note = "per sample the table position (a double add and multiply), the floor as a truncation and the "
            "weight inside the table, the end entries with weight 0 outside it, two table loads and the double "
            "interpolation, all under rounding toward minus infinity. The roofline takes the table's ends as "
            "selects instead of branches (an overdriven input crosses them at random, and every mispredicted "
            "branch cost more than the sample's arithmetic); the samples are independent, but each takes two "
            "loads at a position computed from the sample (no gather in the instruction set both targets "
            "build for), so the loop stays scalar and its arithmetic per sample is all there is. Per block "
            "the rounding mode is set and restored by writing the two control registers: the C library's "
            "fegetround/fesetround pair cost about 0.2 us natively and 2.5 us on win32 (mingw runs CPUID on "
            "every call, a trap on a virtual machine), and mingw's nearbyint was a library call per sample.",
});

}  // namespace
