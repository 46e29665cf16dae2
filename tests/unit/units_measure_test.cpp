// The units table checked by measurement: a module gets values written in units ("220 Hz", "+6 dB",
// "10 ms"), converted through its table, is rendered through its library with the host stand-in, and the
// output is measured in the same units: Hz by zero crossings or the spectrum's peak, dB by the gain of a
// sine, ms by the delay of an impulse, and output rows read back through the table.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "plugin_path.h"
#include "tfhost/host.h"
#include "tfhost/pin_text.h"
#include "tfhost/units.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 44100.0;
constexpr int kBlock = 256;

struct UnitSetting {
  const char* label;
  const char* text;  // in units, or a list entry's name
};

enum class Input { kNone, kSine, kImpulse };

enum class Measure {
  kCrossingHz,    // frequency of the output from its rising zero crossings
  kPeakHz,        // the strongest frequency of the output in [low, high]
  kGainDb,        // output level over input level at the input sine's frequency
  kImpulseMs,     // where the impulse comes out, after the one that went in
  kImpulseDb,     // the size of the impulse that comes out
  kOutputInUnit,  // the output pin's last value, read through its own row of the table
};

struct MeasureCase {
  const char* name;
  const char* deliverable;
  std::vector<UnitSetting> settings;
  Input input;
  const char* input_pin;
  double input_hz;
  const char* output_pin;
  Measure measure;
  double expected;  // in the unit the case measures
  double tolerance;
  double low_hz = 0.0, high_hz = 0.0;  // kPeakHz
};

void PrintTo(const MeasureCase& c, std::ostream* os)
{
  *os << c.name;
}

struct Rendered {
  std::vector<float> in, out;
};

// Magnitude of one frequency in a Hann-windowed signal, scaled so that a sine of amplitude A gives A.
double Magnitude(const std::vector<float>& y, size_t from, double hz)
{
  double re = 0.0, im = 0.0, window_sum = 0.0;
  const size_t n = y.size() - from;
  for (size_t k = 0; k < n; ++k) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(k) / static_cast<double>(n - 1));
    const double phase = 2.0 * kPi * hz * static_cast<double>(k) / kRate;
    re += w * y[from + k] * std::cos(phase);
    im -= w * y[from + k] * std::sin(phase);
    window_sum += w;
  }
  return 2.0 * std::sqrt(re * re + im * im) / window_sum;
}

double CrossingHz(const std::vector<float>& y, size_t from)
{
  double first = -1.0, last = -1.0;
  int crossings = 0;
  bool armed = false;
  for (size_t n = from + 1; n < y.size(); ++n) {
    if (y[n - 1] < -0.01f) armed = true;
    if (armed && y[n - 1] < 0.0f && y[n] >= 0.0f) {
      const double t = static_cast<double>(n - 1) + y[n - 1] / (static_cast<double>(y[n - 1]) - y[n]);
      if (crossings == 0) first = t;
      last = t;
      ++crossings;
      armed = false;
    }
  }
  return crossings < 2 ? 0.0 : (crossings - 1) / (last - first) * kRate;
}

class UnitsMeasure : public ::testing::TestWithParam<MeasureCase> {};

// Sets the case's values, each through the module's units table, and renders one second.
Rendered Render(const MeasureCase& c)
{
  Rendered result;
  std::string error;
  auto library = tfhost::Library::Load(tftest::PluginPath(c.deliverable), &error);
  EXPECT_NE(library, nullptr) << error;
  if (library == nullptr) return result;
  tfhost::Host host({.sample_rate = static_cast<float>(kRate), .block_size = kBlock});
  tfhost::Instance* instance = host.Add(*library, {}, &error);
  EXPECT_NE(instance, nullptr) << error;
  if (instance == nullptr) return result;
  host.Open();

  // List values first: a scale pin changes how the numbers read.
  std::vector<std::pair<int, float>> levels;
  tfhost::MeaningContext context{kRate, 0};
  for (const bool lists : {true, false}) {
    for (const UnitSetting& setting : c.settings) {
      const int pin = instance->FindPin(setting.label);
      EXPECT_GE(pin, 0) << setting.label;
      if (pin < 0) return result;
      const modframe::PinMeaning* row = library->MeaningOf(pin);
      EXPECT_NE(row, nullptr);
      if (row == nullptr) return result;
      if ((row->scale == modframe::PinScale::kList) != lists) continue;
      if (lists) {
        const auto value = tfhost::ListValueFromText(row->entries, setting.text);
        EXPECT_TRUE(value.has_value()) << setting.text;
        if (!value) return result;
        EXPECT_TRUE(host.SetValue(instance, pin, *value));
        for (const modframe::PinMeaning& other : library->Meaning())
          if (other.scale_pin == pin) context.scale_pin_value = static_cast<int>(*value);
        continue;
      }
      const tfhost::UnitConversion conversion = tfhost::ConvertQuantity(*row, setting.text, context);
      EXPECT_TRUE(conversion.volts.has_value()) << conversion.error;
      if (!conversion.volts) return result;
      if (instance->PinAt(pin).IsAudio())
        levels.emplace_back(pin, static_cast<float>(*conversion.volts / 10.0));  // a stream value is V / 10
      else
        EXPECT_TRUE(host.SetValue(instance, pin, *conversion.volts));
    }
  }
  const int in_pin = c.input == Input::kNone ? -1 : instance->FindPin(c.input_pin);
  const int out_pin = instance->FindPin(c.output_pin);
  EXPECT_GE(out_pin, 0);
  if (out_pin < 0 || (c.input != Input::kNone && in_pin < 0)) return result;
  if (in_pin >= 0) host.SetInputStatus(instance, in_pin, PS_STREAMING);
  for (const auto& [pin, value] : levels) host.SetInputStatus(instance, pin, PS_ONE_CHANGE);

  const long total = static_cast<long>(kRate);
  for (long start = 0; start < total; start += kBlock) {
    for (const auto& [pin, value] : levels) {
      float* buffer = instance->OwnBuffer(pin);
      for (int i = 0; i < kBlock; ++i) buffer[i] = value;
    }
    if (in_pin >= 0) {
      float* buffer = instance->OwnBuffer(in_pin);
      for (int i = 0; i < kBlock; ++i) {
        const long n = start + i;
        float x = 0.0f;
        if (c.input == Input::kSine) x = static_cast<float>(0.1 * std::sin(2.0 * kPi * c.input_hz * n / kRate));
        if (c.input == Input::kImpulse) x = n == 100 ? 0.5f : 0.0f;
        buffer[i] = x;
        result.in.push_back(x);
      }
    }
    host.RunBlock(kBlock);
    const float* out = instance->Buffer(out_pin);
    result.out.insert(result.out.end(), out, out + kBlock);
  }
  return result;
}

