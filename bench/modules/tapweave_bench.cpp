// tapweave: the write-ahead multitap line. Realistic: noise into "In", multitap mode, the default lengths,
// levels and feedback, damping 0.3 (a 30-sample moving average). Worst: independent mode with three lengths,
// the damping and the feedback streaming and changing every block: three delay recomputations and a full
// re-summation of the damping window at the first sample of every block, on three lines.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench_module.h"

namespace {

using namespace tfbench;

enum : int { kIn = 0, kL1 = 1, kMix1 = 4, kFeedback = 7, kDamping = 8, kOut = 9, kMode = 11 };

constexpr float kDampingValue = 0.03f;  // 0.3 volts
const Signal& Input()
{
  static const Signal signal = Signal::WhiteNoise(3, 0.5f);
  return signal;
}

// The fastest kernel with the module's bits, multitap mode with static controls. Once the taps and the
// damping window have settled (from the second sample on), a block runs in pieces no longer than the
// shortest delay, so that nothing a piece writes into the line is read within it: the piece's line reads
// and clears at once (vectorised), then the leaky moving average alone (the one chain, through `sum`), then
// the three taps' values (vectorised) and their additions into the line, tap by tap from the longest delay
// to the shortest, which is the order in which the samples added into each line entry. Before that, and
// whenever the state is another, the module's loop per sample: read and clear the line, the leaky moving
// average, three taps scattering (mix·x + fb·f)·0.333, flushed in double, at their delays ahead.
class TapweaveKernel final : public Kernel {
 public:
  explicit TapweaveKernel(int block)
      : m_line(static_cast<size_t>(kLineLen), 0.0f), m_ring(static_cast<size_t>(kRingLen), 0.0f), m_out(block)
  {
    for (int i = 0; i < 3; ++i) m_len[i].assign(static_cast<size_t>(block), kLengths[i]);
    m_mix.assign(static_cast<size_t>(block), 1.0f);
    m_feedback.assign(static_cast<size_t>(block), 0.06f);
    m_damping.assign(static_cast<size_t>(block), kDampingValue);
  }

  void Block(int frames, uint64_t block) override
  {
    const float* in = Input().At(block, frames);
    float* out = m_out.data();
    int done = 0;
    if (!Settled()) {
      SampleBySample(in, out, 0, 1);
      done = 1;
    }
    if (Settled()) {
      Pieces(in, out, done, frames);
    } else {
      SampleBySample(in, out, done, frames);
    }
  }
  const float* Output() const override { return m_out.data(); }

 private:
  // The taps wrote their first values and the window has its length: what Pieces assumes.
  bool Settled() const
  {
    const int32_t n = WindowLength();
    bool settled = n > 1 && n == m_window && m_mix[0] > 0.0f;
    for (int t = 0; t < 3; ++t)
      settled = settled && m_delay[t] == m_tap_pos[t] && m_delay[t] > 0 && m_last_len[t] == m_len[t][0];
    return settled;
  }
  int32_t WindowLength() const
  {
    return static_cast<int32_t>(static_cast<double>(static_cast<float>(kRingLen) * m_damping[0]) + 0.5);
  }

  void Pieces(const float* __restrict in, float* __restrict out, int from, int frames)
  {
    float* __restrict line = m_line.data();
    float* __restrict ring = m_ring.data();
    const float fb = m_feedback[0] * 10.0f;
    const float mix = m_mix[0];
    const int32_t n = m_window;
    const float n_float = static_cast<float>(n);
    const int32_t shortest = std::min({m_delay[0], m_delay[1], m_delay[2]});
    int order[3] = {0, 1, 2};  // the taps, longest delay first
    std::sort(order, order + 3, [this](int a, int b) { return m_delay[a] > m_delay[b]; });
    int32_t wp = m_write_pos, ring_pos = m_ring_pos;
    float sum = m_sum;
    float y[kPiece], v[kPiece];
    for (int s = from; s < frames;) {
      const int piece = std::min({frames - s, shortest, kPiece, kLineLen - wp});
      float* __restrict here = line + wp;
      for (int i = 0; i < piece; ++i) y[i] = here[i];
      for (int i = 0; i < piece; ++i) here[i] = 0.0f;
      for (int i = 0; i < piece; ++i) {
        int32_t back = ring_pos - n;
        if (back < 0) back += kRingLen;
        const float leaving = ring[back];
        ring[ring_pos] = y[i];
        sum = static_cast<float>(static_cast<double>(sum + y[i] - leaving) * 0.9999);
        out[s + i] = sum / n_float;
        if (++ring_pos == kRingLen) ring_pos = 0;
      }
      const float* __restrict x = in + s;
      const float* __restrict f = out + s;
      for (int i = 0; i < piece; ++i)
        v[i] =
            static_cast<float>((static_cast<double>(mix * x[i] + fb * f[i]) * 0.333 + static_cast<double>(1.0e-18f)) -
                               static_cast<double>(1.0e-18f));
      for (int t : order) {
        int32_t at = wp + m_delay[t];
        if (at >= kLineLen) at -= kLineLen;
        const int before_wrap = std::min(piece, kLineLen - at);
        float* __restrict to = line + at;
        for (int i = 0; i < before_wrap; ++i) to[i] += v[i];
        for (int i = before_wrap; i < piece; ++i) line[i - before_wrap] += v[i];
      }
      s += piece;
      wp += piece;
      if (wp == kLineLen) wp = 0;
    }
    m_write_pos = wp, m_ring_pos = ring_pos, m_sum = sum;
  }

