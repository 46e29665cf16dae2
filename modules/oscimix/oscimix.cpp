// Oscimix: an audio oscillator whose output is half the tangent of its phase times the "Phase" input,
// clipped to ± the "Drive" input. "Phase" sets how many tangent branches fall into one cycle, and so the
// waveform; "Drive" sets the clipping level and so the amplitude. Pitch is read once per sub-block, "Phase"
// and "Drive" per sample.
#include <cmath>
#include <cstdint>

#include "modframe/detmath.h"
#include "modframe/dsp.h"
#include "modframe/fast_tan.h"
#include "modframe/legacy_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
#include "oscimix_facts.h"
#include "oscimix_meaning.h"

namespace {

// Every maths call of the module goes through these. The transcendental ones come from the deterministic
// maths, so both targets give the same bits; sqrt and fmod are exact on every target.
inline double Pow(double x, double y)
{
  return modframe::dm::pow(x, y);
}
// Half the tangent, on its way to a float output: the per-sample tangent wherever its float is certain to be
// that of the correctly rounded one, the correctly rounded one elsewhere (one argument in a few hundred
// thousand), so the output keeps the bits of the correctly rounded tangent at about half its cost.
inline double HalfTan(double x)
{
  const double y = 0.5 * modframe::dm::tan_fast(x);
  return modframe::dm::FloatRoundingIsSettled(y) ? y : 0.5 * modframe::dm::tan(x);
}
inline double Fmod(double x, double y)
{
  return std::fmod(x, y);
}

enum { kPinPitch = 0, kPinPhase = 1, kPinDrive = 2, kPinOutput = 3 };

// Stored patches address pins by index: append only.
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label   direction type        default range or list
  {"Pitch",  DR_IN,    DT_FSAMPLE, "1",    nullptr},
  {"Phase",  DR_IN,    DT_FSAMPLE, "5",    nullptr},
  {"Drive",  DR_IN,    DT_FSAMPLE, "4",    nullptr},
  {"Output", DR_OUT,   DT_FSAMPLE, "0",    nullptr},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];

// 2π as the single-precision value 6.2831855.
constexpr float kTwoPi = 6.2831855f;

// A pitch no input gives: the first sub-block always computes the increment.
constexpr float kNoPitch = -20.0f;

class Oscimix final : public TFLegacyModule_base {
 public:
  explicit Oscimix(HostCallback callback) : TFLegacyModule_base(callback) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  void Open() override
  {
    m_phase = 0.0f;
    m_last_pitch = kNoPitch;
    m_inv_rate = 1 / modframe::UsableSampleRate(m_sample_rate);
    // The increment of the remembered pitch (it underflows to 0), so that a first sub-block whose pitch is
    // NaN, which computes nothing, still has one.
    SetIncrement(m_last_pitch);
    SetProcessRoutine(ProcessEntry<&Oscimix::Process>);
    TFLegacyModule_base::Open();
  }

  void Close() override {}

  void OnPinStatusChange(TFPin*) override
  {
    if (PinCount() > kPinOutput) GetPin(kPinOutput)->TransmitStatus(SampleClock(), PS_STREAMING);
  }

  void Process(int32_t offset, int32_t count)
  {
    // A call of no samples has no first sample to read the pitch at.
    if (count <= 0 || m_out == nullptr) return;
    float* out = m_out + offset;
    if (m_pitch == nullptr || m_phase_in == nullptr || m_drive == nullptr) {
      for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
      return;
    }
    // The power of two only when the pitch changed between sub-blocks; a NaN never counts as a change.
    const float p = m_pitch[offset];
    if (p != m_last_pitch && !std::isnan(p)) {
      m_last_pitch = p;
      SetIncrement(p);
    }

    const float* k = m_phase_in + offset;
    const float* drive = m_drive + offset;
    const float increment = m_increment;
    const float wrap = m_wrap;
    float phase = m_phase;
    for (int32_t i = 0; i < count; ++i) {
      phase = phase + increment;
      if (phase >= wrap) phase = phase - kTwoPi;
      double y = HalfTan(static_cast<double>(phase) * k[i]);
      const float d = drive[i];
      // Near odd multiples of π/2 the tangent grows without bound; the clip limits it. A negative drive
      // gives −d: the first clip sets d, the second −d.
      if (y > d) y = d;
      if (y < -d) y = -d;
      out[i] = static_cast<float>(y);
    }

    // With a step below 2π (a pitch below the sample rate) the phase stays in [−π, 2π). A larger step makes
    // the single subtraction fall behind, and the phase would climb until a float can no longer advance
    // it, or overflow: brought back into one turn once per sub-block.
    if (!(phase >= -kTwoPi && phase <= kTwoPi))
      phase = std::isfinite(phase) ? static_cast<float>(Fmod(phase, kTwoPi)) : 0.0f;
    m_phase = phase;
  }

 private:
  void* ValuePtr(int index)
  {
    switch (index) {
      case kPinPitch:
        return &m_pitch;
      case kPinPhase:
        return &m_phase_in;
      case kPinDrive:
        return &m_drive;
      case kPinOutput:
        return &m_out;
      default:
        return nullptr;
    }
  }

  // increment = 2^(10p − 5) × 440 × (1 / rate) × 2π, rounded to a float; wrap = 2π − increment / 2.
  void SetIncrement(float p)
  {
    const float exponent = 10 * p - 5;
    float increment = static_cast<float>(Pow(2, exponent) * 440 * m_inv_rate * kTwoPi);
    // A pitch so high that the step overflows a float has no usable step: the phase stands still until
    // the pitch comes back.
    if (!std::isfinite(increment)) increment = 0.0f;
    m_increment = increment;
    m_wrap = static_cast<float>(kTwoPi - 0.5 * increment);
  }

  float* m_pitch = nullptr;
  float* m_phase_in = nullptr;
  float* m_drive = nullptr;
  float* m_out = nullptr;
  float m_phase = 0.0f;
  float m_last_pitch = kNoPitch;
  float m_increment = 0.0f;
  float m_wrap = kTwoPi;
  float m_inv_rate = 1.0f / modframe::kDefaultSampleRate;
};

}  // namespace

TF_DEFINE_LEGACY_MODULE(Oscimix,
                        {"OKT Oscimix", "OKT Oscimix", "Oscimix tangent oscillator, version 0.9 (beta)", 0xD284CC75})

TF_MODULE_RECORD(kPins, kOscimixMeaning, kOscimixFacts)
