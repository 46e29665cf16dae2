// tf_quintiq5 through its library file: identity and pins, unity pass-through, magnitude response against
// the Audio EQ Cookbook formulas evaluated here in double precision, the parameter mappings, the
// first-block rule, a change inside a block, the output status, half the sample rate and bad inputs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "legacy_module_harness.h"
#include "modframe/detmath.h"
#include "modframe/dsp.h"

namespace {

using tftest::Rig;

constexpr int kInput = 0, kOutput = 16;
constexpr double kPi = 3.14159265358979323846;

// Pins of band b (0 low shelf, 1-3 peaking, 4 high shelf).
int FreqPin(int band)
{
  return 3 * band + 1;
}
int ShapePin(int band)
{
  return 3 * band + 2;
}
int GainPin(int band)
{
  return 3 * band + 3;
}

// Cookbook biquad in double: |H(e^jw)| in dB at frequency f for a sample rate fs.
struct Cookbook {
  double b0, b1, b2, a0, a1, a2;
  double GainDb(double f, double fs) const
  {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / fs);
    const std::complex<double> h = (b0 + b1 * z1 + b2 * z1 * z1) / (a0 + a1 * z1 + a2 * z1 * z1);
    return 20.0 * std::log10(std::abs(h));
  }
};

double PinToHz(double v)
{
  return 440.0 * std::pow(2.0, 10.0 * v - 5.0);
}

Cookbook PeakingBw(double f0, double fs, double gain_db, double bw_octaves)
{
  const double A = std::pow(10.0, gain_db / 40.0), w0 = 2.0 * kPi * f0 / fs;
  const double alpha = std::sin(w0) * std::sinh(std::log(2.0) / 2.0 * bw_octaves * w0 / std::sin(w0));
  return {1 + alpha * A, -2 * std::cos(w0), 1 - alpha * A, 1 + alpha / A, -2 * std::cos(w0), 1 - alpha / A};
}

Cookbook Shelf(bool low, double f0, double fs, double gain_db, double slope)
{
  const double A = std::pow(10.0, gain_db / 40.0), w0 = 2.0 * kPi * f0 / fs, c = std::cos(w0);
  const double alpha = std::sin(w0) / 2.0 * std::sqrt((A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0);
  const double r = 2.0 * std::sqrt(A) * alpha;
  if (low)
    return {A * ((A + 1) - (A - 1) * c + r), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - r),
            (A + 1) + (A - 1) * c + r,       -2 * ((A - 1) + (A + 1) * c),    (A + 1) + (A - 1) * c - r};
  return {A * ((A + 1) + (A - 1) * c + r), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - r),
          (A + 1) - (A - 1) * c + r,       2 * ((A - 1) - (A + 1) * c),      (A + 1) - (A - 1) * c - r};
}

// Keeps the largest error; a NaN error wins, so that it fails the comparison that follows.
void KeepWorst(double* worst, double error)
{
  if (!(error <= *worst)) *worst = error;
}

struct Setting {
  int pin;
  float value;
};

// An equaliser with every gain at 0 (unless set), opened, with the given constant parameter values.
Rig MakeEq(const std::vector<Setting>& settings,
           tfhost::HostConfig config = {.sample_rate = 44100.0f, .block_size = 256})
{
  Rig rig = Rig::Make("tf_quintiq5", config);
  if (!rig.Ok()) return rig;
  rig.host->Open();
  for (const Setting& s : settings) rig.Fill(s.pin, s.value);
  return rig;
}

// Gain in dB of a sine at `hz` (integer Hz, so one second holds whole cycles), after half a second.
double MeasureGainDb(Rig& rig, double hz, float amplitude = 0.05f)
{
  const double fs = rig.host->Config().sample_rate;
  const int block = rig.BlockSize();
  const long settle = static_cast<long>(fs / 2), window = static_cast<long>(fs);
  double in_energy = 0.0, out_energy = 0.0;
  float* in = rig.In(kInput);
  for (long start = 0; start < settle + window; start += block) {
    for (int i = 0; i < block; ++i) in[i] = amplitude * static_cast<float>(std::sin(2.0 * kPi * hz * (start + i) / fs));
    rig.host->RunBlock();
    const float* out = rig.Out(kOutput);
    for (int i = 0; i < block; ++i) {
      if (start + i < settle || start + i >= settle + window) continue;
      in_energy += static_cast<double>(in[i]) * in[i];
      out_energy += static_cast<double>(out[i]) * out[i];
    }
  }
  return 10.0 * std::log10(out_energy / in_energy);
}

