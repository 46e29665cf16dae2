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
    .note = "nothing per sample: between edges (one every 2756 samples at 120 BPM and four pulses per beat) the "
            "four held outputs are written only for one block size after each change, so the roofline is 82 "
            "instructions per block, 69 of them its edge test. The module takes 171 through the host: its "
            "process entry and routine 77 (the roofline's work and the frame's entry), the host's block 75 "
            "(what each of them guarantees: see envelograph, the same 75), and, averaged over the blocks, 7 "
            "for the time-record request and the status announcements at each edge; no work per sample "
            "amortises the host's 75, hence a ratio of about 2 up to block 256 (1.4 at 1024), at 0.25 ns per "
            "sample. The roofline holds only the edge test per block: nothing is left to make faster in the "
            "module.",
});

}  // namespace
