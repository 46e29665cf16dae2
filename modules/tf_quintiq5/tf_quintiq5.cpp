// Quintiq 5: one audio input through five second-order sections in series — a low shelf, three peaking
// bands and a high shelf, after the Audio EQ Cookbook. Each band has three parameter inputs (frequency,
// slope or bandwidth, gain), read at the first sample of every sub-block; a band's coefficients are
// recomputed only when one of its three values changed.
//
// Arithmetic: every named intermediate is a 32-bit float. Each expression is evaluated in the types of its
// operands, as the module has always computed it: integer constants take the other operand's type, decimal
// constants are double. The maths functions are the double ones.
#include <bit>
#include <cmath>
#include <cstdint>

#include "biquad_section.h"
#include "modframe/detmath.h"
#include "modframe/dsp.h"
#include "modframe/legacy_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
#include "tf_quintiq5_facts.h"
#include "tf_quintiq5_meaning.h"

namespace {

using quintiq::BiquadSection;

// Every maths call of the module goes through these. The transcendental ones come from the deterministic
// maths, so both targets give the same bits; sqrt and fmod are exact on every target.
inline double Pow(double x, double y)
{
  return modframe::dm::pow(x, y);
}
inline double Sin(double x)
{
  return modframe::dm::sin(x);
}
inline double Cos(double x)
{
  return modframe::dm::cos(x);
}
inline double Sqrt(double x)
{
  return std::sqrt(x);
}
inline double Sinh(double x)
{
  return modframe::dm::sinh(x);
}

// Outside [lo − kClampReach, hi + kClampReach] the clamp formula loses x's low digits (and ∞ − ∞ is NaN);
// there the result is the nearer end, which is what the formula stands for.
constexpr double kClampReach = 1.0e6;

// ((lo + hi + |x − lo|) − |x − hi|) / 2, that is min(max(x, lo), hi).
inline double Clamp(double x, double lo, double hi)
{
  if (!(x > lo - kClampReach && x < hi + kClampReach)) return x > hi ? hi : lo;
  return ((lo + hi + std::fabs(x - lo)) - std::fabs(x - hi)) / 2;
}

// Input with subnormal samples goes through the sections in pieces of this many cleaned samples, kept on
// the stack.
constexpr int32_t kCleanChunk = 256;

// A section state of this magnitude has run away (see Process).
constexpr float kRunawayLevel = 1e15f;

constexpr int kBands = 5;
constexpr int kParameters = 3 * kBands;
enum { kPinInput = 0, kPinFirstParameter = 1, kPinOutput = kPinFirstParameter + kParameters };

enum class BandKind { kLowShelf, kPeaking, kHighShelf };

constexpr BandKind KindOf(int band)
{
  return band == 0 ? BandKind::kLowShelf : band == kBands - 1 ? BandKind::kHighShelf : BandKind::kPeaking;
}

// Values at open: the pitch mapping of 0.3, 0.4 and 0.6, the bandwidth mapping of 0.3.
constexpr float kInitialFreq[kBands] = {110.0f, 220.0f, 220.0f, 220.0f, 880.0f};
constexpr float kInitialShape[kBands] = {0.8f, 1.2f, 1.2f, 1.2f, 0.8f};

constexpr const char* kGainRange = "24,-24,24,-24";

// Pin order is the band order: band b uses pins 3b + 1 (frequency), 3b + 2 (shape), 3b + 3 (gain).
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label          direction  type         default  range
  {"Input",         DR_IN,     DT_FSAMPLE,  "0",     nullptr},
  {"Low Cut",       DR_IN,     DT_FSAMPLE,  "4",     nullptr},
  {"Low Slope",     DR_IN,     DT_FSAMPLE,  "3",     nullptr},
  {"Low Gain",      DR_IN,     DT_FSAMPLE,  "0",     kGainRange},
  {"Mid-Lo Cut",    DR_IN,     DT_FSAMPLE,  "4",     nullptr},
  {"Mid-Lo BW",     DR_IN,     DT_FSAMPLE,  "3",     nullptr},
  {"Mid-Lo Gain",   DR_IN,     DT_FSAMPLE,  "0",     kGainRange},
  {"Mid Cut",       DR_IN,     DT_FSAMPLE,  "4",     nullptr},
  {"Mid BW",        DR_IN,     DT_FSAMPLE,  "3",     nullptr},
  {"Mid Gain",      DR_IN,     DT_FSAMPLE,  "0",     kGainRange},
  {"Mid-Hi Cut",    DR_IN,     DT_FSAMPLE,  "4",     nullptr},
  {"Mid-Hi BW",     DR_IN,     DT_FSAMPLE,  "3",     nullptr},
  {"Mid-Hi Gain",   DR_IN,     DT_FSAMPLE,  "0",     kGainRange},
  {"Hi Cut",        DR_IN,     DT_FSAMPLE,  "4",     nullptr},
  {"Hi Slope",      DR_IN,     DT_FSAMPLE,  "3",     nullptr},
  {"Hi Gain",       DR_IN,     DT_FSAMPLE,  "0",     kGainRange},
  {"Output",        DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];
static_assert(kPinCount == kPinOutput + 1, "one row per pin");

class Quintiq5 final : public TFLegacyModule_base {
 public:
  explicit Quintiq5(HostCallback callback) : TFLegacyModule_base(callback) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  void Open() override
  {
    // The coefficients divide by the rate.
    m_rate = modframe::UsableSampleRate(SampleRate());
    for (int band = 0; band < kBands; ++band) {
      m_sections[band].filter.ClearHistory();
      m_freq[band] = kInitialFreq[band];
      m_shape[band] = kInitialShape[band];
      m_gain[band] = 0.0f;
      for (int k = 0; k < 3; ++k) m_last[3 * band + k] = 0.0f;
      ComputeCoefficients(band);
    }
    SetProcessRoutine(ProcessEntry<&Quintiq5::Process>);
    TFLegacyModule_base::Open();
  }

