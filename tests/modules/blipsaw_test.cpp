// blipsaw through its binary interface: identity and pins, the arithmetic bit for bit against a reference
// written from the module's description, the staircase and its step rate, the filter limits and modes, the
// output status, and bad inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "deliverable_checks.h"
#include "modframe/detmath.h"
#include "oscillator_measure.h"
#include "tfhost/host.h"

namespace {

using tfhost::Host;
using tfhost::Instance;
using tfhost::Library;

constexpr int kPitch = 0;
constexpr int kD01 = 1;
constexpr int kFreq = 17;
constexpr int kRes = 18;
constexpr int kMode = 19;
constexpr int kOutput = 20;
constexpr int kSteps = 16;

// The default staircase, D01..D16, in volts.
const double kDefaultVolts[kSteps] = {0.0, 0.625,  1.25,  1.875,  2.5,  3.125,  3.75,  4.375,
                                      5.0, -4.375, -3.75, -3.125, -2.5, -1.875, -1.25, -0.625};

std::vector<float> Slice(const float* buffer, int frames)
{
  return std::vector<float>(buffer, buffer + frames);
}

bool SameBits(float a, float b)
{
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---------------------------------------------------------------------------------------------------------
// Reference: the oscillator as described, written plainly, in the stated precision.
// ---------------------------------------------------------------------------------------------------------

struct Coefficients {
  float a0 = 0, a1 = 0, a2 = 0, b1 = 0, b2 = 0;
};

enum class Variant {
  kWritten,     // 3.14159, the frequency term stored as a float before squaring
  kFullPi,      // what a full-precision pi would give
  kDoubleTerm,  // what keeping the frequency term and the coefficient formulas in double would give
};

// Jury's test of z^2 + b1 z + b2, exactly on the float values.
bool IsStable(const Coefficients& k)
{
  return std::fabs(k.b2) < 1.0f && std::fabs(static_cast<double>(k.b1)) < 1.0 + static_cast<double>(k.b2);
}

// A section that rounding made unstable gets |b1| pulled in to the largest float that is stable; a stable
// one stays as it is.
Coefficients Stabilised(Coefficients k)
{
  if (!(k.b2 < 1.0f)) k.b2 = std::nextafter(1.0f, 0.0f);
  while (!IsStable(k)) k.b1 = std::nextafter(k.b1, 0.0f);
  return k;
}

Coefficients RawCoefficients(float cutoff, float damping, float sample_rate, int mode, Variant variant)
{
  const double pi = variant == Variant::kFullPi ? 3.14159265358979323846 : 3.14159;
  const double w = static_cast<double>(cutoff) * pi / static_cast<double>(sample_rate);
  const double term = mode == 1 ? 1.0 / modframe::dm::tan(w) : modframe::dm::tan(w);
  const double sign = mode == 1 ? 1.0 : -1.0;
  Coefficients k;
  if (variant == Variant::kDoubleTerm) {
    const double c = term, d = damping;
    const double a0 = 1.0 / (c * (c + d) + 1.0);
    k.a0 = static_cast<float>(a0);
    k.a1 = static_cast<float>(2.0 * sign * a0);
    k.a2 = k.a0;
    k.b1 = static_cast<float>(2.0 * sign * (1.0 - c * c) * a0);
    k.b2 = static_cast<float>((1.0 - d * c + c * c) * a0);
    return k;
  }
  const float c = static_cast<float>(term);
  const float d = damping;
  const float c2 = c * c;
  k.a0 = 1.0f / (c * (c + d) + 1.0f);
  k.a2 = k.a0;
  if (mode == 1) {
    k.a1 = 2.0f * k.a0;
    k.b1 = 2.0f * (1.0f - c2) * k.a0;
  } else {
    k.a1 = -2.0f * k.a0;
    k.b1 = 2.0f * (c2 - 1.0f) * k.a0;
  }
  k.b2 = (1.0f - d * c + c2) * k.a0;
  return k;
}

Coefficients MakeCoefficients(float cutoff, float damping, float sample_rate, int mode, Variant variant)
{
  return Stabilised(RawCoefficients(cutoff, damping, sample_rate, mode, variant));
}

struct BlockInputs {
  const float* pitch;
  const float* steps[kSteps];
  const float* freq;
  const float* res;
  int mode;
};

class ReferenceOscillator {
 public:
  explicit ReferenceOscillator(float sample_rate)
      : m_rate(sample_rate),
        m_nyquist(static_cast<float>(sample_rate * 0.5)),
        m_inverse(static_cast<float>(1.0 / sample_rate))
  {
  }

  void Process(const BlockInputs& in, int offset, int frames, float* out)
  {
    float cutoff = static_cast<float>((in.freq[offset] + 0.05) * m_nyquist * 0.5);
    if (!(cutoff > 2.0)) cutoff = 2.0f;
    if (!(cutoff < m_nyquist)) cutoff = m_nyquist;
    float damping = static_cast<float>(1.0 - in.res[offset]);
    if (!(damping > 0.1)) damping = 0.1f;
    if (damping >= 0.9) damping = 0.9f;
    if (in.mode == 1 || in.mode == 2) m_k = MakeCoefficients(cutoff, damping, m_rate, in.mode, Variant::kWritten);

    const float p = in.pitch[offset];
    if (!std::isnan(p) && (p != m_last_pitch || m_first)) {
      m_first = false;
      m_last_pitch = p >= 10.0f ? 10.0f : p;
      const double rate = 7040.0 * modframe::dm::pow(2.0, static_cast<double>(10.0f * m_last_pitch - 5.0f));
      m_inc = static_cast<float>(rate * m_inverse * 6.2831855);
    }

    for (int i = offset; i < offset + frames; ++i) {
      m_phase = m_phase + m_inc;
      if (m_phase >= 6.2831855) {
        m_phase = static_cast<float>(m_phase - 6.2831855);
        m_step = m_step == kSteps ? 1 : m_step + 1;
      }
      const float x = in.steps[m_step - 1][i];
      const float y = m_k.a0 * x + m_k.a1 * m_x1 + m_k.a2 * m_x2 - m_k.b1 * m_y1 - m_k.b2 * m_y2;
      m_x2 = m_x1;
      m_x1 = x;
      m_y2 = m_y1;
      m_y1 = y;
      out[i] = y;
    }
    // Between blocks: the phase back within its cycle, a poisoned history cleared.
    if (!(m_phase < 6.2831855))
      m_phase = std::isfinite(m_phase) ? static_cast<float>(std::fmod(m_phase, 6.2831855)) : 0;
    if (!std::isfinite(m_x1) || !std::isfinite(m_x2) || !std::isfinite(m_y1) || !std::isfinite(m_y2))
      m_x1 = m_x2 = m_y1 = m_y2 = 0.0f;
  }

 private:
  float m_rate, m_nyquist, m_inverse;
  float m_last_pitch = 10.0f;
  bool m_first = true;
  float m_inc = 0.0f, m_phase = 0.0f;
  int m_step = 1;
  Coefficients m_k;
  float m_x1 = 0, m_x2 = 0, m_y1 = 0, m_y2 = 0;
};

// ---------------------------------------------------------------------------------------------------------
// A rig: one blipsaw in a host, its unconnected inputs fed by the test.
// ---------------------------------------------------------------------------------------------------------

using Signal = std::function<float(uint64_t clock)>;

struct Rig {
  explicit Rig(float sample_rate, int block_size, bool record = false)
      : library(tftest::LoadDeliverable("blipsaw")),
        host({.sample_rate = sample_rate, .block_size = block_size, .record_calls = record})
  {
    blipsaw = host.Add(*library);
    host.Open();
  }

  // Fills the inputs that have a signal for the next `frames` samples, runs one block and returns the output.
  std::vector<float> Block(int frames)
  {
    const uint64_t start = host.Clock();
    for (auto& [pin, signal] : inputs) {
      float* buffer = blipsaw->OwnBuffer(pin);
      for (int i = 0; i < frames; ++i) buffer[i] = signal(start + static_cast<uint64_t>(i));
    }
    host.RunBlock(frames);
    return Slice(blipsaw->Buffer(kOutput), frames);
  }

  std::vector<float> Render(uint64_t total, int frames)
  {
    std::vector<float> out;
    while (out.size() < total) {
      const int n = static_cast<int>(std::min<uint64_t>(frames, total - out.size()));
      const std::vector<float> block = Block(n);
      out.insert(out.end(), block.begin(), block.end());
    }
    return out;
  }

  // A constant input: the host never clears an input's own buffer, so filling it once is enough.
  void Set(int pin, float value)
  {
    float* buffer = blipsaw->OwnBuffer(pin);
    std::fill(buffer, buffer + host.Config().block_size, value);
  }

  void Hold(int pin, float value)
  {
    inputs.emplace_back(pin, [value](uint64_t) { return value; });
  }

  std::unique_ptr<Library> library;  // outlives the host, which closes its instances
  Host host;
  Instance* blipsaw = nullptr;
  std::vector<std::pair<int, Signal>> inputs;
};

// ---------------------------------------------------------------------------------------------------------

TEST(Blipsaw, IdentityAndPinTable)
{
  auto library = tftest::LoadDeliverable("blipsaw");
  ASSERT_NE(library, nullptr);
  const tfhost::ModuleInfo& info = library->Info();
  EXPECT_EQ(info.interface_kind, tfhost::Interface::kCurrent);
  EXPECT_EQ(info.sdk_version, 2120);
  EXPECT_EQ(info.name, "OKT Blipsaw Osc");
  EXPECT_EQ(info.id, "OKT Blipsaw v4.1");
  EXPECT_NE(info.about.find("Blipsaw"), std::string::npos) << info.about;
  EXPECT_NE(info.about.find("4.1"), std::string::npos) << info.about;
  EXPECT_EQ(info.flags, 0);
  EXPECT_EQ(static_cast<uint32_t>(info.magic), 0x8bd88b14u);
  EXPECT_EQ(library->MakeEntry()(1, PT_PROCESSING, nullptr, nullptr), nullptr);
  EXPECT_EQ(library->MakeEntry()(0, PT_PANEL_GRAPHICS, nullptr, nullptr), nullptr);

  std::vector<tftest::PinRow> expected = {{"Pitch", DR_IN, DT_FSAMPLE, "0", nullptr}};
  const char* step_defaults[kSteps] = {"0.0", "0.625",  "1.25",  "1.875",  "2.5",  "3.125",  "3.75",  "4.375",
                                       "5.0", "-4.375", "-3.75", "-3.125", "-2.5", "-1.875", "-1.25", "-0.625"};
  const char* step_labels[kSteps] = {"D01", "D02", "D03", "D04", "D05", "D06", "D07", "D08",
                                     "D09", "D10", "D11", "D12", "D13", "D14", "D15", "D16"};
  for (int i = 0; i < kSteps; ++i)
    expected.push_back({step_labels[i], DR_IN, DT_FSAMPLE, step_defaults[i], "5,-5,5,-5"});
  expected.push_back({"Freq", DR_IN, DT_FSAMPLE, "10", nullptr});
  expected.push_back({"Res", DR_IN, DT_FSAMPLE, "1", nullptr});
  expected.push_back({"Mode", DR_IN, DT_ENUM, "1", "LP=1,HP=2"});
  expected.push_back({"Output", DR_OUT, DT_FSAMPLE, nullptr, nullptr});

  tftest::ExpectPins(info, expected);
}

// The module against the reference, bit for bit, over block sizes, sample rates, pitch changes between and
// within blocks, streaming filter inputs that cross both limits, a streaming D05 and mode changes (also in
// the middle of a host block, where the host cuts the block).
TEST(Blipsaw, FollowsTheWrittenArithmeticBitForBit)
{
  const double two_pi = 6.283185307179586;
  struct Scenario {
    const char* name;
    float sample_rate;
    int block_size;
    std::vector<int> frames;  // block lengths, repeated
    uint64_t total;
    Signal pitch, freq, res, d05;  // null: the default held
    std::vector<std::pair<uint64_t, int>> modes;
  };
  const std::vector<Scenario> scenarios = {
      {"defaults", 44100.0f, 1024, {1024}, 30000, nullptr, nullptr, nullptr, nullptr, {}},
      {"pitch changing between and within blocks",
       48000.0f,
       1024,
       {1, 7, 64, 300, 1024},
       40000,
       [](uint64_t n) {
         const float table[] = {0.0f, 0.4f, 0.4f, 0.73f, -0.3f, 0.05f, 0.61f};
         return table[(n / 777) % 7];
       },
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"streaming Freq and Res across their limits",
       96000.0f,
       300,
       {300, 64, 7},
       40000,
       [](uint64_t) { return 0.52f; },
       [](uint64_t n) { return static_cast<float>(0.95 + 1.25 * std::sin(n / 900.0)); },
       [](uint64_t n) { return static_cast<float>(0.5 + 0.6 * std::sin(n / 1300.0)); },
       nullptr,
       {}},
      {"streaming D05, LP and HP and modes outside the list",
       44100.0f,
       256,
       {256, 100},
       30000,
       [](uint64_t) { return 0.3f; },
       [](uint64_t) { return 0.2f; },
       [](uint64_t) { return 0.7f; },
       [two_pi](uint64_t n) { return static_cast<float>(0.4 * std::sin(two_pi * 1000.0 * n / 44100.0)); },
       {{3000, 2}, {5037, 1}, {8000, 3}, {9111, 2}, {12000, -7}, {15000, 1}}},
      {"mode outside the list from the start",
       44100.0f,
       512,
       {512},
       8000,
       nullptr,
       nullptr,
       nullptr,
       nullptr,
       {{0, 0}, {4000, 1}}},
      {"pitches above the limit, changing",
       44100.0f,
       256,
       {256, 19},
       20000,
       [](uint64_t n) {
         const float table[] = {20.0f, 30.0f, 10.0f, 0.4f, 50.0f, 10.0f};
         return table[(n / 1500) % 6];
       },
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"pitch 10 from the start",
       44100.0f,
       128,
       {128},
       4000,
       [](uint64_t) { return 10.0f; },
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"more than a cycle per sample, then back",
       44100.0f,
       512,
       {512, 33},
       30000,
       [](uint64_t n) { return n < 15000 ? 0.95f : 0.4f; },
       nullptr,
       nullptr,
       nullptr,
       {}},
  };

  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    Rig rig(s.sample_rate, s.block_size, true);
    if (s.pitch) rig.inputs.emplace_back(kPitch, s.pitch);
    if (s.freq) rig.inputs.emplace_back(kFreq, s.freq);
    if (s.res) rig.inputs.emplace_back(kRes, s.res);
    if (s.d05) rig.inputs.emplace_back(kD01 + 4, s.d05);
    for (const auto& [clock, mode] : s.modes) ASSERT_TRUE(rig.host.SetValue(rig.blipsaw, kMode, mode, clock));

    ReferenceOscillator reference(s.sample_rate);
    std::vector<float> expected(static_cast<size_t>(s.block_size));
    uint64_t done = 0;
    size_t pattern = 0;
    int mismatches = 0;
    while (done < s.total && mismatches == 0) {
      const int frames = s.frames[pattern++ % s.frames.size()];
      rig.blipsaw->ClearProcessCalls();
      const std::vector<float> out = rig.Block(frames);
      BlockInputs in{};
      in.pitch = rig.blipsaw->Buffer(kPitch);
      for (int i = 0; i < kSteps; ++i) in.steps[i] = rig.blipsaw->Buffer(kD01 + i);
      in.freq = rig.blipsaw->Buffer(kFreq);
      in.res = rig.blipsaw->Buffer(kRes);
      for (const tfhost::ProcessCall& call : rig.blipsaw->ProcessCalls()) {
        in.mode = 1;
        for (const auto& [clock, mode] : s.modes)
          if (clock <= call.clock) in.mode = mode;
        reference.Process(in, call.buffer_offset, call.sample_frames, expected.data());
      }
      for (int i = 0; i < frames && mismatches < 3; ++i) {
        if (!SameBits(out[i], expected[i])) {
          ADD_FAILURE() << "sample " << done + i << ": module " << out[i] << ", reference " << expected[i];
          ++mismatches;
        }
      }
      done += static_cast<uint64_t>(frames);
    }
    EXPECT_TRUE(rig.host.GuardViolations().empty());
  }
}

// The filter limits and coefficients, seen in the step response: all sixteen inputs at 0.5, so the input is
// the same whatever the step. The expected response comes from the cutoff and damping that the limits give,
// stated here as numbers, through the coefficient formulas.
TEST(Blipsaw, CutoffAndDampingLimitsAndCoefficients)
{
  struct Case {
    float sample_rate;
    float freq, res;
    int mode;
    float cutoff, damping;  // what the limits make of freq and res
  };
  const float half = 0.5f;
  const std::vector<Case> cases = {
      {44100.0f, 0.0f, 0.1f, 1, 551.25f, 0.9f},     // 0 V: 551.25 Hz at 44.1 kHz
      {44100.0f, 1.0f, 0.1f, 1, 11576.25f, 0.9f},   // the defaults: 1.05 x 11025 Hz, damping 0.9
      {44100.0f, 1.0f, 1.0f, 2, 11576.25f, 0.1f},   // Res 10 V: the strongest resonance
      {44100.0f, -0.05f, 0.5f, 1, 2.0f, 0.5f},      // a cutoff of 0 is held at 2 Hz
      {44100.0f, -3.0f, 0.95f, 2, 2.0f, 0.1f},      // far below, and damping below 0.1
      {44100.0f, 1.95f, -2.0f, 1, 22050.0f, 0.9f},  // exactly the Nyquist frequency
      {48000.0f, 7.0f, 0.3f, 2, 24000.0f, 0.7f},    // above it
      {96000.0f, 0.35f, 0.75f, 1, 9600.0f, 0.25f},  // within both limits
      {96000.0f, 1e6f, 1e6f, 1, 48000.0f, 0.1f},    // huge values hit the limits too
      {48000.0f, -1e6f, -1e6f, 2, 2.0f, 0.9f},
  };
  const int frames = 600;
  int full_pi_differs = 0, double_term_differs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.sample_rate) + " freq " + std::to_string(c.freq) + " res " +
                 std::to_string(c.res) + " mode " + std::to_string(c.mode));
    Rig rig(c.sample_rate, 300);
    for (int i = 0; i < kSteps; ++i) rig.Hold(kD01 + i, half);
    rig.Hold(kFreq, c.freq);
    rig.Hold(kRes, c.res);
    rig.host.SetValue(rig.blipsaw, kMode, c.mode);
    const std::vector<float> out = rig.Render(frames, 300);

    auto response = [&](Variant variant) {
      const Coefficients k = MakeCoefficients(c.cutoff, c.damping, c.sample_rate, c.mode, variant);
      std::vector<float> y(frames);
      float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
      for (int n = 0; n < frames; ++n) {
        y[n] = k.a0 * half + k.a1 * x1 + k.a2 * x2 - k.b1 * y1 - k.b2 * y2;
        x2 = x1;
        x1 = half;
        y2 = y1;
        y1 = y[n];
      }
      return y;
    };
    const std::vector<float> written = response(Variant::kWritten);
    for (int n = 0; n < frames; ++n)
      ASSERT_TRUE(SameBits(out[n], written[n])) << n << ": " << out[n] << " vs " << written[n];
    if (response(Variant::kFullPi) != written) ++full_pi_differs;
    if (response(Variant::kDoubleTerm) != written) ++double_term_differs;
  }
  // The table can tell the written arithmetic from its near relatives.
  EXPECT_GT(full_pi_differs, 0);
  EXPECT_GT(double_term_differs, 0);
}