TEST_P(UnitsMeasure, TheModuleDoesWhatTheUnitsSay)
{
  const MeasureCase& c = GetParam();
  const Rendered r = Render(c);
  ASSERT_EQ(r.out.size() % kBlock, 0u);
  ASSERT_GT(r.out.size(), 0u);
  const size_t settle = r.out.size() / 4;  // filters and trackers settle in the first quarter second
  double measured = 0.0;
  switch (c.measure) {
    case Measure::kCrossingHz:
      measured = CrossingHz(r.out, settle);
      break;
    case Measure::kPeakHz: {
      double best = -1.0;
      for (double hz = c.low_hz; hz <= c.high_hz; hz += 1.0) {
        const double m = Magnitude(r.out, settle, hz);
        if (m > best) {
          best = m;
          measured = hz;
        }
      }
      break;
    }
    case Measure::kGainDb:
      measured = 20.0 * std::log10(Magnitude(r.out, settle, c.input_hz) / Magnitude(r.in, settle, c.input_hz));
      break;
    case Measure::kImpulseMs:
    case Measure::kImpulseDb: {
      size_t peak = 0;
      for (size_t n = 101; n < r.out.size(); ++n)
        if (std::fabs(r.out[n]) > std::fabs(r.out[peak])) peak = n;
      ASSERT_GT(std::fabs(r.out[peak]), 0.0f) << "no impulse came out";
      if (c.measure == Measure::kImpulseMs)
        measured = (static_cast<double>(peak) - 100.0) * 1000.0 / kRate;
      else
        measured = 20.0 * std::log10(std::fabs(r.out[peak]) / 0.5);
      break;
    }
    case Measure::kOutputInUnit: {
      std::string error;
      auto library = tfhost::Library::Load(tftest::PluginPath(c.deliverable), &error);
      ASSERT_NE(library, nullptr) << error;
      int out_index = -1;
      for (size_t i = 0; i < library->Info().descriptions.size(); ++i)
        if (library->Info().descriptions[i].label == c.output_pin) out_index = static_cast<int>(i);
      const modframe::PinMeaning* row = library->MeaningOf(out_index);
      ASSERT_NE(row, nullptr);
      const std::optional<double> shown = tfhost::FromVolts(*row, 10.0 * r.out.back(), {kRate, 0});
      ASSERT_TRUE(shown.has_value());
      measured = *shown;
      break;
    }
  }
  EXPECT_NEAR(measured, c.expected, c.tolerance);
}

// The module truncates a delay to whole samples.
constexpr double kOneSampleMs = 1.01 * 1000.0 / kRate;

