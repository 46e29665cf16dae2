// tfhost and the units table through the real program: the "means" column and its JSON, the generated
// docs/modules.md, and patches that give values in units (rendered and measured).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "deliverables.h"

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

  // Naming a single module makes element 0 of the JSON array that module.
  const Result json = Tfhost({"info", "--json", "--plugins", TF_PLUGIN_DIR, "tf_quintiq5"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto pins = nlohmann::json::parse(json.out)[0]["pins"];
  // The checks below address pins by position, and indexing a const JSON array past its end is
  // undefined, so a wrong count has to stop the test here. Moving a pin in the module changes
  // which entry each check reads.
  ASSERT_EQ(pins.size(), 17u);
  EXPECT_EQ(pins[1]["means"]["unit"], "Hz");
  // Multiplier and base stand for multiplier * base^V, so each volt doubles the frequency: 0 V is
  // 13.75 Hz, 1 V is 27.5 Hz, and 20 Hz lies near 0.54 V.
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
  // The comparison is exact, blanks and line ends included, so a change to the text or pins of a
  // documented module needs the file generated again.
  EXPECT_EQ(generated.out, committed) << "docs/modules.md is out of date: run tfhost info --markdown > docs/modules.md";
  // Equality alone would also hold if both texts lacked a module, so these headings are looked for
  // separately.
  for (const char* deliverable : {"## beatspan:", "## resynthon:", "## wavecrate:", "## tf_quintiq5:"})
    EXPECT_NE(committed.find(deliverable), std::string::npos) << deliverable;
}

// A one-module patch of oscimix with the given values; the output is recorded.
std::string OscimixPatch(const std::string& values)
{
  // The values are pasted in as raw text: they must be complete JSON members such as "Pitch": 5,
  // without outer braces or a trailing comma.
  return R"({ "sample_rate": 44100, "seconds": 1,
  "instances": { "osc": { "module": "oscimix", "values": { )" +
         values + R"( } } },
  "outputs": ["osc.Output"] })";
}

// Counts upward zero crossings with hysteresis: one counts only after the signal has gone below
// -0.01, so ripple around zero within a cycle is not counted again. An empty signal gives 0/0, a
// NaN, which fails a nearness check.
double RisingCrossingsPerSecond(const std::vector<float>& y, int rate)
{
  int crossings = 0;
  bool armed = false;
  for (size_t n = 1; n < y.size(); ++n) {
    // Arming comes before the crossing test so that a jump from -0.5 to 0.5 between neighbouring
    // samples still counts.
    if (y[n - 1] < -0.01f) armed = true;
    if (armed && y[n - 1] < 0.0f && y[n] >= 0.0f) {
      ++crossings;
      armed = false;
    }
  }
  // Dividing by the length in seconds gives a rate: 110 crossings in 44100 samples at 44100 Hz are
  // 110 per second.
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
  // The plain 5 is a pin value, 440 Hz by 13.75 * 2^V, so measuring 110 Hz or 138.591 Hz shows
  // that --set replaced the patch's value. Note names follow equal temperament from A4 = 440 Hz:
  // Eb2 lies 30 semitones lower, 440 / 2^2.5 = 77.78 Hz.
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
    // One second of sound holds a whole number of crossings, so 77.78 Hz is measured as about 77
    // or 78. The tolerance allows for that and still tells semitones apart, the next one down from
    // Eb2 being over 4 Hz away.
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
  // "0 Hz" has a fitting unit but no solution, since 13.75 * 2^V stays above zero for any finite
  // V. "H2" looks like a note, but the letters end at G.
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
    // The expected messages above leave out the pin, so its name is checked here; either name
    // passes, as the cases set one pin or the other.
    EXPECT_TRUE(r.err.find("osc.Pitch") != std::string::npos || r.err.find("osc.Drive") != std::string::npos)
        << "the message names the pin: " << r.err;
    // All cases share this path, so the check needs a folder without an osc.wav from an earlier
    // run.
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
  // A value out of range is held and the render goes on with exit code 0, unlike a unit that does
  // not fit, which ends with 1.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("warning:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("holds it at 0.5 oct"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Mid Gain"), std::string::npos) << "+6 dB is within the band's gains: " << r.err;
}

// tfhost info MODULE --patch: a patch that renders, names every input that has a default, gives number pins in
// units where they have them, and sounds exactly like the module with nothing set.
TEST(Units, StarterPatchOfEveryDeliverableIsItsDefaults)
{
  const std::string folder = tftest::WorkFolder("starter_patches");
  for (const char* deliverable : tftest::kDeliverables) {
    SCOPED_TRACE(deliverable);
    const Result made = Tfhost({"info", "--plugins", TF_PLUGIN_DIR, deliverable, "--patch"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const nlohmann::json patch = nlohmann::json::parse(made.out);
    ASSERT_EQ(patch["instances"].size(), 1u);
    // Reading the first member is valid only because the size was asserted just before.
    const nlohmann::json& instance = patch["instances"].begin().value();
    EXPECT_EQ(instance["module"], deliverable);

    const Result info = Tfhost({"info", "--json", "--plugins", TF_PLUGIN_DIR, deliverable});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    const nlohmann::json described = nlohmann::json::parse(info.out)[0];
    size_t outputs = 0;
    for (const auto& pin : described["pins"]) {
      if (pin["index"].is_null()) continue;
      if (pin["direction"] == "out") {
        // Only audio outputs are counted, because the patch is expected to record exactly those;
        // outputs of other types are passed over.
        outputs += pin["type"] == "audio" ? 1 : 0;
        continue;
      }
      if (!pin["default"].is_null()) {
        EXPECT_TRUE(instance["values"].contains(pin["label"])) << pin["label"];
      }
    }
    EXPECT_EQ(patch["outputs"].size(), outputs);

    // The same sound as the module left at its defaults (a module whose output varies by itself aside).
    const std::string starter = folder + "/" + deliverable + ".json";
    tftest::WriteText(starter, made.out);
    nlohmann::json bare = patch;
    // Only the values are emptied; the module, the outputs and the rest stay as in the starter, so
    // a difference in sound can come only from the values.
    bare["instances"].begin().value()["values"] = nlohmann::json::object();
    tftest::WriteText(folder + "/" + deliverable + "_bare.json", bare.dump());
    for (const std::string& name : {std::string(deliverable), std::string(deliverable) + "_bare"}) {
      const Result render = Tfhost({"render", "--plugins", TF_PLUGIN_DIR, folder + "/" + name + ".json", "-o",
                                    folder + "/" + name + ".wav", "--seconds", "0.2", "--quiet"});
      ASSERT_EQ(render.exit_code, 0) << name << ": " << render.err;
      // A default written in units that the module would have to hold at a limit would show up
      // here as a warning.
      EXPECT_EQ(render.err.find("warning"), std::string::npos) << name << ": " << render.err;
    }
    // The skip comes after both renders, so such a module must still render without errors or
    // warnings.
    if (!described["nondeterministic"].is_null()) continue;
    const tftest::Sound with_values = tftest::ReadSound(folder + "/" + deliverable + ".wav");
    const tftest::Sound without = tftest::ReadSound(folder + "/" + deliverable + "_bare.wav");
    // Two recordings without channels would compare equal, so an empty result is ruled out first.
    ASSERT_GT(with_values.channels, 0);
    // Samples must match exactly, so rounding in the written units may not alter even one of them.
    EXPECT_EQ(with_values.data, without.data);
  }
  // Number pins in their units: tapweave's lengths in ms (exactly 14 inches), blipsaw's pitch in Hz.
  const nlohmann::json tapweave =
      nlohmann::json::parse(Tfhost({"info", "--plugins", TF_PLUGIN_DIR, "tapweave", "--patch"}).out);
  EXPECT_EQ(tapweave["instances"]["tapweave"]["values"]["L1"], "2.27272727 ms");
  EXPECT_EQ(tapweave["instances"]["tapweave"]["values"]["Mix1"], "0 dB");
  const nlohmann::json blipsaw =
      nlohmann::json::parse(Tfhost({"info", "--plugins", TF_PLUGIN_DIR, "blipsaw", "--patch"}).out);
  // This is 0 V under 13.75 * 2^V.
  EXPECT_EQ(blipsaw["instances"]["blipsaw"]["values"]["Pitch"], "13.75 Hz");
  // With no module named there is nothing to make a patch of; the exit code is 2, not the 1 that
  // bad patch values give.
  EXPECT_EQ(Tfhost({"info", "--patch"}).exit_code, 2);
}

// Facts of the module's record beside the pins: its signal inputs and what a musician should know.
TEST(Units, InfoShowsTheFactsOfTheRecord)
{
  const Result text = Tfhost({"info", "--plugins", TF_PLUGIN_DIR, "tapweave"});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("  signals    In\n"), std::string::npos) << text.out;
  // -9.5 dB is a factor of about one third.
  EXPECT_NE(text.out.find("a Mix of 0 dB is heard at -9.5 dB"), std::string::npos) << text.out;
  const Result json = Tfhost({"info", "--json", "--plugins", TF_PLUGIN_DIR, "tf_stochet", "beatspan"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const nlohmann::json both = nlohmann::json::parse(json.out);
  EXPECT_EQ(both[0]["signal_inputs"], nlohmann::json::array({"Gate"}));
  EXPECT_TRUE(both[0]["nondeterministic"].is_string());
  EXPECT_NE(both[0]["notes"][0].get<std::string>().find("0 V between the pulses"), std::string::npos);
  // A module without signal inputs gives an empty array, not null.
  EXPECT_EQ(both[1]["signal_inputs"], nlohmann::json::array());
  EXPECT_NE(both[1]["notes"][0].get<std::string>().find("halves"), std::string::npos);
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
  // The patch names click.wav without a folder, and the file is written beside the patch.
  ASSERT_TRUE(tftest::WriteSound(folder + "/click.wav", rate, {impulse}));
  // The quotes belong to the first text, making it a JSON string with a unit; the second is a bare
  // number, which Scale "millisec" makes 1500 ms as well.
  for (const char* length : {"\"1500 ms\"", "1500"}) {
    const std::string patch = folder + "/delay.json", out = folder + "/delay.wav";
    // 1.4 s is long enough to catch both the held echo near 1.1 s and a wrapped one at 0.4 s.
    // Feedback 0 keeps the echo from repeating.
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
    // Equal first and last positions mean a single sample above the threshold, so the direct click
    // at sample 0 or a second echo would fail.
    EXPECT_EQ(echoes.front(), echoes.back()) << "one echo, at sample " << echoes.front();
    // 1.0999 * 44100 is 48505.59, so samples 48504 to 48507 pass; an echo wrapped to 400 ms would
    // be at 17640.
    EXPECT_NEAR(static_cast<double>(echoes.front()), 1.0999 * rate, 2.0)
        << length << ": the echo sounds at " << echoes.front() * 1000.0 / rate << " ms";
  }
}

}  // namespace
