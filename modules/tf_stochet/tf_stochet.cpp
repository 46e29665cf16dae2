// Stochet: random values between -0.5 and +0.5 (±5 V). "Continuous" gives a new value every sample, white
// noise; "Gated" holds one value while the gate is high and gives 0 while it is low, with a new value for
// each new high gate.
#include <cstdint>

#include "modframe/legacy_export.h"
#include "tf_stochet_meaning.h"
#include "tick_count.h"

namespace {

constexpr int kGate = 0;
constexpr int kRndOut = 1;
constexpr int kMode = 2;

// "m_held" holds no value. No draw is -1.0: they run from -0.5 to +0.5.
constexpr float kNothingHeld = -1.0f;

// The pseudo-random generator of 15-bit integers that every instance of the library shares: a linear
// congruential generator modulo 2^32, whose top 15 bits (the best mixed ones) are the draw. The instances
// draw from this one sequence in the order in which the host runs them.
uint32_t g_random_state = 1;

constexpr uint32_t kMultiplier = 1664525u;
constexpr uint32_t kIncrement = 1013904223u;
constexpr int kDrawShift = 32 - 15;

inline uint32_t Advance(uint32_t state)
{
  return state * kMultiplier + kIncrement;
}

// A 15-bit draw r as r / 32767 − 0.5: 32768 values from exactly -0.5 to exactly +0.5.
inline float ValueOf(uint32_t state)
{
  const uint32_t r = state >> kDrawShift;
  return static_cast<float>(r / 32767.0 - 0.5);
}

inline float NextRandom()
{
  g_random_state = Advance(g_random_state);
  return ValueOf(g_random_state);
}

class Stochet final : public TFLegacyModule_base {
 public:
  explicit Stochet(HostCallback callback) : TFLegacyModule_base(callback)
  {
    SetProcessRoutine(ProcessEntry<&Stochet::Process>);
  }

  bool DescribeModule(ModuleProperties* properties) override
  {
    properties->name = "V-Stochet";
    properties->id = "Valdrenok Stochet";
    properties->about = "Stochet random generator, version 1.4";
    return true;
  }

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    switch (index) {
      case kGate:
        *d = {&m_gate, DR_IN, DT_FSAMPLE, "Gate", "0", nullptr, 0, 0};
        return true;
      case kRndOut:
        *d = {&m_rnd_out, DR_OUT, DT_FSAMPLE, "RndOut", nullptr, nullptr, 0, 0};
        return true;
      case kMode:
        *d = {&m_mode, DR_IN, DT_ENUM, "Mode", "0", "Continuous,Gated", 0, 0};
        return true;
      default:
        return false;
    }
  }

  void Open() override
  {
    TFLegacyModule_base::Open();
    m_held = kNothingHeld;
    if (PinCount() > kRndOut) GetPin(kRndOut)->TransmitStatus(SampleClock(), PS_STREAMING);
    g_random_state = stochet::TickCount();
  }

  // Streaming in "Continuous" mode; in "Gated" mode the output is as static or as busy as the gate.
  void OnPinStatusChange(TFPin*) override
  {
    if (PinCount() <= kMode) return;
    const int status = m_mode == 0 ? PS_STREAMING : GetPin(kGate)->m_status;
    GetPin(kRndOut)->TransmitStatus(SampleClock(), status);
  }

  void Process(int32_t offset, int32_t count)
  {
    // A call of no samples has no first sample to read the gate at, and draws nothing.
    if (count <= 0 || m_rnd_out == nullptr) return;
    float* out = m_rnd_out + offset;
    if (m_mode == 0) {
      uint32_t state = g_random_state;
      for (int32_t i = 0; i < count; ++i) {
        state = Advance(state);
        out[i] = ValueOf(state);
      }
      g_random_state = state;
      return;
    }
    // The gate is read once per sub-block, at its first sample; a value is drawn whenever none is held.
    if (m_held == kNothingHeld) m_held = NextRandom();
    float value = 0.0f;
    if (m_gate != nullptr && m_gate[offset] > 0) {
      value = m_held;
    } else {
      m_held = kNothingHeld;
    }
    for (int32_t i = 0; i < count; ++i) out[i] = value;
  }

 private:
  float* m_gate = nullptr;
  float* m_rnd_out = nullptr;
  int16_t m_mode = 0;  // 0 "Continuous", anything else "Gated"; kept across opens
  float m_held = kNothingHeld;
};

}  // namespace

TF_DEFINE_LEGACY_MODULE(Stochet, 0xFF8BC340)

static_assert(modframe::RowCount(kStochetMeaning) == kMode + 1, "the meaning table has one row per pin");
