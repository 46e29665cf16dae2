// The lines of Tapweave: three short, audio-frequency delays as three taps of one line ("multitap") or as
// three lines ("independent"), with a common feedback, a moving-average damping in the loop and a polarity
// switch. The module, its benchmark and its tests run this one type.
//
// The line is written ahead instead of read behind: every sample reads and clears the line at the write
// position, and each tap adds its input at its delay ahead. A grown delay fills the gap at once with
// copies of the current sample; a shrunk delay skips writing and closes in by one sample per sample.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "modframe/dsp.h"

namespace tapweave {

using modframe::SaturatingTrunc;

constexpr int kTaps = 3;

// Samples per unit of length value per hertz of sample rate: 10 V of length per 1.0, and sound travels
// 12320 inches per second for the path there and back (1/616), or 1 ms per volt (1/100).
constexpr double kInchesPerSample = 0.0016233766;
constexpr double kMillisecondsPerSample = 0.01;
// Every line holds 1.1 seconds.
constexpr double kLineSeconds = 1.1;
// One damping ring holds SR / 441 samples (+1): the window of a 200 Hz cutoff.
constexpr double kRingSeconds = 0.0022675737;
// The running sum leaks on every step (time constant 10000 samples).
constexpr double kLeak = 0.9999;
// In multitap mode each tap takes a third, so three taps give a loop gain of 0.999 × feedback.
constexpr double kTapShare = 0.333;
// The top of the length range (6160 V) as a stream value.
constexpr float kLongestLength = 616.0f;
// Line and ring samples beyond this are cleared like a NaN: a window's sum of them, or three taps adding into
// one place, could overflow. Inputs in range keep the lines within a few units.
constexpr float kSampleLimit = 1.0e30f;
// Lines beyond this many samples (sample rates above 7.6 MHz) are not allocated.
constexpr int32_t kMaxLineLen = 1 << 23;

// One damping ring: a moving average of the last n line outputs with a leaky running sum.
struct Damper {
  float* ring;
  int32_t pos;
  int32_t window;
  float sum;

  // n never exceeds the ring length (see the caller). The sample that leaves the window is read before y
  // overwrites its place, so a window as long as the whole ring still updates exactly.
  float Step(float y, int32_t n, int32_t len)
  {
    float result;
    if (n <= 1) {
      ring[pos] = y;
      sum = y;
      result = y;
    } else if (n == window) {
      int32_t back = pos - n;
      if (back < 0) back += len;
      const float leaving = ring[back];
      ring[pos] = y;
      sum = static_cast<float>(static_cast<double>(sum + y - leaving) * kLeak);
      result = sum / static_cast<float>(n);
    } else {
      // The window changed: the exact sum of the last n samples, y included (accumulated in double).
      ring[pos] = y;
      double exact = 0.0;
      int32_t j = pos;
      for (int32_t k = 0; k < n; ++k) {
        exact += ring[j];
        if (--j < 0) j = len - 1;
      }
      sum = static_cast<float>(exact);
      result = sum / static_cast<float>(n);
    }
    if (++pos == len) pos = 0;
    window = n;
    return result;
  }
};

// One tap's delay and where it wrote last.
struct Tap {
  int32_t delay;
  int32_t delay_in_line;  // delay mod line length, for the single write of an unchanged delay
  int32_t pos;            // m_tap_pos: distance ahead at which the tap wrote last, -1 before the first write
};

// The signal and control inputs of one call, each at the call's first sample.
struct Inputs {
  const float* in;
  const float* len[kTaps];
  const float* mix[kTaps];
  const float* feedback;
  const float* damping;
};

class Lines {
 public:
  Lines() = default;
  Lines(const Lines&) = delete;
  Lines& operator=(const Lines&) = delete;
  ~Lines() { FreeBuffers(); }