  void Close() override {}

  // The output streams, changes once or is static as the most active input does.
  void OnPinStatusChange(TFPin*) override
  {
    if (PinCount() <= kPinOutput) return;
    int status = PS_STATIC;
    for (int i = 0; i < kPinOutput; ++i)
      if (GetPin(i)->m_status > status) status = GetPin(i)->m_status;
    GetPin(kPinOutput)->TransmitStatus(SampleClock(), status);
  }

  void Process(int32_t offset, int32_t count)
  {
    // A call of no samples has no first sample to read the parameters at.
    if (count <= 0 || m_output == nullptr) return;
    UpdateParameters(offset);

    float* out = m_output + offset;
    if (m_input == nullptr) {
      for (int32_t i = 0; i < count; ++i) out[i] = 0.0f;
      return;
    }
    const float* in = m_input + offset;

    // The sections in locals for the loop.
    BiquadSection s[kBands];
    for (int band = 0; band < kBands; ++band) s[band] = m_sections[band];
    if (!modframe::AnySubnormal(in, count)) {
      RunSections(s, in, out, count);
    } else {
      // Subnormal input samples go in as zeros of their sign: the sections' arithmetic on them ran about
      // three times slower, and at the output anything that small is flushed to 0 anyway.
      float clean[kCleanChunk];
      for (int32_t done = 0; done < count; done += kCleanChunk) {
        const int32_t n = count - done < kCleanChunk ? count - done : kCleanChunk;
        for (int32_t i = 0; i < n; ++i) clean[i] = modframe::FlushSubnormal(in[done + i]);
        RunSections(s, clean, out + done, n);
      }
    }

    for (int band = 0; band < kBands; ++band) {
      // A NaN or infinity that reached a section's state would stay in it for ever: only the poisoned
      // sections start again from silence. So do sections whose state runs away: each section is stable
      // for the coefficients it has, but coefficients that change from one short sub-block to the next (the
      // validator's parameters changing on every sample, in range, in blocks of 10) pumped a 20 Hz shelf up
      // to 1e37 and then to infinity. Five bands of +24 dB bring an input of 1 to 1e6 at most, far below.
      modframe::DirectForm1& filter = s[band].filter;
      if (!filter.HistoryIsFinite() || !s[band].StateWithin(kRunawayLevel)) filter.ClearHistory();
      m_sections[band].filter.x1 = filter.x1;
      m_sections[band].filter.x2 = filter.x2;
      m_sections[band].filter.y1 = filter.y1;
      m_sections[band].filter.y2 = filter.y2;
    }
  }

 private:
  // The five sections over `count` samples, then the flush. Magnitudes below about 1e-25 (half a float
  // step at 1e-18) become 0. The flush is in float steps: in double, silence would come out as
  // float(1e-18) − 1e-18, about 4.6e-26.
  static void RunSections(BiquadSection (&s)[kBands], const float* in, float* out, int32_t count)
  {
    if (HistoriesJoin(s)) {
      RunJoined(s, in, out, count);
      return;
    }
    for (int32_t i = 0; i < count; ++i) {
      float x = in[i];
      for (int band = 0; band < kBands; ++band) {
        x = s[band].filter.Tick(x);
      }
      out[i] = modframe::FlushFloat(x);
    }
  }