TEST(Quintiq5, IdentityAndPinTable)
{
  Rig rig = Rig::Make("tf_quintiq5");
  ASSERT_TRUE(rig.Ok());
  const tfhost::ModuleInfo& info = rig.library->Info();
  EXPECT_EQ(info.interface_kind, tfhost::Interface::kLegacy);
  EXPECT_EQ(info.name, "V-Quintiq5");
  EXPECT_EQ(info.id, "Valdrenok Quintiq 5");
  EXPECT_NE(info.about.find("0.90"), std::string::npos) << info.about;
  EXPECT_EQ(static_cast<uint32_t>(info.magic), 0x0C558B00u);
  EXPECT_EQ(info.legacy_frame_version, 0) << "legacy base revision 1";
  EXPECT_EQ(rig.instance->Dispatch(MO_IS_QUEUE_EMPTY, 0, 0, nullptr, 0.0f), 0) << "revision 1 answers 0";

  const int f = DT_FSAMPLE;
  const char* g = "24,-24,24,-24";
  // clang-format off
  const tftest::PinRow rows[] = {
      {"Input", DR_IN, f, "0", nullptr},
      {"Low Cut", DR_IN, f, "4", nullptr},    {"Low Slope", DR_IN, f, "3", nullptr},  {"Low Gain", DR_IN, f, "0", g},
      {"Mid-Lo Cut", DR_IN, f, "4", nullptr}, {"Mid-Lo BW", DR_IN, f, "3", nullptr},  {"Mid-Lo Gain", DR_IN, f, "0", g},
      {"Mid Cut", DR_IN, f, "4", nullptr},    {"Mid BW", DR_IN, f, "3", nullptr},     {"Mid Gain", DR_IN, f, "0", g},
      {"Mid-Hi Cut", DR_IN, f, "4", nullptr}, {"Mid-Hi BW", DR_IN, f, "3", nullptr},  {"Mid-Hi Gain", DR_IN, f, "0", g},
      {"Hi Cut", DR_IN, f, "4", nullptr},     {"Hi Slope", DR_IN, f, "3", nullptr},   {"Hi Gain", DR_IN, f, "0", g},
      {"Output", DR_OUT, f, nullptr, nullptr}};
  // clang-format on
  tftest::ExpectPins(info, rows);
}

// With every gain at 0 the five sections are identities (up to rounding), whatever the other pins say, in
// blocks of any size; that includes peaking bands and shelves at half the sample rate.
TEST(Quintiq5, AllGainsZeroPassTheInputThrough)
{
  struct Case {
    int block;
    float freq_value;  // every frequency pin
    float shape_value;
    double tolerance;  // rounding noise, amplified most by poles close to z = 1 at low frequencies
  };
  const Case cases[] = {{1, 0.4f, 0.3f, 1e-4},
                        {7, 0.1f, 0.05f, 5e-3},
                        {64, 0.9f, 0.9f, 1e-4},
                        {300, 1.5f, 0.3f, 1e-4},
                        {1024, 0.55f, 0.0f, 1e-4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "block " << c.block << " freq " << c.freq_value);
    std::vector<Setting> settings;
    for (int band = 0; band < 5; ++band) {
      settings.push_back({FreqPin(band), c.freq_value});
      settings.push_back({ShapePin(band), c.shape_value});
      settings.push_back({GainPin(band), 0.0f});
    }
    Rig rig = MakeEq(settings, {.sample_rate = 44100.0f, .block_size = c.block});
    ASSERT_TRUE(rig.Ok());
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    double worst = 0.0;
    for (long done = 0; done < 44100; done += c.block) {
      float* in = rig.In(kInput);
      for (int i = 0; i < c.block; ++i) in[i] = noise(random);
      rig.host->RunBlock();
      const float* out = rig.Out(kOutput);
      for (int i = 0; i < c.block; ++i) KeepWorst(&worst, std::fabs(static_cast<double>(out[i]) - in[i]));
    }
    EXPECT_LT(worst, c.tolerance);
  }
}

