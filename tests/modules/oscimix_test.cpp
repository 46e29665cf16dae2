// oscimix through its library file: identity and pins, the default waveform against a reference computed
// here, the "Phase" and "Drive" edge cases, pitch changes at sub-block starts (cut by an event or not), the
// output status and bad inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "legacy_module_harness.h"

namespace {

using tftest::Rig;

constexpr int kPitch = 0, kPhase = 1, kDrive = 2, kOutput = 3;
constexpr double kPi = 3.14159265358979323846;

Rig MakeOscimix(tfhost::HostConfig config = {.sample_rate = 44100.0f, .block_size = 256, .record_calls = true})
{
  Rig rig = Rig::Make("oscimix", config);
  if (rig.Ok()) rig.host->Open();
  return rig;
}

std::vector<float> Render(Rig& rig, long samples)
{
  std::vector<float> out;
  while (static_cast<long>(out.size()) < samples) rig.RunBlock(kOutput, &out);
  out.resize(static_cast<size_t>(samples));
  return out;
}

double Hz(double pitch_value)
{
  return 440.0 * std::pow(2.0, 10.0 * pitch_value - 5.0);
}

TEST(Oscimix, IdentityAndPinTable)
{
  Rig rig = Rig::Make("oscimix");
  ASSERT_TRUE(rig.Ok());
  const tfhost::ModuleInfo& info = rig.library->Info();
  EXPECT_EQ(info.interface_kind, tfhost::Interface::kLegacy);
  EXPECT_EQ(info.name, "OKT Oscimix");
  EXPECT_EQ(info.id, "OKT Oscimix");
  EXPECT_NE(info.about.find("0.9"), std::string::npos) << info.about;
  EXPECT_NE(info.about.find("beta"), std::string::npos) << info.about;
  EXPECT_EQ(static_cast<uint32_t>(info.magic), 0xD284CC75u);
  EXPECT_EQ(info.legacy_frame_version, 1000) << "legacy base revision 3";
  EXPECT_EQ(rig.instance->Dispatch(MO_IS_QUEUE_EMPTY, 0, 0, nullptr, 0.0f), 1);
  const tftest::PinRow rows[] = {{"Pitch", DR_IN, DT_FSAMPLE, "1", nullptr},
                                 {"Phase", DR_IN, DT_FSAMPLE, "5", nullptr},
                                 {"Drive", DR_IN, DT_FSAMPLE, "4", nullptr},
                                 {"Output", DR_OUT, DT_FSAMPLE, "0", nullptr}};
  tftest::ExpectPins(info, rows);
}

// The defaults (0.1, 0.5, 0.4): 27.5 Hz; each cycle rises from 0 to +0.4 over about its first fifth, stays
// there until half the cycle, jumps to -0.4, stays, and rises back to 0 over the last fifth.
TEST(Oscimix, DefaultWaveform)
{
  Rig rig = MakeOscimix();
  ASSERT_TRUE(rig.Ok());
  const double fs = 44100.0, period = fs / 27.5;
  const std::vector<float> out = Render(rig, static_cast<long>(6 * period));
  const double step = 2.0 * kPi * 27.5 / fs;
  long mismatches = 0;
  for (size_t n = 0; n < out.size(); ++n) {
    const double phase = std::fmod((n + 1) * step, 2.0 * kPi);
    const double distance_to_jump = std::fabs(phase - kPi) / step;
    if (distance_to_jump < 2.0 || phase < 2 * step || phase > 2 * kPi - 2 * step) continue;  // edges
    const double reference = std::clamp(0.5 * std::tan(0.5 * phase), -0.4, 0.4);
    if (std::fabs(out[n] - reference) > 2e-3) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0);
  // The shape, read off the first cycle: +0.4 is reached after 2·atan(0.8)/2π ≈ 0.215 of a cycle, the jump
  // comes at one half, and -0.4 is left at 1 − 0.215.
  const double rise = 2.0 * std::atan(0.8) / (2.0 * kPi);
  long first_high = -1, first_low = -1, last_low = -1;
  for (long n = 0; n < static_cast<long>(period); ++n) {
    if (first_high < 0 && out[n] == 0.4f) first_high = n;
    if (out[n] == -0.4f) {
      if (first_low < 0) first_low = n;
      last_low = n;
    }
  }
  EXPECT_NEAR(first_high, rise * period, 2.0);
  EXPECT_NEAR(first_low, 0.5 * period, 2.0);
  EXPECT_NEAR(last_low, (1.0 - rise) * period, 2.0);
  for (long n = first_high; n < first_low; ++n) ASSERT_EQ(out[n], 0.4f) << n;
  EXPECT_GE(out[0], 0.0f);
  EXPECT_LT(out[0], 0.01f);
  // Whole cycles: the waveform repeats with the period of 27.5 Hz.
  const long later = static_cast<long>(std::round(4 * period));
  EXPECT_NEAR(out[later + first_high + 20], 0.4f, 1e-6);
  EXPECT_NEAR(out[later + static_cast<long>(0.75 * period)], -0.4f, 1e-6);
}

TEST(Oscimix, PhaseZeroAndDriveZeroOrNegative)
{
  struct Case {
    const char* what;
    float phase, drive;
    float expected;
  };
  const Case cases[] = {{"Phase 0", 0.0f, 0.4f, 0.0f},
                        {"Drive 0", 0.5f, 0.0f, 0.0f},
                        {"Drive -0.3", 0.5f, -0.3f, 0.3f},
                        {"Drive -0.3, Phase 0", 0.0f, -0.3f, 0.3f},
                        {"Drive -2, Phase 3", 3.0f, -2.0f, 2.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig = MakeOscimix();
    ASSERT_TRUE(rig.Ok());
    rig.Fill(kPhase, c.phase);
    rig.Fill(kDrive, c.drive);
    rig.Fill(kPitch, 0.5f);
    const std::vector<float> out = Render(rig, 4000);
    for (size_t n = 0; n < out.size(); ++n) ASSERT_EQ(out[n], c.expected) << n;
  }
}

// With "Phase" 0.1 and a high drive, y = 0.5·tan(0.1·phase) never clips, and the phase can be read back
// from the output: phase = 10·atan(2y). Its steps show where the pitch took effect.
std::vector<double> PhaseSteps(const std::vector<float>& out)
{
  std::vector<double> steps;
  for (size_t n = 1; n < out.size(); ++n) {
    double d = 10.0 * (std::atan(2.0 * out[n]) - std::atan(2.0 * out[n - 1]));
    if (d < -kPi) d += 2.0 * kPi;  // the wrap
    steps.push_back(d);
  }
  return steps;
}

// A pitch change inside a block takes effect at the first sample of the sub-block that begins at the
// event; in a stream without events, only at the next block. The phase runs on without a jump.
TEST(Oscimix, PitchChangesAtSubBlockStarts)
{
  constexpr int kAt = 40;
  const double fs = 44100.0;
  const double slow = 2.0 * kPi * Hz(0.1) / fs, fast = 2.0 * kPi * Hz(0.5) / fs;
  for (bool with_event : {true, false}) {
    SCOPED_TRACE(with_event ? "with an event" : "without an event");
    Rig rig = MakeOscimix({.sample_rate = 44100.0f, .block_size = 128});
    ASSERT_TRUE(rig.Ok());
    rig.Fill(kPhase, 0.1f);
    rig.Fill(kDrive, 10.0f);
    rig.Fill(kPitch, 0.1f);
    std::vector<float> out;
    rig.RunBlock(kOutput, &out);
    for (int i = kAt; i < rig.BlockSize(); ++i) rig.In(kPitch)[i] = 0.5f;
    if (with_event) rig.host->SetInputStatus(rig.instance, kPitch, PS_STREAMING, rig.host->Clock() + kAt);
    rig.RunBlock(kOutput, &out);
    rig.Fill(kPitch, 0.5f);
    rig.RunBlock(kOutput, &out);
    // steps[n - 1] is the step into sample n.
    const std::vector<double> steps = PhaseSteps(out);
    const int block = rig.BlockSize();
    const int first_fast = with_event ? block + kAt : 2 * block;
    for (int n = 1; n < static_cast<int>(out.size()); ++n) {
      const double expected = n < first_fast ? slow : fast;
      ASSERT_NEAR(steps[n - 1], expected, 2e-4) << "sample " << n;
    }
  }
}

// The phase wraps at 2π − step/2, so it runs in [−step/2, 2π − step/2): read back through "Phase" 0.1,
// some phases just after each wrap are negative, and none reaches 2π − step/2.
TEST(Oscimix, PhaseWrapsHalfAStepBefore2Pi)
{
  Rig rig = MakeOscimix();
  ASSERT_TRUE(rig.Ok());
  rig.Fill(kPhase, 0.1f);
  rig.Fill(kDrive, 10.0f);
  rig.Fill(kPitch, 0.5f);
  const double step = 2.0 * kPi * 440.0 / 44100.0;
  const std::vector<float> out = Render(rig, 44100);
  double lowest = 10.0, highest = -10.0;
  int negative = 0;
  for (float y : out) {
    const double phase = 10.0 * std::atan(2.0 * y);
    lowest = std::min(lowest, phase);
    highest = std::max(highest, phase);
    negative += phase < 0.0;
  }
  EXPECT_GE(lowest, -step / 2 - 1e-4);
  EXPECT_LT(highest, 2.0 * kPi - step / 2 + 1e-4);
  EXPECT_GT(highest, 2.0 * kPi - step / 2 - step);
  EXPECT_GT(negative, 200) << "about half the samples after the 440 wraps";
}

TEST(Oscimix, EveryPinChangeReportsAStreamingOutput)
{
  Rig rig = MakeOscimix();
  ASSERT_TRUE(rig.Ok());
  rig.host->RunBlock();
  size_t reports = rig.host->CallsOf(rig.instance, HO_SET_PIN_STATUS).size();
  EXPECT_EQ(reports, 3u) << "one per initial input report";
  for (int pin : {kPitch, kPhase, kDrive}) {
    for (int status : {PS_STATIC, PS_ONE_CHANGE, PS_STREAMING}) {
      rig.host->SetInputStatus(rig.instance, pin, status, rig.host->Clock() + 5);
      rig.host->RunBlock();
      const auto calls = rig.host->CallsOf(rig.instance, HO_SET_PIN_STATUS);
      ASSERT_EQ(calls.size(), ++reports);
      EXPECT_EQ(calls.back().index, kOutput);
      EXPECT_EQ(calls.back().value, PS_STREAMING);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(calls.back().ptr), static_cast<uintptr_t>(rig.host->Clock() - 256 + 5));
    }
  }
  EXPECT_TRUE(rig.host->CallsOf(rig.instance, HO_SLEEP).empty());
}

// Any float on any input. While "Phase" or "Drive" is bad the output may be too (NaN in, NaN out), but no
// input leaves the phase non-finite or stuck: once the inputs are back the default waveform returns within
// a block.
TEST(Oscimix, BadInputs)
{
  struct Case {
    const char* what;
    int pin;
    float bad;
    bool output_finite_meanwhile;
  };
  const Case cases[] = {
      {"pitch NaN", kPitch, tftest::kNaN, true},
      {"pitch +inf", kPitch, tftest::kInf, true},
      {"pitch -inf", kPitch, -tftest::kInf, true},
      {"pitch 1e30", kPitch, 1e30f, true},
      {"pitch -1e30", kPitch, -1e30f, true},
      {"pitch 13.8, a step beyond the float range", kPitch, 13.8f, true},
      {"pitch 12, a step of about 1e33", kPitch, 12.0f, false},
      {"pitch 1.2, above the sample rate", kPitch, 1.2f, true},
      {"pitch denormal", kPitch, tftest::kDenormal, true},
      {"phase NaN", kPhase, tftest::kNaN, false},
      {"phase +inf", kPhase, tftest::kInf, false},
      {"phase 1e30", kPhase, 1e30f, true},
      {"drive NaN", kDrive, tftest::kNaN, true},
      {"drive +inf", kDrive, tftest::kInf, true},
      {"drive -inf", kDrive, -tftest::kInf, false},
      {"drive 1e30", kDrive, 1e30f, true},
  };
  const double period = 44100.0 / 27.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig = MakeOscimix();
    ASSERT_TRUE(rig.Ok());
    Render(rig, 1000);
    const float good = rig.In(c.pin)[0];
    rig.Fill(c.pin, c.bad);
    const std::vector<float> during = Render(rig, 50 * 256);
    if (c.output_finite_meanwhile) {
      EXPECT_TRUE(tftest::AllFinite(during));
    }
    rig.Fill(c.pin, good);
    rig.host->RunBlock();  // the block in which the phase may still be brought back
    const std::vector<float> after = Render(rig, static_cast<long>(3 * period));
    ASSERT_TRUE(tftest::AllFinite(after));
    int highs = 0, lows = 0, middles = 0;
    for (float y : after) {
      ASSERT_LE(std::fabs(y), 0.4f);
      highs += y == 0.4f;
      lows += y == -0.4f;
      middles += std::fabs(y) < 0.1f;
    }
    // About 29 % of each cycle at +0.4, as much at -0.4, and some samples near 0 on the slopes.
    EXPECT_NEAR(highs / (3 * period), 0.285, 0.01);
    EXPECT_NEAR(lows / (3 * period), 0.285, 0.01);
    EXPECT_GT(middles, 100);
    EXPECT_TRUE(rig.host->GuardViolations().empty());
  }
}