// The staircase made visible: a high-pass at 2 Hz passes the steps nearly unchanged, so the output jumps
// where the step moves. Sixteen steps per cycle in order D01, D02, ..., at 220 x 2^(10 p) steps per second,
// but at most one per sample.
TEST(Blipsaw, StaircaseAndStepRate)
{
  struct Case {
    float sample_rate;
    float pitch;
  };
  const std::vector<Case> cases = {{44100.0f, 0.4f}, {48000.0f, 0.0f},  {96000.0f, 0.55f}, {44100.0f, -0.2f},
                                   {44100.0f, 1.0f}, {44100.0f, 10.0f}, {48000.0f, 50.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.sample_rate) + " pitch " + std::to_string(c.pitch));
    Rig rig(c.sample_rate, 512);
    rig.Hold(kPitch, c.pitch);
    rig.Hold(kFreq, -1.0f);  // 2 Hz
    rig.Hold(kRes, 0.0f);
    rig.host.SetValue(rig.blipsaw, kMode, 2);
    const uint64_t seconds = 1;
    const std::vector<float> out = rig.Render(static_cast<uint64_t>(c.sample_rate) * seconds, 512);
    const std::vector<size_t> jumps = tftest::JumpPositions(out, 0.03f);

    const double step_rate =
        std::min(220.0 * std::pow(2.0, 10.0 * std::min(c.pitch, 10.0f)), static_cast<double>(c.sample_rate));
    const double length = c.sample_rate / step_rate;  // samples per step
    EXPECT_NEAR(static_cast<double>(jumps.size()), step_rate * seconds, 2.0);
    ASSERT_GT(jumps.size(), 40u);
    for (size_t j = 1; j < jumps.size(); ++j) {
      const double gap = static_cast<double>(jumps[j] - jumps[j - 1]);
      ASSERT_GE(gap, std::floor(length)) << "jump " << j;
      ASSERT_LE(gap, std::ceil(length)) << "jump " << j;
    }
    // The order of the steps: the one fall (D09 to D10) every sixteenth jump, rises of 0.0625 between.
    size_t fall = 0;
    while (fall < jumps.size() && out[jumps[fall]] - out[jumps[fall] - 1] > 0) ++fall;
    ASSERT_LT(fall, 16u);
    const double fall_size = (kDefaultVolts[9] - kDefaultVolts[8]) / 10.0;
    for (size_t j = fall; j < jumps.size(); ++j) {
      const double jump = out[jumps[j]] - out[jumps[j] - 1];
      const double want = (j - fall) % 16 == 0 ? fall_size : 0.0625;
      ASSERT_NEAR(jump, want, 0.004) << "jump " << j;
    }
  }
}