const MeasureCase kCases[] = {
    // Hz by zero crossings.
    {"OscimixAt110Hz",
     "oscimix",
     {{"Pitch", "110 Hz"}},
     Input::kNone,
     "",
     0,
     "Output",
     Measure::kCrossingHz,
     110.0,
     0.2},
    {"OscimixAt880Hz",
     "oscimix",
     {{"Pitch", "0.88 kHz"}},
     Input::kNone,
     "",
     0,
     "Output",
     Measure::kCrossingHz,
     880.0,
     1.0},
    {"BlipsawAt220Hz",
     "blipsaw",
     {{"Pitch", "220 Hz"}},
     Input::kNone,
     "",
     0,
     "Output",
     Measure::kCrossingHz,
     220.0,
     0.5},
    {"BlipsawAt55Hz",
     "blipsaw",
     {{"Pitch", "55 Hz"}, {"Freq", "2 kHz"}},
     Input::kNone,
     "",
     0,
     "Output",
     Measure::kCrossingHz,
     55.0,
     0.2},
    // Hz by the spectrum: an octave up doubles the strongest frequency.
    {"TonaliftOneOctaveUp",
     "tonalift",
     {{"Pitch", "1 oct"}, {"Bufer Size", "Extra Large"}},
     Input::kSine,
     "Input",
     441.0,
     "Output",
     Measure::kPeakHz,
     882.0,
     3.0,
     600.0,
     1200.0},
    {"TonaliftTwelveSemitonesDown",
     "tonalift",
     {{"Pitch", "-12 st"}, {"Bufer Size", "Extra Large"}},
     Input::kSine,
     "Input",
     882.0,
     "Output",
     Measure::kPeakHz,
     441.0,
     3.0,
     300.0,
     700.0},
    // dB by the gain of a sine.
    {"EqualizerMidBandPlus6dB",
     "tf_quintiq5",
     {{"Mid Cut", "1 kHz"}, {"Mid Gain", "+6 dB"}},
     Input::kSine,
     "Input",
     1000.0,
     "Output",
     Measure::kGainDb,
     6.0,
     0.1},
    {"EqualizerLowShelfMinus12dB",
     "tf_quintiq5",
     {{"Low Cut", "5 kHz"}, {"Low Gain", "-12 dB"}},
     Input::kSine,
     "Input",
     50.0,
     "Output",
     Measure::kGainDb,
     -12.0,
     0.3},
    {"EqualizerGainHeldAt24dB",
     "tf_quintiq5",
     {{"Mid Cut", "1 kHz"}, {"Mid Gain", "+30 dB"}},
     Input::kSine,
     "Input",
     1000.0,
     "Output",
     Measure::kGainDb,
     24.0,
     0.1},
    // Octaves: half the band's gain (in dB) lies a quarter octave either side of a half-octave band.
    {"EqualizerHalfOctaveBandAbove",
     "tf_quintiq5",
     {{"Mid Cut", "1 kHz"}, {"Mid BW", "0.5 oct"}, {"Mid Gain", "+12 dB"}},
     Input::kSine,
     "Input",
     1189.207,
     "Output",
     Measure::kGainDb,
     6.0,
     0.3},
    {"EqualizerHalfOctaveBandBelow",
     "tf_quintiq5",
     {{"Mid Cut", "1 kHz"}, {"Mid BW", "0.5 oct"}, {"Mid Gain", "+12 dB"}},
     Input::kSine,
     "Input",
     840.896,
     "Output",
     Measure::kGainDb,
     6.0,
     0.3},
    // ms and dB by an impulse through one tap.
    {"TapweaveTenMillisecondsInInches",
     "tapweave",
     {{"Mode", "independent"},
      {"L1", "10 ms"},
      {"Mix1", "-6 dB"},
      {"Mix2", "0 V"},
      {"Mix3", "0 V"},
      {"Feedback", "0 V"}},
     Input::kImpulse,
     "In",
     0,
     "Out",
     Measure::kImpulseMs,
     10.0,
     kOneSampleMs},
    {"TapweaveQuarterSecond",
     "tapweave",
     {{"Mode", "independent"},
      {"Scale", "millisec"},
      {"L1", "0.25 s"},
      {"Mix2", "0 V"},
      {"Mix3", "0 V"},
      {"Feedback", "0 V"}},
     Input::kImpulse,
     "In",
     0,
     "Out",
     Measure::kImpulseMs,
     250.0,
     kOneSampleMs},
    {"TapweaveMixMinus6dB",
     "tapweave",
     {{"Mode", "independent"},
      {"L1", "10 ms"},
      {"Mix1", "-6 dB"},
      {"Mix2", "0 V"},
      {"Mix3", "0 V"},
      {"Feedback", "0 V"}},
     Input::kImpulse,
     "In",
     0,
     "Out",
     Measure::kImpulseDb,
     -6.0,
     0.01},
    // Output rows read through the table.
    {"BeatspanQuarterNoteAt128Bpm",
     "beatspan",
     {{"BPM", "128 bpm"}, {"quantize", "1/4 note"}},
     Input::kNone,
     "",
     0,
     "delay time",
     Measure::kOutputInUnit,
     60.0 / 128.0,
     1e-6},
    {"ResynthonFollowsA220HzSine",
     "resynthon",
     {},
     Input::kSine,
     "In",
     220.0,
     "Freq",
     Measure::kOutputInUnit,
     220.0,
     2.0},
};

INSTANTIATE_TEST_SUITE_P(Rows, UnitsMeasure, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MeasureCase>& info) { return info.param.name; });

}  // namespace
