// resynthon: the cycle tracker and its synthetic sine. Realistic: a 440 Hz tone with a little noise into
// "In", sine wave, no modulation, no transposition. Worst: "Trans", "PM Depth" and "PM Ratio" streaming and
// changing every block: a power of two per block and the modulated position (a second table lookup and a
// 64-bit position fold) on every sample.
#include <cmath>
#include <cstdint>
#include <vector>

#include "bench_module.h"
#include "modframe/detmath.h"

namespace {

using namespace tfbench;

// Benchmarks a pitch tracker that measures the input's cycle between downward crossings and
// replays it as a table sine. One shared tone feeds the module and the bare kernel, so both work
// on the same samples. In the kernel, crossings set the next period and peak, the output cycle
// takes them over at its own start, and a state from 0 to 4 shapes the amplitude: idle, one
// crossing seen, ramp in, tracking, fade out. That state carries over from block to block, so
// blocks must run in order. The registration at the end supplies the setup, the feed, the worst
// case and the kernel factory.
enum : int { kIn = 0, kMinIn = 1, kTrans = 2, kWave = 3, kDepth = 4, kRatio = 5, kOut = 6 };

const Signal& Input()
{
  // The period is in samples: 44100 / 440 = 100.227.
  static const Signal signal = Signal::Tone(100.227, 0.4f, 0.005f);
  return signal;
}

// The bare arithmetic of the tracker with static controls, sine output, as written: counters, the threshold
// compare, crossings, the cycle boundary, the amplitude by state, one table lookup at trunc(N·pos/P).
class ResynthonKernel final : public Kernel {
 public:
  explicit ResynthonKernel(int block)
      : m_table(44100),
        m_out(static_cast<size_t>(block)),
        m_freq(block),
        m_amp(block),
        m_min_in(block, 0.01f),
        m_trans(block, 0.0f),
        m_depth(block, 0.0f),
        m_ratio(block, 0.2f)
  {
    // One full sine cycle in 44100 steps, so entry 11025 is the positive peak.
    for (int32_t i = 0; i < 44100; ++i)
      m_table[static_cast<size_t>(i)] =
          static_cast<float>(modframe::dm::sin(static_cast<double>(i) / 44100 * 6.2831852));
  }

