// Blipsaw: a step-wave oscillator. A phase accumulator driven by "Pitch" steps through the sixteen inputs
// D01 to D16, one step per phase cycle, and the staircase passes through a two-pole resonant low-pass or
// high-pass whose cutoff and damping come from "Freq" and "Res". The inputs default to one sawtooth cycle,
// so the module sounds unconnected; Wavecrate's eighteen outputs fit its inputs one pin to one pin.
//
// Precision follows the module's formulas: constants with a decimal point (0.05, 0.5, 1.0,
// 3.14159, 6.2831855) are doubles, so those steps run in double and are rounded when stored into the float
// members; the integer constants of the coefficient formulas keep those in float.
#include <bit>
#include <cmath>
#include <cstdint>

#include "blipsaw_facts.h"
#include "blipsaw_meaning.h"
#include "modframe/detmath.h"
#include "modframe/dsp.h"
#include "modframe/module_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"

namespace {

constexpr int kStepCount = 16;
enum { kPinPitch = 0, kPinFirstStep = 1, kPinFreq = 17, kPinRes = 18, kPinMode = 19, kPinOutput = 20 };

// Stored patches address pins by index: append only. The steps default to one sawtooth cycle in volts; the
// range of every step input is +-5 volts.
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label   direction  type         default   range or list
  {"Pitch",  DR_IN,     DT_FSAMPLE,  "0",      nullptr},
  {"D01",  DR_IN,     DT_FSAMPLE,  "0.0",    "5,-5,5,-5"},
  {"D02",  DR_IN,     DT_FSAMPLE,  "0.625",  "5,-5,5,-5"},
  {"D03",  DR_IN,     DT_FSAMPLE,  "1.25",   "5,-5,5,-5"},
  {"D04",  DR_IN,     DT_FSAMPLE,  "1.875",  "5,-5,5,-5"},
  {"D05",  DR_IN,     DT_FSAMPLE,  "2.5",    "5,-5,5,-5"},
  {"D06",  DR_IN,     DT_FSAMPLE,  "3.125",  "5,-5,5,-5"},
  {"D07",  DR_IN,     DT_FSAMPLE,  "3.75",   "5,-5,5,-5"},
  {"D08",  DR_IN,     DT_FSAMPLE,  "4.375",  "5,-5,5,-5"},
  {"D09",  DR_IN,     DT_FSAMPLE,  "5.0",    "5,-5,5,-5"},
  {"D10",  DR_IN,     DT_FSAMPLE,  "-4.375", "5,-5,5,-5"},
  {"D11",  DR_IN,     DT_FSAMPLE,  "-3.75",  "5,-5,5,-5"},
  {"D12",  DR_IN,     DT_FSAMPLE,  "-3.125", "5,-5,5,-5"},
  {"D13",  DR_IN,     DT_FSAMPLE,  "-2.5",   "5,-5,5,-5"},
  {"D14",  DR_IN,     DT_FSAMPLE,  "-1.875", "5,-5,5,-5"},
  {"D15",  DR_IN,     DT_FSAMPLE,  "-1.25",  "5,-5,5,-5"},
  {"D16",  DR_IN,     DT_FSAMPLE,  "-0.625", "5,-5,5,-5"},
  {"Freq",   DR_IN,     DT_FSAMPLE,  "10",     nullptr},
  {"Res",    DR_IN,     DT_FSAMPLE,  "1",      nullptr},
  {"Mode",   DR_IN,     DT_ENUM,     "1",      "LP=1,HP=2"},
  {"Output", DR_OUT,    DT_FSAMPLE,  nullptr,  nullptr},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];
static_assert(kPinCount == kPinOutput + 1, "one row per pin");

constexpr int kModeLowPass = 1;
constexpr int kModeHighPass = 2;

constexpr double kTwoPi = 6.2831855;  // the wrap of the phase
constexpr double kPi = 3.14159;       // the filter angle's constant (not full pi)
constexpr float kPitchLimit = 10.0f;  // 100 volts: the step then moves on every sample