// The default sawtooth through the default low-pass: a cycle of sixteen steps at 13.75 x 2^(10 p) Hz,
// 13.75 Hz at 0 V and 220 Hz at 4 V, measured by rising zero crossings.
TEST(Blipsaw, FundamentalFollowsPitch)
{
  struct Case {
    float sample_rate;
    float pitch;
  };
  const std::vector<Case> cases = {{44100.0f, 0.0f},  {44100.0f, 0.4f},  {48000.0f, 0.4f},
                                   {96000.0f, 0.25f}, {48000.0f, -0.1f}, {44100.0f, 0.7f}};
  for (const Case& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.sample_rate) + " pitch " + std::to_string(c.pitch));
    Rig rig(c.sample_rate, 1024);
    rig.Hold(kPitch, c.pitch);
    const std::vector<float> out = rig.Render(static_cast<uint64_t>(c.sample_rate * 3), 1024);
    const std::vector<float> settled(out.begin() + static_cast<long>(c.sample_rate / 2), out.end());
    const double expected = 13.75 * std::pow(2.0, 10.0 * c.pitch);
    EXPECT_NEAR(tftest::RisingCrossingFrequency(settled, c.sample_rate, 0.2), expected, expected * 5e-4);
    for (float y : out) ASSERT_LE(std::fabs(y), 1.0f);
  }
}