// A NaN pitch never counts as a change: the oscillator runs on at its last pitch, sample for sample as if
// the pitch had stayed.
TEST(Oscimix, NaNPitchKeepsTheLastPitch)
{
  Rig steady = MakeOscimix();
  Rig nan = MakeOscimix();
  ASSERT_TRUE(steady.Ok() && nan.Ok());
  steady.Fill(kPitch, 0.37f);
  nan.Fill(kPitch, 0.37f);
  for (int b = 0; b < 40; ++b) {
    if (b == 3) nan.Fill(kPitch, tftest::kNaN);
    if (b == 30) nan.Fill(kPitch, 0.37f);
    steady.host->RunBlock();
    nan.host->RunBlock();
    for (int i = 0; i < steady.BlockSize(); ++i) ASSERT_EQ(nan.Out(kOutput)[i], steady.Out(kOutput)[i]) << b;
  }
}

// A NaN pitch from the very first block computes nothing: the oscillator has the step of its remembered
// pitch (none) and stands at phase 0 until a real pitch arrives.
TEST(Oscimix, NaNPitchFromTheStart)
{
  Rig rig = MakeOscimix();
  ASSERT_TRUE(rig.Ok());
  rig.Fill(kPitch, tftest::kNaN);
  const std::vector<float> out = Render(rig, 2000);
  for (float y : out) ASSERT_EQ(y, 0.0f);
  rig.Fill(kPitch, 0.1f);
  const std::vector<float> later = Render(rig, 2000);
  EXPECT_TRUE(tftest::AllFinite(later));
  EXPECT_GT(std::count(later.begin(), later.end(), 0.4f), 100);
}

}  // namespace