// The smallest float not below kTwoPi: for a float phase, phase >= kWrapAt holds exactly when
// phase >= kTwoPi does, so the per-sample test needs no conversion to double.
constexpr float SmallestFloatNotBelow(double x)
{
  const float f = static_cast<float>(x);
  return f >= x ? f : std::bit_cast<float>(std::bit_cast<uint32_t>(f) + 1u);  // x is positive
}
constexpr float kWrapAt = SmallestFloatNotBelow(kTwoPi);
static_assert(kWrapAt >= kTwoPi && std::bit_cast<float>(std::bit_cast<uint32_t>(kWrapAt) - 1u) < kTwoPi);

class Blipsaw final : public TFModule_base {
 public:
  Blipsaw(HostCallback callback, void* host_data) : TFModule_base(callback, host_data) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  void Open() override
  {
    // Every division below is by the rate.
    const float rate = modframe::UsableSampleRate(SampleRate());
    m_sample_rate_hz = rate;
    m_nyquist = static_cast<float>(rate * 0.5);
    m_inv_sample_rate = static_cast<float>(1.0 / rate);
    m_filter = modframe::DirectForm1{};  // coefficients and history
    m_phase = 0.0f;
    m_phase_inc = 0.0f;
    m_pitch = 0.0f;
    m_cutoff = 0.0f;
    m_damping = 0.0f;
    m_c = 0.0f;
    m_step_value = 0.0f;
    m_step = 1;
    m_last_pitch = kPitchLimit;
    // m_last_pitch starts at the limit while the increment starts at 0, so a "Pitch" of exactly 10.0 would
    // never be turned into an increment and the step would stand still; the first block always computes it.
    m_increment_pending = true;
    SetProcessRoutine(ProcessEntry<&Blipsaw::Oscillate>);
    TFModule_base::Open();
  }

  // Whatever changed, the output streams.
  void OnPinStatusChange(TFPin*) override
  {
    if (PinCount() > kPinOutput) GetPin(kPinOutput)->TransmitStatus(SampleClock(), PS_STREAMING);
  }

  void Oscillate(int32_t buffer_offset, int32_t sample_frames)
  {
    if (sample_frames <= 0 || m_out == nullptr) return;
    float* __restrict out = m_out + buffer_offset;
    // A host that made fewer pins than described leaves inputs without buffers: silence then.
    bool complete = m_pitch_in != nullptr && m_freq_in != nullptr && m_res_in != nullptr;
    for (int i = 0; i < kStepCount; ++i) complete = complete && m_step_in[i] != nullptr;
    if (!complete) {
      for (int32_t k = 0; k < sample_frames; ++k) out[k] = 0.0f;
      return;
    }
    const float* step_in[kStepCount];  // the table the step chooses from
    for (int i = 0; i < kStepCount; ++i) step_in[i] = m_step_in[i] + buffer_offset;

    UpdateFilter(m_freq_in[buffer_offset], m_res_in[buffer_offset]);
    UpdateIncrement(m_pitch_in[buffer_offset]);

    float phase = m_phase;
    const float inc = m_phase_inc;
    int step = m_step;
    float x = m_step_value;
    modframe::DirectForm1 filter = m_filter;
    for (int32_t k = 0; k < sample_frames; ++k) {
      phase += inc;
      // One step at most per sample, however large the increment.
      if (phase >= kWrapAt) {
        phase = static_cast<float>(phase - kTwoPi);
        if (++step > kStepCount) step = 1;
      }
      // A subnormal step value counts as a zero of its sign: the section's arithmetic on it ran about 1.4
      // times slower, and its contribution is far below anything audible.
      x = modframe::FlushSubnormal(step_in[step - 1][k]);
      out[k] = filter.Tick(x);
    }

    // An increment of more than a cycle per sample leaves the phase beyond 2 pi after its one subtraction;
    // left there it would keep the step moving on every sample long after the pitch came down. The stepping
    // within the block is as above; between blocks the phase comes back into its cycle.
    if (!(phase < kTwoPi)) phase = std::isfinite(phase) ? static_cast<float>(std::fmod(phase, kTwoPi)) : 0.0f;
    // A NaN or infinity from an input would circulate in the history for ever: clear the history (and only
    // it), so the output is finite again from the next block on. So does a history that runs away: the
    // coefficients change from block to block, and "Freq" and "Res" changing on every sample of one-sample
    // blocks (in range, as the validator drives them) pumped it to 1e38 and then to infinity within 130
    // samples. No level from inputs in range comes near the limit (the resonance gains about 10).
    if (!filter.HistoryIsFinite() || !HistoryWithin(filter, kRunawayLevel)) filter.ClearHistory();
    // A decay into silence ends in subnormal numbers, which the filter would otherwise keep circulating (the
    // validator counted 879280 subnormal output samples in 20 s of silent input), each costing many times a
    // normal operation. Subnormal history values become zeros of their sign once per block; every normal
    // value is left exactly as it is.
    filter.y1 = modframe::FlushSubnormal(filter.y1);
    filter.y2 = modframe::FlushSubnormal(filter.y2);

    m_phase = phase;
    m_step = static_cast<int16_t>(step);
    m_step_value = x;
    m_filter = filter;
  }

