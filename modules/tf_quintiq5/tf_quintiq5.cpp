// Quintiq 5: one audio input through five second-order sections in series — a low shelf, three peaking
// bands and a high shelf, after the Audio EQ Cookbook. Each band has three parameter inputs (frequency,
// slope or bandwidth, gain), read at the first sample of every sub-block; a band's coefficients are
// recomputed only when one of its three values changed.
//
// Arithmetic: every named intermediate is a 32-bit float. Each expression is evaluated in the types of its
// operands, as the module has always computed it: integer constants take the other operand's type, decimal
// constants are double. The maths functions are the double ones.
#include <cmath>
#include <cstdint>

#include "modframe/legacy_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
#include "tf_quintiq5_dsp.h"
#include "tf_quintiq5_facts.h"
#include "tf_quintiq5_meaning.h"

namespace {

using quintiq::kBands;
using quintiq::KindOf;

constexpr int kParameters = 3 * kBands;
enum { kPinInput = 0, kPinFirstParameter = 1, kPinOutput = kPinFirstParameter + kParameters };

constexpr const char* kGainRange = "24,-24,24,-24";

// Pin order is the band order: band b uses pins 3b + 1 (frequency), 3b + 2 (shape), 3b + 3 (gain).
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label          direction  type         default  range
  {"Input",         DR_IN,     DT_FSAMPLE,  "0",     nullptr},
  {"Low Cut",       DR_IN,     DT_FSAMPLE,  "4",     nullptr},
  {"Low Slope",     DR_IN,     DT_FSAMPLE,  "3",     nullptr},
  {"Low Gain",      DR_IN,     DT_FSAMPLE,  "0",     kGainRange},
  {"Mid-Lo Cut",    DR_IN,     DT_FSAMPLE,  "4",     nullptr},
  {"Mid-Lo BW",     DR_IN,     DT_FSAMPLE,  "3",     nullptr},
  {"Mid-Lo Gain",   DR_IN,     DT_FSAMPLE,  "0",     kGainRange},
  {"Mid Cut",       DR_IN,     DT_FSAMPLE,  "4",     nullptr},
  {"Mid BW",        DR_IN,     DT_FSAMPLE,  "3",     nullptr},
  {"Mid Gain",      DR_IN,     DT_FSAMPLE,  "0",     kGainRange},
  {"Mid-Hi Cut",    DR_IN,     DT_FSAMPLE,  "4",     nullptr},
  {"Mid-Hi BW",     DR_IN,     DT_FSAMPLE,  "3",     nullptr},
  {"Mid-Hi Gain",   DR_IN,     DT_FSAMPLE,  "0",     kGainRange},
  {"Hi Cut",        DR_IN,     DT_FSAMPLE,  "4",     nullptr},
  {"Hi Slope",      DR_IN,     DT_FSAMPLE,  "3",     nullptr},
  {"Hi Gain",       DR_IN,     DT_FSAMPLE,  "0",     kGainRange},
  {"Output",        DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];
static_assert(kPinCount == kPinOutput + 1, "one row per pin");

class Quintiq5 final : public TFLegacyModule_base {
 public:
  explicit Quintiq5(HostCallback callback) : TFLegacyModule_base(callback) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  void Open() override
  {
    // The coefficients divide by the rate.
    m_eq.Init(modframe::UsableSampleRate(SampleRate()));
    for (float& last : m_last) last = 0.0f;
    SetProcessRoutine(ProcessEntry<&Quintiq5::Process>);
    TFLegacyModule_base::Open();
  }

  void Close() override {}

  // The output streams, changes once or is static as the most active input does.
  void OnPinStatusChange(TFPin*) override
  {
    if (PinCount() <= kPinOutput) return;
    int status = PS_STATIC;
    for (int i = 0; i < kPinOutput; ++i)
      if (GetPin(i)->m_status > status) status = GetPin(i)->m_status;
    GetPin(kPinOutput)->TransmitStatus(SampleClock(), status);
  }

  void Process(int32_t offset, int32_t count)
  {
    // A call of no samples has no first sample to read the parameters at.
    if (count <= 0 || m_output == nullptr) return;
    UpdateParameters(offset);

    float* out = m_output + offset;
    if (m_input == nullptr) {
      for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
      return;
    }
    m_eq.Process(m_input + offset, out, count);
  }

 private:
  void* ValuePtr(int index)
  {
    if (index == kPinInput) return &m_input;
    if (index == kPinOutput) return &m_output;
    if (index >= kPinFirstParameter && index < kPinOutput) return &m_parameter[index - kPinFirstParameter];
    return nullptr;
  }

  // Reads the three parameter pins of every band at the sub-block's first sample.
  void UpdateParameters(int32_t offset)
  {
    for (int band = 0; band < kBands; ++band) {
      bool changed = false;
      for (int k = 0; k < 3; ++k) {
        const int p = 3 * band + k;
        if (m_parameter[p] == nullptr) continue;
        const float v = m_parameter[p][offset];
        // A NaN never counts as a change.
        if (v == m_last[p] || std::isnan(v)) continue;
        m_last[p] = v;
        changed = true;
        if (k == 0) {
          m_eq.SetFrequency(band, quintiq::MapFrequency(v, m_eq.Rate()));
        } else if (k == 1) {
          m_eq.SetShape(band,
                        KindOf(band) == quintiq::BandKind::kPeaking ? quintiq::MapBandwidth(v) : quintiq::MapSlope(v));
        } else {
          m_eq.SetGain(band, quintiq::MapGain(v));
        }
      }
      if (changed) m_eq.SetCoefficients(band);
    }
  }

  float* m_input = nullptr;
  float* m_parameter[kParameters] = {};
  float* m_output = nullptr;
  quintiq::Equalizer m_eq;
  float m_last[kParameters] = {};
};

}  // namespace

TF_DEFINE_LEGACY_MODULE(Quintiq5, {"V-Quintiq5", "Valdrenok Quintiq 5",
                                   "Quintiq 5 five-band parametric equalizer, version 0.90", 0x0C558B00})

TF_MODULE_RECORD(kPins, kQuintiq5Meaning, kQuintiq5Facts)
