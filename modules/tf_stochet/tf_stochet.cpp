// Stochet: random values between -0.5 and +0.5 (±5 V). "Continuous" gives a new value every sample, white
// noise; "Gated" holds one value while the gate is high and gives 0 while it is low, with a new value for
// each new high gate.
#include <emmintrin.h>

#include <atomic>
#include <cstdint>

#include "modframe/legacy_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
#include "tf_stochet_facts.h"
#include "tf_stochet_meaning.h"
#include "tick_count.h"

namespace {

enum { kPinGate = 0, kPinRndOut = 1, kPinMode = 2 };

// Stored patches address pins by index: append only.
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label   direction type        default  range or list
  {"Gate",   DR_IN,    DT_FSAMPLE, "0",     nullptr},
  {"RndOut", DR_OUT,   DT_FSAMPLE, nullptr, nullptr},
  {"Mode",   DR_IN,    DT_ENUM,    "0",     "Continuous,Gated"},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];

// "m_held" holds no value. No draw is -1.0: they run from -0.5 to +0.5.
constexpr float kNothingHeld = -1.0f;

// The pseudo-random generator of 15-bit integers that every instance of the library shares: a linear
// congruential generator modulo 2^32, whose top 15 bits (the best mixed ones) are the draw. The instances
// draw from this one sequence in the order in which the host runs them. Instances run on several threads at
// once each take a run of the sequence of their own: a draw is kept only if no other instance moved the
// state meanwhile, else it is drawn again from the new state (no lock: the audio path never waits).
std::atomic<uint32_t> g_random_state{1};

constexpr uint32_t kMultiplier = 1664525u;
constexpr uint32_t kIncrement = 1013904223u;
constexpr int kDrawShift = 32 - 15;

constexpr uint32_t Advance(uint32_t state)
{
  return state * kMultiplier + kIncrement;
}

// Four steps at once: state × kMultiplier⁴ + kIncrement × (kMultiplier³ + kMultiplier² + kMultiplier + 1),
// modulo 2^32 as every step is, so four interleaved sequences started one step apart give exactly the
// states of the one sequence.
constexpr uint32_t kMultiplier4 = kMultiplier * kMultiplier * kMultiplier * kMultiplier;
constexpr uint32_t kIncrement4 =
    kIncrement * (kMultiplier * kMultiplier * kMultiplier + kMultiplier * kMultiplier + kMultiplier + 1u);
static_assert(Advance(Advance(Advance(Advance(12345u)))) == 12345u * kMultiplier4 + kIncrement4);

// Four 32-bit products modulo 2^32 in SSE2, which has the unsigned 32 × 32 → 64-bit product of two lanes.
inline __m128i Multiply32(__m128i a, __m128i b)
{
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// A 15-bit draw r as r / 32767 − 0.5: 32768 values from exactly -0.5 to exactly +0.5.
inline float ValueOf(uint32_t state)
{
  const uint32_t r = state >> kDrawShift;
  return static_cast<float>(r / 32767.0 - 0.5);
}

inline float NextRandom()
{
  uint32_t state = g_random_state.load(std::memory_order_relaxed);
  while (!g_random_state.compare_exchange_weak(state, Advance(state), std::memory_order_relaxed)) {
  }
  return ValueOf(Advance(state));
}

class Stochet final : public TFLegacyModule_base {
 public:
  explicit Stochet(HostCallback callback) : TFLegacyModule_base(callback) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  void Open() override
  {
    m_held = kNothingHeld;
    g_random_state.store(stochet::TickCount(), std::memory_order_relaxed);
    SetProcessRoutine(ProcessEntry<&Stochet::Process>);
    TFLegacyModule_base::Open();
    if (PinCount() > kPinRndOut) GetPin(kPinRndOut)->TransmitStatus(SampleClock(), PS_STREAMING);
  }

  // Streaming in "Continuous" mode; in "Gated" mode the output is as static or as busy as the gate.
  void OnPinStatusChange(TFPin*) override
  {
    if (PinCount() <= kPinMode) return;
    const int status = m_mode == 0 ? PS_STREAMING : GetPin(kPinGate)->m_status;
    GetPin(kPinRndOut)->TransmitStatus(SampleClock(), status);
  }

  void Process(int32_t offset, int32_t count)
  {
    // A call of no samples has no first sample to read the gate at, and draws nothing.
    if (count <= 0 || m_rnd_out == nullptr) return;
    float* out = m_rnd_out + offset;
    if (m_mode == 0) {
      uint32_t first = g_random_state.load(std::memory_order_relaxed);
      while (!g_random_state.compare_exchange_weak(first, Continuous(first, out, count), std::memory_order_relaxed)) {
      }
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

  // `count` draws from `state` on into out[0..count), the state after the last one returned.
  static uint32_t Continuous(uint32_t state, float* out, int32_t count)
  {
    int32_t i = 0;
    if (count >= 8) {
      // The sequence four steps at a time in four lanes started one step apart (the one chain of the
      // loop), with the conversions and the divisions, two to a double division, in SSE2.
      const __m128i multiplier = _mm_set1_epi32(static_cast<int32_t>(kMultiplier4));
      const __m128i increment = _mm_set1_epi32(static_cast<int32_t>(kIncrement4));
      const __m128d divisor = _mm_set1_pd(32767.0), half = _mm_set1_pd(0.5);
      const uint32_t s1 = Advance(state), s2 = Advance(s1), s3 = Advance(s2), s4 = Advance(s3);
      __m128i lanes = _mm_set_epi32(static_cast<int32_t>(s4), static_cast<int32_t>(s3), static_cast<int32_t>(s2),
                                    static_cast<int32_t>(s1));
      for (; i + 4 <= count; i += 4) {
        const __m128i draw = _mm_srli_epi32(lanes, kDrawShift);
        const __m128d low = _mm_sub_pd(_mm_div_pd(_mm_cvtepi32_pd(draw), divisor), half);
        const __m128d high =
            _mm_sub_pd(_mm_div_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(draw, _MM_SHUFFLE(3, 2, 3, 2))), divisor), half);
        _mm_storeu_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
        state = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(lanes, _MM_SHUFFLE(3, 3, 3, 3))));
        lanes = _mm_add_epi32(Multiply32(lanes, multiplier), increment);
      }
    }
    for (; i < count; ++i) {
      state = Advance(state);
      out[i] = ValueOf(state);
    }
    return state;
  }

 private:
  void* ValuePtr(int index)
  {
    switch (index) {
      case kPinGate:
        return &m_gate;
      case kPinRndOut:
        return &m_rnd_out;
      case kPinMode:
        return &m_mode;
      default:
        return nullptr;
    }
  }

  float* m_gate = nullptr;
  float* m_rnd_out = nullptr;
  int16_t m_mode = 0;  // 0 "Continuous", anything else "Gated"; kept across opens
  float m_held = kNothingHeld;
};

}  // namespace

TF_DEFINE_LEGACY_MODULE(Stochet,
                        {"V-Stochet", "Valdrenok Stochet", "Stochet random generator, version 1.4", 0xFF8BC340})

TF_MODULE_RECORD(kPins, kStochetMeaning, kStochetFacts)