// At both cutoff limits the poles lie next to z = 1 or z = -1, where rounding the coefficients to floats
// can leave a pole outside the unit circle. The output stays bounded there over half a minute, in both
// modes, at the damping limits and between them. Left out: the low-pass at the Nyquist frequency with less
// than the greatest damping, a stable section whose poles sit so close to z = -1 that it amplifies the
// rounding noise of its own arithmetic into a slowly building tone at the Nyquist frequency.
TEST(Blipsaw, FilterStaysBoundedAtTheCutoffLimits)
{
  struct Case {
    float sample_rate;
    int mode;
    float freq;  // -1: 2 Hz, 3: the Nyquist frequency
    float res;   // 0.1: damping 0.9, 0.5: 0.5, 1: 0.1
  };
  std::vector<Case> cases;
  for (float rate : {44100.0f, 96000.0f})
    for (int mode : {1, 2})
      for (float freq : {-1.0f, 3.0f})
        for (float res : {0.1f, 0.5f, 1.0f})
          if (!(mode == 1 && freq > 0.0f && res > 0.1f)) cases.push_back({rate, mode, freq, res});
  int unstable_as_rounded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("rate " + std::to_string(c.sample_rate) + " mode " + std::to_string(c.mode) + " freq " +
                 std::to_string(c.freq) + " res " + std::to_string(c.res));
    const float cutoff = c.freq < 0.0f ? 2.0f : c.sample_rate * 0.5f;
    const float damping = static_cast<float>(1.0 - c.res) < 0.1f ? 0.1f : static_cast<float>(1.0 - c.res);
    if (!IsStable(RawCoefficients(cutoff, damping, c.sample_rate, c.mode, Variant::kWritten))) ++unstable_as_rounded;

    Rig rig(c.sample_rate, 1024);
    rig.Set(kFreq, c.freq);
    rig.Set(kRes, c.res);
    rig.host.SetValue(rig.blipsaw, kMode, c.mode);
    const uint64_t total = static_cast<uint64_t>(c.sample_rate) * 30;
    float peak = 0.0f;
    for (uint64_t done = 0; done < total; done += 1024) {
      rig.host.RunBlock(1024);
      const float* out = rig.blipsaw->Buffer(kOutput);
      for (int i = 0; i < 1024; ++i) peak = std::isfinite(out[i]) ? std::max(peak, std::fabs(out[i])) : INFINITY;
    }
    EXPECT_LT(peak, 1.5f);
  }
  EXPECT_GT(unstable_as_rounded, 0) << "the table reaches sections that rounding made unstable";
}