  // The state at open for a sample rate: lines and rings allocated and cleared (Ready() says whether they
  // could be), every tap before its first write.
  void Init(float sample_rate)
  {
    for (int i = 0; i < kTaps; ++i) {
      m_last_len[i] = -1.0f;
      m_tap[i] = {0, 0, -1};
      m_sum[i] = 0.0f;
      m_ring_pos[i] = 0;
      m_window[i] = 0;
    }
    m_sr = sample_rate;

    // Lines and rings, cleared. When any of them cannot be allocated (or the
    // sample rate gives no usable length) the module holds none of them and writes silence: a delay without
    // memory cannot delay, and silence shows the fault plainly instead of passing a partial effect.
    FreeBuffers();
    m_line_len = SaturatingTrunc(static_cast<double>(m_sr) * kLineSeconds);
    m_write_pos = 0;
    m_ring_len = SaturatingTrunc(static_cast<double>(m_sr) * kRingSeconds + 1.0);
    bool ok = m_line_len >= 1 && m_line_len <= kMaxLineLen && m_ring_len >= 1 && m_ring_len <= m_line_len;
    for (int i = 0; i < kTaps && ok; ++i) {
      m_line[i] = new (std::nothrow) float[static_cast<size_t>(m_line_len)]();
      ok = m_line[i] != nullptr;
    }
    for (int i = 0; i < kTaps && ok; ++i) {
      m_ring[i] = new (std::nothrow) float[static_cast<size_t>(m_ring_len)]();
      ok = m_ring[i] != nullptr;
    }
    if (!ok) FreeBuffers();
    m_ready = ok;

    // A delay longer than the top of the length range in milliseconds (6160 ms,
    // about 5.6 lines) is held there. Every delay the range can ask for is kept exactly (longer ones wrap
    // around the line as the short ones do), lengths whose delay would not fit 31 bits get a defined one,
    // and the gap that a grown delay fills at once never exceeds this many samples.
    m_max_delay = std::max(
        0, SaturatingTrunc(static_cast<double>(kLongestLength) * static_cast<double>(m_sr) * kMillisecondsPerSample));
  }
  bool Ready() const { return m_ready; }

  // The parameters: "Polarity" (0 normal), "Mode" (0 multitap, 1 independent), "Scale" (0 inches, 1 ms).
  void Set(int16_t polarity, int16_t mode, int16_t scale)
  {
    m_polarity = polarity;
    m_mode = mode;
    m_scale = scale;
  }

  // `sample_frames` samples; `controls_stream` says whether a length, level, feedback or damping input may
  // change within the call (otherwise each holds its first value throughout, as the frame's events
  // guarantee for inputs that do not stream). Only while Ready().
  void Process(const Inputs& inputs, float* out_buffer, int32_t sample_frames, bool controls_stream)
  {
    m_in = inputs.in;
    for (int i = 0; i < kTaps; ++i) {
      m_len[i] = inputs.len[i];
      m_mix[i] = inputs.mix[i];
    }
    m_feedback = inputs.feedback;
    m_damping = inputs.damping;
    m_out = out_buffer;
    m_controls_stream = controls_stream;
    float* __restrict out = m_out;
    // Read before the output is written: the host may hand one buffer for an input and the output.
    const InputScan scan = ScanInputs(0, sample_frames);
    const bool inputs_beyond_reach = scan.beyond_reach;
    if (m_mode == 0) {
      RunMultitap(0, sample_frames, scan.controls_held && !inputs_beyond_reach);
    } else {
      Run<true>(0, sample_frames);
    }
    // A NaN or infinity in a line or a ring would recirculate for ever (feedback × NaN is NaN even at a
    // feedback of 0). Once one reaches the output, what is poisoned is cleared at the end of the block; so
    // it is after a block whose inputs could write one into a line, since what they wrote late in the block
    // would otherwise come out after the inputs are back.
    uint32_t bad = 0;
    for (int32_t i = 0; i < sample_frames; ++i) {
      uint32_t bits;
      std::memcpy(&bits, &out[i], sizeof bits);
      bad |= static_cast<uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
    }
    if (bad != 0 || inputs_beyond_reach) ClearPoison();
  }

 private:
  void FreeBuffers()
  {
    for (int i = 0; i < kTaps; ++i) {
      delete[] m_line[i];
      m_line[i] = nullptr;
      delete[] m_ring[i];
      m_ring[i] = nullptr;
    }
    m_ready = false;
  }

  // trunc(value × SR × k), never negative, at most m_max_delay. NaN gives 0.
  Tap NewDelay(float value, double k, Tap tap) const
  {
    const int32_t delay =
        std::clamp(SaturatingTrunc(static_cast<double>(value) * static_cast<double>(m_sr) * k), 0, m_max_delay);
    tap.delay = delay;
    tap.delay_in_line = delay % m_line_len;
    return tap;
  }

