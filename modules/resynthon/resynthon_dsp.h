// The tracker of Resynthon: follows a monophonic input cycle by cycle and replaces every input cycle by one
// cycle of a square, sine or triangle of the measured length (optionally transposed), with phase modulation
// and two control outputs, the output frequency in kilohertz and the amplitude envelope. The module, its
// benchmark and its tests run this one type.
//
// Tracking counts samples between negative-going threshold crossings of the input. A five-state tracker
// (idle, armed, attack, sustain, release) turns the crossings into output cycles and amplitudes. The output
// cycle length changes only at cycle boundaries, so the waveform never jumps inside a cycle.
//
// Arithmetic: every expression that mixes integers and floats is evaluated in double precision and only
// then truncated or stored; "/" between integers is a real division unless trunc is written.
#pragma once

#include <cmath>
#include <cstdint>
#include <new>

#include "modframe/detmath.h"
#include "modframe/dsp.h"

namespace resynthon {

using modframe::SaturatingTrunc;

enum : int { kIdle = 0, kArmed = 1, kAttack = 2, kSustain = 3, kRelease = 4 };
enum : int { kSquare = 0, kSine = 1, kTriangle = 2, kSilent = -1 };

// The sine table's own constant, deliberately not 2π at full precision.
constexpr double kTableTwoPi = 6.2831852;
// "Freq" while nothing is followed (10 Hz).
constexpr float kIdleFreq = 0.01f;
// The output sounds only for cycle frequencies strictly between 20 Hz and 20 kHz (in kHz).
constexpr double kLowestFreq = 0.02;
constexpr double kHighestFreq = 20.0;
// The attack gives up when a new period is shorter than this part of the current one.
constexpr float kAttackGiveUp = 2.0f / 3.0f;
// Sample rates whose table would exceed this many entries (far above any audio rate) compute the same sine
// values instead of storing them.
constexpr int32_t kMaxTableEntries = 1 << 22;

// Counters that run while nothing happens (an idle tracker counts samples for ever) stop at the largest
// int rather than overflow; below that they count exactly.
inline int32_t CountOn(int32_t count)
{
  return count + (count != INT32_MAX ? 1 : 0);
}

// trunc for positions in tenths of a sample, which can leave the 32-bit range with long cycles or a large
// "PM Depth"; defined for every input (NaN gives 0).
inline int64_t SaturatingTrunc64(double x)
{
  constexpr double kLimit = 4611686018427387904.0;  // 2^62: far beyond any position, and no overflow below
  if (!(x == x)) return 0;
  if (x >= kLimit) return INT64_C(4611686018427387904);
  if (x <= -kLimit) return -INT64_C(4611686018427387904);
  return static_cast<int64_t>(x);
}

// The inputs and outputs of one call, each at the call's first sample.
struct Inputs {
  const float* in;
  const float* min_in;
  const float* trans;
  const float* pm_depth;
  const float* pm_ratio;
};
struct Outputs {
  float* out;
  float* freq;
  float* amp;
};

class Tracker {
 public:
  Tracker() = default;
  Tracker(const Tracker&) = delete;
  Tracker& operator=(const Tracker&) = delete;
  ~Tracker() { delete[] m_sine_table; }

  // The state at open for a sample rate: the sine table built, the tracker idle.
  void Init(float sample_rate)
  {
    // One table entry per hertz of sample rate.
    m_int_rate = SaturatingTrunc(sample_rate);

    // One sine cycle. When the table cannot be allocated (or the rate is absurdly high) the module computes
    // each entry's value when it needs it, with the same expression, so the output stays bit-identical and
    // only costs more; a module that went silent would look like a patching fault.
    delete[] m_sine_table;
    m_sine_table = nullptr;
    if (m_int_rate > 0 && m_int_rate <= kMaxTableEntries) {
      m_sine_table = new (std::nothrow) float[static_cast<size_t>(m_int_rate)];
      if (m_sine_table != nullptr)
        for (int32_t i = 0; i < m_int_rate; ++i) m_sine_table[i] = TableSine(i, m_int_rate);
    }

    // The tracker starts idle.
    m_state = kIdle;
    m_below = false;
    m_in_count = -1;
    m_in_period = -1;
    m_next_period = -1;
    m_out_period = -1;
    m_out_phase = -1;
    m_peak = 0.0f;
    m_last_peak = 0.0f;
    m_amp = 0.0f;
    m_prev_amp = 0.0f;
    m_freq = kIdleFreq;
    m_pm_phase = 0;
    m_pm_period = 0;
    m_fade_count = 0;
    m_fade_len = 0;
    m_trans_factor = 1.0f;
    m_last_trans = 0.0f;
  }
  // Gives the sine table back (the tracker computes the entries it needs from then on).
  void Release()
  {
    delete[] m_sine_table;
    m_sine_table = nullptr;
  }