// "Mode" outside 1 and 2 keeps the coefficients in use: after Open that is silence; later it is the last
// filter, whatever "Freq" does meanwhile.
TEST(Blipsaw, ModeOutsideTheListKeepsTheLastCoefficients)
{
  for (int invalid : {0, 3, -1, 32767}) {
    SCOPED_TRACE("mode " + std::to_string(invalid));
    Rig silent(44100.0f, 256);
    silent.host.SetValue(silent.blipsaw, kMode, invalid);
    for (int b = 0; b < 8; ++b)
      for (float y : silent.Block(256)) ASSERT_EQ(y, 0.0f) << "block " << b;
    silent.host.SetValue(silent.blipsaw, kMode, 1);
    const std::vector<float> after = silent.Render(4096, 256);
    double energy = 0.0;
    for (float y : after) energy += static_cast<double>(y) * y;
    EXPECT_GT(energy / after.size(), 1e-3) << "sounds once LP is chosen";

    // Two oscillators in step; at block 10 one switches to the invalid mode and moves "Freq". It must go on
    // exactly like the other, which keeps LP and the old "Freq".
    Rig moved(44100.0f, 256), kept(44100.0f, 256);
    float freq = 1.0f;
    moved.inputs.emplace_back(kFreq, [&freq](uint64_t) { return freq; });
    kept.Hold(kFreq, 1.0f);
    for (int b = 0; b < 30; ++b) {
      if (b == 10) {
        moved.host.SetValue(moved.blipsaw, kMode, invalid);
        freq = 0.1f;
      }
      ASSERT_EQ(moved.Block(256), kept.Block(256)) << "block " << b;
    }
    moved.host.SetValue(moved.blipsaw, kMode, 1);
    EXPECT_NE(moved.Block(256), kept.Block(256)) << "the moved Freq applies once LP is chosen again";
  }
}

