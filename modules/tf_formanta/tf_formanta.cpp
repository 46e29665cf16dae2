// Formanta: gives its input the resonances of a vowel, A, E, I, O or U, picked on a list pin. Each vowel is
// a fixed tenth-order all-pole filter with a memory of its own (FormantFilter).
#include <cstdint>

#include "formant_filter.h"
#include "modframe/legacy_export.h"
#include "tf_formanta_meaning.h"

namespace {

using formanta::FormantFilter;

constexpr int kInput = 0;
constexpr int kVowelPin = 1;
constexpr int kOutput = 2;

class Formanta final : public TFLegacyModule_base {
 public:
  explicit Formanta(HostCallback callback) : TFLegacyModule_base(callback)
  {
    SetProcessRoutine(ProcessEntry<&Formanta::Process>);
  }

  bool DescribeModule(ModuleProperties* properties) override
  {
    properties->name = "V-Formanta";
    properties->id = "Valdrenok Formanta";
    properties->about = "Formanta vowel formant filter, version 0.7";
    return true;
  }

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    switch (index) {
      case kInput:
        *d = {&m_input, DR_IN, DT_FSAMPLE, "Input", "0", nullptr, 0, 0};
        return true;
      case kVowelPin:
        // The default text is "5,A" as the module has always had it; a host may therefore send 5.
        *d = {&m_vowel_value, DR_IN, DT_ENUM, "Vowel", "5,A", "A,E,I,O,U", 0, 0};
        return true;
      case kOutput:
        *d = {&m_output, DR_OUT, DT_FSAMPLE, "Output", nullptr, nullptr, 0, 0};
        return true;
      default:
        return false;
    }
  }

  void Open() override
  {
    TFLegacyModule_base::Open();
    m_vowel_value = 0;
    m_vowel_changed = 0;
    m_formant.init();
  }

  void OnPinStatusChange(TFPin* pin) override
  {
    if (PinCount() <= kOutput) return;
    if (pin == GetPin(kVowelPin)) m_vowel_changed = 1;
    const int input = GetPin(kInput)->m_status;
    const int vowel = GetPin(kVowelPin)->m_status;
    GetPin(kOutput)->TransmitStatus(SampleClock(), input > vowel ? input : vowel);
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
  float* m_input = nullptr;
  float* m_output = nullptr;
  int32_t m_vowel_value = 0;
  int32_t m_vowel_changed = 0;
  FormantFilter m_formant;
};

}  // namespace

TF_DEFINE_LEGACY_MODULE(Formanta, 0x7FF84539)

static_assert(modframe::RowCount(kFormantaMeaning) == kOutput + 1, "the meaning table has one row per pin");
