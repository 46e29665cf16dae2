// Resynthon: follows a monophonic input cycle by cycle and replaces every input cycle by one cycle of a
// square, sine or triangle of the measured length (optionally transposed), with phase modulation and two
// control outputs, the output frequency in kilohertz and the amplitude envelope.
#include <cstdint>

#include "modframe/dsp.h"
#include "modframe/module_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
#include "resynthon_dsp.h"
#include "resynthon_facts.h"
#include "resynthon_meaning.h"

namespace {

enum {
  kPinIn = 0,
  kPinMinIn = 1,
  kPinTrans = 2,
  kPinWave = 3,
  kPinPmDepth = 4,
  kPinPmRatio = 5,
  kPinOut = 6,
  kPinFreq = 7,
  kPinAmp = 8,
  kPinOffRatio = 9
};

// Stored patches address pins by index: append only.
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label        direction     type         default  range or list
  {"In",          DR_IN,        DT_FSAMPLE,  "0",     nullptr},
  {"MinIn",       DR_IN,        DT_FSAMPLE,  ".1",    nullptr},
  {"Trans",       DR_IN,        DT_FSAMPLE,  "0",     "4,-4,4,-4"},
  {"Wave",        DR_IN,        DT_ENUM,     "0",     "square=0,sine=1,triangle=2"},
  {"PM Depth",    DR_IN,        DT_FSAMPLE,  "0",     nullptr},
  {"PM Ratio",    DR_IN,        DT_FSAMPLE,  "2",     "10,.1,10,.1"},
  {"Out",         DR_OUT,       DT_FSAMPLE,  nullptr, nullptr},
  {"Freq",        DR_OUT,       DT_FSAMPLE,  nullptr, nullptr},
  {"Amp",         DR_OUT,       DT_FSAMPLE,  nullptr, nullptr},
  {"Off ratio",   DR_PARAMETER, DT_FLOAT,    ".5",    nullptr},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];

class Resynthon final : public TFModule_base {
 public:
  Resynthon(HostCallback callback, void* host_data) : TFModule_base(callback, host_data) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  void Open() override
  {
    m_tracker.Init(SampleRate());
    SetProcessRoutine(ProcessEntry<&Resynthon::Process>);
    TFModule_base::Open();
    // All three outputs change from sample to sample. A host that made fewer pins gets no status for
    // pins it does not have.
    for (int pin = kPinOut; pin <= kPinAmp; ++pin)
      if (pin < PinCount()) GetPin(pin)->TransmitStatus(SampleClock(), PS_STREAMING);
  }

  void Close() override { m_tracker.Release(); }

  void Process(int32_t buffer_offset, int32_t sample_frames)
  {
    // A pin the host never created has no buffer: nothing to read or write.
    if (m_in == nullptr || m_min_in == nullptr || m_trans == nullptr || m_pm_depth == nullptr ||
        m_pm_ratio == nullptr || m_out == nullptr || m_freq_out == nullptr || m_amp_out == nullptr)
      return;
    m_tracker.Set(m_wave, m_off_ratio);
    m_tracker.Process({m_in + buffer_offset, m_min_in + buffer_offset, m_trans + buffer_offset,
                       m_pm_depth + buffer_offset, m_pm_ratio + buffer_offset},
                      {m_out + buffer_offset, m_freq_out + buffer_offset, m_amp_out + buffer_offset}, sample_frames);
  }

 private:
  void* ValuePtr(int index)
  {
    switch (index) {
      case kPinIn:
        return &m_in;
      case kPinMinIn:
        return &m_min_in;
      case kPinTrans:
        return &m_trans;
      case kPinWave:
        return &m_wave;
      case kPinPmDepth:
        return &m_pm_depth;
      case kPinPmRatio:
        return &m_pm_ratio;
      case kPinOut:
        return &m_out;
      case kPinFreq:
        return &m_freq_out;
      case kPinAmp:
        return &m_amp_out;
      case kPinOffRatio:
        return &m_off_ratio;
      default:
        return nullptr;
    }
  }

  // Pin values, written by the host.
  float* m_in = nullptr;
  float* m_min_in = nullptr;
  float* m_trans = nullptr;
  int16_t m_wave = 0;
  float* m_pm_depth = nullptr;
  float* m_pm_ratio = nullptr;
  float* m_out = nullptr;
  float* m_freq_out = nullptr;
  float* m_amp_out = nullptr;
  float m_off_ratio = 0.5f;

  resynthon::Tracker m_tracker;
};

}  // namespace

TF_DEFINE_MODULE(Resynthon,
                 {"Resynthon", "QRV Resynthon",
                  "Resynthon 1.1.1\n"
                  "Replaces each cycle of a monophonic input by one cycle of a synthetic waveform.\n"
                  "Set the minimum input level (MinIn) and the \"Off ratio\", which lowers that threshold so that "
                  "the end of the signal is detected.\n"
                  "Phase-modulate the waveform by setting \"PM Ratio\" and a non-zero \"PM Depth\".\n"
                  "A low-pass filter or a compressor before the input, and a dry input without echoes, improve "
                  "the tracking.\n"
                  "\"Freq\" is on a kilohertz scale and can drive a following low-pass filter.\n"
                  "\"Amp\" can drive an oscillator or a filter.",
                  0x1973e80c})

TF_MODULE_RECORD(kPins, kResynthonMeaning, kResynthonFacts)