// The measured gain of a sine against the cookbook's |H| at that frequency, for each kind of band.
TEST(Quintiq5, MagnitudeResponseMatchesTheCookbook)
{
  constexpr double fs = 44100.0;
  struct Case {
    const char* what;
    int band;
    float freq, shape, gain;  // pin values
    double hz;                // where to measure
  };
  const Case cases[] = {
      {"peak +12 dB at its centre", 2, 0.5f, 0.3f, 1.2f, 440.0},
      {"peak +12 dB an octave up", 1, 0.5f, 0.3f, 1.2f, 880.0},
      {"peak +12 dB, narrow, a third of an octave off", 3, 0.5f, 0.1f, 1.2f, 554.0},
      {"peak -9 dB at its centre", 1, 0.6f, 0.2f, -0.9f, 880.0},
      {"low shelf +12 dB far below its corner", 0, 0.6f, 0.5f, 1.2f, 25.0},
      {"low shelf +12 dB at its corner", 0, 0.6f, 0.5f, 1.2f, 880.0},
      {"low shelf -6 dB above its corner", 0, 0.4f, 0.9f, -0.6f, 2000.0},
      {"high shelf +12 dB far above its corner", 4, 0.5f, 0.8f, 1.2f, 12000.0},
      {"high shelf +12 dB below its corner", 4, 0.7f, 0.3f, 1.2f, 700.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig = MakeEq({{FreqPin(c.band), c.freq}, {ShapePin(c.band), c.shape}, {GainPin(c.band), c.gain}});
    ASSERT_TRUE(rig.Ok());
    const double f0 = PinToHz(c.freq), gain_db = 10.0 * c.gain;
    Cookbook reference;
    if (c.band == 0 || c.band == 4) {
      reference = Shelf(c.band == 0, f0, fs, gain_db, c.shape);
    } else {
      // The bandwidth pin times 4, at most 1, is twice the cookbook's bandwidth in octaves.
      reference = PeakingBw(f0, fs, gain_db, std::min(4.0 * c.shape, 1.0) / 2.0);
    }
    EXPECT_NEAR(MeasureGainDb(rig, c.hz), reference.GainDb(c.hz, fs), 0.05);
  }
}

TEST(Quintiq5, GainPinsMapOneDecibelPerVoltAndClampAt24)
{
  struct Case {
    float gain_value;
    double expected_db;
  };
  const Case cases[] = {{0.3f, 3.0}, {1.2f, 12.0}, {2.4f, 24.0}, {3.0f, 24.0}, {-3.0f, -24.0}, {-0.6f, -6.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gain_value);
    // A peaking band at 440 Hz: the gain at its centre is the band's gain.
    Rig rig = MakeEq({{FreqPin(2), 0.5f}, {GainPin(2), c.gain_value}});
    ASSERT_TRUE(rig.Ok());
    EXPECT_NEAR(MeasureGainDb(rig, 440.0, 0.003f), c.expected_db, 0.05);
  }
}

// B = 4 × clamp(v, 0.0001, 0.999), then at most 1: every value from 0.25 on is the same band.
TEST(Quintiq5, BandwidthValuesFromAQuarterOnAreTheSame)
{
  std::vector<std::vector<float>> outputs;
  for (float bw : {0.25f, 0.3f, 0.9f, 0.2f}) {
    Rig rig = MakeEq({{FreqPin(1), 0.45f}, {ShapePin(1), bw}, {GainPin(1), 0.9f}});
    ASSERT_TRUE(rig.Ok());
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<float> out;
    for (int b = 0; b < 20; ++b) {
      for (int i = 0; i < rig.BlockSize(); ++i) rig.In(kInput)[i] = noise(random);
      rig.RunBlock(kOutput, &out);
    }
    outputs.push_back(out);
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  EXPECT_EQ(outputs[0], outputs[2]);
  EXPECT_NE(outputs[0], outputs[3]) << "0.2 gives a narrower band";
}

// A frequency pin that reads 0 on the first block equals the remembered 0: the band keeps its frequency
// from open (220 Hz for the peaking bands) even though its gain pin changed.
TEST(Quintiq5, FrequencyPinReadingZeroOnTheFirstBlockKeepsTheInitialFrequency)
{
  {
    Rig rig = MakeEq({{FreqPin(2), 0.0f}, {GainPin(2), 1.2f}});
    ASSERT_TRUE(rig.Ok());
    EXPECT_NEAR(MeasureGainDb(rig, 220.0), 12.0, 0.05) << "peak at the initial 220 Hz";
    EXPECT_NEAR(MeasureGainDb(rig, 40.0), PeakingBw(220.0, 44100.0, 12.0, 0.5).GainDb(40.0, 44100.0), 0.05);
  }
  {
    // The same pin value after a first block with another value: now 0 is a change, to 20 Hz (the lower
    // limit of the mapping).
    Rig rig = MakeEq({{FreqPin(2), 0.5f}, {GainPin(2), 1.2f}});
    ASSERT_TRUE(rig.Ok());
    rig.host->RunBlock();
    rig.Fill(FreqPin(2), 0.0f);
    EXPECT_NEAR(MeasureGainDb(rig, 220.0), PeakingBw(20.0, 44100.0, 12.0, 0.5).GainDb(220.0, 44100.0), 0.05);
  }
  {
    // Low shelf at its initial 110 Hz, high shelf at its initial 880 Hz; their slope pins read the default
    // 0.3, which differs from the remembered 0 and so is taken.
    Rig rig = MakeEq({{FreqPin(0), 0.0f}, {GainPin(0), 0.6f}});
    ASSERT_TRUE(rig.Ok());
    EXPECT_NEAR(MeasureGainDb(rig, 150.0), Shelf(true, 110.0, 44100.0, 6.0, 0.3).GainDb(150.0, 44100.0), 0.05);
    Rig high = MakeEq({{FreqPin(4), 0.0f}, {GainPin(4), 0.6f}});
    ASSERT_TRUE(high.Ok());
    EXPECT_NEAR(MeasureGainDb(high, 700.0), Shelf(false, 880.0, 44100.0, 6.0, 0.3).GainDb(700.0, 44100.0), 0.05);
  }
}

// The base cuts the block at an event, so a parameter stream that changes there takes effect at exactly
// that sample; without an event it waits for the next sub-block, here the next block.
TEST(Quintiq5, ParameterChangeAtAnEventTakesEffectAtThatSample)
{
  constexpr int kAt = 100;
  // nb0 of a +12 dB peaking band at 440 Hz: an impulse at kAt into silent sections comes out as nb0.
  const Cookbook peak = PeakingBw(440.0, 44100.0, 12.0, 0.5);
  const double nb0 = peak.b0 / peak.a0;
  for (bool with_event : {true, false}) {
    SCOPED_TRACE(with_event ? "with an event" : "without an event");
    Rig rig = MakeEq({{FreqPin(3), 0.5f}, {GainPin(3), 0.0f}});
    ASSERT_TRUE(rig.Ok());
    rig.Fill(kInput, 0.0f);
    rig.host->RunBlock();
    float* gain = rig.In(GainPin(3));
    for (int i = kAt; i < rig.BlockSize(); ++i) gain[i] = 1.2f;
    rig.In(kInput)[kAt] = 1.0f;
    if (with_event) rig.host->SetInputStatus(rig.instance, GainPin(3), PS_STREAMING, rig.host->Clock() + kAt);
    rig.host->RunBlock();
    const float* out = rig.Out(kOutput);
    EXPECT_EQ(out[kAt - 1], 0.0f);
    if (with_event) {
      EXPECT_NEAR(out[kAt], nb0, 1e-5);
      EXPECT_GT(std::fabs(out[kAt] - 1.0f), 1e-3);
    } else {
      EXPECT_EQ(out[kAt], 1.0f) << "the gain pin is read at the first sample of the block only";
    }
  }
}

TEST(Quintiq5, OutputStatusIsTheLargestInputStatus)
{
  Rig rig = Rig::Make("tf_quintiq5", {.sample_rate = 44100.0f, .block_size = 64, .record_calls = true});
  ASSERT_TRUE(rig.Ok());
  rig.host->Open();
  rig.host->RunBlock();
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kOutput), PS_STATIC);
  rig.host->SetInputStatus(rig.instance, GainPin(2), PS_STREAMING);
  rig.host->RunBlock();
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kOutput), PS_STREAMING);
  // Another input changing once does not lower it while the gain pin streams.
  rig.host->SetInputStatus(rig.instance, FreqPin(0), PS_ONE_CHANGE);
  rig.host->RunBlock();
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kOutput), PS_STREAMING);
  rig.host->SetInputStatus(rig.instance, GainPin(2), PS_STATIC);
  rig.host->RunBlock();
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kOutput), PS_STATIC);
  // The input signal changing once: the output changes once, at that clock.
  const uint64_t at = rig.host->Clock() + 9;
  rig.host->SetInputStatus(rig.instance, kInput, PS_ONE_CHANGE, at);
  rig.host->RunBlock();
  const auto calls = rig.host->CallsOf(rig.instance, HO_SET_PIN_STATUS);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().index, kOutput);
  EXPECT_EQ(calls.back().value, PS_ONE_CHANGE);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(calls.back().ptr), static_cast<uintptr_t>(at));
  EXPECT_TRUE(rig.host->CallsOf(rig.instance, HO_SLEEP).empty()) << "the equaliser never sleeps";
}