// Any status change re-announces "Output" as streaming at the current clock; nothing ever sleeps and the
// routine is chosen once.
TEST(Blipsaw, AnyStatusChangeAnnouncesAStreamingOutput)
{
  Rig rig(44100.0f, 256, true);
  rig.Block(256);
  auto announcements = rig.host.CallsOf(rig.blipsaw, HO_SET_PIN_STATUS);
  ASSERT_FALSE(announcements.empty()) << "the initial reports are status changes";
  for (const auto& call : announcements) {
    EXPECT_EQ(call.index, kOutput);
    EXPECT_EQ(call.value, PS_STREAMING);
  }
  EXPECT_EQ(rig.blipsaw->Status(kOutput), PS_STREAMING);

  const int pins[] = {kD01 + 4, kPitch, kRes, kMode};
  for (int pin : pins) {
    rig.host.ClearCalls();
    const uint64_t at = rig.host.Clock() + 100;
    if (pin == kMode)
      rig.host.SetValue(rig.blipsaw, kMode, 2, at);
    else
      rig.host.SetInputStatus(rig.blipsaw, pin, PS_STREAMING, at);
    rig.Block(256);
    const auto calls = rig.host.CallsOf(rig.blipsaw, HO_SET_PIN_STATUS);
    ASSERT_EQ(calls.size(), 1u) << "pin " << pin;
    EXPECT_EQ(calls[0].index, kOutput);
    EXPECT_EQ(calls[0].value, PS_STREAMING);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(calls[0].ptr), static_cast<uintptr_t>(at & 0xFFFFFFFFu));
    EXPECT_EQ(calls[0].clock, static_cast<uint32_t>(at));
  }
  rig.Render(20000, 256);
  EXPECT_TRUE(rig.host.CallsOf(rig.blipsaw, HO_SLEEP).empty());
  EXPECT_FALSE(rig.blipsaw->IsSleeping());
}