  // "Wave" (a list value; one the tracker does not know silences "Out") and "Off ratio".
  void Set(int16_t wave, float off_ratio)
  {
    m_wave = wave;
    m_off_ratio = off_ratio;
  }

  void Process(const Inputs& inputs, const Outputs& outputs, int32_t sample_frames)
  {
    m_in = inputs.in;
    m_min_in = inputs.min_in;
    m_trans = inputs.trans;
    m_pm_depth = inputs.pm_depth;
    m_pm_ratio = inputs.pm_ratio;
    m_out = outputs.out;
    m_freq_out = outputs.freq;
    m_amp_out = outputs.amp;
    const bool table = m_sine_table != nullptr;
    switch (m_wave) {
      case kSquare:
        table ? Run<kSquare, true>(0, sample_frames) : Run<kSquare, false>(0, sample_frames);
        break;
      case kSine:
        table ? Run<kSine, true>(0, sample_frames) : Run<kSine, false>(0, sample_frames);
        break;
      case kTriangle:
        table ? Run<kTriangle, true>(0, sample_frames) : Run<kTriangle, false>(0, sample_frames);
        break;
      default:  // a list value the module does not know: "Out" is silent, "Freq" and "Amp" go on
        table ? Run<kSilent, true>(0, sample_frames) : Run<kSilent, false>(0, sample_frames);
        break;
    }
    // An infinite input peak (or an amplitude made of one) would sound for up to two cycles of any length;
    // what is not finite is forgotten at the end of the block, so the outputs are finite again from the next
    // block on.
    if (!std::isfinite(m_peak)) m_peak = 0.0f;
    if (!std::isfinite(m_last_peak)) m_last_peak = 0.0f;
    if (!std::isfinite(m_amp)) m_amp = 0.0f;
    if (!std::isfinite(m_prev_amp)) m_prev_amp = 0.0f;
  }

 private:
  // Entry i of the sine table: sin(i / N × 6.2831852), stored as a float.
  static float TableSine(int32_t i, int32_t n)
  {
    return static_cast<float>(modframe::dm::sin(static_cast<double>(i) / n * kTableTwoPi));
  }

  // The sine table and its length, held in locals during a block.
  struct SineSource {
    const float* table;
    int32_t rate;
  };

  template <bool kTable>
  static float Sine(SineSource sine, int32_t index)
  {
    if constexpr (kTable) {
      return sine.table[index];
    } else {
      return sine.rate > 0 ? TableSine(index, sine.rate) : 0.0f;
    }
  }

  // The sine at position pos of a cycle of period samples (0 <= pos < period): entry trunc(N × pos / period),
  // which lies below N for every such pos.
  template <bool kTable, class Int>
  static float SineAt(SineSource sine, Int pos, Int period)
  {
    const int32_t index =
        static_cast<int32_t>(static_cast<double>(sine.rate) * static_cast<double>(pos) / static_cast<double>(period));
    return Sine<kTable>(sine, index);
  }

