// Beatspan: turns a tempo in beats per minute into the duration of a note value, for a delay's time input.
// While any input streams the output streams; when all are static the module writes one block size of the
// new value and then asks the host to stop calling it.
#include <cstdint>

#include "beatspan_meaning.h"
#include "modframe/legacy_export.h"

namespace {

constexpr int kBpm = 0;
constexpr int kQuantize = 1;
constexpr int kDotted = 2;
constexpr int kDelayTime = 3;

// The largest finite float, as a double.
constexpr double kFloatMax = 3.4028234663852886e38;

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
  explicit Beatspan(HostCallback callback) : TFLegacyModule_base(callback)
  {
    SetProcessRoutine(ProcessEntry<&Beatspan::ProcessPlain>);
  }

  bool DescribeModule(ModuleProperties* properties) override
  {
    properties->name = "XJ Beatspan";
    properties->id = "XJ Beatspan Time";
    properties->about = "Beatspan tempo-synced delay time, version 1.0";
    return true;
  }

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    switch (index) {
      case kBpm:
        *d = {&m_bpm, DR_IN, DT_FSAMPLE, "BPM", "120", nullptr, 0, 0};
        return true;
      case kQuantize:
        *d = {&m_quantize, DR_IN, DT_ENUM,
              "quantize",  "1",   "1 note=0,1/2 note=1,1/4 note=2,1/8 note=3,1/16 note=4,1/32 note=5,1/64 note=6",
              0,           0};
        return true;
      case kDotted:
        *d = {&m_dotted, DR_IN, DT_ENUM, "dotted", "0", "NO=0,YES=1", 0, 0};
        return true;
      case kDelayTime:
        *d = {&m_delay_time, DR_OUT, DT_FSAMPLE, "delay time", nullptr, nullptr, 0, 0};
        return true;
      default:
        return false;
    }
  }

  void Open() override
  {
    TFLegacyModule_base::Open();
    m_quantize = 1;
    m_dotted = 0;
    m_time = 0.0f;
    m_beats = 0.0f;
  }

  void OnPinStatusChange(TFPin*) override
  {
    if (PinCount() <= kDelayTime) return;
    int status = PS_STATIC;
    for (int i = kBpm; i <= kDotted; ++i)
      if (GetPin(i)->m_status > status) status = GetPin(i)->m_status;
    GetPin(kDelayTime)->TransmitStatus(SampleClock(), status);
    if (status < PS_STREAMING) {
      m_countdown = BlockSize();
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
    const double beats = m_beats;
    const bool dotted = m_dotted == 1;
    float time = m_time;
    for (int32_t i = 0; i < count; ++i) {
      const float v = bpm[i];
      // A tempo so small that the duration exceeds the float range counts as no tempo, like 0 does.
      const double duration = v > 0 ? 60.0 / v * beats / 100.0 : 0.0;
      if (v > 0 && duration <= kFloatMax) {
        const float t = static_cast<float>(duration);
        // A dotted value halves the time.
        time = dotted ? static_cast<float>(t - t / 2.0) : t;
        out[i] = time;
      } else {
        out[i] = 0.0f;
      }
    }
    m_time = time;
  }

  // ProcessPlain, then the sleep one block size after the last change; with an event still queued the
  // sleep waits, since the event will need processing.
  void ProcessCounted(int32_t offset, int32_t count)
  {
    ProcessPlain(offset, count);
    // The countdown stops at its first value ≤ 0, so a long wait for an empty queue cannot overflow it.
    if (m_countdown > 0) {
      m_countdown -= count;
      if (m_countdown > 0) return;
    }
    if (IsEventQueueEmpty()) CallHost(HO_SLEEP, 0, 0, nullptr, 0.0f);
  }

 private:
  float* m_bpm = nullptr;
  int32_t m_quantize = 1;  // the list update writes the low 16 bits
  int32_t m_dotted = 0;    // the list update writes the low 16 bits
  float* m_delay_time = nullptr;
  float m_beats = 0.0f;
  float m_time = 0.0f;
  int32_t m_countdown = 0;
};

}  // namespace

TF_DEFINE_LEGACY_MODULE(Beatspan, 0x0110009F)

static_assert(modframe::RowCount(kBeatspanMeaning) == kDelayTime + 1, "the meaning table has one row per pin");