  // Adds v into the line at the tap's distance ahead (distance 0: straight into this sample's output).
  void Scatter(float v, float* __restrict line, Tap& tap, int32_t write_pos, float& out_sample) const
  {
    const int32_t delay = tap.delay;
    if (delay == tap.pos) {  // unchanged: one write
      if (delay >= 1) {
        int32_t at = write_pos + tap.delay_in_line;
        if (at >= m_line_len) at -= m_line_len;
        line[at] += v;
      } else {
        out_sample += v;
      }
      return;
    }
    if (delay < tap.pos) {  // shrunk: drop this input, close in by one
      --tap.pos;
      return;
    }
    // Grown (or the first write after open, which writes at the delay only): fill the gap with copies.
    int32_t distance = tap.pos >= 0 ? tap.pos : delay;
    if (distance == 0) {
      out_sample += v;
      distance = 1;
    }
    if (distance <= delay) {
      int32_t at = static_cast<int32_t>((static_cast<int64_t>(write_pos) + distance) % m_line_len);
      for (; distance <= delay; ++distance) {
        line[at] += v;
        if (++at == m_line_len) at = 0;
      }
    }
    tap.pos = delay;
  }

  // The damping window for a "Damping" value. Windows longer than the ring (a "Damping" above 1.0) are held
  // at the whole ring, which the running sum still updates exactly.
  int32_t WindowOf(float damping) const
  {
    return std::min(SaturatingTrunc(static_cast<double>(static_cast<float>(m_ring_len) * damping) + 0.5), m_ring_len);
  }

  // Multitap mode. While the lengths, levels, feedback and damping hold still over the call and every
  // sounding tap writes at its delay, the block runs in pieces (RunPieces), which give the same bits as
  // sample by sample; otherwise, and for the one sample that lets a tap settle, sample by sample. Inputs
  // that could carry a NaN into the lines take the per-sample path, whose NaN bits are the reference.
  void RunMultitap(int32_t buffer_offset, int32_t sample_frames, bool held)
  {
    if (!held || sample_frames <= 0) {
      Run<false>(buffer_offset, sample_frames);
      return;
    }
    int32_t done = 0;
    if (!Settled(buffer_offset)) {
      Run<false>(buffer_offset, 1);
      done = 1;
    }
    if (done == sample_frames) return;
    if (Settled(buffer_offset)) {
      RunPieces(buffer_offset + done, sample_frames - done);
    } else {
      Run<false>(buffer_offset + done, sample_frames - done);
    }
  }

  // The state RunPieces takes up: the damping window at its length (so the running sum steps) or none, and every
  // sounding tap at an unchanged delay of at least one sample, as the controls at `at` ask.
  bool Settled(int32_t at) const
  {
    const int32_t n = WindowOf(m_damping[at]);
    if (n != m_window[0]) return false;
    for (int i = 0; i < kTaps; ++i) {
      if (!(modframe::FlushSubnormal(m_mix[i][at]) > 0.0f)) continue;
      if (!(m_len[i][at] == m_last_len[i]) || m_tap[i].delay != m_tap[i].pos || m_tap[i].delay < 1) return false;
    }
    return true;
  }