  // pos and period are 64-bit for modulated positions (tenths of a sample), 32-bit otherwise.
  template <int kWave, bool kTable, class Int>
  static float Waveform(SineSource sine, Int pos, Int period)
  {
    if constexpr (kWave == kSquare) {
      // pos / period < 0.5, in integers (exact for every position the module uses, 0 <= pos < period;
      // written so that 32 bits cannot overflow).
      return pos < period - pos ? 1.0f : -1.0f;
    } else if constexpr (kWave == kSine) {
      return SineAt<kTable>(sine, pos, period);
    } else if constexpr (kWave == kTriangle) {
      const double x = 4.0 * static_cast<double>(pos) / static_cast<double>(period);
      if (x < 1.0) return static_cast<float>(x);
      if (x < 3.0) return static_cast<float>(2.0 - x);
      return static_cast<float>(x - 4.0);
    } else {
      return 0.0f;
    }
  }

  // trunc(count / transposition factor + 0.5). A transposed period that would
  // truncate to 0 samples (a pitch above the sample rate) is taken as 1 sample. The tracker then goes on
  // following, the 20 kHz gate keeps "Out" silent, and "Freq"/"Amp" keep reporting; with 0 the attack would
  // divide by zero and a fade of length 0 would never end. A factor of 0 ("Trans" far below its range)
  // gives the longest period rather than a division by zero; a NaN factor gives 1 sample like any period
  // that is not a number of samples.
  static int32_t TransposedPeriod(int32_t count, float factor)
  {
    const double quotient =
        factor != 0.0f ? static_cast<double>(count) / static_cast<double>(factor) + 0.5 : 2147483647.0;
    const int32_t period = SaturatingTrunc(quotient);
    return period > 0 ? period : 1;
  }

  // Modulator period trunc(period / ratio + 0.5). A ratio of 0 or below (or NaN) turns modulation off with a
  // period of 0 instead of dividing by it.
  static int32_t ModulatorPeriod(int32_t period, double ratio)
  {
    if (!(ratio > 0.0)) return 0;
    return SaturatingTrunc(static_cast<double>(period) / ratio + 0.5);
  }

  template <int kWave, bool kTable>
  void Run(int32_t buffer_offset, int32_t sample_frames)
  {
    // The two counters only grow by one per sample (or start again lower), so a block that begins far
    // enough below the largest int can count on plainly; only one that begins near it needs the stop.
    const int64_t headroom = int64_t{INT32_MAX} - sample_frames;
    if (m_in_count < headroom && m_out_phase < headroom) {
      Run<kWave, kTable, false>(buffer_offset, sample_frames);
    } else {
      Run<kWave, kTable, true>(buffer_offset, sample_frames);
    }
  }