// Bad values on every kind of input: no crash, no write outside the buffers, finite output again within a
// block or two of the bad value ending, and the oscillator still at its pitch afterwards.
TEST(Blipsaw, BadInputs)
{
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float denormal = std::numeric_limits<float>::denorm_min() * 7.0f;
  struct Case {
    const char* name;
    int pin;  // kD01: all sixteen step inputs
    float value;
    bool tone_during;  // the oscillator keeps its pitch while the bad value lasts
  };
  const std::vector<Case> cases = {
      {"Pitch NaN", kPitch, nan, true},
      {"Pitch +inf", kPitch, inf, false},
      {"Pitch -inf", kPitch, -inf, false},
      {"Pitch 1e30", kPitch, 1e30f, false},
      {"Pitch -1e30", kPitch, -1e30f, false},
      {"Pitch 10", kPitch, 10.0f, false},
      {"Pitch denormal", kPitch, denormal, false},
      {"steps NaN", kD01, nan, false},
      {"steps +inf", kD01, inf, false},
      {"steps -inf", kD01, -inf, false},
      {"steps 3e38", kD01, 3e38f, false},
      {"steps -1e30", kD01, -1e30f, false},
      {"steps denormal", kD01, denormal, false},
      {"Freq NaN", kFreq, nan, false},
      {"Freq +inf", kFreq, inf, false},
      {"Freq -inf", kFreq, -inf, false},
      {"Freq 1e30", kFreq, 1e30f, false},
      {"Freq denormal", kFreq, denormal, true},
      {"Res NaN", kRes, nan, false},
      {"Res +inf", kRes, inf, false},
      {"Res -inf", kRes, -inf, true},
      {"Res -1e30", kRes, -1e30f, true},
      {"Mode -32768", kMode, -32768.0f, true},
      {"Mode 0", kMode, 0.0f, true},
      {"Mode 3", kMode, 3.0f, true},
      {"Mode 32767", kMode, 32767.0f, true},
  };
  const float rate = 44100.0f;
  const int frames = 256;
  const double tone = 220.0;  // pitch 0.4
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(rate, frames);
    bool bad = false;
    auto good_value = [](int pin, uint64_t n) -> float {
      if (pin == kPitch) return 0.4f;
      if (pin == kFreq) return 1.0f;
      if (pin == kRes) return 0.5f;
      (void)n;
      return static_cast<float>(kDefaultVolts[(pin - kD01) % kSteps] / 10.0);
    };
    const std::vector<int> pins = c.pin == kD01
                                      ? std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}
                                      : std::vector<int>{c.pin};
    if (c.pin != kMode) {
      for (int pin : pins)
        rig.inputs.emplace_back(pin,
                                [&bad, &c, pin, good_value](uint64_t n) { return bad ? c.value : good_value(pin, n); });
    }
    if (c.pin != kPitch) rig.Hold(kPitch, 0.4f);
    if (c.pin != kRes) rig.Hold(kRes, 0.5f);

    rig.Render(20 * frames, frames);
    bad = true;
    if (c.pin == kMode) rig.host.SetValue(rig.blipsaw, kMode, c.value);
    const std::vector<float> during = rig.Render(40 * frames, frames);
    bad = false;
    if (c.pin == kMode) rig.host.SetValue(rig.blipsaw, kMode, 1);
    const std::vector<float> recovery = rig.Render(2 * frames, frames);
    const std::vector<float> after = rig.Render(static_cast<uint64_t>(rate), frames);

    EXPECT_TRUE(rig.host.GuardViolations().empty());
    for (size_t n = 0; n < after.size(); ++n) {
      ASSERT_TRUE(std::isfinite(after[n])) << "sample " << n << " after recovery";
      ASSERT_LT(std::fabs(after[n]), 2.0f) << "sample " << n << " after recovery";
    }
    EXPECT_NEAR(tftest::RisingCrossingFrequency(after, rate, 0.2), tone, tone * 2e-3) << "the pitch is back";
    if (c.tone_during) {
      for (float y : during) ASSERT_TRUE(std::isfinite(y));
      EXPECT_NEAR(tftest::RisingCrossingFrequency(during, rate, 0.2), tone, tone * 2e-3) << "while bad";
    }
  }
}

// A host that made fewer pins than described: nothing is read or written outside what exists.
TEST(Blipsaw, FewerPinsThanDescribed)
{
  auto library = tftest::LoadDeliverable("blipsaw");
  for (int count : {0, 1, 5, 20}) {
    SCOPED_TRACE(count);
    Host host({.sample_rate = 44100.0f, .block_size = 64});
    Instance* blipsaw = host.Add(*library, {.pin_count = count});
    ASSERT_NE(blipsaw, nullptr);
    host.Open();
    if (count > 0) host.SetInputStatus(blipsaw, 0, PS_STREAMING);
    host.Run(1000);
    EXPECT_TRUE(host.GuardViolations().empty());
  }
}

}  // namespace