 private:
  void* ValuePtr(int index)
  {
    if (index >= kPinFirstStep && index < kPinFirstStep + kStepCount) return &m_step_in[index - kPinFirstStep];
    switch (index) {
      case kPinPitch:
        return &m_pitch_in;
      case kPinFreq:
        return &m_freq_in;
      case kPinRes:
        return &m_res_in;
      case kPinMode:
        return &m_mode;
      case kPinOutput:
        return &m_out;
      default:
        return nullptr;
    }
  }

  static constexpr float kRunawayLevel = 1.0e6f;
  static bool HistoryWithin(const modframe::DirectForm1& f, float limit)
  {
    return std::fabs(f.y1) < limit && std::fabs(f.y2) < limit;
  }

  // Cutoff, damping and the coefficients, from "Freq" and "Res" at the block's first sample. Runs in every
  // block, changed or not. The limits are written as "not greater than" and "not below", so a NaN lands on
  // a limit as well.
  void UpdateFilter(float freq, float res)
  {
    m_cutoff = static_cast<float>((freq + 0.05) * m_nyquist * 0.5);
    if (!(m_cutoff > 2.0)) m_cutoff = 2.0f;
    if (!(m_cutoff < m_nyquist)) m_cutoff = m_nyquist;

    m_damping = static_cast<float>(1.0 - res);
    if (!(m_damping > 0.1)) m_damping = 0.1f;
    if (m_damping >= 0.9) m_damping = 0.9f;

    // Any other mode keeps the coefficients it has: all 0 after Open, so silence until LP or HP is chosen.
    if (m_mode != kModeLowPass && m_mode != kModeHighPass) return;
    const double w = m_cutoff * kPi / m_sample_rate_hz;
    const float d = m_damping;
    modframe::DirectForm1& f = m_filter;
    if (m_mode == kModeLowPass) {
      m_c = static_cast<float>(1 / modframe::dm::tan(w));  // stored as a float before it is squared
      const float c = m_c;
      f.a0 = 1.0f / (c * (c + d) + 1.0f);
      f.a2 = f.a0;
      f.a1 = 2.0f * f.a0;
      f.b1 = 2.0f * (1.0f - c * c) * f.a0;
    } else {
      m_c = static_cast<float>(modframe::dm::tan(w));
      const float c = m_c;
      f.a0 = 1.0f / (c * (c + d) + 1.0f);
      f.a2 = f.a0;
      f.a1 = -2.0f * f.a0;
      f.b1 = 2.0f * (c * c - 1.0f) * f.a0;
    }
    const float c = m_c;
    f.b2 = (1.0f - d * c + c * c) * f.a0;
    Stabilise(f);
  }