  // Each section's input history is the output history of the section before it, unless a section was
  // started again from silence (see Process) while its neighbours kept theirs. Compared bit for bit: a −0
  // and a +0 give different products.
  static bool HistoriesJoin(const BiquadSection (&s)[kBands])
  {
    for (int band = 0; band + 1 < kBands; ++band) {
      const modframe::DirectForm1& from = s[band].filter;
      const modframe::DirectForm1& to = s[band + 1].filter;
      if (std::bit_cast<uint32_t>(from.y1) != std::bit_cast<uint32_t>(to.x1) ||
          std::bit_cast<uint32_t>(from.y2) != std::bit_cast<uint32_t>(to.x2))
        return false;
    }
    return true;
  }

  // The five sections in series with one history per junction between them, kept once in registers
  // instead of once as a section's output and again as the next one's input; each section's arithmetic
  // and order are those of DirectForm1::Tick. Only while HistoriesJoin holds.
  static void RunJoined(BiquadSection (&s)[kBands], const float* in, float* out, int32_t count)
  {
    const modframe::DirectForm1 f0 = s[0].filter, f1 = s[1].filter, f2 = s[2].filter, f3 = s[3].filter,
                                f4 = s[4].filter;
    // h<j>a: the latest value through junction j (0 the input, j the output of section j − 1); h<j>b the
    // one before it.
    float h0a = f0.x1, h0b = f0.x2, h1a = f1.x1, h1b = f1.x2, h2a = f2.x1, h2b = f2.x2;
    float h3a = f3.x1, h3b = f3.x2, h4a = f4.x1, h4b = f4.x2, h5a = f4.y1, h5b = f4.y2;
    for (int32_t i = 0; i < count; ++i) {
      const float x = in[i];
      const float y0 = f0.a0 * x + f0.a1 * h0a + f0.a2 * h0b - f0.b1 * h1a - f0.b2 * h1b;
      const float y1 = f1.a0 * y0 + f1.a1 * h1a + f1.a2 * h1b - f1.b1 * h2a - f1.b2 * h2b;
      const float y2 = f2.a0 * y1 + f2.a1 * h2a + f2.a2 * h2b - f2.b1 * h3a - f2.b2 * h3b;
      const float y3 = f3.a0 * y2 + f3.a1 * h3a + f3.a2 * h3b - f3.b1 * h4a - f3.b2 * h4b;
      const float y4 = f4.a0 * y3 + f4.a1 * h4a + f4.a2 * h4b - f4.b1 * h5a - f4.b2 * h5b;
      h0b = h0a, h0a = x, h1b = h1a, h1a = y0, h2b = h2a, h2a = y1;
      h3b = h3a, h3a = y2, h4b = h4a, h4a = y3, h5b = h5a, h5a = y4;
      out[i] = modframe::FlushFloat(y4);
    }
    const float a[kBands + 1] = {h0a, h1a, h2a, h3a, h4a, h5a};
    const float b[kBands + 1] = {h0b, h1b, h2b, h3b, h4b, h5b};
    for (int band = 0; band < kBands; ++band) {
      modframe::DirectForm1& f = s[band].filter;
      f.x1 = a[band], f.x2 = b[band], f.y1 = a[band + 1], f.y2 = b[band + 1];
    }
  }

  void* ValuePtr(int index)
  {
    if (index == kPinInput) return &m_input;
    if (index == kPinOutput) return &m_output;
    if (index >= kPinFirstParameter && index < kPinOutput) return &m_parameter[index - kPinFirstParameter];
    return nullptr;
  }

  // Reads the three parameter pins of every band at the sub-block's first sample.
  void UpdateParameters(int32_t offset)
  {
    for (int band = 0; band < kBands; ++band) {
      bool changed = false;
      for (int k = 0; k < 3; ++k) {
        const int p = 3 * band + k;
        if (m_parameter[p] == nullptr) continue;
        const float v = m_parameter[p][offset];
        // A NaN never counts as a change.
        if (v == m_last[p] || std::isnan(v)) continue;
        m_last[p] = v;
        changed = true;
        if (k == 0) {
          m_freq[band] = MapFrequency(v);
        } else if (k == 1) {
          m_shape[band] = KindOf(band) == BandKind::kPeaking ? MapBandwidth(v) : MapSlope(v);
        } else {
          m_gain[band] = MapGain(v);
        }
      }
      if (changed) ComputeCoefficients(band);
    }
  }

  // f = 440 × 2^(10v − 5) Hz: 0.5 is 440 Hz, 0.1 an octave.
  float MapFrequency(float v) const
  {
    const float exponent = 10 * v - 5;
    return static_cast<float>(Clamp(440 * Pow(2, exponent), 20, m_rate));
  }
  static float MapSlope(float v) { return static_cast<float>(Clamp(v, 0.0001, 0.999)); }
  static float MapBandwidth(float v) { return static_cast<float>(4 * Clamp(v, 0.0001, 0.999)); }
  // One decibel per volt: ±2.4 is ±24 dB.
  static float MapGain(float v) { return static_cast<float>(10 * Clamp(v, -2.4, 2.4)); }

