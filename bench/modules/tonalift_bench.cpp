// tonalift: the single read head through a short ring. Realistic: a tone with a little noise, shifted up a
// fifth, ring of 901 entries. Worst: "Pitch" changing every block (a power of two per block).
#include <cstring>
#include <vector>

#include "bench_module.h"
#include "modframe/detmath.h"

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

// The bare arithmetic: write, interpolated read, two index updates per sample; the ratio when the pitch
// changed.
class TonaliftKernel final : public Kernel {
 public:
  explicit TonaliftKernel(int block) : m_ring(100000, 0.0f), m_pitch(static_cast<size_t>(block), kFifth), m_out(block)
  {
  }
  // Both heads carry over from block to block, so the result depends on blocks running in order.
  // `frames` must not exceed the block size given to the constructor, which sizes `m_out`.
  void Block(int frames, uint64_t block) override
  {
    const float p = m_pitch[0];
    // Pitch is read once per block, from its first sample. The initial -20 in `m_last_pitch`
    // differs from `kFifth`, so the first block computes the ratio before the loop needs it.
    if (p != m_last_pitch) {
      m_last_pitch = p;
      m_ratio = static_cast<float>(modframe::dm::pow(2.0, static_cast<double>(p) * 10.0 - 5.0));
    }
    const float* __restrict in = Input().At(block, frames);
    float* __restrict out = m_out.data();
    float* ring = m_ring.data();
    const int len = m_len;
    const float last = static_cast<float>(len), ratio = m_ratio;
    int write_pos = m_write_pos;
    float read_pos = m_read_pos;
    for (int s = 0; s < frames; ++s) {
      ring[write_pos] = in[s];
      // The wrap comes after `len` itself, so indices 0 to 900 are in use: 901 entries.
      if (++write_pos > len) write_pos = 0;
      const int i = static_cast<int>(read_pos);
      const float fr = read_pos - static_cast<float>(i);
      // `read_pos` can equal 900 exactly, and then `ring[901]` is loaded. The fraction is 0 there,
      // so the value adds nothing, but the ring must be allocated longer than `len + 1`.
      out[s] = ring[i] + (ring[i + 1] - ring[i]) * fr;
      read_pos += ratio;
      // At a ratio of 1.498 the 601st step reaches about 900.3 and restarts at 0, while the write
      // head takes 901 samples per lap.
      if (read_pos > last) read_pos = 0.0f;
    }
    m_write_pos = write_pos;
    m_read_pos = read_pos;
  }
  const float* Output() const override { return m_out.data(); }

 private:
  std::vector<float> m_ring, m_pitch, m_out;
  // Volatile keeps the compiler from folding 900 into the loop. It must be declared before
  // `m_len`, which is initialised from it.
  volatile int m_len_source = 900;
  int m_len = m_len_source;
  int m_write_pos = 0;
  float m_read_pos = 0.0f, m_last_pitch = -20.0f, m_ratio = 0.0f;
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
          // The offset cycles through 0 to 0.008, so neighbouring blocks always differ, even when
          // 8 wraps to 0.
          FillAll(i, kPitch, kFifth + 0.001f * static_cast<float>(block % 9));
        },
    .roofline = [](int block) { return std::make_unique<TonaliftKernel>(block); },
    .checked_pin = kOutput,
    .note = "per sample one store, two loads and the interpolation (a float-to-int conversion, a subtraction, a "
            "multiply and an add), two index updates with compares; the read head's float recurrence (an add "
            "and a compare per sample) sets the pace, about 2 ns. Per block one vectorised pass over the input's "
            "exponents decides whether the guard against NaN and infinity is needed, so a clean block stores "
            "its samples untested; with the host's and the frame's fixed cost per block that is what is above "
            "the roofline at block 64. Nothing faster gives these bits: the read position is a float "
            "recurrence whose overshoot is dropped at each lap, so each position waits for the one before, and "
            "writing before reading ties the ring's store and loads to the same sample.",
});

}  // namespace