  void SampleBySample(const float* __restrict in, float* __restrict out, int from, int frames)
  {
    float* __restrict line = m_line.data();
    float* __restrict ring = m_ring.data();
    const float sr = kSampleRate;
    int32_t wp = m_write_pos, ring_pos = m_ring_pos, window = m_window;
    float sum = m_sum;
    int32_t delay[3] = {m_delay[0], m_delay[1], m_delay[2]};
    int32_t tap_pos[3] = {m_tap_pos[0], m_tap_pos[1], m_tap_pos[2]};
    float last_len[3] = {m_last_len[0], m_last_len[1], m_last_len[2]};
    for (int s = from; s < frames; ++s) {
      const float x = in[s];
      const float fb = m_feedback[s] * 10.0f;
      const int32_t n = static_cast<int32_t>(static_cast<double>(static_cast<float>(kRingLen) * m_damping[s]) + 0.5);
      for (int t = 0; t < 3; ++t) {
        const float len = m_len[t][s];
        if (len != last_len[t]) {
          last_len[t] = len;
          delay[t] = std::max(0, static_cast<int32_t>(static_cast<double>(len) * sr * 0.0016233766));
        }
      }
      const float y = line[wp];
      line[wp] = 0.0f;
      // The damping step through the ring.
      float f;
      if (n <= 1) {
        ring[ring_pos] = y;
        sum = y;
        f = y;
      } else if (n == window) {
        int32_t back = ring_pos - n;
        if (back < 0) back += kRingLen;
        const float leaving = ring[back];
        ring[ring_pos] = y;
        sum = static_cast<float>(static_cast<double>(sum + y - leaving) * 0.9999);
        f = sum / static_cast<float>(n);
      } else {
        ring[ring_pos] = y;
        double exact = 0.0;
        for (int32_t k = 0, j = ring_pos; k < n; ++k, j = j == 0 ? kRingLen - 1 : j - 1) exact += ring[j];
        sum = static_cast<float>(exact);
        f = sum / static_cast<float>(n);
      }
      if (++ring_pos == kRingLen) ring_pos = 0;
      window = n;
      float o = f;
      for (int t = 0; t < 3; ++t) {
        const float mix = m_mix[s];
        if (!(mix > 0.0f)) continue;
        const float v =
            static_cast<float>((static_cast<double>(mix * x + fb * f) * 0.333 + static_cast<double>(1.0e-18f)) -
                               static_cast<double>(1.0e-18f));
        // The tap's scatter: an unchanged delay writes once; a first write lands at the delay only.
        if (delay[t] == tap_pos[t]) {
          if (delay[t] == 0) {
            o += v;
          } else {
            int32_t at = wp + delay[t];
            if (at >= kLineLen) at -= kLineLen;
            line[at] += v;
          }
          continue;
        }
        if (delay[t] < tap_pos[t]) {
          --tap_pos[t];
          continue;
        }
        for (int32_t d = tap_pos[t] >= 0 ? tap_pos[t] : delay[t]; d <= delay[t]; ++d) {
          if (d == 0) {
            o += v;
          } else {
            int32_t at = wp + d;
            if (at >= kLineLen) at -= kLineLen;
            line[at] += v;
          }
        }
        tap_pos[t] = delay[t];
      }
      out[s] = o;
      if (++wp == kLineLen) wp = 0;
    }
    m_write_pos = wp, m_ring_pos = ring_pos, m_window = window, m_sum = sum;
    for (int t = 0; t < 3; ++t) m_delay[t] = delay[t], m_tap_pos[t] = tap_pos[t], m_last_len[t] = last_len[t];
  }