  // Close to either cutoff limit the poles lie next to z = 1 or z = -1, nearer than a float's resolution
  // at 1 and 2 can express, and the rounded b1 can put one pole just outside the unit circle: the output
  // then grows without bound, into overflow within seconds to minutes. Where the rounded section
  // is unstable (|b1| < 1 + b2 fails, tested exactly), |b1| is pulled in to the largest float that makes it
  // stable; every stable section keeps its coefficients bit for bit. b2 is positive and below 1 before
  // rounding; only at sample rates of many megahertz can it round up to 1, and is then held just below.
  static void Stabilise(modframe::DirectForm1& f)
  {
    if (!(f.b2 < 1.0f)) f.b2 = std::nextafter(1.0f, 0.0f);
    const double limit = 1.0 + static_cast<double>(f.b2);  // exact for a float b2
    if (std::fabs(static_cast<double>(f.b1)) < limit) return;
    float magnitude = static_cast<float>(limit);
    while (static_cast<double>(magnitude) >= limit) magnitude = std::nextafter(magnitude, 0.0f);  // twice at most
    f.b1 = std::copysign(magnitude, f.b1);
  }

  // The phase increment, only when "Pitch" changed. There is no lower limit; a NaN never counts as a change,
  // so the oscillator keeps its last increment through it. A pitch above the limit that differs from the
  // last one but limits to it gives the increment already in use, so it is not computed again.
  void UpdateIncrement(float pitch)
  {
    if (std::isnan(pitch)) return;
    const float limited = pitch >= kPitchLimit ? kPitchLimit : pitch;
    if (limited == m_last_pitch && !m_increment_pending) return;
    m_increment_pending = false;
    m_pitch = limited;
    m_last_pitch = m_pitch;
    // 7040 x 2^(10 p - 5) steps per second, that is 220 x 2^(10 p); sixteen steps make one cycle.
    const double step_rate = 7040 * modframe::dm::pow(2.0, static_cast<double>(10 * m_pitch - 5));
    m_phase_inc = static_cast<float>(step_rate * m_inv_sample_rate * kTwoPi);
  }

  // Buffer addresses and "Mode", written by the host.
  float* m_pitch_in = nullptr;
  float* m_step_in[kStepCount] = {};
  float* m_freq_in = nullptr;
  float* m_res_in = nullptr;
  float* m_out = nullptr;
  int16_t m_mode = 0;

  float m_sample_rate_hz = modframe::kDefaultSampleRate;
  float m_inv_sample_rate = 1.0f / modframe::kDefaultSampleRate;
  float m_nyquist = modframe::kDefaultSampleRate * 0.5f;

  float m_last_pitch = kPitchLimit;  // the pitch last turned into an increment
  float m_pitch = 0.0f;              // that pitch after limiting
  bool m_increment_pending = true;

  float m_phase = 0.0f;      // radians, 0 to 2 pi
  float m_phase_inc = 0.0f;  // radians per sample
  int16_t m_step = 1;        // 1 to 16: which of D01..D16 is read
  float m_step_value = 0.0f;

  float m_cutoff = 0.0f;  // Hz
  float m_damping = 0.0f;
  float m_c = 0.0f;                // the filter's frequency term
  modframe::DirectForm1 m_filter;  // coefficients a0 a1 a2 b1 b2, histories x1 x2 y1 y2
};

}  // namespace

TF_DEFINE_MODULE(Blipsaw, {"OKT Blipsaw Osc", "OKT Blipsaw v4.1", "OKT Blipsaw Osc\nStep-wave oscillator, version 4.1",
                           0x8bd88b14})

TF_MODULE_RECORD(kPins, kBlipsawMeaning, kBlipsawFacts)
