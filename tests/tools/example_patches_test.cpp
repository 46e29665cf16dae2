// The example patches in patches/, rendered by tfhost with the built modules, each checked for a property
// that shows the patch does what its description says. A patch whose modules are not built is skipped.
#include <gtest/gtest.h>

#include "cli_support.h"
#include "tfhost/library.h"

namespace {

using tftest::Result;
using tftest::Sound;

bool Built(std::initializer_list<const char*> modules, std::string* missing)
{
  for (const char* module : modules) {
    if (!tftest::fs::exists(std::string(TF_PLUGIN_DIR) + "/" + tfhost::LibraryFileName(module))) {
      *missing += std::string(missing->empty() ? "" : ", ") + module;
    }
  }
  return missing->empty();
}

#define REQUIRE_MODULES(...)                                                       \
  do {                                                                             \
    std::string missing;                                                           \
    if (!Built({__VA_ARGS__}, &missing)) GTEST_SKIP() << "not built: " << missing; \
  } while (0)

// Copies the patch into a fresh folder (so that files beside it can be written) and renders it.
Sound RenderExample(const std::string& patch, const std::string& folder_name, std::vector<std::string> extra = {},
                    const std::function<void(const std::string&)>& prepare = nullptr)
{
  const std::string folder = tftest::WorkFolder(folder_name);
  tftest::fs::copy_file(std::string(TF_PATCH_DIR) + "/" + patch, folder + "/" + patch);
  if (prepare) prepare(folder);
  std::vector<std::string> args = {"render",    folder + "/" + patch, "-o",     folder + "/out.wav",
                                   "--plugins", TF_PLUGIN_DIR,        "--quiet"};
  args.insert(args.end(), extra.begin(), extra.end());
  const Result run = tftest::Tfhost(args);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.find("not finite"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("outside the buffer"), std::string::npos) << run.out;
  return tftest::ReadSound(folder + "/out.wav");
}

// Amplitude of the component at `hz` in samples [from, to), by a single-bin DFT.
double Amplitude(const std::vector<float>& x, int rate, double hz, size_t from, size_t to)
{
  double re = 0.0, im = 0.0;
  for (size_t n = from; n < to; ++n) {
    const double phase = 2.0 * M_PI * hz * static_cast<double>(n) / rate;
    re += x[n] * std::cos(phase);
    im += x[n] * std::sin(phase);
  }
  return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(to - from);
}

double CrossingsPerSecond(const std::vector<float>& x, int rate, size_t from, size_t to)
{
  int crossings = 0;
  for (size_t n = from + 1; n < to; ++n)
    if ((x[n - 1] < 0.0f) != (x[n] < 0.0f)) ++crossings;
  return crossings * static_cast<double>(rate) / static_cast<double>(to - from);
}

// Gated random values: 0 while the gate is low, one held value per high gate. Counts the held values.
int HeldValues(const std::vector<float>& x)
{
  int held = 0;
  for (size_t n = 1; n < x.size(); ++n)
    if (x[n] != x[n - 1] && x[n] != 0.0f) ++held;
  return held;
}

TEST(ExamplePatches, DemoChangesFromSawToSquareHalfWay)
{
  REQUIRE_MODULES("wavecrate", "blipsaw", "tapweave", "roomtail");
  const Sound sound = RenderExample("demo.json", "example_demo");
  ASSERT_EQ(sound.channels, 3);
  const int rate = sound.rate;
  const auto& osc = sound.data[2];
  ASSERT_EQ(osc.size(), static_cast<size_t>(4 * rate));
  // 4 V on blipsaw's pitch: 220 Hz. The saw has every harmonic; the sixteen-step square no even ones.
  const size_t saw_from = rate / 2, saw_to = 19 * rate / 10, square_from = 21 * rate / 10, square_to = 4 * rate;
  const double saw_1 = Amplitude(osc, rate, 220, saw_from, saw_to);
  const double saw_2 = Amplitude(osc, rate, 440, saw_from, saw_to);
  const double square_1 = Amplitude(osc, rate, 220, square_from, square_to);
  const double square_2 = Amplitude(osc, rate, 440, square_from, square_to);
  EXPECT_GT(saw_1, 0.05);
  EXPECT_GT(saw_2 / saw_1, 0.25) << "the saw's second harmonic";
  EXPECT_GT(square_1, 0.05);
  EXPECT_LT(square_2 / square_1, 0.05) << "no second harmonic in the square";
  EXPECT_GT(saw_1, 5 * Amplitude(osc, rate, 200, saw_from, saw_to)) << "the fundamental is 220 Hz";
  // The delay and the reverb carry the signal on.
  EXPECT_GT(tftest::Rms(sound.data[1], rate, 4 * rate), 0.01);
  EXPECT_GT(tftest::Rms(sound.data[0], rate, 4 * rate), 0.001);
}

TEST(ExamplePatches, ResynthonFollowsATone)
{
  REQUIRE_MODULES("resynthon");
  auto tone = [](const std::string& folder) {
    ASSERT_TRUE(tftest::WriteSound(folder + "/tone.wav", 44100, {tftest::Sine(44100, 220, 0.4, 1.0)}));
  };
  const Sound sound = RenderExample("resynthon_follow.json", "example_resynthon", {}, tone);
  ASSERT_EQ(sound.channels, 3);
  const size_t from = 22050, to = 44100;
  double freq = 0.0;
  for (size_t n = from; n < to; ++n) freq += sound.data[1][n];
  freq /= static_cast<double>(to - from);
  EXPECT_NEAR(freq, 0.220, 0.005) << "Freq in kHz";
  EXPECT_NEAR(CrossingsPerSecond(sound.data[0], 44100, from, to), 440.0, 10.0) << "a 220 Hz cycle";
  EXPECT_GT(tftest::Rms(sound.data[2], from, to), 0.0) << "Amp follows the level";

  const Sound up = RenderExample("resynthon_follow.json", "example_resynthon_up", {"--set", "follow.Trans=1"}, tone);
  EXPECT_NEAR(CrossingsPerSecond(up.data[0], 44100, from, to), 880.0, 20.0) << "one octave up";
}

TEST(ExamplePatches, TempoClockGatesTheRandomValuesAndBeatspanSetsTheTap)
{
  REQUIRE_MODULES("tempulse", "tf_stochet", "beatspan", "tapweave");
  const Sound sound = RenderExample("tempo_random.json", "example_tempo");
  ASSERT_EQ(sound.channels, 4);
  const auto& random = sound.data[0];
  // 120 beats per minute, four pulses per beat: 16 pulses in 2 s, one held value each, 0 between them.
  EXPECT_NEAR(HeldValues(random), 16, 1);
  for (float v : random) ASSERT_TRUE(v >= -0.5f && v <= 0.5f) << v;
  // An eighth note at 120 bpm lasts 0.25 s: 0.25 V.
  EXPECT_NEAR(sound.data[2].back(), 0.025f, 1e-6f);
  // 0.25 V on L1 in milliseconds: trunc(0.025 × 44100 × 0.01) = 11 samples. The steps of the random
  // values come out of the tap that much later.
  const auto& delayed = sound.data[3];
  size_t best_lag = 0;
  double best = -1.0;
  for (size_t lag = 0; lag < 64; ++lag) {
    double sum = 0.0;
    for (size_t n = 2000 + lag; n < random.size(); ++n)
      sum += std::fabs((random[n - lag] - random[n - lag - 1]) * (delayed[n] - delayed[n - 1]));
    if (sum > best) best = sum, best_lag = lag;
  }
  EXPECT_EQ(best_lag, 11u);

  const Sound slow = RenderExample("tempo_random.json", "example_tempo_slow", {"--tempo", "60"});
  EXPECT_NEAR(HeldValues(slow.data[0]), 8, 1) << "half the tempo, half the pulses";
}

TEST(ExamplePatches, FiltersShapeTheNoise)
{
  REQUIRE_MODULES("tf_quintiq5", "tf_formanta");
  const Sound raised = RenderExample("filters_on_noise.json", "example_filters");
  const Sound flat = RenderExample("filters_on_noise.json", "example_filters_flat", {"--set", "eq.Mid Gain=0"});
  ASSERT_EQ(raised.channels, 2);
  const size_t from = 4410, to = raised.data[0].size();
  // +12 dB is a factor of 3.98 in amplitude at the centre frequency.
  const double at_centre =
      Amplitude(raised.data[0], 44100, 880, from, to) / Amplitude(flat.data[0], 44100, 880, from, to);
  EXPECT_GT(at_centre, 2.5);
  EXPECT_LT(at_centre, 6.0);
  EXPECT_GT(tftest::Rms(raised.data[0], from, to), tftest::Rms(flat.data[0], from, to));
  // A has higher formants than U: the filtered noise crosses zero more often.
  const Sound u = RenderExample("filters_on_noise.json", "example_filters_u", {"--set", "vowel.Vowel=U"});
  EXPECT_GT(CrossingsPerSecond(raised.data[1], 44100, from, to), 1.2 * CrossingsPerSecond(u.data[1], 44100, from, to));
  EXPECT_GT(tftest::Rms(u.data[1], from, to), 0.0);
}

TEST(ExamplePatches, TonaliftRaisesTheSineAnOctave)
{
  REQUIRE_MODULES("tonalift");
  const Sound sound = RenderExample("tonalift_sine.json", "example_tonalift");
  const auto& out = sound.data.at(0);
  EXPECT_GT(Amplitude(out, 44100, 880, 4410, out.size()), 3 * Amplitude(out, 44100, 440, 4410, out.size()));
  const Sound unshifted = RenderExample("tonalift_sine.json", "example_tonalift_5v", {"--set", "shift.Pitch=5"});
  const auto& same = unshifted.data.at(0);
  EXPECT_GT(Amplitude(same, 44100, 440, 4410, same.size()), 0.4) << "5 V: the sine as it came in";
}

TEST(ExamplePatches, OscimixRunsAt440HzClippedAtTheDrive)
{
  REQUIRE_MODULES("oscimix");
  const Sound sound = RenderExample("oscimix.json", "example_oscimix");
  const auto& out = sound.data.at(0);
  for (float v : out) ASSERT_LE(std::fabs(v), 0.4f + 1e-6f);
  const double fundamental = Amplitude(out, 44100, 440, 0, out.size());
  EXPECT_GT(fundamental, 10 * Amplitude(out, 44100, 300, 0, out.size()));
  EXPECT_GT(fundamental, 10 * Amplitude(out, 44100, 610, 0, out.size()));
}

TEST(ExamplePatches, BendcurveFollowsTheDraggedPoint)
{
  REQUIRE_MODULES("bendcurve");
  const Sound sound = RenderExample("bendcurve_sine.json", "example_bendcurve");
  const auto& out = sound.data.at(0);
  // The 100 Hz input is 0 at every multiple of 441 samples: the curve's value at input 0.
  for (size_t n = 441; n < 22050; n += 441) EXPECT_NEAR(out[n], 0.0f, 0.01f) << n;
  for (size_t n = 22491; n < out.size(); n += 441) EXPECT_NEAR(out[n], 0.2f, 0.01f) << n;
}

TEST(ExamplePatches, EnvelographValuesFollowTheDrag)
{
  REQUIRE_MODULES("envelograph");
  const Sound sound = RenderExample("envelograph_values.json", "example_envelograph");
  ASSERT_EQ(sound.channels, 4);
  const size_t before = 11025, after = 33075;
  EXPECT_NEAR(sound.data[0][before], 0.3003f, 1e-3f) << "attack";
  EXPECT_NEAR(sound.data[1][before], 1.0f, 1e-6f) << "decay";
  EXPECT_NEAR(sound.data[2][before], 0.5f, 1e-6f) << "sustain";
  EXPECT_NEAR(sound.data[3][before], 0.5776f, 1e-3f) << "release";
  EXPECT_NEAR(sound.data[2][after], 0.6f, 1e-6f) << "the sustain rose with the end of the decay";
  EXPECT_NEAR(sound.data[0][after], 0.3003f, 1e-3f) << "the attack stayed";
}

}  // namespace