// A frequency pin at or beyond half the sample rate: 1.2 is 56320 Hz, limited to 22050 Hz at 44100 Hz.
// There the sections become the flat gain they tend to: the high shelf no gain, the low shelf and a
// peaking band the band's gain at every frequency. They stay stable over a long run.
TEST(Quintiq5, BandsAtHalfTheSampleRateAreFlatAndStable)
{
  struct Case {
    const char* what;
    int band;
    float freq, gain;
    double expected_db;
  };
  const Case cases[] = {{"high shelf +12 dB", 4, 1.2f, 1.2f, 0.0}, {"high shelf 0 dB", 4, 1.2f, 0.0f, 0.0},
                        {"low shelf +12 dB", 0, 1.2f, 1.2f, 12.0}, {"low shelf -6 dB", 0, 1.3f, -0.6f, -6.0},
                        {"peaking +6 dB", 2, 1.5f, 0.6f, 6.0},     {"peaking 0 dB", 1, 1.2f, 0.0f, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig = MakeEq({{FreqPin(c.band), c.freq}, {GainPin(c.band), c.gain}});
    ASSERT_TRUE(rig.Ok());
    const double linear = std::pow(10.0, c.expected_db / 20.0);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    double worst = 0.0;
    // Thirty seconds: the formulas' own sections here would grow without bound.
    for (long done = 0; done < 30L * 44100; done += rig.BlockSize()) {
      float* in = rig.In(kInput);
      for (int i = 0; i < rig.BlockSize(); ++i) in[i] = noise(random);
      rig.host->RunBlock();
      const float* out = rig.Out(kOutput);
      for (int i = 0; i < rig.BlockSize(); ++i) KeepWorst(&worst, std::fabs(out[i] - linear * in[i]) / linear);
    }
    // The other four bands, at 0 dB, add their rounding noise.
    EXPECT_LT(worst, 2e-4);
  }
}

// Any float on any pin: nothing crashes or writes outside its buffer, a NaN parameter changes nothing,
// and once the inputs are back in range the output is finite again within a block.
TEST(Quintiq5, BadInputs)
{
  struct Case {
    const char* what;
    std::vector<int> pins;  // every pin listed gets `bad` for one block
    float bad;
    bool output_finite_meanwhile;  // a parameter pin's bad value must not disturb the output at all
  };
  const std::vector<int> all_parameters = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const Case cases[] = {
      {"input NaN", {kInput}, tftest::kNaN, false},
      {"input +inf", {kInput}, tftest::kInf, false},
      {"input -inf", {kInput}, -tftest::kInf, false},
      {"input 1e30", {kInput}, 1e30f, false},
      {"input -3e38", {kInput}, -3e38f, false},
      {"input denormal", {kInput}, tftest::kDenormal, true},
      {"parameters NaN", all_parameters, tftest::kNaN, true},
      {"parameters +inf", all_parameters, tftest::kInf, true},
      {"parameters -inf", all_parameters, -tftest::kInf, true},
      {"parameters 1e30", all_parameters, 1e30f, true},
      {"parameters -1e30", all_parameters, -1e30f, true},
      {"parameters 3e38", all_parameters, 3e38f, true},
      {"parameters denormal", all_parameters, tftest::kDenormal, true},
      {"frequencies -inf", {1, 4, 7, 10, 13}, -tftest::kInf, true},
      {"gains +inf", {3, 6, 9, 12, 15}, tftest::kInf, true},
      {"input and parameters NaN", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, tftest::kNaN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every band boosting, so that a poisoned or unstable section would show.
    std::vector<Setting> settings;
    for (int band = 0; band < 5; ++band) {
      settings.push_back({FreqPin(band), 0.3f + 0.1f * band});
      settings.push_back({GainPin(band), 0.6f});
    }
    Rig rig = MakeEq(settings, {.sample_rate = 48000.0f, .block_size = 128});
    ASSERT_TRUE(rig.Ok());
    std::vector<float> saved(16);
    auto run_good = [&](int blocks) {
      for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < rig.BlockSize(); ++i)
          rig.In(kInput)[i] = 0.2f * static_cast<float>(std::sin(0.05 * (i + 128 * b)));
        rig.host->RunBlock();
      }
    };
    run_good(4);
    for (int pin : c.pins) {
      saved[pin] = rig.In(pin)[0];
      rig.Fill(pin, c.bad);
    }
    rig.host->RunBlock();
    if (c.output_finite_meanwhile) {
      EXPECT_TRUE(tftest::AllFinite(rig.Out(kOutput), rig.BlockSize()));
    }
    for (int pin : c.pins) rig.Fill(pin, saved[pin]);
    run_good(1);  // the block in which the output may still recover
    for (int b = 0; b < 8; ++b) {
      run_good(1);
      ASSERT_TRUE(tftest::AllFinite(rig.Out(kOutput), rig.BlockSize())) << "block " << b;
    }
    // A huge but finite value leaves a huge response that decays like any other.
    run_good(400);
    for (int i = 0; i < rig.BlockSize(); ++i) ASSERT_LT(std::fabs(rig.Out(kOutput)[i]), 10.0f);
    EXPECT_TRUE(rig.host->GuardViolations().empty());
  }
}