  // Multitap, settled, controls held: the block in pieces no longer than any tap's distance ahead in the
  // line, so that nothing a piece adds into the line is read within it. Per piece: the line's reads and clears at once,
  // the leaky moving average alone (its chain through the running sum is the one that stays serial), then each tap's
  // values and their additions into the line, tap by tap in the order in which one entry receives them sample by
  // sample: the tap farthest ahead first (its sample came earlier), taps at one place in tap order. Every operation,
  // and the order of every addition into the line, is that of the per-sample loop.
  void RunPieces(int32_t buffer_offset, int32_t sample_frames)
  {
    constexpr int32_t kPiece = 256;
    const float* __restrict in = m_in + buffer_offset;
    float* __restrict out = m_out + buffer_offset;
    float* __restrict line = m_line[0];
    float* __restrict ring = m_ring[0];
    const int32_t line_len = m_line_len;
    const int32_t ring_len = m_ring_len;
    const bool invert = m_polarity != 0;
    const float fb = modframe::FlushSubnormal(m_feedback[buffer_offset]) * 10.0f;

    int order[kTaps];
    float mix[kTaps] = {};
    int taps = 0;
    int32_t piece_limit = kPiece;
    for (int i = 0; i < kTaps; ++i) {
      mix[i] = modframe::FlushSubnormal(m_mix[i][buffer_offset]);
      if (!(mix[i] > 0.0f)) continue;
      const int32_t ahead = m_tap[i].delay_in_line;
      // A piece no longer than the distance ahead never reads what it adds. A delay of whole lines adds
      // where its sample was read, before any other tap's next addition there; a tap nearly a lap ahead
      // adds line_len - ahead samples later. A piece no longer than that never holds both, so the order
      // below (farthest first) never has to put the whole-lines tap first.
      if (ahead > 0) piece_limit = std::min({piece_limit, ahead, line_len - ahead});
      // Insertion by distance ahead, farthest first; a tap at an equal distance after the earlier taps.
      int at = taps++;
      for (; at > 0 && m_tap[order[at - 1]].delay_in_line < ahead; --at) order[at] = order[at - 1];
      order[at] = i;
    }

    const int32_t n = m_window[0];
    const float n_float = static_cast<float>(n);
    int32_t write_pos = m_write_pos;
    int32_t ring_pos = m_ring_pos[0];
    float sum = m_sum[0];
    float x[kPiece], f[kPiece], v[kPiece];
    for (int32_t s = 0; s < sample_frames;) {
      const int32_t piece = std::min({sample_frames - s, piece_limit, line_len - write_pos});
      // The input first: the host may hand one buffer for "In" and "Out".
      for (int32_t i = 0; i < piece; ++i) x[i] = modframe::FlushSubnormal(invert ? -in[s + i] : in[s + i]);
      float* __restrict here = line + write_pos;
      for (int32_t i = 0; i < piece; ++i) f[i] = here[i];
      for (int32_t i = 0; i < piece; ++i) here[i] = 0.0f;
      if (n <= 1) {
        // No window (no damping): each line output passes as it is, and into the ring, as Damper::Step has it.
        for (int32_t i = 0; i < piece; ++i) {
          ring[ring_pos] = f[i];
          if (++ring_pos == ring_len) ring_pos = 0;
        }
        sum = f[piece - 1];
      } else {
        for (int32_t i = 0; i < piece; ++i) {
          int32_t back = ring_pos - n;
          if (back < 0) back += ring_len;
          const float leaving = ring[back];
          ring[ring_pos] = f[i];
          sum = static_cast<float>(static_cast<double>(sum + f[i] - leaving) * kLeak);
          f[i] = sum / n_float;
          if (++ring_pos == ring_len) ring_pos = 0;
        }
      }
      for (int32_t i = 0; i < piece; ++i) out[s + i] = f[i];
      float v_mix = 0.0f;  // the level v[] was computed for; 0 is no sounding tap's
      for (int t = 0; t < taps; ++t) {
        const int tap = order[t];
        const float m = mix[tap];
        // Taps at one level (the usual case) add the same values.
        if (t == 0 || std::memcmp(&m, &v_mix, sizeof m) != 0) {
          for (int32_t i = 0; i < piece; ++i)
            v[i] = modframe::FlushDouble(static_cast<double>(m * x[i] + fb * f[i]) * kTapShare);
          v_mix = m;
        }
        int32_t at = write_pos + m_tap[tap].delay_in_line;
        if (at >= line_len) at -= line_len;
        const int32_t before_wrap = std::min(piece, line_len - at);
        float* __restrict to = line + at;
        for (int32_t i = 0; i < before_wrap; ++i) to[i] += v[i];
        for (int32_t i = before_wrap; i < piece; ++i) line[i - before_wrap] += v[i];
      }
      s += piece;
      write_pos += piece;
      if (write_pos == line_len) write_pos = 0;
    }
    m_write_pos = write_pos;
    m_ring_pos[0] = ring_pos;
    m_sum[0] = sum;
  }

