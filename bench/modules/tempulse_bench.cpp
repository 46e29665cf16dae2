// tempulse: pulses from the host's tempo. Realistic: 120 beats per minute, four pulses per beat, transport
// stopped: an edge every 2756 samples, and between edges the four held outputs are written only for one
// block size after each change. Nothing streams in, so there is no worst case.
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_module.h"

namespace {

using namespace tfbench;

enum : int { kPulseOut = 0 };

// One held output: written for one block size of samples after each change.
struct Held {
  std::vector<float> out;
  float value = 0.0f;
  int budget = 200;
  void Fill(int from, int n)
  {
    if (budget < 0) return;
    const int k = n < budget ? n : budget;
    if (k <= 0) return;
    for (int i = 0; i < k; ++i) out[static_cast<size_t>(from + i)] = value;
    budget -= k;
  }
  void Set(float v, int block)
  {
    if (v == value) return;
    budget = block;
    value = v;
  }
};

// The bare arithmetic: the countdown to the next edge, the four held fills, and at each edge the pulse and
// bar counters and the next half period; a block without an edge tests the countdown once and fills.
class TempulseKernel final : public Kernel {
 public:
  explicit TempulseKernel(int block) : m_block(block)
  {
    for (Held* h : {&m_pulse, &m_bar, &m_tempo, &m_transport}) h->out.assign(static_cast<size_t>(block), 0.0f);
    m_tempo.Set(10.0f, block);
  }
  void Block(int frames, uint64_t) override
  {
    // No edge in the block: the held fills alone.
    if (m_countdown >= frames) {
      FillHeld(0, frames);
      m_countdown -= frames;
      return;
    }
    Edges(frames);
  }
  const float* Output() const override { return m_pulse.out.data(); }

 private:
  void FillHeld(int pos, int n)
  {
    m_tempo.Fill(pos, n);
    m_pulse.Fill(pos, n);
    m_bar.Fill(pos, n);
    m_transport.Fill(pos, n);
  }
  [[gnu::noinline]] void Edges(int frames)
  {
    int remaining = frames, pos = 0;
    for (;;) {
      const int n = m_countdown < remaining ? m_countdown : remaining;
      FillHeld(pos, n);
      remaining -= n;
      m_countdown -= n;
      if (remaining == 0) return;
      pos += n;
      float pulse = 0.0f, bar = 0.0f;
      if (m_pulse.value == 0.0f) {
        m_pulse_count = (m_pulse_count + 1) % m_divide;
        if (m_pulse_count == 0) {
          m_beat_count = (m_beat_count + 1) % 4;
          if (m_beat_count == 0) bar = 0.5f;
        }
        pulse = 0.5f;
      }
      m_pulse.Set(pulse, m_block);
      m_bar.Set(bar, m_block);
      const double m = m_bpm / (static_cast<double>(kSampleRate) * 60.0);
      const float half = 0.5f / static_cast<float>(m_divide * m);
      m_tempo.Set(static_cast<float>(m_bpm) * 0.1f, m_block);
      m_transport.Set(0.0f, m_block);
      m_carry = half + m_carry;
      if (!(m_carry >= 2.0f)) m_carry = 2.0f;
      m_countdown = static_cast<int>(std::ceil(m_carry));
      m_carry -= static_cast<float>(m_countdown);
    }
  }

  int m_block;
  Held m_pulse, m_bar, m_tempo, m_transport;
  volatile double m_bpm = 120.0;
  volatile int m_divide = 4;
  int m_countdown = 0, m_pulse_count = -1, m_beat_count = -1;
  float m_carry = 0.0f;
};

const bool registered = RegisterModuleBench({
    .deliverable = "tempulse",
    .prepare = nullptr,
    .feed = nullptr,
    .worst = nullptr,
    .roofline = [](int block) { return std::make_unique<TempulseKernel>(block); },
    .checked_pin = kPulseOut,
    .note = "nothing per sample: between edges (one every 2756 samples at 120 BPM and four pulses per beat) the four "
            "held outputs are written only for one block size after each change. A block that the countdown outlasts "
            "tests it once and runs the four fills, which find nothing left to write; the edges run in a routine of "
            "their own. That is the roofline: 58 instructions per block of 64 under callgrind (the block 39, the "
            "edges 6 averaged over the blocks, the benchmark's loop and call 13). The module takes 146 through the "
            "host: its process routine 43 and its edges 8 (the same work; the frame's entry is one jump into the "
            "routine), the time-record request and the status announcements at the edges 7 averaged over the blocks, "
            "the benchmark's loop 11, and the host's block 76 (what each of those guarantees: see envelograph). No "
            "work per sample amortises the host's 76, hence a ratio of about 1.7 up to block 256 (1.3 at 1024), at "
            "0.2 ns per sample: 1.25 at block 64 would leave the host's block and the callbacks a third of the time "
            "they take, less than the host's call frame and its one process call through the binary interface take "
            "alone. Before the routine kept the edges apart it took 77 instructions per block and the roofline 82 (a "
            "ratio of 1.6): the module is faster now, and so is its honest yardstick.",
});

}  // namespace
