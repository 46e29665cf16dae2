// Beatspan: turns a tempo in beats per minute into the duration of a note value, for a delay's time input.
// While any input streams the output streams; when all are static the module writes one block size of the
// new value and then asks the host to stop calling it.
#include <cstdint>

#include "beatspan_facts.h"
#include "beatspan_meaning.h"
#include "modframe/dsp.h"
#include "modframe/legacy_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
#include "note_durations.h"

namespace {

enum { kPinBpm = 0, kPinQuantize = 1, kPinDotted = 2, kPinDelayTime = 3 };

// Stored patches address pins by index: append only.
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label       direction type        default  range or list
  {"BPM",        DR_IN,    DT_FSAMPLE, "120",   nullptr},
  {"quantize",   DR_IN,    DT_ENUM,    "1",     "1 note=0,1/2 note=1,1/4 note=2,1/8 note=3,1/16 note=4,"
                                                "1/32 note=5,1/64 note=6"},
  {"dotted",     DR_IN,    DT_ENUM,    "0",     "NO=0,YES=1"},
  {"delay time", DR_OUT,   DT_FSAMPLE, nullptr, nullptr},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];

// Note length in beats for a "quantize" value; 2, the quarter note, and anything unlisted is one beat.
inline float BeatsOf(int32_t quantize)
{
  switch (quantize) {
    case 0:
      return 4.0f;
    case 1:
      return 2.0f;
    case 3:
      return 0.5f;
    case 4:
      return 0.25f;
    case 5:
      return 0.125f;
    case 6:
      return 0.0625f;
    default:
      return 1.0f;
  }
}

class Beatspan final : public TFLegacyModule_base {
 public:
  explicit Beatspan(HostCallback callback) : TFLegacyModule_base(callback) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  void Open() override
  {
    m_quantize = 1;
    m_dotted = 0;
    m_beats = 0.0f;
    SetProcessRoutine(ProcessEntry<&Beatspan::ProcessPlain>);
    TFLegacyModule_base::Open();
  }

  void OnPinStatusChange(TFPin*) override
  {
    if (PinCount() <= kPinDelayTime) return;
    int status = PS_STATIC;
    for (int i = kPinBpm; i <= kPinDotted; ++i)
      if (GetPin(i)->m_status > status) status = GetPin(i)->m_status;
    GetPin(kPinDelayTime)->TransmitStatus(SampleClock(), status);
    if (status < PS_STREAMING) {
      m_sleep.Start(BlockSize());
      SetProcessRoutine(ProcessEntry<&Beatspan::ProcessCounted>);
    } else {
      SetProcessRoutine(ProcessEntry<&Beatspan::ProcessPlain>);
    }
  }

  // "delay time" in volts is 60 × beats / BPM in volts: seconds. In stream values, 60 / BPM × beats / 100.
  void ProcessPlain(int32_t offset, int32_t count)
  {
    m_beats = BeatsOf(m_quantize);
    if (count <= 0 || m_bpm == nullptr || m_delay_time == nullptr) return;
    const float* bpm = m_bpm + offset;
    float* out = m_delay_time + offset;
    if (m_dotted == 1) {
      beatspan::NoteDurations<true>(bpm, out, count, m_beats);
    } else {
      beatspan::NoteDurations<false>(bpm, out, count, m_beats);
    }
  }

  // ProcessPlain, then the sleep one block size after the last change; with an event still queued the
  // sleep waits, since the event will need processing.
  void ProcessCounted(int32_t offset, int32_t count)
  {
    ProcessPlain(offset, count);
    if (m_sleep.Run(count) && IsEventQueueEmpty()) CallHost(HO_SLEEP, 0, 0, nullptr, 0.0f);
  }

 private:
  void* ValuePtr(int index)
  {
    switch (index) {
      case kPinBpm:
        return &m_bpm;
      case kPinQuantize:
        return &m_quantize;
      case kPinDotted:
        return &m_dotted;
      case kPinDelayTime:
        return &m_delay_time;
      default:
        return nullptr;
    }
  }

  float* m_bpm = nullptr;
  int32_t m_quantize = 1;  // the list update writes the low 16 bits
  int32_t m_dotted = 0;    // the list update writes the low 16 bits
  float* m_delay_time = nullptr;
  float m_beats = 0.0f;
  modframe::SleepCountdown m_sleep;
};

}  // namespace

TF_DEFINE_LEGACY_MODULE(Beatspan, {"XJ Beatspan", "XJ Beatspan Time", "Beatspan tempo-synced delay time, version 1.0",
                                   0x0110009F})

TF_MODULE_RECORD(kPins, kBeatspanMeaning, kBeatspanFacts)
