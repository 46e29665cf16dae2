// OKT Roomtail-12: a mono reverb of twelve parallel feedback comb filters whose sum passes through a
// second-order low-pass. "Size" sets the common comb feedback (the decay), "Damp" the low-pass cutoff. The
// output carries only the reverberated signal.
//
// Resting: where the input and the output buffer both hold exactly 0 at a sample, the sample costs nothing
// but the test and the held output value. The output buffer thus doubles as the test slot; it is never
// declared __restrict against the input.
#include <cmath>
#include <cstring>

#include "modframe/detmath.h"
#include "modframe/dsp.h"
#include "modframe/module_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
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

constexpr int kCombs = 12;
constexpr int kCombFloats = 1000;
// Fixed lengths in samples, whatever the sample rate; mutually prime-ish so the echoes do not pile up.
constexpr int kCombLength[kCombs] = {640, 610, 569, 538, 507, 465, 436, 404, 363, 334, 301, 261};

// Feedback limits. The upper one is the module's; the lower one mirrors it: below -1 the combs would grow
// without bound (a "Size" below -9, i.e. -90 V), so feedback stops at -0.99, mirroring the upper limit.
constexpr double kMaxFeedback = 0.99;
constexpr double kMinFeedback = -0.99;

// Recovery: a comb is beyond saving when it holds a NaN or an infinity, or a value so large that the sum of
// the twelve combs could overflow a float. Inputs below about 1e29 never get there.
constexpr float kCombLimit = 1.0e30f;

// A block in which no sample rests runs comb by comb in pieces of at most this many samples, whose sums
// are kept on the stack.
constexpr int32_t kPiece = 256;

class Roomtail final : public TFModule_base {
 public:
  Roomtail(HostCallback callback, void* host_data) : TFModule_base(callback, host_data) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  void Open() override
  {
    for (int k = 0; k < kCombs; ++k) m_comb_pos[k] = 0;
    std::memset(m_comb, 0, sizeof m_comb);
    // A NaN rate would make a NaN filter.
    m_rate = modframe::UsableSampleRate(SampleRate());
    m_max_cutoff = static_cast<float>(m_rate * 0.33333334);
    m_lowpass = modframe::DirectForm1{};  // coefficients and histories 0
    m_last_out = 0.0f;
    SetProcessRoutine(ProcessEntry<&Roomtail::Process>);
    TFModule_base::Open();
    if (PinCount() > kPinOutput) GetPin(kPinOutput)->TransmitStatus(SampleClock(), PS_STREAMING);
  }

  void Close() override {}

