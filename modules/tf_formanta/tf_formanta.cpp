// Formanta: gives its input the resonances of a vowel, A, E, I, O or U, picked on a list pin. Each vowel is
// a fixed tenth-order all-pole filter with a memory of its own (FormantFilter).
#include <cstdint>

#include "formant_filter.h"
#include "modframe/legacy_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
#include "tf_formanta_facts.h"
#include "tf_formanta_meaning.h"

namespace {

using formanta::FormantFilter;

enum { kPinInput = 0, kPinVowel = 1, kPinOutput = 2 };

// Stored patches address pins by index: append only.
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label   direction type        default  range or list
  {"Input",  DR_IN,    DT_FSAMPLE, "0",     nullptr},
  // The default text is "5,A" as the module has always had it; a host may therefore send 5.
  {"Vowel",  DR_IN,    DT_ENUM,    "5,A",   "A,E,I,O,U"},
  {"Output", DR_OUT,   DT_FSAMPLE, nullptr, nullptr},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];

class Formanta final : public TFLegacyModule_base {
 public:
  explicit Formanta(HostCallback callback) : TFLegacyModule_base(callback) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  void Open() override
  {
    m_vowel_value = 0;
    m_vowel_changed = 0;
    m_formant.init();
    SetProcessRoutine(ProcessEntry<&Formanta::Process>);
    TFLegacyModule_base::Open();
  }

  void OnPinStatusChange(TFPin* pin) override
  {
    if (PinCount() <= kPinOutput) return;
    if (pin == GetPin(kPinVowel)) m_vowel_changed = 1;
    const int input = GetPin(kPinInput)->m_status;
    const int vowel = GetPin(kPinVowel)->m_status;
    GetPin(kPinOutput)->TransmitStatus(SampleClock(), input > vowel ? input : vowel);
  }

  void Process(int32_t offset, int32_t count)
  {
    if (m_vowel_changed == 1) {
      m_vowel_changed = 0;
      // Only the low 16 bits of the 32-bit member are written by the list update, and setVowel keeps the
      // vowel in use for anything outside 0 to 4 (such as the 5 of the default text).
      m_formant.setVowel(m_vowel_value);
    }
    if (count <= 0 || m_input == nullptr || m_output == nullptr) return;
    m_formant.Run(m_input + offset, m_output + offset, count);
    m_formant.ClearIfPoisoned();
  }

 private:
  void* ValuePtr(int index)
  {
    switch (index) {
      case kPinInput:
        return &m_input;
      case kPinVowel:
        return &m_vowel_value;
      case kPinOutput:
        return &m_output;
      default:
        return nullptr;
    }
  }

  float* m_input = nullptr;
  float* m_output = nullptr;
  int32_t m_vowel_value = 0;
  int32_t m_vowel_changed = 0;
  FormantFilter m_formant;
};

}  // namespace

TF_DEFINE_LEGACY_MODULE(Formanta,
                        {"V-Formanta", "Valdrenok Formanta", "Formanta vowel formant filter, version 0.7", 0x7FF84539})

TF_MODULE_RECORD(kPins, kFormantaMeaning, kFormantaFacts)
