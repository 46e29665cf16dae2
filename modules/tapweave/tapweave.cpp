// Tapweave: three short, audio-frequency delays (reflections inside instruments and speaker cabinets),
// given in inches of path or in milliseconds, as three taps of one line ("multitap") or as three lines
// ("independent"), with a common feedback, a moving-average damping in the loop and a polarity switch.
// The output carries only the delayed signal.
#include <cstdint>

#include "modframe/dsp.h"
#include "modframe/module_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
#include "tapweave_dsp.h"
#include "tapweave_facts.h"
#include "tapweave_meaning.h"

namespace {

using tapweave::kTaps;

enum {
  kPinIn = 0,
  kPinL1 = 1,    // L2, L3 follow
  kPinMix1 = 4,  // Mix2, Mix3 follow
  kPinFeedback = 7,
  kPinDamping = 8,
  kPinOut = 9,
  kPinPolarity = 10,
  kPinMode = 11,
  kPinScale = 12
};

// Stored patches address pins by index: append only.
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label       direction     type         default  range or list                flags
  {"In",         DR_IN,        DT_FSAMPLE,  "0",     nullptr,                     PF_HOST_BIT9},
  {"L1",         DR_IN,        DT_FSAMPLE,  "14",    "6160,1,6160,1"},
  {"L2",         DR_IN,        DT_FSAMPLE,  "22",    "6160,1,6160,1"},
  {"L3",         DR_IN,        DT_FSAMPLE,  "32",    "6160,1,6160,1"},
  {"Mix1",       DR_IN,        DT_FSAMPLE,  "10",    nullptr},
  {"Mix2",       DR_IN,        DT_FSAMPLE,  "10",    nullptr},
  {"Mix3",       DR_IN,        DT_FSAMPLE,  "10",    nullptr},
  {"Feedback",   DR_IN,        DT_FSAMPLE,  ".6",    "1,0,1,0"},
  {"Damping",    DR_IN,        DT_FSAMPLE,  "0",     "10,0,10,0"},
  {"Out",        DR_OUT,       DT_FSAMPLE,  nullptr, nullptr},
  {"Polarity",   DR_PARAMETER, DT_ENUM,     "0",     "normal=0,invert=1"},
  {"Mode",       DR_PARAMETER, DT_ENUM,     "0",     "multitap=0,independent=1"},
  {"Scale",      DR_PARAMETER, DT_ENUM,     "0",     "inches=0,millisec=1"},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];

class Tapweave final : public TFModule_base {
 public:
  Tapweave(HostCallback callback, void* host_data) : TFModule_base(callback, host_data) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  void Open() override
  {
    m_lines.Init(SampleRate());
    SetProcessRoutine(ProcessEntry<&Tapweave::Process>);
    TFModule_base::Open();
    if (kPinOut < PinCount()) GetPin(kPinOut)->TransmitStatus(SampleClock(), PS_STREAMING);
  }

  void Process(int32_t buffer_offset, int32_t sample_frames)
  {
    if (m_out == nullptr) return;
    float* out = m_out + buffer_offset;
    if (!m_lines.Ready() || m_in == nullptr || m_len[0] == nullptr || m_len[1] == nullptr || m_len[2] == nullptr ||
        m_mix[0] == nullptr || m_mix[1] == nullptr || m_mix[2] == nullptr || m_feedback == nullptr ||
        m_damping == nullptr) {
      for (int32_t i = 0; i < sample_frames; ++i) out[i] = 0.0f;
      return;
    }
    const tapweave::Inputs inputs = {
        .in = m_in + buffer_offset,
        .len = {m_len[0] + buffer_offset, m_len[1] + buffer_offset, m_len[2] + buffer_offset},
        .mix = {m_mix[0] + buffer_offset, m_mix[1] + buffer_offset, m_mix[2] + buffer_offset},
        .feedback = m_feedback + buffer_offset,
        .damping = m_damping + buffer_offset,
    };
    m_lines.Set(m_polarity, m_mode, m_scale);
    m_lines.Process(inputs, out, sample_frames, AnyControlStreams());
  }

 private:
  void* ValuePtr(int index)
  {
    if (index >= kPinL1 && index < kPinL1 + kTaps) return &m_len[index - kPinL1];
    if (index >= kPinMix1 && index < kPinMix1 + kTaps) return &m_mix[index - kPinMix1];
    switch (index) {
      case kPinIn:
        return &m_in;
      case kPinFeedback:
        return &m_feedback;
      case kPinDamping:
        return &m_damping;
      case kPinOut:
        return &m_out;
      case kPinPolarity:
        return &m_polarity;
      case kPinMode:
        return &m_mode;
      case kPinScale:
        return &m_scale;
      default:
        return nullptr;
    }
  }

  // Whether the frame has a streaming status for a length, level, feedback or damping input: the flags its
  // event path sets, read once per call instead of comparing every control sample with the first.
  bool AnyControlStreams()
  {
    constexpr int kControls[] = {kPinL1,       kPinL1 + 1,   kPinL1 + 2,   kPinMix1,
                                 kPinMix1 + 1, kPinMix1 + 2, kPinFeedback, kPinDamping};
    for (int pin : kControls)
      if (pin < PinCount() && GetPin(pin)->m_status == PS_STREAMING) return true;
    return false;
  }

  // Pin values, written by the host.
  float* m_in = nullptr;
  float* m_len[kTaps] = {nullptr, nullptr, nullptr};
  float* m_mix[kTaps] = {nullptr, nullptr, nullptr};
  float* m_feedback = nullptr;
  float* m_damping = nullptr;
  float* m_out = nullptr;
  int16_t m_polarity = 0;
  int16_t m_mode = 0;
  int16_t m_scale = 0;

  tapweave::Lines m_lines;
};

}  // namespace

TF_DEFINE_MODULE(Tapweave, {"Tapweave", "QRV Tapweave",
                            "Tapweave 1.0.1\n"
                            "A quick multitap delay line, meant mainly for the short audio-frequency delays found in "
                            "acoustic instruments and speaker cabinets.\n"
                            "Each length is given in inches or in milliseconds, as chosen with \"Scale\". The longest "
                            "length is 6160 inches (the delay covers twice this distance, 12320 inches) or 1000 "
                            "milliseconds.\n"
                            "\"Feedback\" runs from 0 to 1; 0 gives a single delay.\n"
                            "Inverting \"Polarity\" models the rearward signal of a speaker.\n"
                            "\"Damping\" puts a low-pass filter into the feedback path to model absorption by surfaces "
                            "and air; its lowest cutoff is 200 Hz.\n"
                            "\"Mode\" chooses one multitap line or three independent lines.\n"
                            "Revision: multitap behaviour fixed, faster processing.",
                            0x04728904})

TF_MODULE_RECORD(kPins, kTapweaveMeaning, kTapweaveFacts)
