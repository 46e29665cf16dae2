// tonalift: the single read head through a short ring. Realistic: a tone with a little noise, shifted up a
// fifth, ring of 901 entries. Worst: "Pitch" changing every block (a power of two per block).
#include <memory>
#include <vector>

#include "bench_module.h"
#include "modframe/detmath.h"
#include "tonalift/tonalift_dsp.h"

namespace {

using namespace tfbench;

enum : int { kInput = 0, kPitch = 1, kOutput = 3 };
// As a pitch value this gives 2^(10 · 0.5583 − 5) = 2^0.583, a ratio of about 1.498, or seven
// semitones up.
constexpr float kFifth = 0.5583f;

// Built on the first call and then shared, so the kernel and the module's feed read the same
// samples.
const Signal& Input()
{
  static const Signal signal = Signal::Tone(150.0, 0.4f, 0.05f);
  return signal;
}

// The module's own heads (tonalift::PitchShifter) without the frame and the host, and without the guard on
// what goes into the ring, which the realistic input never needs: write, interpolated read, two index updates
// per sample; the ratio when the pitch changed.
class TonaliftKernel final : public Kernel {
 public:
  explicit TonaliftKernel(int block)
      : m_heads(std::make_unique<tonalift::PitchShifter>()), m_pitch(static_cast<size_t>(block), kFifth), m_out(block)
  {
    m_heads->Init();
    m_heads->SetLength(m_len_source);
  }
  void Block(int frames, uint64_t block) override
  {
    const float p = m_pitch[0];
    if (p != m_last_pitch) {
      m_last_pitch = p;
      m_heads->SetRatio(static_cast<float>(modframe::dm::pow(2.0, static_cast<double>(p) * 10.0 - 5.0)));
    }
    m_heads->RunHeads(Input().At(block, frames), m_out.data(), frames);
  }
  const float* Output() const override { return m_out.data(); }

 private:
  std::unique_ptr<tonalift::PitchShifter> m_heads;  // 400 KB: on the heap
  std::vector<float> m_pitch, m_out;
  volatile int m_len_source = 900;
  float m_last_pitch = -20.0f;
};

void FillAll(tfhost::Instance& instance, int pin, float value)
{
  float* in = instance.OwnBuffer(pin);
  for (int i = 0; i < instance.GetHost().Config().block_size; ++i) in[i] = value;
}

const bool registered = RegisterModuleBench({
    .deliverable = "tonalift",
    .prepare =
        [](tfhost::Host& host, tfhost::Instance& i) {
          host.SetInputStatus(&i, kInput, PS_STREAMING);
          FillAll(i, kPitch, kFifth);
        },
    .feed = [](tfhost::Instance& i, int frames, uint64_t block) { Input().CopyTo(i.OwnBuffer(kInput), block, frames); },
    .worst =
        [](tfhost::Instance& i, int frames, uint64_t block) {
          if (block == 0) i.GetHost().SetInputStatus(&i, kPitch, PS_STREAMING);
          Input().CopyTo(i.OwnBuffer(kInput), block, frames);
          FillAll(i, kPitch, kFifth + 0.001f * static_cast<float>(block % 9));
        },
    .roofline = [](int block) { return std::make_unique<TonaliftKernel>(block); },
    .checked_pin = kOutput,
    .note = "per sample one store, two loads and the interpolation (a float-to-int conversion, a subtraction, a "
            "multiply and an add), two index updates with compares: 24 instructions, about 1.8 ns. The kernel is the "
            "module's own heads (tonalift::PitchShifter) without the guard on what goes into the ring, which the "
            "realistic input never needs. What the module adds (1887 instructions per block of 64 against the "
            "kernel's 1596 under callgrind, 26871 against 24637 at block 1024): the guard's look at the block, four "
            "vector operations per four samples (the bits doubled and one added to the top byte, which is then 0 or "
            "1 only for a zero, a subnormal, an infinity or a NaN, and the block's smallest such byte; a block "
            "holding an exact zero is looked at again by the exact test), about 1.4 instructions per sample where "
            "the exact test alone took 3.3; the benchmark's copy of the input into the host's buffer, which the "
            "kernel reads where it lies, about 0.4 per sample; the host's block, 76 (see envelograph). Nothing "
            "faster gives these bits: the read position is a float recurrence whose overshoot is dropped at each "
            "lap, so each position waits for the one before, and writing before reading ties the ring's store and "
            "loads to the same sample.",
});

}  // namespace
