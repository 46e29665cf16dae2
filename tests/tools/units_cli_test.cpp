// tfhost and the units table through the real program: the "means" column and its JSON, the generated
// docs/modules.md, and patches that give values in units (rendered and measured).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_support.h"

namespace {

using tftest::Result;
using tftest::Tfhost;

TEST(Units, InfoShowsWhatEachPinMeans)
{
  const Result text = Tfhost({"info", "--plugins", TF_PLUGIN_DIR, "oscimix", "tapweave"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("means"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("13.75 * 2^V Hz"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("1 V = 27.5 Hz"), std::string::npos) << "the default in units: " << text.out;
  EXPECT_NE(text.out.find("with Scale millisec"), std::string::npos) << text.out;

  const Result json = Tfhost({"info", "--json", "--plugins", TF_PLUGIN_DIR, "tf_quintiq5"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto pins = nlohmann::json::parse(json.out)[0]["pins"];
  ASSERT_EQ(pins.size(), 17u);
  EXPECT_EQ(pins[1]["means"]["unit"], "Hz");
  EXPECT_EQ(pins[1]["means"]["multiplier"], 13.75);
  EXPECT_EQ(pins[1]["means"]["base"], 2.0);
  EXPECT_EQ(pins[1]["means"]["low"]["value"], 20.0);
  EXPECT_EQ(pins[8]["means"]["unit"], "oct");
  EXPECT_EQ(pins[8]["means"]["high"]["value"], 0.5);
  EXPECT_EQ(pins[9]["means"]["units"], nlohmann::json::array({"dB", "V"}));

  // A module without a table: plain volts, and null in JSON.
  const Result probe = Tfhost({"info", "--json", "--plugins", TF_FIXTURE_DIR, "frame_probe"});
  ASSERT_EQ(probe.exit_code, 0) << probe.err;
  EXPECT_TRUE(nlohmann::json::parse(probe.out)[0]["pins"][0]["means"].is_null());
}

TEST(Units, CommittedModulesDocIsTheGeneratedOne)
{
  const Result generated = Tfhost({"info", "--markdown", "--plugins", TF_PLUGIN_DIR});
  ASSERT_EQ(generated.exit_code, 0) << generated.err;
  const std::string committed = tftest::ReadText(std::string(TF_DOCS_DIR) + "/modules.md");
  EXPECT_EQ(generated.out, committed) << "docs/modules.md is out of date: run tfhost info --markdown > docs/modules.md";
  for (const char* deliverable : {"## beatspan:", "## resynthon:", "## wavecrate:", "## tf_quintiq5:"})
    EXPECT_NE(committed.find(deliverable), std::string::npos) << deliverable;
}

// A one-module patch of oscimix with the given values; the output is recorded.
std::string OscimixPatch(const std::string& values)
{
  return R"({ "sample_rate": 44100, "seconds": 1,
  "instances": { "osc": { "module": "oscimix", "values": { )" +
         values + R"( } } },
  "outputs": ["osc.Output"] })";
}

double RisingCrossingsPerSecond(const std::vector<float>& y, int rate)
{
  int crossings = 0;
  bool armed = false;
  for (size_t n = 1; n < y.size(); ++n) {
    if (y[n - 1] < -0.01f) armed = true;
    if (armed && y[n - 1] < 0.0f && y[n] >= 0.0f) {
      ++crossings;
      armed = false;
    }
  }
  return crossings * static_cast<double>(rate) / static_cast<double>(y.size());
}

TEST(Units, PatchValuesInUnitsRenderAtThatPitch)
{
  const std::string folder = tftest::WorkFolder("units_pitch");
  struct Case {
    const char* values;
    std::vector<std::string> extra;
    double hz;
  };
  const Case kCases[] = {
      {R"("Pitch": "880 Hz")", {}, 880.0},
      {R"("Pitch": "0.22 kHz")", {}, 220.0},
      {R"("Pitch": 5)", {"--set", "osc.Pitch=110 Hz"}, 110.0},
      {R"("Pitch": "A4")", {}, 440.0},
      {R"("Pitch": "Eb2")", {}, 77.7817},
      {R"("Pitch": 5)", {"--set", "osc.Pitch=C#3"}, 138.591},
  };
  for (const Case& c : kCases) {
    const std::string patch = folder + "/osc.json", out = folder + "/osc.wav";
    tftest::WriteText(patch, OscimixPatch(c.values));
    std::vector<std::string> args = {"render", "--plugins", TF_PLUGIN_DIR, patch, "-o", out};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = Tfhost(args);
    ASSERT_EQ(r.exit_code, 0) << c.values << ": " << r.err;
    const tftest::Sound sound = tftest::ReadSound(out);
    ASSERT_EQ(sound.channels, 1);
    EXPECT_NEAR(RisingCrossingsPerSecond(sound.data[0], sound.rate), c.hz, 1.5) << c.values;
  }
}

TEST(Units, UnitsThatDoNotFitAreErrorsNamingTheOnesThatDo)
{
  const std::string folder = tftest::WorkFolder("units_errors");
  struct Case {
    const char* values;
    const char* message;
    int exit_code;
  };
  const Case kCases[] = {
      {R"("Pitch": "6 dB")", R"(the unit "dB" does not fit this pin; it takes "Hz", "kHz" or "V")", 1},
      {R"("Pitch": "0 Hz")", "no pin value gives it", 1},
      {R"("Pitch": "880 parsecs")", R"(the unit "parsecs" does not fit)", 1},
      {R"("Drive": "4 Hz")", R"(it takes "V")", 1},
      {R"("Pitch": "loud")", R"("Hz", "kHz" or "V", or a note name such as "A4")", 1},
      {R"("Pitch": "H2")", R"(is not a number and a unit ("Hz", "kHz" or "V")", 1},
  };
  for (const Case& c : kCases) {
    const std::string patch = folder + "/osc.json", out = folder + "/osc.wav";
    tftest::WriteText(patch, OscimixPatch(c.values));
    const Result r = Tfhost({"render", "--plugins", TF_PLUGIN_DIR, patch, "-o", out});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.values;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.values << ": " << r.err;
    EXPECT_TRUE(r.err.find("osc.Pitch") != std::string::npos || r.err.find("osc.Drive") != std::string::npos)
        << "the message names the pin: " << r.err;
    EXPECT_FALSE(tftest::fs::exists(out)) << c.values;
  }
}

TEST(Units, ValuesWhereTheModuleHoldsThemWarn)
{
  const std::string folder = tftest::WorkFolder("units_hold");
  const std::string patch = folder + "/eq.json", out = folder + "/eq.wav";
  tftest::WriteText(patch, R"({ "sample_rate": 44100, "seconds": 0.1,
  "instances": { "eq": { "module": "tf_quintiq5", "values": { "Mid BW": "1 oct", "Mid Gain": "+6 dB" } } },
  "outputs": ["eq.Output"] })");
  const Result r = Tfhost({"render", "--plugins", TF_PLUGIN_DIR, patch, "-o", out});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("warning:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("holds it at 0.5 oct"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Mid Gain"), std::string::npos) << "+6 dB is within the band's gains: " << r.err;
}

// tapweave's lines hold 1.1 s. An echo asked for at 1500 ms would wrap round the line and sound at 400 ms;
// it is held at the most the line holds, with a warning that names it, whether given in units or as the pin
// value. The echo of an impulse shows where it sounds. Mix2 and Mix3 "off" leave one echo only.
TEST(Units, ADelayBeyondTheLineIsHeldAtItsLongestNotWrapped)
{
  const std::string folder = tftest::WorkFolder("units_long_delay");
  const int rate = 44100;
  std::vector<float> impulse(static_cast<size_t>(rate * 3 / 2), 0.0f);
  impulse[0] = 0.5f;
  ASSERT_TRUE(tftest::WriteSound(folder + "/click.wav", rate, {impulse}));
  for (const char* length : {"\"1500 ms\"", "1500"}) {
    const std::string patch = folder + "/delay.json", out = folder + "/delay.wav";
    tftest::WriteText(patch, std::string(R"({ "sample_rate": 44100, "seconds": 1.4,
  "instances": { "d": { "module": "tapweave", "values": { "In": { "wav": "click.wav" }, "Scale": "millisec",
    "Mode": "independent", "L1": )") +
                                 length + R"(, "Mix1": "0 dB", "Mix2": "off", "Mix3": "-inf dB",
    "Feedback": 0 } } },
  "outputs": ["d.Out"] })");
    const Result r = Tfhost({"render", "--plugins", TF_PLUGIN_DIR, patch, "-o", out});
    ASSERT_EQ(r.exit_code, 0) << length << ": " << r.err;
    EXPECT_NE(r.err.find("warning:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("d.L1"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("holds it at 1099.9 ms"), std::string::npos) << r.err;
    const tftest::Sound sound = tftest::ReadSound(out);
    ASSERT_EQ(sound.channels, 1);
    std::vector<size_t> echoes;
    for (size_t n = 0; n < sound.data[0].size(); ++n)
      if (std::fabs(sound.data[0][n]) > 1e-3f) echoes.push_back(n);
    ASSERT_FALSE(echoes.empty()) << length;
    EXPECT_EQ(echoes.front(), echoes.back()) << "one echo, at sample " << echoes.front();
    EXPECT_NEAR(static_cast<double>(echoes.front()), 1.0999 * rate, 2.0)
        << length << ": the echo sounds at " << echoes.front() * 1000.0 / rate << " ms";
  }
}

}  // namespace
