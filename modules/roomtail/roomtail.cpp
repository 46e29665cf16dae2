// OKT Roomtail-12: a mono reverb of twelve parallel feedback comb filters whose sum passes through a
// second-order low-pass. "Size" sets the common comb feedback (the decay), "Damp" the low-pass cutoff. The
// output carries only the reverberated signal.
#include <cstdint>

#include "modframe/dsp.h"
#include "modframe/module_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
#include "roomtail_dsp.h"
#include "roomtail_facts.h"
#include "roomtail_meaning.h"

namespace {

enum { kPinInput = 0, kPinSize = 1, kPinDamp = 2, kPinOutput = 3 };

// Stored patches address pins by index: append only.
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label     direction  type         default  range
  {"Input",    DR_IN,     DT_FSAMPLE,  "1",     nullptr},
  {"Size",     DR_IN,     DT_FSAMPLE,  "5",     nullptr},
  {"Damp",     DR_IN,     DT_FSAMPLE,  "5",     nullptr},
  {"Output",   DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];

class Roomtail final : public TFModule_base {
 public:
  Roomtail(HostCallback callback, void* host_data) : TFModule_base(callback, host_data) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  void Open() override
  {
    // A NaN rate would make a NaN filter.
    m_reverb.Init(modframe::UsableSampleRate(SampleRate()));
    SetProcessRoutine(ProcessEntry<&Roomtail::Process>);
    TFModule_base::Open();
    if (PinCount() > kPinOutput) GetPin(kPinOutput)->TransmitStatus(SampleClock(), PS_STREAMING);
  }

  void Close() override {}

  void Process(int32_t buffer_offset, int32_t sample_frames)
  {
    if (sample_frames <= 0) return;
    // "Size" and "Damp" count at the first sample of the block only.
    m_reverb.Set(m_size[buffer_offset], m_damp[buffer_offset]);
    m_reverb.Process(m_input + buffer_offset, m_output + buffer_offset, sample_frames);
  }

 private:
  void* ValuePtr(int index)
  {
    switch (index) {
      case kPinInput:
        return &m_input;
      case kPinSize:
        return &m_size;
      case kPinDamp:
        return &m_damp;
      case kPinOutput:
        return &m_output;
      default:
        return nullptr;
    }
  }

  // Pin values: buffer addresses written by the host before each block.
  float* m_input = nullptr;
  float* m_size = nullptr;
  float* m_damp = nullptr;
  float* m_output = nullptr;

  roomtail::Reverb m_reverb;
};

}  // namespace

TF_DEFINE_MODULE(Roomtail,
                 {"OKT Roomtail-12", "OKT Roomtail-12",
                  "OKT Roomtail-12 version 1.0\nMono reverb: twelve parallel comb filters and a low-pass.", 0x50f5c083})

TF_MODULE_RECORD(kPins, kRoomtailMeaning, kRoomtailFacts)