// The five sections of the equaliser, each with a history of its own, as the module describes them: the
// cookbook coefficients in floats with the maths in double (the deterministic functions), normalised by
// a0, and at the end of every block the recovery rule (a section whose state is not finite or reaches 1e15
// starts again from silence, the others keep theirs).
class ReferenceSections {
 public:
  ReferenceSections(const float (&values)[15], float rate)
  {
    for (int band = 0; band < 5; ++band)
      Coefficients(band, values[3 * band], values[3 * band + 1], values[3 * band + 2], rate);
  }
  void Block(const float* in, float* out, int n)
  {
    for (int i = 0; i < n; ++i) {
      float x = in[i];
      for (modframe::DirectForm1& f : m_sections) x = f.Tick(x);
      out[i] = modframe::FlushFloat(x);
    }
    for (modframe::DirectForm1& f : m_sections) {
      const bool within =
          std::fabs(f.x1) < 1e15f && std::fabs(f.x2) < 1e15f && std::fabs(f.y1) < 1e15f && std::fabs(f.y2) < 1e15f;
      if (!f.HistoryIsFinite() || !within) f.ClearHistory();
    }
  }

 private:
  static double Clamp(double x, double lo, double hi)
  {
    return ((lo + hi + std::fabs(x - lo)) - std::fabs(x - hi)) / 2;
  }
  void Coefficients(int band, float v_freq, float v_shape, float v_gain, float rate)
  {
    const bool peaking = band > 0 && band < 4;
    float f = static_cast<float>(Clamp(440 * modframe::dm::pow(2, 10 * v_freq - 5), 20, rate));
    float shape = static_cast<float>(peaking ? 4 * Clamp(v_shape, 0.0001, 0.999) : Clamp(v_shape, 0.0001, 0.999));
    const float gain = static_cast<float>(10 * Clamp(v_gain, -2.4, 2.4));
    if (f < 1)
      f = 1;
    else if (f > rate / 2)
      f = rate / 2;
    const float w = static_cast<float>(f * 6.2831855 / rate);
    const float cs = static_cast<float>(modframe::dm::cos(w));
    const float sn = static_cast<float>(modframe::dm::sin(w));
    const float A = static_cast<float>(modframe::dm::pow(10, gain / 40));
    if (shape < 0.0001)
      shape = static_cast<float>(0.0001);
    else if (shape > 1)
      shape = 1;
    float b0, b1, b2, a0, a1, a2;
    if (peaking) {
      const float alpha = static_cast<float>(sn * modframe::dm::sinh(0.1732868 * shape * w / sn));
      b0 = 1 + alpha * A, b1 = -2 * cs, b2 = 1 - alpha * A;
      a0 = 1 + alpha / A, a1 = -2 * cs, a2 = 1 - alpha / A;
    } else {
      const float beta = static_cast<float>(std::sqrt((A * A + 1) / shape - (A - 1) * (A - 1)));
      const float k = beta * sn;
      if (band == 0) {
        b0 = A * ((A + 1) - (A - 1) * cs + k), b1 = 2 * A * ((A - 1) - (A + 1) * cs);
        b2 = A * ((A + 1) - (A - 1) * cs - k);
        a0 = (A + 1) + (A - 1) * cs + k, a1 = -2 * ((A - 1) + (A + 1) * cs), a2 = (A + 1) + (A - 1) * cs - k;
      } else {
        b0 = A * ((A + 1) + (A - 1) * cs + k), b1 = -2 * A * ((A - 1) + (A + 1) * cs);
        b2 = A * ((A + 1) + (A - 1) * cs - k);
        a0 = (A + 1) - (A - 1) * cs + k, a1 = 2 * ((A - 1) - (A + 1) * cs), a2 = (A + 1) - (A - 1) * cs - k;
      }
    }
    modframe::DirectForm1& s = m_sections[band];
    s.a0 = b0 / a0, s.a1 = b1 / a0, s.a2 = b2 / a0, s.b1 = a1 / a0, s.b2 = a2 / a0;
  }