  static constexpr int kPiece = 256;
  static constexpr int32_t kLineLen = 48510;  // trunc(44100 × 1.1)
  static constexpr int32_t kRingLen = 101;    // trunc(44100 × 0.0022675737 + 1)
  static constexpr float kLengths[3] = {1.4f, 2.2f, 3.2f};
  std::vector<float> m_line, m_ring, m_out, m_len[3], m_mix, m_feedback, m_damping;
  int32_t m_write_pos = 0, m_ring_pos = 0, m_window = 0;
  float m_sum = 0.0f;
  int32_t m_delay[3] = {0, 0, 0}, m_tap_pos[3] = {-1, -1, -1};
  float m_last_len[3] = {-1.0f, -1.0f, -1.0f};
};

void FillAll(tfhost::Instance& instance, int pin, float value)
{
  float* in = instance.OwnBuffer(pin);
  std::fill_n(in, instance.GetHost().Config().block_size, value);
}

const bool registered = RegisterModuleBench({
    .deliverable = "tapweave",
    .prepare =
        [](tfhost::Host& host, tfhost::Instance& i) {
          host.SetInputStatus(&i, kIn, PS_STREAMING);
          FillAll(i, kDamping, kDampingValue);
        },
    .feed = [](tfhost::Instance& i, int frames, uint64_t block) { Input().CopyTo(i.OwnBuffer(kIn), block, frames); },
    .worst =
        [](tfhost::Instance& i, int frames, uint64_t block) {
          if (block == 0) {
            i.GetHost().SetValue(&i, kMode, 1);
            for (int pin : {int{kL1}, kL1 + 1, kL1 + 2, int{kDamping}, int{kFeedback}})
              i.GetHost().SetInputStatus(&i, pin, PS_STREAMING);
          }
          Input().CopyTo(i.OwnBuffer(kIn), block, frames);
          const float wobble = static_cast<float>(block % 5);
          FillAll(i, kL1, 1.4f + 0.01f * wobble);
          FillAll(i, kL1 + 1, 2.2f - 0.01f * wobble);
          FillAll(i, kL1 + 2, 3.2f + 0.02f * wobble);
          FillAll(i, kDamping, 0.3f + 0.05f * wobble);
          FillAll(i, kFeedback, 0.05f + 0.002f * wobble);
        },
    .roofline = [](int block) { return std::make_unique<TapweaveKernel>(block); },
    .checked_pin = kOut,
    .note = "the roofline, once the taps have settled, runs the block in pieces no longer than the shortest "
            "delay (100 samples), so that nothing a piece adds into the line is read within it: the line's "
            "reads and clears for the piece at once, then the leaky moving average alone, then the taps' "
            "values and their additions into the line, tap by tap from the longest delay to the shortest (the "
            "order in which the samples added into each entry), both vectorised. What remains serial is the "
            "average's own chain (a float addition and subtraction, the widening, the double multiplication "
            "by 0.9999 and the rounding, about 17 cycles per sample); no reordering shortens it, since every "
            "one of those roundings is in the result. The module runs the same pieces once its controls hold "
            "still over the block and its taps have settled; what it adds is one pass over its inputs per block "
            "that proves it (the bits of eight control buffers against their first, the input's magnitude: "
            "nine loads per sample where the kernel has one; with that pass left out, as a trial, the module "
            "ran at 1.10 and 1.09 times the roofline at blocks 64 and 1024), "
            "the per-block checks of the frame and the host, and the scan of the output for a NaN; with "
            "controls that move, or an input that could carry a NaN into the lines, it runs sample by sample "
            "(three length compares, the damping window's length, the line read and clear, the average and "
            "three scattered additions each with a double product and the double flush). The worst case "
            "(independent mode, every control moving) adds, in every block, three delay conversions, one grown "
            "or shrunk tap per length and a re-summation of the damping window (up to 101 samples) on each of "
            "the three lines.",
});

}  // namespace