  template <bool kIndependent>
  void Run(int32_t buffer_offset, int32_t sample_frames)
  {
    const float* __restrict in = m_in + buffer_offset;
    const float* __restrict len_in[kTaps] = {m_len[0] + buffer_offset, m_len[1] + buffer_offset,
                                             m_len[2] + buffer_offset};
    const float* __restrict mix_in[kTaps] = {m_mix[0] + buffer_offset, m_mix[1] + buffer_offset,
                                             m_mix[2] + buffer_offset};
    const float* __restrict feedback_in = m_feedback + buffer_offset;
    const float* __restrict damping_in = m_damping + buffer_offset;
    float* __restrict out = m_out + buffer_offset;

    // Control values change only between process calls. "Scale" applies when a length next changes.
    const bool invert = m_polarity != 0;
    const double k = m_scale != 0 ? kMillisecondsPerSample : kInchesPerSample;
    const int32_t line_len = m_line_len;
    const int32_t ring_len = m_ring_len;

    int32_t write_pos = m_write_pos;
    Tap tap[kTaps] = {m_tap[0], m_tap[1], m_tap[2]};
    float last_len[kTaps] = {m_last_len[0], m_last_len[1], m_last_len[2]};
    constexpr int kDampers = kIndependent ? kTaps : 1;
    Damper damper[kDampers];
    for (int i = 0; i < kDampers; ++i) damper[i] = {m_ring[i], m_ring_pos[i], m_window[i], m_sum[i]};

    for (int32_t s = 0; s < sample_frames; ++s) {
      // Input, feedback gain, damping window. Subnormal input, feedback and level values count as zeros of their sign:
      // the products on them ran about 1.4 times slower, and what they carry is far below anything audible.
      const float x = modframe::FlushSubnormal(invert ? -in[s] : in[s]);
      const float fb = modframe::FlushSubnormal(feedback_in[s]) * 10.0f;
      const int32_t n = WindowOf(damping_in[s]);

      // Delays, only when a length value changed (a NaN length is recomputed each sample and gives 0).
      for (int i = 0; i < kTaps; ++i) {
        const float length = len_in[i][s];
        if (length != last_len[i]) {
          last_len[i] = length;
          tap[i] = NewDelay(length, k, tap[i]);
        }
      }

      float out_sample;
      if constexpr (!kIndependent) {
        // One line, three taps, one damping ring.
        float* __restrict line = m_line[0];
        const float y = line[write_pos];
        line[write_pos] = 0.0f;
        const float f = damper[0].Step(y, n, ring_len);
        out_sample = f;
        const float recirculated = fb * f;
        for (int i = 0; i < kTaps; ++i) {
          const float mix = modframe::FlushSubnormal(mix_in[i][s]);
          if (!(mix > 0.0f)) continue;
          // Values too small to show against 1e-18 are flushed to zero before they are stored.
          const float v = modframe::FlushDouble(static_cast<double>(mix * x + recirculated) * kTapShare);
          Scatter(v, line, tap[i], write_pos, out_sample);
        }
      } else {
        // Three lines, summed. A line whose level is 0 or less is neither read nor cleared.
        out_sample = 0.0f;
        for (int i = 0; i < kTaps; ++i) {
          const float mix = modframe::FlushSubnormal(mix_in[i][s]);
          if (!(mix > 0.0f)) continue;
          float* __restrict line = m_line[i];
          const float y = line[write_pos];
          line[write_pos] = 0.0f;
          const float f = damper[i].Step(y, n, ring_len);
          out_sample = out_sample + f;
          const float v = modframe::FlushFloat(mix * x + fb * f);
          Scatter(v, line, tap[i], write_pos, out_sample);
        }
      }

      // 5.
      out[s] = out_sample;
      if (++write_pos == line_len) write_pos = 0;
    }

    m_write_pos = write_pos;
    for (int i = 0; i < kTaps; ++i) {
      m_tap[i] = tap[i];
      m_last_len[i] = last_len[i];
    }
    for (int i = 0; i < kDampers; ++i) {
      m_ring_pos[i] = damper[i].pos;
      m_window[i] = damper[i].window;
      m_sum[i] = damper[i].sum;
    }
  }

  struct InputScan {
    // "In", a "Mix" or "Feedback" holds, somewhere in the call, a value that can write a NaN, an infinity
    // or an overflowing sample into a line: one that is not finite, a signal beyond kSampleLimit, or a
    // feedback beyond 1 (a loop gain above one grows without bound).
    bool beyond_reach;
    // Every length, level, feedback and damping sample of the call holds the bits of its first.
    bool controls_held;
  };

