// Tapweave: three short, audio-frequency delays (reflections inside instruments and speaker cabinets),
// given in inches of path or in milliseconds, as three taps of one line ("multitap") or as three lines
// ("independent"), with a common feedback, a moving-average damping in the loop and a polarity switch.
// The output carries only the delayed signal.
//
// The line is written ahead instead of read behind: every sample reads and clears the line at the write
// position, and each tap adds its input at its delay ahead. A grown delay fills the gap at once with
// copies of the current sample; a shrunk delay skips writing and closes in by one sample per sample.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "modframe/dsp.h"
#include "modframe/module_export.h"
#include "modframe/pin_table.h"
#include "tapweave_meaning.h"

namespace {

using modframe::SaturatingTrunc;

enum {
  kPinIn = 0,
  kPinL1 = 1,    // L2, L3 follow
  kPinMix1 = 4,  // Mix2, Mix3 follow
  kPinFeedback = 7,
  kPinDamping = 8,
  kPinOut = 9,
  kPinPolarity = 10,
  kPinMode = 11,
  kPinScale = 12
};

constexpr int kTaps = 3;

// Stored patches address pins by index: append only.
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label       direction     type         default  range or list                flags
  {"In",         DR_IN,        DT_FSAMPLE,  "0",     nullptr,                     PF_HOST_BIT9},
  {"L1",         DR_IN,        DT_FSAMPLE,  "14",    "6160,1,6160,1"},
  {"L2",         DR_IN,        DT_FSAMPLE,  "22",    "6160,1,6160,1"},
  {"L3",         DR_IN,        DT_FSAMPLE,  "32",    "6160,1,6160,1"},
  {"Mix1",       DR_IN,        DT_FSAMPLE,  "10",    nullptr},
  {"Mix2",       DR_IN,        DT_FSAMPLE,  "10",    nullptr},
  {"Mix3",       DR_IN,        DT_FSAMPLE,  "10",    nullptr},
  {"Feedback",   DR_IN,        DT_FSAMPLE,  ".6",    "1,0,1,0"},
  {"Damping",    DR_IN,        DT_FSAMPLE,  "0",     "10,0,10,0"},
  {"Out",        DR_OUT,       DT_FSAMPLE,  nullptr, nullptr},
  {"Polarity",   DR_PARAMETER, DT_ENUM,     "0",     "normal=0,invert=1"},
  {"Mode",       DR_PARAMETER, DT_ENUM,     "0",     "multitap=0,independent=1"},
  {"Scale",      DR_PARAMETER, DT_ENUM,     "0",     "inches=0,millisec=1"},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];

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

class Tapweave final : public TFModule_base {
 public:
  Tapweave(HostCallback callback, void* host_data) : TFModule_base(callback, host_data) {}
  ~Tapweave() override { FreeBuffers(); }

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  void Open() override
  {
    for (int i = 0; i < kTaps; ++i) {
      m_last_len[i] = -1.0f;
      m_tap[i] = {0, 0, -1};
      m_sum[i] = 0.0f;
      m_ring_pos[i] = 0;
      m_window[i] = 0;
    }
    m_sr = SampleRate();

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

    SetProcessRoutine(ProcessEntry<&Tapweave::Process>);
    TFModule_base::Open();
    if (kPinOut < PinCount()) GetPin(kPinOut)->TransmitStatus(SampleClock(), PS_STREAMING);
  }