  modframe::DirectForm1 m_sections[5];
};

// Every output bit against the five sections with histories of their own, through blocks in which the
// recovery rule starts some sections again while the others keep their history, so that a section's
// input history and the output history of the section before it differ for a while: a pulse of 1.05e15 at a block's
// last sample runs the first two sections away, and the second band (−24 dB at 7 kHz, its first response
// about 0.6) brings it back below the limit for the flat ones after it. Noise before and after.
TEST(Quintiq5, SectionsStartedAgainKeepTheirNeighboursHistories)
{
  const float values[15] = {0.35f, 0.3f, 0.0f, 0.9f, 0.999f, -2.4f, 0.5f, 0.2f,
                            0.3f,  0.6f, 0.3f, 0.1f, 0.7f,   0.3f,  0.2f};
  for (int block : {64, 100}) {
    SCOPED_TRACE(block);
    std::vector<Setting> settings;
    for (int p = 0; p < 15; ++p) settings.push_back({p + 1, values[p]});
    Rig rig = MakeEq(settings, {.sample_rate = 44100.0f, .block_size = block});
    ASSERT_TRUE(rig.Ok());
    ReferenceSections reference(values, 44100.0f);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<float> expected(static_cast<size_t>(block));
    for (int b = 0; b < 60; ++b) {
      float* in = rig.In(kInput);
      for (int i = 0; i < block; ++i) in[i] = noise(random);
      if (b % 10 == 5) in[block - 1] = 1.05e15f;
      if (b % 10 == 8) in[block - 2] = -1.05e15f;
      rig.host->RunBlock();
      reference.Block(in, expected.data(), block);
      for (int i = 0; i < block; ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(rig.Out(kOutput)[i]),
                  std::bit_cast<uint32_t>(expected[static_cast<size_t>(i)]))
            << "block " << b << ", sample " << i << ": " << rig.Out(kOutput)[i] << " against "
            << expected[static_cast<size_t>(i)];
    }
  }
}

