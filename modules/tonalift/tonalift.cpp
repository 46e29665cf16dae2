// OKT Tonalift: a pitch shifter with one read head running through a short circular buffer.
//
// The write head stores every input sample at normal speed; the read head runs through the same ring at a
// speed set by "Pitch" (volts per octave, 5 V unshifted) and interpolates linearly between two entries.
// There is no crossfade: the output jumps where the heads cross and where the read head restarts at 0.
#include <cmath>
#include <cstdint>

#include "modframe/detmath.h"
#include "modframe/module_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
#include "tonalift_dsp.h"
#include "tonalift_facts.h"
#include "tonalift_meaning.h"

namespace {

enum { kPinInput = 0, kPinPitch = 1, kPinSize = 2, kPinOutput = 3 };

// Stored patches address pins by index: append only.
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label         direction  type         default  range or list
  {"Input",        DR_IN,     DT_FSAMPLE,  "0",     nullptr},
  {"Pitch",        DR_IN,     DT_FSAMPLE,  "5",     nullptr},
  {"Bufer Size",   DR_IN,     DT_ENUM,     "900",   "Small=225,Medium=450,Average=900,Large=1800,Extra Large=3600"},
  {"Output",       DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];

// Any speed above the longest possible ring sends the read head back to entry 0 at every sample, so
// limiting the speed here changes no output; it keeps the read position finite for huge "Pitch" values.
constexpr double kMaxRatio = 65536.0;

class Tonalift final : public TFModule_base {
 public:
  Tonalift(HostCallback callback, void* host_data) : TFModule_base(callback, host_data) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  void Open() override
  {
    m_last_pitch = -20.0f;  // no real pitch: the first block computes the ratio
    m_pitch_valid = false;
    m_heads.Init();
    SetProcessRoutine(ProcessEntry<&Tonalift::Process>);
    TFModule_base::Open();
    if (PinCount() > kPinOutput) GetPin(kPinOutput)->TransmitStatus(SampleClock(), PS_STREAMING);
  }

  void Close() override {}

  void Process(int32_t buffer_offset, int32_t sample_frames)
  {
    // Takes effect without clearing the ring: the heads keep their positions and wrap at the new length.
    m_heads.SetLength(m_size);
    if (sample_frames <= 0) return;

    // "Pitch" is read once per block. A NaN (a fault upstream) must never reach the read head: it holds
    // the last valid pitch, and counts as 5 V (unshifted) when no valid pitch has arrived yet.
    float pitch = m_pitch[buffer_offset];
    if (std::isnan(pitch))
      pitch = m_pitch_valid ? m_last_pitch : 0.5f;
    else
      m_pitch_valid = true;
    if (pitch != m_last_pitch) {
      m_last_pitch = pitch;
      // The deterministic power: the same bits on both targets, whose C libraries disagree now and then.
      double ratio = modframe::dm::pow(2.0, static_cast<double>(pitch) * 10.0 - 5.0);
      if (ratio > kMaxRatio) ratio = kMaxRatio;
      m_heads.SetRatio(static_cast<float>(ratio));
    }
    m_heads.Process(m_input + buffer_offset, m_output + buffer_offset, sample_frames);
  }

 private:
  void* ValuePtr(int index)
  {
    switch (index) {
      case kPinInput:
        return &m_input;
      case kPinPitch:
        return &m_pitch;
      case kPinSize:
        return &m_size;
      case kPinOutput:
        return &m_output;
      default:
        return nullptr;
    }
  }

  // Pin values, written by the host.
  float* m_input = nullptr;
  float* m_pitch = nullptr;
  int16_t m_size = 900;
  float* m_output = nullptr;

  tonalift::PitchShifter m_heads;  // the ring, embedded in the object, and the two heads
  float m_last_pitch = -20.0f;
  bool m_pitch_valid = false;  // a pitch that is a number has arrived since open
};

}  // namespace

TF_DEFINE_MODULE(Tonalift, {"OKT Tonalift", "OKT Tonalift",
                            "OKT Tonalift version 1.0\nNear-real-time pitch shifting: one read head through a short "
                            "circular buffer.",
                            0x8b000037})

TF_MODULE_RECORD(kPins, kTonaliftMeaning, kTonaliftFacts)
