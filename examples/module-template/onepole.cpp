// My One-Pole: a one-pole low-pass filter, the smallest useful audio module. Start here.
//
// out[n] = out[n-1] + a * (in[n] - out[n-1]), a = 1 - exp(-2 pi fc / fs): unity gain for slow signals, falling
// by 6 dB per octave above the cutoff fc.
#include <cstdint>

#include "modframe/detmath.h"
#include "modframe/dsp.h"
#include "modframe/module_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
#include "onepole_facts.h"
#include "onepole_meaning.h"

namespace {

enum { kPinIn = 0, kPinCutoff = 1, kPinOut = 2 };

// Stored patches address pins by index: append only.
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label     direction     type         default  range (highest, lowest)
  {"In",       DR_IN,        DT_FSAMPLE,  "0",     nullptr},
  {"Cutoff",   DR_PARAMETER, DT_FLOAT,    "1000",  "20000,10"},
  {"Out",      DR_OUT,       DT_FSAMPLE,  nullptr, nullptr},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];

constexpr double kTwoPi = 6.283185307179586;

class OnePole final : public TFModule_base {
 public:
  OnePole(HostCallback callback, void* host_data) : TFModule_base(callback, host_data) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  // The module's own state first, then its process routine, then the frame's Open, which builds the pin
  // table: no pin is touched before it. Then what reads the pins, and the first status of the output.
  void Open() override
  {
    m_state = 0.0f;
    SetProcessRoutine(ProcessEntry<&OnePole::Filter>);
    TFModule_base::Open();
    UpdateCoefficient();
    if (PinCount() > kPinOut) GetPin(kPinOut)->TransmitStatus(SampleClock(), PS_STREAMING);
  }

  // The host has written a new "Cutoff" into m_cutoff before telling us.
  void OnPinStatusChange(TFPin*) override { UpdateCoefficient(); }

  void Filter(int32_t buffer_offset, int32_t sample_frames)
  {
    const float* in = m_in + buffer_offset;
    float* out = m_out + buffer_offset;
    float y = m_state;
    for (int32_t i = 0; i < sample_frames; ++i) {
      y += m_a * (in[i] - y);
      out[i] = y;
    }
    // A NaN or infinity in the input would stay in the state for ever: start again from silence.
    m_state = modframe::IsFinite(y) ? modframe::FlushFloat(y) : 0.0f;
  }

 private:
  void* ValuePtr(int index)
  {
    if (index == kPinIn) return &m_in;
    if (index == kPinCutoff) return &m_cutoff;
    if (index == kPinOut) return &m_out;
    return nullptr;
  }

  void UpdateCoefficient()
  {
    // Out-of-range or non-finite settings are held at the range's ends (a NaN falls to the lower end).
    float fc = m_cutoff;
    if (!(fc >= 10.0f)) fc = 10.0f;
    if (fc > 20000.0f) fc = 20000.0f;
    // detmath rather than std::exp: the same bits from the Linux and the Windows build.
    m_a = static_cast<float>(1.0 - modframe::dm::exp(-kTwoPi * fc / SampleRate()));
  }

  float* m_in = nullptr;  // buffer addresses, written by the host before every block
  float* m_out = nullptr;
  float m_cutoff = 1000.0f;  // written by the host before the status change that announces it
  float m_a = 0.0f;
  float m_state = 0.0f;
};

}  // namespace

// name, id, about, magic. Pick a magic of your own: the host tells modules apart by it.
TF_DEFINE_MODULE(OnePole, {"My One-Pole", "My One-Pole 1", "My One-Pole 1.0: a one-pole low-pass filter", 0x4d79310a})

// What the pins mean and which input carries a signal, into the library's record (modframe/module_record.h).
TF_MODULE_RECORD(kPins, kOnepoleMeaning, kOnepoleFacts)