  // The members are copied into locals here and written back after the loop. `frames` must not
  // exceed the block size given to the constructor, which sized the buffers.
  void Block(int frames, uint64_t block) override
  {
    const float* __restrict in = Input().At(block, frames);
    float* __restrict out = m_out.data();
    float* __restrict freq_out = m_freq.data();
    float* __restrict amp_out = m_amp.data();
    const float* __restrict table = m_table.data();
    const float* __restrict min_in = m_min_in.data();
    const float* __restrict trans_in = m_trans.data();
    const float* __restrict depth_in = m_depth.data();
    const float* __restrict ratio_in = m_ratio.data();
    const double off_ratio = static_cast<double>(0.5f);
    float trans_factor = m_trans_factor, last_trans = m_last_trans;
    const int32_t int_rate = 44100;
    int state = m_state;
    bool below = m_below;
    int32_t in_count = m_in_count, in_period = m_in_period, next_period = m_next_period, out_period = m_out_period,
            out_phase = m_out_phase, pm_phase = m_pm_phase, pm_period = m_pm_period, fade_count = m_fade_count,
            fade_len = m_fade_len;
    float peak = m_peak, last_peak = m_last_peak, amp = m_amp_state, prev_amp = m_prev_amp, freq = m_freq_state;
    for (int i = 0; i < frames; ++i) {
      // Every input is read per sample; "Trans" costs its power of two only when it changes.
      const float x = in[i];
      const float trans = trans_in[i];
      const float depth = depth_in[i];
      const double ratio = static_cast<double>(ratio_in[i]) * 10.0;
      if (trans != last_trans) {
        // One unit of "Trans" is ten octaves: 0.1 gives a factor of 2, and a measured period of
        // 100 becomes 50.
        trans_factor = static_cast<float>(modframe::dm::pow(2.0, static_cast<double>(trans) * 10.0));
        last_trans = trans;
      }
      ++out_phase;
      ++in_count;
      if (++pm_phase >= pm_period) pm_phase = 0;
      // Hysteresis: idle needs the full 0.01 to start, a running tracker only 0.005, so a decaying
      // tone is not dropped at the level that started it.
      const double threshold = static_cast<double>(min_in[i]) * (state != 0 ? off_ratio : 1.0);
      if (!(threshold > static_cast<double>(std::fabs(x)))) {
        // A cycle is counted once, at its first negative sample past the threshold; `below` blocks
        // further ones until a positive sample past the threshold clears it, so noise around zero
        // adds no crossings.
        if (x < 0.0f && !below) {
          below = true;
          in_period = in_count;
          if (state == 0) {
            state = 1;
          } else if (state == 1 && in_count > 0) {
            // The second crossing completes the first measured cycle. Phase 0 makes the boundary
            // code below run in this same sample and load the amplitude and frequency.
            state = 2;
            out_phase = 0;
            out_period = static_cast<int32_t>(static_cast<double>(in_count) / trans_factor + 0.5);
            pm_phase = 0;
            pm_period = static_cast<int32_t>(static_cast<double>(out_period) / ratio + 0.5);
          }
          // Only stored here; a running output cycle keeps its old length until its boundary,
          // where the sine is at zero and a new period makes no jump.
          next_period = static_cast<int32_t>(static_cast<double>(in_count) / trans_factor + 0.5);
          last_peak = peak;
          in_count = 0;
          peak = 0.0f;
        } else if (x > 0.0f) {
          below = false;
          if (x > peak) peak = x;
        }
      }
      int32_t phase = 0;
      if (out_period > 0) {
        // The remainder is taken only when the cycle is over, which spares an integer division on
        // the other samples.
        phase = out_phase < out_period ? out_phase : out_phase % out_period;
        if (phase == 0) {
          out_phase = 0;
          if (state != 4) {
            prev_amp = amp;
            amp = last_peak;
            out_period = next_period;
            freq = static_cast<float>(static_cast<double>(int_rate) / next_period * 0.001);
            const int32_t fresh = static_cast<int32_t>(static_cast<double>(next_period) / ratio + 0.5);
            // Keeps the modulator's relative position when its period changes: 20 of 50 becomes 24
            // of 60.
            pm_phase = pm_period > 0 ? static_cast<int32_t>(static_cast<double>(pm_phase) / pm_period * fresh) : 0;
            pm_period = fresh;
          }
        }
      }
      float a = 0.0f;
      if (state <= 1) {
        freq = 0.01f;
      } else if (state == 2) {
        // Ramps from 0 towards `amp` over one output cycle; the next cycle then starts at `amp` in
        // state 3.
        a = static_cast<float>(static_cast<double>(phase) * amp / out_period);
        if (phase == out_period - 1) state = 3;
        // A new period under about two thirds of the current one abandons the ramp: at 100, that
        // is 65 or less. Tested after the step to state 3, so the fade wins if both apply.
        if (next_period < static_cast<int32_t>(static_cast<double>(out_period) * (2.0f / 3.0f))) {
          state = 4;
          prev_amp = a;
          fade_count = fade_len = next_period;
        }
      } else if (state == 3) {
        // Glides from the previous cycle's peak to the latest one: 0.3 to 0.4 gives 0.35 at phase
        // 50 of 100.
        a = static_cast<float>(static_cast<double>(prev_amp) +
                               (static_cast<double>(amp) - prev_amp) * phase / out_period);
        // With a period of 100, the 151st sample without a crossing starts the fade.
        if (in_count > static_cast<int32_t>(static_cast<double>(in_period) * 1.5)) {
          state = 4;
          prev_amp = a;
          fade_count = fade_len = out_period;
        }
      } else {
        // The count runs from `fade_len` down to 1, so the fade starts at exactly `prev_amp`.
        // Crossings during it do not stop it; after the reset two new ones are needed.
        a = static_cast<float>(static_cast<double>(fade_count) * prev_amp / fade_len);
        if (--fade_count == 0) {
          state = 0;
          next_period = out_period = in_period = in_count = out_phase = -1;
          peak = last_peak = prev_amp = amp = 0.0f;
          freq = 0.01f;
          pm_period = pm_phase = 0;
        }
      }
      // The frequency gate admits periods of 3 to 2204 samples. It also mutes the sample that ends
      // a fade, where `out_period` is already -1 but `freq` is 0.01. Since phase stays below the
      // period, the index stays below 44100.
      float sample = 0.0f;
      // (Modulation is off: "PM Depth" is 0.)
      if (a > 0.0f && static_cast<double>(freq) > 0.02 && static_cast<double>(freq) < 20.0 && !(depth > 0.0f))
        sample = table[static_cast<int32_t>(static_cast<double>(int_rate) * static_cast<double>(phase) /
                                            static_cast<double>(out_period))] *
                 a;
      out[i] = sample;
      freq_out[i] = freq;
      amp_out[i] = a;
    }
    m_state = state;
    m_below = below;
    m_in_count = in_count, m_in_period = in_period, m_next_period = next_period, m_out_period = out_period,
    m_out_phase = out_phase, m_pm_phase = pm_phase, m_pm_period = pm_period, m_fade_count = fade_count,
    m_fade_len = fade_len;
    m_trans_factor = trans_factor, m_last_trans = last_trans;
    m_peak = peak, m_last_peak = last_peak, m_amp_state = amp, m_prev_amp = prev_amp, m_freq_state = freq;
  }
  const float* Output() const override { return m_out.data(); }