  template <int kWave, bool kTable, bool kNearCountLimit>
  void Run(int32_t buffer_offset, int32_t sample_frames)
  {
    const float* __restrict in = m_in + buffer_offset;
    const float* __restrict min_in = m_min_in + buffer_offset;
    const float* __restrict trans_in = m_trans + buffer_offset;
    const float* __restrict depth_in = m_pm_depth + buffer_offset;
    const float* __restrict ratio_in = m_pm_ratio + buffer_offset;
    float* __restrict out = m_out + buffer_offset;
    float* __restrict freq_out = m_freq_out + buffer_offset;
    float* __restrict amp_out = m_amp_out + buffer_offset;

    // Control values change only between process calls.
    const double off_ratio = static_cast<double>(m_off_ratio);
    const int32_t int_rate = m_int_rate;
    const SineSource sine = {m_sine_table, int_rate};

    int state = m_state;
    bool below = m_below;
    int32_t in_count = m_in_count;
    int32_t in_period = m_in_period;
    // trunc(in_period × 1.5), the sustain's limit, changes only with in_period.
    int32_t sustain_limit = SaturatingTrunc(static_cast<double>(in_period) * 1.5);
    int32_t next_period = m_next_period;
    int32_t out_period = m_out_period;
    int32_t out_phase = m_out_phase;
    float peak = m_peak;
    float last_peak = m_last_peak;
    float amp = m_amp;
    float prev_amp = m_prev_amp;
    float freq = m_freq;
    int32_t pm_phase = m_pm_phase;
    int32_t pm_period = m_pm_period;
    int32_t fade_count = m_fade_count;
    int32_t fade_len = m_fade_len;
    float trans_factor = m_trans_factor;
    float last_trans = m_last_trans;

    for (int32_t i = 0; i < sample_frames; ++i) {
      // Inputs of this sample.
      const float x = in[i];
      const float trans = trans_in[i];
      const float depth = depth_in[i];
      const double ratio = static_cast<double>(ratio_in[i]) * 10.0;

      // The power of two only when "Trans" changes (a NaN differs from itself, so it is recomputed each
      // sample while it lasts, at bounded cost).
      if (trans != last_trans) {
        trans_factor = static_cast<float>(modframe::dm::pow(2.0, static_cast<double>(trans) * 10.0));
        last_trans = trans;
      }

      // The modulator counter is kept wrapped at its period: only its position within the period is ever
      // used (and when the period is not positive, not even that), so this equals counting on and taking
      // the remainder, and it cannot overflow.
      if constexpr (kNearCountLimit) {
        out_phase = CountOn(out_phase);
        in_count = CountOn(in_count);
      } else {
        ++out_phase;
        ++in_count;
      }
      if (++pm_phase >= pm_period) pm_phase = 0;

      // Threshold: lowered by "Off ratio" once a note is followed. Equal magnitude counts as loud enough.
      const double threshold = static_cast<double>(min_in[i]) * (state != kIdle ? off_ratio : 1.0);
      if (!(threshold > static_cast<double>(std::fabs(x)))) {
        // Crossing handling.
        if (x < 0.0f && !below) {
          below = true;
          in_period = in_count;
          sustain_limit = SaturatingTrunc(static_cast<double>(in_period) * 1.5);
          if (state == kIdle) {
            state = kArmed;
          } else if (state == kArmed && in_count > 0) {
            state = kAttack;
            out_phase = 0;
            out_period = TransposedPeriod(in_count, trans_factor);
            pm_phase = 0;
            pm_period = ModulatorPeriod(out_period, ratio);
          }
          next_period = TransposedPeriod(in_count, trans_factor);
          last_peak = peak;
          in_count = 0;
          peak = 0.0f;
        } else if (x > 0.0f) {
          below = false;
          if (x > peak) peak = x;
        }
      }

      // Output phase; a new output cycle takes the latest period and peak (but not while fading).
      // out_phase never exceeds out_period here, so the remainder is rarely a division.
      int32_t phase = 0;
      if (out_period > 0) {
        phase = out_phase < out_period ? out_phase : out_phase % out_period;
        if (phase == 0) {
          out_phase = 0;
          if (state != kRelease) {
            prev_amp = amp;
            amp = last_peak;
            out_period = next_period;
            freq = static_cast<float>(static_cast<double>(int_rate) / next_period * 0.001);
            const int32_t fresh = ModulatorPeriod(next_period, ratio);
            // Keeps the modulator at the same fraction of its cycle. With no positive
            // modulator period there is no fraction to keep, and the modulator restarts at 0 with the new cycle.
            pm_phase = pm_period > 0 ? static_cast<int32_t>(static_cast<double>(pm_phase) / pm_period * fresh) : 0;
            pm_period = fresh;
          }
        }
      }

      // Amplitude.
      float a = 0.0f;
      switch (state) {
        case kIdle:
        case kArmed:
          freq = kIdleFreq;
          break;
        case kAttack:
          a = static_cast<float>(static_cast<double>(phase) * amp / out_period);
          if (phase == out_period - 1) state = kSustain;
          if (next_period < static_cast<int32_t>(static_cast<double>(out_period) * kAttackGiveUp)) {
            state = kRelease;
            prev_amp = a;
            fade_count = fade_len = next_period;
          }
          break;
        case kSustain:
          a = static_cast<float>(static_cast<double>(prev_amp) +
                                 (static_cast<double>(amp) - prev_amp) * phase / out_period);
          if (in_count > sustain_limit) {
            state = kRelease;
            prev_amp = a;
            fade_count = fade_len = out_period;
          }
          break;
        default:  // kRelease
          a = static_cast<float>(static_cast<double>(fade_count) * prev_amp / fade_len);
          if (--fade_count == 0) {
            // The fade is over: back to idle. m_below and the transposition are kept.
            state = kIdle;
            next_period = out_period = in_period = in_count = out_phase = -1;
            sustain_limit = SaturatingTrunc(static_cast<double>(in_period) * 1.5);
            peak = last_peak = prev_amp = amp = 0.0f;
            freq = kIdleFreq;
            pm_period = pm_phase = 0;
          }
          break;
      }

      // Position in the cycle, phase-modulated in tenths of a sample, and the output sample. The gate
      // also keeps the waveform from being evaluated after the reset above, when the period is gone.
      float sample = 0.0f;
      if (a > 0.0f && static_cast<double>(freq) > kLowestFreq && static_cast<double>(freq) < kHighestFreq) {
        // Modulation stays off while the modulator period is not positive.
        if (depth > 0.0f && pm_period > 0 && out_period > 0) {
          const float s = Sine<kTable>(sine, SineIndex(int_rate, pm_phase, pm_period));
          const int64_t period = 10 * static_cast<int64_t>(out_period);
          int64_t offset = SaturatingTrunc64(static_cast<double>(s) * static_cast<double>(period) * depth + 0.5);
          if (offset < -period || offset > period) offset %= period;
          int64_t pos = offset + 10 * static_cast<int64_t>(phase);
          if (pos < 0) {
            pos += period;
          } else if (pos >= period) {
            pos -= period;
          }
          sample = Waveform<kWave, kTable>(sine, pos, period) * a;
        } else {
          // Unmodulated, the position and the period are those of the cycle and fit 32 bits: the same
          // values as 64-bit ones, without 64-bit arithmetic on a 32-bit target.
          sample = Waveform<kWave, kTable>(sine, phase, out_period) * a;
        }
      }

      // 10.
      out[i] = sample;
      freq_out[i] = freq;
      amp_out[i] = a;
    }

    m_state = state;
    m_below = below;
    m_in_count = in_count;
    m_in_period = in_period;
    m_next_period = next_period;
    m_out_period = out_period;
    m_out_phase = out_phase;
    m_peak = peak;
    m_last_peak = last_peak;
    m_amp = amp;
    m_prev_amp = prev_amp;
    m_freq = freq;
    m_pm_phase = pm_phase;
    m_pm_period = pm_period;
    m_fade_count = fade_count;
    m_fade_len = fade_len;
    m_trans_factor = trans_factor;
    m_last_trans = last_trans;
  }