  // One pass over the inputs, on their bits so that it vectorises (a NaN's magnitude bits are above every
  // finite value's).
  InputScan ScanInputs(int32_t buffer_offset, int32_t sample_frames) const
  {
    if (sample_frames <= 0) return {false, false};
    constexpr float kFeedbackLimit = 0.1f;
    uint32_t signal_limit, feedback_limit;
    std::memcpy(&signal_limit, &kSampleLimit, sizeof signal_limit);
    std::memcpy(&feedback_limit, &kFeedbackLimit, sizeof feedback_limit);
    const auto bits_at = [](const float* p) {
      uint32_t bits;
      std::memcpy(&bits, p, sizeof bits);
      return bits;
    };
    const float* in = m_in + buffer_offset;
    const float* mix[kTaps] = {m_mix[0] + buffer_offset, m_mix[1] + buffer_offset, m_mix[2] + buffer_offset};
    const float* len[kTaps] = {m_len[0] + buffer_offset, m_len[1] + buffer_offset, m_len[2] + buffer_offset};
    const float* feedback = m_feedback + buffer_offset;
    const float* damping = m_damping + buffer_offset;
    uint32_t beyond = 0, differ = 0;
    if (!m_controls_stream) {
      // No control streams: by the frame's events each holds one value over the call (a change cuts the
      // call there), so only the input needs a look.
      for (int32_t i = 0; i < sample_frames; ++i)
        beyond |= static_cast<uint32_t>((bits_at(in + i) & 0x7fffffffu) > signal_limit);
    } else {
      const uint32_t first[8] = {bits_at(mix[0]), bits_at(mix[1]), bits_at(mix[2]),   bits_at(len[0]),
                                 bits_at(len[1]), bits_at(len[2]), bits_at(feedback), bits_at(damping)};
      for (int32_t i = 0; i < sample_frames; ++i) {
        beyond |= static_cast<uint32_t>((bits_at(in + i) & 0x7fffffffu) > signal_limit);
        differ |= (bits_at(mix[0] + i) ^ first[0]) | (bits_at(mix[1] + i) ^ first[1]) |
                  (bits_at(mix[2] + i) ^ first[2]) | (bits_at(len[0] + i) ^ first[3]) |
                  (bits_at(len[1] + i) ^ first[4]) | (bits_at(len[2] + i) ^ first[5]) |
                  (bits_at(feedback + i) ^ first[6]) | (bits_at(damping + i) ^ first[7]);
      }
    }
    // Levels and feedback that hold still are judged by their first sample; others sample by sample.
    const auto beyond_over = [&](const float* p, uint32_t limit) {
      uint32_t any = 0;
      for (int32_t i = 0; i < (differ == 0 ? 1 : sample_frames); ++i)
        any |= static_cast<uint32_t>((bits_at(p + i) & 0x7fffffffu) > limit);
      return any;
    };
    beyond |= beyond_over(mix[0], signal_limit) | beyond_over(mix[1], signal_limit) |
              beyond_over(mix[2], signal_limit) | beyond_over(feedback, feedback_limit);
    return {beyond != 0, differ == 0};
  }

  // Clears every sample that is not finite, or beyond kSampleLimit, from the lines and rings. A ring that held one, or
  // whose running sum is not finite, sums its window afresh at its next step.
  void ClearPoison()
  {
    for (int i = 0; i < kTaps; ++i) {
      float* line = m_line[i];
      for (int32_t j = 0; j < m_line_len; ++j)
        if (!(std::fabs(line[j]) <= kSampleLimit)) line[j] = 0.0f;
      bool poisoned = !std::isfinite(m_sum[i]);
      float* ring = m_ring[i];
      for (int32_t j = 0; j < m_ring_len; ++j) {
        if (!(std::fabs(ring[j]) <= kSampleLimit)) {
          ring[j] = 0.0f;
          poisoned = true;
        }
      }
      if (poisoned) {
        m_sum[i] = 0.0f;
        m_window[i] = -1;
      }
    }
  }

  // The call's inputs (Process).
  const float* m_in = nullptr;
  const float* m_len[kTaps] = {nullptr, nullptr, nullptr};
  const float* m_mix[kTaps] = {nullptr, nullptr, nullptr};
  const float* m_feedback = nullptr;
  const float* m_damping = nullptr;
  float* m_out = nullptr;
  bool m_controls_stream = true;
  int16_t m_polarity = 0;
  int16_t m_mode = 0;
  int16_t m_scale = 0;

  float m_sr = 44100.0f;  // the sample rate at open
  bool m_ready = false;   // lines and rings are there
  float* m_line[kTaps] = {nullptr, nullptr, nullptr};
  int32_t m_line_len = 0;
  int32_t m_write_pos = 0;
  float m_last_len[kTaps] = {-1.0f, -1.0f, -1.0f};
  Tap m_tap[kTaps] = {{0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
  int32_t m_max_delay = 0;
  float* m_ring[kTaps] = {nullptr, nullptr, nullptr};
  int32_t m_ring_len = 0;
  int32_t m_ring_pos[kTaps] = {0, 0, 0};
  int32_t m_window[kTaps] = {0, 0, 0};
  float m_sum[kTaps] = {0.0f, 0.0f, 0.0f};
};

}  // namespace tapweave