// A NaN on a parameter pin never counts as a change: the output is that of the last real value.
TEST(Quintiq5, NaNParameterKeepsTheLastValue)
{
  Rig steady = MakeEq({{FreqPin(1), 0.5f}, {GainPin(1), 1.2f}});
  Rig nan = MakeEq({{FreqPin(1), 0.5f}, {GainPin(1), 1.2f}});
  ASSERT_TRUE(steady.Ok() && nan.Ok());
  for (int b = 0; b < 10; ++b) {
    for (Rig* rig : {&steady, &nan}) {
      for (int i = 0; i < rig->BlockSize(); ++i) rig->In(kInput)[i] = static_cast<float>(std::sin(0.1 * (i + 256 * b)));
      if (rig == &nan && b == 2) {
        rig->Fill(GainPin(1), tftest::kNaN);
        rig->Fill(FreqPin(1), tftest::kNaN);
      }
      if (rig == &nan && b == 5) {
        rig->Fill(GainPin(1), 1.2f);
        rig->Fill(FreqPin(1), 0.5f);
      }
      rig->host->RunBlock();
    }
    for (int i = 0; i < steady.BlockSize(); ++i) ASSERT_EQ(nan.Out(kOutput)[i], steady.Out(kOutput)[i]) << b;
  }
}

}  // namespace