 private:
  std::vector<float> m_table, m_out, m_freq, m_amp, m_min_in, m_trans, m_depth, m_ratio;
  float m_trans_factor = 1.0f, m_last_trans = 0.0f;
  int m_state = 0;
  bool m_below = false;
  // Counters start at -1 because the loop increments before use, making the first sample 0; a
  // period of -1 keeps the cycle code off.
  int32_t m_in_count = -1, m_in_period = -1, m_next_period = -1, m_out_period = -1, m_out_phase = -1, m_pm_phase = 0,
          m_pm_period = 0, m_fade_count = 0, m_fade_len = 0;
  float m_peak = 0.0f, m_last_peak = 0.0f, m_amp_state = 0.0f, m_prev_amp = 0.0f, m_freq_state = 0.01f;
};

void FillAll(tfhost::Instance& instance, int pin, float value)
{
  float* in = instance.OwnBuffer(pin);
  for (int i = 0; i < instance.GetHost().Config().block_size; ++i) in[i] = value;
}

const bool registered = RegisterModuleBench({
    .deliverable = "resynthon",
    .prepare =
        [](tfhost::Host& host, tfhost::Instance& i) {
          host.SetInputStatus(&i, kIn, PS_STREAMING);
          host.SetValue(&i, kWave, 1);
        },
    .feed = [](tfhost::Instance& i, int frames, uint64_t block) { Input().CopyTo(i.OwnBuffer(kIn), block, frames); },
    .worst =
        [](tfhost::Instance& i, int frames, uint64_t block) {
          if (block == 0)
            for (int pin : {kTrans, kDepth, kRatio}) i.GetHost().SetInputStatus(&i, pin, PS_STREAMING);
          Input().CopyTo(i.OwnBuffer(kIn), block, frames);
          // Steps through 0 to 4, so neighbouring blocks always differ and each forces a new power
          // of two; the depth stays above 0, which keeps modulation on.
          const float wobble = static_cast<float>(block % 5);
          FillAll(i, kTrans, 0.01f * wobble - 0.02f);
          FillAll(i, kDepth, 0.3f + 0.01f * wobble);
          FillAll(i, kRatio, 0.2f + 0.05f * wobble);
        },
    .roofline = [](int block) { return std::make_unique<ResynthonKernel>(block); },
    .checked_pin = kOut,
    .note = "per sample: three counters, a double threshold compare, the crossing test, the cycle-boundary "
            "compare, the amplitude of the state (a double multiply and divide), and the sine lookup at "
            "trunc(N·pos/P), a second double division; the two divisions and the branches on the input's sign "
            "set the pace. The worst case adds one power of two per block and, per sample, the modulator's "
            "lookup and the 64-bit fold of the modulated position. Nothing faster gives these bits: every "
            "branch per sample depends on the state the previous sample left (the crossing, the cycle, the "
            "amplitude's state), so no two samples can be taken together, and the divisions sit inside those "
            "branches; the roofline is the module's loop with its state in locals.",
});

}  // namespace