  // Table entry for the modulator position pm_phase of pm_period: trunc(N × pm_phase / pm_period).
  static int32_t SineIndex(int32_t int_rate, int32_t pm_phase, int32_t pm_period)
  {
    return static_cast<int32_t>(static_cast<double>(int_rate) * pm_phase / pm_period);
  }

  // The call's inputs and outputs (Process) and parameters (Set).
  const float* m_in = nullptr;
  const float* m_min_in = nullptr;
  const float* m_trans = nullptr;
  const float* m_pm_depth = nullptr;
  const float* m_pm_ratio = nullptr;
  float* m_out = nullptr;
  float* m_freq_out = nullptr;
  float* m_amp_out = nullptr;
  int16_t m_wave = 0;
  float m_off_ratio = 0.5f;

  // Tracker.
  // Tracker.
  int m_state = kIdle;
  bool m_below = false;
  int32_t m_in_count = -1;
  int32_t m_in_period = -1;
  int32_t m_next_period = -1;
  int32_t m_out_period = -1;
  int32_t m_out_phase = -1;
  float m_peak = 0.0f;
  float m_last_peak = 0.0f;
  float m_amp = 0.0f;
  float m_prev_amp = 0.0f;
  float m_freq = kIdleFreq;
  int32_t m_pm_phase = 0;  // kept within [0, m_pm_period) while that is positive
  int32_t m_pm_period = 0;
  int32_t m_fade_count = 0;
  int32_t m_fade_len = 0;
  float m_trans_factor = 1.0f;
  float m_last_trans = 0.0f;
  int32_t m_int_rate = 0;
  float* m_sine_table = nullptr;  // m_int_rate entries, or null (see Open)
};

}  // namespace resynthon
