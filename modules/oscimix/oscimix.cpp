// Oscimix: an audio oscillator whose output is half the tangent of its phase times the "Phase" input,
// clipped to ± the "Drive" input. "Phase" sets how many tangent branches fall into one cycle, and so the
// waveform; "Drive" sets the clipping level and so the amplitude. Pitch is read once per sub-block, "Phase"
// and "Drive" per sample.
#include <cstdint>

#include "modframe/dsp.h"
#include "modframe/legacy_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
#include "oscimix_dsp.h"
#include "oscimix_facts.h"
#include "oscimix_meaning.h"

namespace {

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

class Oscimix final : public TFLegacyModule_base {
 public:
  explicit Oscimix(HostCallback callback) : TFLegacyModule_base(callback) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  void Open() override
  {
    m_osc.Init(modframe::UsableSampleRate(m_sample_rate));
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
    m_osc.SetPitch(m_pitch[offset]);
    m_osc.Process(m_phase_in + offset, m_drive + offset, out, count);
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

  float* m_pitch = nullptr;
  float* m_phase_in = nullptr;
  float* m_drive = nullptr;
  float* m_out = nullptr;
  oscimix::Oscillator m_osc;
};

}  // namespace

TF_DEFINE_LEGACY_MODULE(Oscimix,
                        {"OKT Oscimix", "OKT Oscimix", "Oscimix tangent oscillator, version 0.9 (beta)", 0xD284CC75})

TF_MODULE_RECORD(kPins, kOscimixMeaning, kOscimixFacts)