  void ComputeCoefficients(int band)
  {
    BiquadSection& s = m_sections[band];
    const BandKind kind = KindOf(band);
    const float rate = m_rate;
    float f = m_freq[band];
    if (f < 1) {
      f = 1;
    } else if (f > rate / 2) {
      f = rate / 2;
    }
    const float w = static_cast<float>(f * 6.2831855 / rate);
    const float cs = static_cast<float>(Cos(w));
    const float sn = static_cast<float>(Sin(w));
    const float A = static_cast<float>(Pow(10, m_gain[band] / 40));
    float shape = m_shape[band];
    if (shape < 0.0001) {
      shape = static_cast<float>(0.0001);
    } else if (shape > 1) {
      shape = 1;
    }

    float b0, b1, b2, a0, a1, a2;
    if (kind == BandKind::kPeaking) {
      // 0.1732868 is ln 2 / 4. At half the sample rate sin w is about 0 and the division explodes.
      const float alpha = sn == 0 ? INFINITY : static_cast<float>(sn * Sinh(0.1732868 * shape * w / sn));
      b0 = 1 + alpha * A;
      b1 = -2 * cs;
      b2 = 1 - alpha * A;
      a0 = 1 + alpha / A;
      a1 = -2 * cs;
      a2 = 1 - alpha / A;
    } else {
      const float beta = static_cast<float>(Sqrt((A * A + 1) / shape - (A - 1) * (A - 1)));
      const float k = beta * sn;
      if (kind == BandKind::kLowShelf) {
        b0 = A * ((A + 1) - (A - 1) * cs + k);
        b1 = 2 * A * ((A - 1) - (A + 1) * cs);
        b2 = A * ((A + 1) - (A - 1) * cs - k);
        a0 = (A + 1) + (A - 1) * cs + k;
        a1 = -2 * ((A - 1) + (A + 1) * cs);
        a2 = (A + 1) + (A - 1) * cs - k;
      } else {
        b0 = A * ((A + 1) + (A - 1) * cs + k);
        b1 = -2 * A * ((A - 1) + (A + 1) * cs);
        b2 = A * ((A + 1) + (A - 1) * cs - k);
        a0 = (A + 1) - (A - 1) * cs + k;
        a1 = 2 * ((A - 1) - (A + 1) * cs);
        a2 = (A + 1) - (A - 1) * cs - k;
      }
    }
    StoreCoefficients(s, b0, b1, b2, a0, a1, a2);

    // Near half the sample rate the formulas break down: the peaking band's alpha overflows to NaN
    // coefficients, and the shelves' poles land on or just outside the unit circle at z = −1 (at exactly
    // half the rate sin w is slightly negative in floats), where rounding noise grows without bound even at
    // 0 dB. Rounding can do the same at z = +1 for extreme settings near 0 Hz. What each band approaches at
    // either end is a flat gain, and a section that is not finite and strictly stable becomes that gain; the
    // state is kept. At half the rate the peaking band and the low shelf cover the whole spectrum (A², the
    // band's gain) and the high shelf covers nothing (1); towards 0 Hz it is the other way round.
    if (!s.IsStable()) {
      const bool covers_all = cs < 0 ? kind != BandKind::kHighShelf : kind == BandKind::kHighShelf;
      const float flat = covers_all ? A * A : 1.0f;
      StoreCoefficients(s, flat, 0, 0, 1, 0, 0);
    }
  }

  static void StoreCoefficients(BiquadSection& s, float b0, float b1, float b2, float a0, float a1, float a2)
  {
    s.a0 = a0;
    s.a1 = a1;
    s.a2 = a2;
    s.b0 = b0;
    s.b1 = b1;
    s.b2 = b2;
    s.filter.a0 = b0 / a0;
    s.filter.a1 = b1 / a0;
    s.filter.a2 = b2 / a0;
    s.filter.b1 = a1 / a0;
    s.filter.b2 = a2 / a0;
  }

  float* m_input = nullptr;
  float* m_parameter[kParameters] = {};
  float* m_output = nullptr;
  BiquadSection m_sections[kBands];
  float m_freq[kBands] = {};
  float m_shape[kBands] = {};
  float m_gain[kBands] = {};
  float m_last[kParameters] = {};
  float m_rate = 44100.0f;
};

}  // namespace

TF_DEFINE_LEGACY_MODULE(Quintiq5, {"V-Quintiq5", "Valdrenok Quintiq 5",
                                   "Quintiq 5 five-band parametric equalizer, version 0.90", 0x0C558B00})

TF_MODULE_RECORD(kPins, kQuintiq5Meaning, kQuintiq5Facts)