  void Process(int32_t buffer_offset, int32_t sample_frames)
  {
    if (sample_frames <= 0) return;
    const float* in = m_input + buffer_offset;
    float* out = m_output + buffer_offset;
    // Read before the output is written: the host may hand one buffer for both.
    const bool input_beyond_reach = BeyondReach(in, sample_frames);
    // "Size" and "Damp" count at the first sample of the block only.
    const float size = m_size[buffer_offset];
    const float damp = m_damp[buffer_offset];
    float last = m_last_out;

    // Resting samples first: while both buffers hold exactly 0 nothing changes but the held output. The flush
    // leaves +0 as it is, so a held 0 needs none (and the held value is never -0: the flush makes it +0).
    int32_t s = 0;
    if (last == 0.0f) {
      // A held 0 stays as it is, so eight resting samples at a time are one test of sixteen zeros (either
      // sign, as the compares count them) and eight stores of the held value; the first group that is not
      // all at rest is left to the sample loop below.
      constexpr int32_t kGroup = 8;
      for (; s + kGroup <= sample_frames; s += kGroup) {
        uint32_t bits = 0;
        for (int32_t k = 0; k < kGroup; ++k) {
          uint32_t a;
          uint32_t b;
          std::memcpy(&a, &in[s + k], sizeof a);
          std::memcpy(&b, &out[s + k], sizeof b);
          bits |= (a | b) << 1;  // the sign bit dropped: -0 compares equal to 0
        }
        if (bits != 0) break;
        for (int32_t k = 0; k < kGroup; ++k) out[s + k] = last;
      }
    }
    for (; s < sample_frames; ++s) {
      if (in[s] != 0.0f || out[s] != 0.0f) break;
      if (last != 0.0f) last = modframe::FlushDouble(last);
      out[s] = last;
    }

    if (s < sample_frames) {
      // Something to process in this block: the feedback and the low-pass for it.
      const float g = Feedback(size);
      SetLowpass(damp);

      modframe::DirectForm1 lowpass = m_lowpass;
      int pos[kCombs];
      for (int k = 0; k < kCombs; ++k) pos[k] = m_comb_pos[k];

      if (NoneRests(in + s, out + s, sample_frames - s)) {
        // Every sample from here on runs the combs: comb by comb over the block (see CombsOver).
        for (; s < sample_frames; s += kPiece) {
          const int32_t n = sample_frames - s < kPiece ? sample_frames - s : kPiece;
          float sum[kPiece];
          CombsOver(in + s, n, g, pos, sum);
          for (int32_t i = 0; i < n; ++i) {
            const float x = static_cast<float>(0.09 * static_cast<double>(sum[i]));
            last = modframe::FlushDouble(lowpass.Tick(x));
            out[s + i] = last;
          }
        }
      }
      for (; s < sample_frames; ++s) {
        const float x_in = in[s];
        if (x_in != 0.0f) out[s] = x_in;
        if (out[s] != 0.0f) {
          // Each comb writes g × (input + the value written kCombLength samples earlier), then moves on
          // and offers the value written kCombLength − 1 samples earlier.
          float sum = 0.0f;
          for (int k = 0; k < kCombs; ++k) {
            float* comb = m_comb[k];
            int p = pos[k];
            comb[p] = g * (x_in + comb[p]);
            if (++p == kCombLength[k]) p = 0;
            pos[k] = p;
            sum = k == 0 ? comb[p] : sum + comb[p];
          }
          const float x = static_cast<float>(0.09 * static_cast<double>(sum));
          last = lowpass.Tick(x);
          last = modframe::FlushDouble(last);
        } else if (last != 0.0f) {
          last = modframe::FlushDouble(last);
        }
        out[s] = last;
      }

      for (int k = 0; k < kCombs; ++k) m_comb_pos[k] = static_cast<int16_t>(pos[k]);
      m_lowpass = lowpass;
    }
    m_last_out = last;

    // A NaN or infinity at the input reaches the low-pass when it comes round through a comb, and from then
    // on would circulate for ever. Checked once per block: the filter history, and only when that is
    // poisoned, the combs, clearing those that carry the fault.
    if (!m_lowpass.HistoryIsFinite() || !std::isfinite(m_last_out)) {
      Recover();
    } else if (input_beyond_reach) {
      // What such an input wrote late in the block is still on its way round a comb; cleared now, it
      // cannot come out after the input is back.
      ClearPoisonedCombs();
    }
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

  // No sample rests: none where the input and the output buffer both hold 0 (of either sign). Read before
  // anything is written, which is what the sample loop's test sees too: it reads each sample's slot before
  // writing it. One pass that the compiler vectorises.
  static bool NoneRests(const float* in, const float* out, int32_t count)
  {
    uint32_t resting = 0;
    for (int32_t i = 0; i < count; ++i) {
      uint32_t a;
      uint32_t b;
      std::memcpy(&a, &in[i], sizeof a);
      std::memcpy(&b, &out[i], sizeof b);
      resting |= ((a | b) << 1) == 0 ? 1u : 0u;  // the sign bit dropped: -0 compares equal to 0
    }
    return resting == 0;
  }

  // The twelve combs over `count` samples that all run them, one comb at a time: each comb writes
  // g × (input + the value written kCombLength samples earlier) and offers the value written
  // kCombLength − 1 samples earlier, exactly as in the sample loop, and adds it into the sample's sum, the
  // first comb assigning; so every sum is still taken in comb order. Between its wrap points a comb's
  // updates do not depend on one another (the value offered lies ahead of the one written), so the
  // compiler vectorises them: the sample loop's twelve updates per sample cannot be.
  void CombsOver(const float* in, int32_t count, float g, int (&pos)[kCombs], float* sum)
  {
    for (int k = 0; k < kCombs; ++k) {
      float* comb = m_comb[k];
      const int length = kCombLength[k];
      int p = pos[k];
      int32_t s = 0;
      while (s < count) {
        const int32_t left = count - s;
        const int32_t run = left < length - 1 - p ? left : length - 1 - p;
        if (k == 0) {
          CombRun<true>(comb + p, in + s, sum + s, run, g);
        } else {
          CombRun<false>(comb + p, in + s, sum + s, run, g);
        }
        s += run;
        p += run;
        if (s < count) {
          // The comb's last slot: the value it offers next is its first.
          comb[p] = g * (in[s] + comb[p]);
          p = 0;
          sum[s] = k == 0 ? comb[0] : sum[s] + comb[0];
          ++s;
        }
      }
      pos[k] = p;
    }
  }

  template <bool kFirst>
  static void CombRun(float* __restrict comb, const float* __restrict in, float* __restrict sum, int32_t run, float g)
  {
    for (int32_t i = 0; i < run; ++i) {
      const float next = comb[i + 1];
      comb[i] = g * (in[i] + comb[i]);
      sum[i] = kFirst ? next : sum[i] + next;
    }
  }

  // g = 0.2 × Size + 0.8, at most 0.99 (and at least -0.99, see kMinFeedback). Written so that a NaN gives
  // the upper limit.
  static float Feedback(float size)
  {
    float g = static_cast<float>(0.2 * static_cast<double>(size) + 0.8);
    if (!(g < kMaxFeedback)) g = static_cast<float>(kMaxFeedback);
    if (g < kMinFeedback) g = static_cast<float>(kMinFeedback);
    return g;
  }

  // Bilinear second-order low-pass with damping factor 1 (Q = 1) at fc = Damp × 0.5 × m_max_cutoff, kept
  // between 100 Hz and m_max_cutoff (a NaN gives 100 Hz). The limits are applied to the exact product, which
  // rounds to the same float as the product of floats would, and never leaves the float range.
  void SetLowpass(float damp)
  {
    double product = static_cast<double>(damp) * 0.5 * static_cast<double>(m_max_cutoff);
    if (!(product > 100.0)) product = 100.0;
    if (!(product < m_max_cutoff)) product = m_max_cutoff;
    const float fc = static_cast<float>(product);
    // The deterministic tangent: the same bits on both targets, whose C libraries disagree for a fifth of
    // all angles.
    const double w = 1.0 / modframe::dm::tan(static_cast<double>(fc) * 3.14159 / static_cast<double>(m_rate));
    const double w2 = w * w;
    const float a0 = static_cast<float>(1.0 / (w2 + w + 1.0));
    m_lowpass.a0 = a0;
    m_lowpass.a1 = 2.0f * a0;
    m_lowpass.a2 = a0;
    m_lowpass.b1 = static_cast<float>(2.0 * a0 * (1.0 - w2));
    m_lowpass.b2 = static_cast<float>(a0 * (w2 - w + 1.0));
  }

  // True when an input sample is not finite or so large that it could overflow the combs.
  static bool BeyondReach(const float* in, int32_t frames)
  {
    bool beyond = false;
    for (int32_t s = 0; s < frames; ++s) beyond = beyond || !(std::fabs(in[s]) <= kCombLimit);
    return beyond;
  }

  // Clears the combs that hold a non-finite (or overflowing) value; the others keep their tail.
  void ClearPoisonedCombs()
  {
    for (int k = 0; k < kCombs; ++k) {
      float* comb = m_comb[k];
      bool poisoned = false;
      for (int i = 0; i < kCombLength[k]; ++i) poisoned = poisoned || !(std::fabs(comb[i]) <= kCombLimit);
      if (poisoned) std::memset(comb, 0, sizeof m_comb[k]);
    }
  }

  // Clears the poisoned combs and the filter history; the tail then starts again from silence. Runs only
  // in a block in which a fault reached the filter.
  void Recover()
  {
    ClearPoisonedCombs();
    m_lowpass.ClearHistory();
    m_last_out = 0.0f;
  }

  // Pin values: buffer addresses written by the host before each block.
  float* m_input = nullptr;
  float* m_size = nullptr;
  float* m_damp = nullptr;
  float* m_output = nullptr;

  float m_comb[kCombs][kCombFloats];
  int16_t m_comb_pos[kCombs] = {};
  float m_rate = modframe::kDefaultSampleRate;
  float m_max_cutoff = 14700.0f;
  modframe::DirectForm1 m_lowpass;  // the low-pass: coefficients a0, a1, a2, b1, b2 and its histories
  float m_last_out = 0.0f;
};

}  // namespace

TF_DEFINE_MODULE(Roomtail,
                 {"OKT Roomtail-12", "OKT Roomtail-12",
                  "OKT Roomtail-12 version 1.0\nMono reverb: twelve parallel comb filters and a low-pass.", 0x50f5c083})

TF_MODULE_RECORD(kPins, kRoomtailMeaning, kRoomtailFacts)