  void Process(int32_t buffer_offset, int32_t sample_frames)
  {
    if (m_out == nullptr) return;
    float* __restrict out = m_out + buffer_offset;
    if (!m_ready || m_in == nullptr || m_len[0] == nullptr || m_len[1] == nullptr || m_len[2] == nullptr ||
        m_mix[0] == nullptr || m_mix[1] == nullptr || m_mix[2] == nullptr || m_feedback == nullptr ||
        m_damping == nullptr) {
      for (int32_t i = 0; i < sample_frames; ++i) out[i] = 0.0f;
      return;
    }
    // Read before the output is written: the host may hand one buffer for an input and the output.
    const bool inputs_beyond_reach = InputsBeyondReach(buffer_offset, sample_frames);
    if (m_mode == 0) {
      Run<false>(buffer_offset, sample_frames);
    } else {
      Run<true>(buffer_offset, sample_frames);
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
  void* ValuePtr(int index)
  {
    if (index >= kPinL1 && index < kPinL1 + kTaps) return &m_len[index - kPinL1];
    if (index >= kPinMix1 && index < kPinMix1 + kTaps) return &m_mix[index - kPinMix1];
    switch (index) {
      case kPinIn:
        return &m_in;
      case kPinFeedback:
        return &m_feedback;
      case kPinDamping:
        return &m_damping;
      case kPinOut:
        return &m_out;
      case kPinPolarity:
        return &m_polarity;
      case kPinMode:
        return &m_mode;
      case kPinScale:
        return &m_scale;
      default:
        return nullptr;
    }
  }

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
    const float ring_len_f = static_cast<float>(ring_len);

    int32_t write_pos = m_write_pos;
    Tap tap[kTaps] = {m_tap[0], m_tap[1], m_tap[2]};
    float last_len[kTaps] = {m_last_len[0], m_last_len[1], m_last_len[2]};
    constexpr int kDampers = kIndependent ? kTaps : 1;
    Damper damper[kDampers];
    for (int i = 0; i < kDampers; ++i) damper[i] = {m_ring[i], m_ring_pos[i], m_window[i], m_sum[i]};

    for (int32_t s = 0; s < sample_frames; ++s) {
      // Input, feedback gain, damping window. Windows longer than the ring
      // (a "Damping" above 1.0) are held at the whole ring, which the running sum still updates exactly.
      // Subnormal input, feedback and level values count as zeros of their sign: the products on them ran
      // about 1.4 times slower, and what they carry is far below anything audible.
      const float x = modframe::FlushSubnormal(invert ? -in[s] : in[s]);
      const float fb = modframe::FlushSubnormal(feedback_in[s]) * 10.0f;
      const int32_t n = std::min(SaturatingTrunc(static_cast<double>(ring_len_f * damping_in[s]) + 0.5), ring_len);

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

  // True when "In", a "Mix" or "Feedback" holds, somewhere in the call, a value that can write a NaN, an
  // infinity or an overflowing sample into a line: one that is not finite, a signal beyond kSampleLimit, or
  // a feedback beyond 1 (a loop gain above one grows without bound).
  bool InputsBeyondReach(int32_t buffer_offset, int32_t sample_frames) const
  {
    const auto beyond = [&](const float* p, float limit) {
      bool any = false;
      for (int32_t i = 0; i < sample_frames; ++i) any = any || !(std::fabs(p[buffer_offset + i]) <= limit);
      return any;
    };
    return beyond(m_in, kSampleLimit) || beyond(m_mix[0], kSampleLimit) || beyond(m_mix[1], kSampleLimit) ||
           beyond(m_mix[2], kSampleLimit) || beyond(m_feedback, 0.1f);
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

  // Pin values, written by the host.
  float* m_in = nullptr;
  float* m_len[kTaps] = {nullptr, nullptr, nullptr};
  float* m_mix[kTaps] = {nullptr, nullptr, nullptr};
  float* m_feedback = nullptr;
  float* m_damping = nullptr;
  float* m_out = nullptr;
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

}  // namespace

TF_DEFINE_MODULE(Tapweave, {"Tapweave", "QRV Tapweave",
                            "Tapweave 1.0.1\n"
                            "A quick multitap delay line, meant mainly for the short audio-frequency delays found in "
                            "acoustic instruments and speaker cabinets.\n"
                            "Each length is given in inches or in milliseconds, as chosen with \"Scale\". The longest "
                            "length is 6160 inches (the delay covers twice this distance, 12320 inches) or 1000 "
                            "milliseconds.\n"
                            "\"Feedback\" runs from 0 to 1; 0 gives a single delay.\n"
                            "Inverting \"Polarity\" models the rearward signal of a speaker.\n"
                            "\"Damping\" puts a low-pass filter into the feedback path to model absorption by surfaces "
                            "and air; its lowest cutoff is 200 Hz.\n"
                            "\"Mode\" chooses one multitap line or three independent lines.\n"
                            "Revision: multitap behaviour fixed, faster processing.",
                            0x04728904})

static_assert(modframe::MeaningMatchesPins(kPins, kTapweaveMeaning), "the meaning table has one row per pin");
