// Oscimix: an audio oscillator whose output is half the tangent of its phase times the "Phase" input,
// clipped to ± the "Drive" input. "Phase" sets how many tangent branches fall into one cycle, and so the
// waveform; "Drive" sets the clipping level and so the amplitude. Pitch is read once per sub-block, "Phase"
// and "Drive" per sample.
#include <cmath>
#include <cstdint>

#include "modframe/detmath.h"
#include "modframe/legacy_export.h"
#include "oscimix_meaning.h"

namespace {

// Every maths call of the module goes through these. The transcendental ones come from the deterministic
// maths, so both targets give the same bits; sqrt and fmod are exact on every target.
inline double Pow(double x, double y)
{
  return modframe::dm::pow(x, y);
}
inline double Tan(double x)
{
  return modframe::dm::tan(x);
}
inline double Fmod(double x, double y)
{
  return std::fmod(x, y);
}

constexpr int kPitch = 0;
constexpr int kPhase = 1;
constexpr int kDrive = 2;
constexpr int kOutput = 3;

// 2π as the single-precision value 6.2831855.
constexpr float kTwoPi = 6.2831855f;

// A pitch no input gives: the first sub-block always computes the increment.
constexpr float kNoPitch = -20.0f;

class Oscimix final : public TFLegacyModule_base {
 public:
  explicit Oscimix(HostCallback callback) : TFLegacyModule_base(callback)
  {
    SetProcessRoutine(ProcessEntry<&Oscimix::Process>);
  }

  bool DescribeModule(ModuleProperties* properties) override
  {
    properties->name = "OKT Oscimix";
    properties->id = "OKT Oscimix";
    properties->about = "Oscimix tangent oscillator, version 0.9 (beta)";
    return true;
  }

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    switch (index) {
      case kPitch:
        *d = {&m_pitch, DR_IN, DT_FSAMPLE, "Pitch", "1", nullptr, 0, 0};
        return true;
      case kPhase:
        *d = {&m_phase_in, DR_IN, DT_FSAMPLE, "Phase", "5", nullptr, 0, 0};
        return true;
      case kDrive:
        *d = {&m_drive, DR_IN, DT_FSAMPLE, "Drive", "4", nullptr, 0, 0};
        return true;
      case kOutput:
        *d = {&m_out, DR_OUT, DT_FSAMPLE, "Output", "0", nullptr, 0, 0};
        return true;
      default:
        return false;
    }
  }

  void Open() override
  {
    TFLegacyModule_base::Open();
    m_phase = 0.0f;
    m_last_pitch = kNoPitch;
    // A host that never set a positive rate gets the frame's default, so that no step is infinite or negative.
    const float rate = m_sample_rate > 0.0f && std::isfinite(m_sample_rate) ? m_sample_rate : 44100.0f;
    m_inv_rate = 1 / rate;
    // The increment of the remembered pitch (it underflows to 0), so that a first sub-block whose pitch is
    // NaN, which computes nothing, still has one.
    SetIncrement(m_last_pitch);
  }

  void Close() override {}

  void OnPinStatusChange(TFPin*) override
  {
    if (PinCount() > kOutput) GetPin(kOutput)->TransmitStatus(SampleClock(), PS_STREAMING);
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
      double y = 0.5 * Tan(static_cast<double>(phase) * k[i]);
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
  float m_inv_rate = 1.0f / 44100.0f;
};

}  // namespace

TF_DEFINE_LEGACY_MODULE(Oscimix, 0xD284CC75)

static_assert(modframe::RowCount(kOscimixMeaning) == kOutput + 1, "the meaning table has one row per pin");
