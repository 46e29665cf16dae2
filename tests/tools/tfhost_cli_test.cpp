// tfhost through the real program, with the frame probe as the module: Out = In × Gain, a list "Hold", and a
// mark of 1000 that the probe writes into its output at clock 100.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../support/damaged_library.h"
#include "cli_support.h"
#include "tfhost/library.h"

namespace {

using tftest::Result;
using tftest::Tfhost;

// These paths are built during static initialization, before any test runs. LibraryFileName
// supplies the platform's library naming around the bare fixture name, so no test spells out a
// suffix itself.
const std::string kProbe = std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("frame_probe");
const std::string kLegacyProbe = std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("legacy_probe");
const std::string kPanelProbe = std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("panel_probe");
// The index in the rendered file as well as the probe's clock, counted from the start of the
// render and not per block. Sample comparisons against a computed signal must step over this index
// or start after it, because the probe's output there does not follow In × Gain.
constexpr int kMarkClock = 100;
// The value appears in a float file exactly as 1000, with no scaling, far above the signals these
// tests feed in. That makes it easy to find as a peak and easy to follow through a connection.
constexpr float kMark = 1000.0f;

// Returns the path with its JSON quotes already on, so patches splice it straight after "module":
// without adding their own. Nothing is escaped, so the fixture path has to be valid inside a JSON
// string as it stands.
std::string Probe()
{
  return "\"" + kProbe + "\"";
}

// A patch of one probe fed by a sine, with extra instance values, events and settings spliced in.
std::string SinePatch(const std::string& gain, const std::string& events = "[]", int block = 256,
                      const std::string& top = "")
{
  // The arguments go in as raw JSON text: gain may be a number or a quoted string, and events must
  // be a whole list with its brackets. The text of top lands directly behind the block size, so a
  // non-empty one has to begin with a comma. The default length gives 0.25 × 48000 = 12000
  // samples.
  return R"({ "sample_rate": 48000, "seconds": 0.25, "block_size": )" + std::to_string(block) + top + R"(,
  "instances": { "a": { "module": )" +
         Probe() + R"(, "values": { "In": {"sine": 1000, "volts": 5}, "Gain": )" + gain + R"( } } },
  "events": )" +
         events + R"(,
  "outputs": ["a.Out"] })";
}

// The expected file sample of SinePatch at gain 1; tests multiply it by the gain they set. The 5
// volt sine is 0.5 in the file, since ten volts make 1.0. At 48000 Hz a period is 48 samples, so i
// = 12 gives the peak of 0.5. It holds for renders at 48000 Hz alone.
float SineAt(size_t i)
{
  // The phase is computed in double and narrowed at the end, so the error stays well below the
  // 1e-6 that the comparisons allow.
  return static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(i) / 48000.0));
}

// ---------------------------------------------------------------------------------------------------------
// info
// ---------------------------------------------------------------------------------------------------------

TEST(Info, ShowsIdentityAndAnAlignedPinTable)
{
  // Runs the program as a user would and gets its exit code and both output streams back. The exit
  // code is asserted first with stderr as the message, so a failed start shows its reason instead
  // of a row of missing strings.
  const Result run = Tfhost({"info", kProbe});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Frame Probe"), std::string::npos);
  EXPECT_NE(run.out.find("current, revision 2120"), std::string::npos);
  EXPECT_NE(run.out.find("0x7e570001"), std::string::npos);
  EXPECT_NE(run.out.find("stream=0, sleep=1"), std::string::npos);
  // The label column starts at the same place in the header and in every pin row.
  std::istringstream lines(run.out);
  // The table is checked by position: the header gives the column where "label" starts, and each
  // pin row must have its label at that same offset.
  std::string line;
  size_t label_column = std::string::npos;
  int rows = 0;
  while (std::getline(lines, line)) {
    // Both words are required, so a line that merely mentions a label is not taken for the header.
    // Lines before the header are skipped, as there is no column to compare them with yet.
    if (line.find("label") != std::string::npos && line.find("direction") != std::string::npos) {
      label_column = line.find("label");
      continue;
    }
    if (label_column == std::string::npos) continue;
    // The trailing space keeps a short label from matching the start of a longer word, and the
    // space put in front during the search keeps it from matching the end of one.
    for (const char* label : {"In ", "Out ", "Gain ", "Hold "}) {
      if (line.find(std::string(" ") + label) != std::string::npos) {
        // This search leaves out the leading space, so it yields the offset of the label's first
        // letter, the same thing that was measured in the header.
        EXPECT_EQ(line.find(label), label_column) << line;
        ++rows;
      }
    }
  }
  // Guards against a loop that checked nothing: with no header found, or a label missing, the
  // count would fall short of the four pins. A label that turned up in a second line would push it
  // above.
  EXPECT_EQ(rows, 4) << run.out;
}

// The JSON form is what scripts read, so the types matter here as well as the texts: the revision
// is a number, while the magic is a hex string and a parameter's default is a string.
TEST(Info, JsonHasEveryPinWithItsTexts)
{
  const Result run = Tfhost({"info", "--json", kProbe});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto all = nlohmann::json::parse(run.out);
  ASSERT_TRUE(all.is_array());
  // The result is an array even for a single library, with one element for each library named.
  ASSERT_EQ(all.size(), 1u);
  const auto& module = all[0];
  EXPECT_EQ(module["interface"], "current");
  EXPECT_EQ(module["revision"], 2120);
  EXPECT_EQ(module["name"], "Frame Probe");
  EXPECT_EQ(module["id"], "TF Frame Probe");
  EXPECT_EQ(module["magic"], "0x7e570001");
  EXPECT_EQ(module["panel"], false);
  const auto& pins = module["pins"];
  // Asserted before the loop because pins is indexed up to 3 below, and reading past the end of a
  // const JSON array is undefined.
  ASSERT_EQ(pins.size(), 4u);
  const char* labels[] = {"In", "Out", "Gain", "Hold"};
  const char* directions[] = {"in", "out", "parameter", "parameter"};
  const char* types[] = {"audio", "audio", "float", "enum"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(pins[i]["index"], i);
    EXPECT_EQ(pins[i]["label"], labels[i]);
    EXPECT_EQ(pins[i]["direction"], directions[i]);
    EXPECT_EQ(pins[i]["type"], types[i]);
  }
  EXPECT_EQ(pins[2]["default"], "1");
  // An output has no default, and the key must still read as null, not as an empty string or a
  // zero.
  EXPECT_TRUE(pins[1]["default"].is_null());
  // The list's values follow its order from 0 here, as in the text form "stream=0, sleep=1", so
  // entry 1 is sleep with value 1.
  ASSERT_EQ(pins[3]["list"].size(), 2u);
  EXPECT_EQ(pins[3]["list"][1]["name"], "sleep");
  EXPECT_EQ(pins[3]["list"][1]["value"], 1);
}

// Two libraries in one call: the results come back in the order of the arguments, legacy probe
// first, so all[0] and all[1] can be told apart by position. The pair covers both interfaces, with
// and without a panel.
TEST(Info, TellsTheInterfaceRevisionAndThePanel)
{
  const Result run = Tfhost({"info", "--json", kLegacyProbe, kPanelProbe});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto all = nlohmann::json::parse(run.out);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["interface"], "legacy");
  EXPECT_EQ(all[0]["revision"], 3);
  EXPECT_EQ(all[0]["panel"], false);
  EXPECT_EQ(all[0]["pins"][1]["lower"], 0);
  EXPECT_EQ(all[0]["pins"][1]["upper"], 10);
  EXPECT_EQ(all[1]["interface"], "current");
  EXPECT_EQ(all[1]["revision"], 2230);
  EXPECT_EQ(all[1]["panel"], true);
  EXPECT_EQ(all[1]["pins"][0]["type"], "text");
  EXPECT_EQ(all[1]["pins"][0]["flags"], "0x8500");

  // The text form words the legacy revision differently from the current one ("legacy, base
  // revision 3" against "current, revision 2120"), so it is checked separately from the JSON.
  const Result text = Tfhost({"info", kLegacyProbe});
  EXPECT_NE(text.out.find("legacy, base revision 3"), std::string::npos) << text.out;
}

// A bare name such as frame_probe is looked up in a plugins folder, which can come from the
// option, from the environment or from a default. Each way is tried on its own, so one cannot hide
// a failure of another.
TEST(Info, FindsDeliverableNamesInThePluginsFolder)
{
  const Result by_option = Tfhost({"info", "--json", "--plugins", TF_FIXTURE_DIR, "frame_probe"});
  ASSERT_EQ(by_option.exit_code, 0) << by_option.err;
  EXPECT_EQ(nlohmann::json::parse(by_option.out)[0]["name"], "Frame Probe");

  // The second argument of Tfhost gives environment settings for the run, each written as
  // NAME=value.
  const Result by_env = Tfhost({"info", "frame_probe"}, {std::string("TFHOST_PLUGINS=") + TF_FIXTURE_DIR});
  ASSERT_EQ(by_env.exit_code, 0) << by_env.err;
  EXPECT_NE(by_env.out.find("Frame Probe"), std::string::npos);

  // Without either, the plugins folder of the build the program belongs to.
  const Result by_default = Tfhost({"info", "no_such_module"});
  // The default folder is seen through an error: a name that exists nowhere makes the program
  // print the folder it searched. The expected path is put in canonical form first, because
  // TF_PLUGIN_DIR may be written with parts such as ".." that the message does not show.
  EXPECT_EQ(by_default.exit_code, 1);
  EXPECT_NE(by_default.err.find(tftest::fs::weakly_canonical(TF_PLUGIN_DIR).string()), std::string::npos)
      << by_default.err;

  // One letter short of a real name, so this also shows that a name has to match whole and is not
  // completed from its beginning.
  const Result unknown = Tfhost({"info", "--plugins", TF_FIXTURE_DIR, "frame_prob"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("unknown module \"frame_prob\""), std::string::npos) << unknown.err;
  EXPECT_NE(unknown.err.find("frame_probe"), std::string::npos) << "the error lists what exists: " << unknown.err;
}

// Exit codes follow one rule throughout these tests: 2 when the command line itself is wrong, 1
// when the arguments are well formed but what they name cannot be used. Leaving out the library
// gives 2, and a file that will not load gives 1.
TEST(Info, RefusesWhatIsNotAModuleLibrary)
{
  const std::string folder = tftest::WorkFolder("info_refuses");
  // With an empty name, LibraryFileName leaves just the platform's naming, so the text file
  // carries a library's suffix. It then gets as far as being loaded and is refused for its
  // content, not for its name.
  const std::string text_file = folder + "/notes" + tfhost::LibraryFileName("");
  tftest::WriteText(text_file, "plain text\n");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"info"}, 2, "LIBRARY is required"},
      {{"info", folder + "/absent.so"}, 1, "absent.so: no such file"},
      {{"info", text_file}, 1, "cannot load the library"},
      {{"info", std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("no_exports")}, 1, "not a module library"},
      {{"info", std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("half_module")},
       1,
       "getModuleProperties but not makeModule"},
      {{"info", "--plugins", folder + "/nowhere", "tapweave"}, 1, "does not exist"},
  };
  // The checks in the loop are EXPECT, so one failing case does not hide the ones after it. The
  // last argument is printed to tell the cases apart.
  for (const Case& c : cases) {
    const Result run = Tfhost(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.back();
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args.back() << ": " << run.err;
  }
}

// A damaged library file is refused with its reason by every command that loads one; none dies in the
// system loader.
// The "means" column of one pin's row in `tfhost info`: the text after the range column, up to the flags.
std::string MeansOf(const std::string& info, const std::string& label)
{
  // Reads the table by column, not by splitting at spaces, because a cell can contain spaces
  // itself, as "stream, sleep" does. An empty result can mean an empty cell, a row cut short or no
  // such row, so callers compare with text that is not empty.
  std::istringstream lines(info);
  std::string line, header;
  while (std::getline(lines, line)) {
    if (line.find("means") != std::string::npos && line.find("label") != std::string::npos) header = line;
    // Rows count once the header has been seen. Two spaces before the label and one after it keep
    // "In" from matching inside a sentence or a longer word.
    if (header.empty() || line.find("  " + label + " ") == std::string::npos) continue;
    // The cell's width is the distance between two header words. If "means" starts at 40 and
    // "flags" at 60, the cell is the 20 characters from 40. With no "flags" column the cell runs
    // to the end of the line.
    const size_t at = header.find("means"), end = header.find("flags");
    // Needed before substr, which throws when its start lies beyond the end of the string. A row
    // that ends before this column simply has nothing in it.
    if (line.size() <= at) return "";
    std::string cell = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (!cell.empty() && cell.back() == ' ') cell.pop_back();
    return cell;
  }
  return "";
}

// Without a record a module's pins carry no units: only streams read in volts, and info says why.
TEST(Info, AModuleWithoutARecordSaysSoAndShowsVoltsOnlyForStreams)
{
  // The frame probe serves as the module without a record. Its audio pin shows V, while the float
  // and list pins describe themselves by their type.
  const Result run = Tfhost({"info", kProbe});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("record     no record in the library"), std::string::npos) << run.out;
  EXPECT_EQ(MeansOf(run.out, "In"), "V") << run.out;
  EXPECT_EQ(MeansOf(run.out, "Gain"), "number") << run.out;         // a float pin carries its number as it is
  EXPECT_EQ(MeansOf(run.out, "Hold"), "stream, sleep") << run.out;  // a list pin, its entries

  // A deliverable whose record is damaged loads, shows the damage, and reads like a module without one.
  const std::string folder = tftest::WorkFolder("damaged_records");
  // LibraryFileName("x") begins with the x, so dropping one character leaves the suffix: "x.so"
  // becomes ".so". The damaged copies need it to pass as libraries by name.
  const std::string suffix = tfhost::LibraryFileName("x").substr(1);
  const auto copies = tftest::WriteDamagedRecords(
      std::string(TF_PLUGIN_DIR) + "/" + tfhost::LibraryFileName("tonalift"), folder, "copy", suffix);
  // With no copies the loop below would pass without having checked anything.
  ASSERT_FALSE(copies.empty());
  for (const tftest::DamagedLibrary& copy : copies) {
    const Result damaged = Tfhost({"info", copy.path});
    // Damage to the record alone must not stop the command: the exit code stays 0 and the reason
    // appears in the normal output. That differs from damage to the library file, which ends with
    // exit code 1.
    ASSERT_EQ(damaged.exit_code, 0) << copy.what << ": " << damaged.err;
    EXPECT_NE(damaged.out.find(copy.reason), std::string::npos) << copy.what << ": " << damaged.out;
    EXPECT_EQ(MeansOf(damaged.out, "Pitch"), "V") << copy.what << ": " << damaged.out;
  }
  // The undamaged module is the counter-check: its Pitch pin reads in octaves, so the plain V seen
  // on the copies really comes from the record being unusable. It is named without a path and so
  // comes from the default plugins folder.
  const Result whole = Tfhost({"info", "tonalift"});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_NE(whole.out.find("record     yes"), std::string::npos) << whole.out;
  EXPECT_NE(MeansOf(whole.out, "Pitch").find("oct"), std::string::npos) << whole.out;
}

// Runs each damaged copy through info, render and validate, which reach the library by different
// ways: as an argument, through a patch, and as the subject of a check.
TEST(Info, DamagedLibrariesAreRefusedByEveryCommand)
{
  const std::string folder = tftest::WorkFolder("damaged_libraries");
  const std::string suffix = tfhost::LibraryFileName("x").substr(1);
  for (const tftest::DamagedLibrary& copy : tftest::WriteDamagedCopies(
           std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("frame_probe"), folder, "copy", suffix)) {
    // The same patch file is rewritten for each copy, so it always points to the copy under test.
    // The render is a mere 0.01 s long, since it is expected to fail at loading.
    tftest::WriteText(folder + "/patch.json", R"({ "seconds": 0.01, "instances": { "a": { "module": ")" + copy.path +
                                                  R"(" } }, "outputs": ["a.Out"] })");
    // validate reports the refusal on stdout as part of its results, while info and render report
    // it on stderr, so each case says which stream to search.
    struct Case {
      std::vector<std::string> args;
      bool message_on_stdout;
    };
    const Case cases[] = {
        {{"info", copy.path}, false},
        {{"render", folder + "/patch.json", "-o", folder + "/out.wav"}, false},
        {{"validate", copy.path, "--group", "rates"}, true},
    };
    for (const Case& c : cases) {
      const Result run = Tfhost(c.args);
      // An exact 1 also rules out a crash: a process ended by a signal would not give the ordinary
      // failure code.
      EXPECT_EQ(run.exit_code, 1) << copy.what << ", " << c.args.front() << ": " << run.err;
      const std::string& text = c.message_on_stdout ? run.out : run.err;
      EXPECT_NE(text.find("damaged or not a library"), std::string::npos)
          << copy.what << ", " << c.args.front() << ": " << text;
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// render
// ---------------------------------------------------------------------------------------------------------

TEST(Render, WritesOneChannelPerOutputInOrder)
{
  // The outputs are listed as b, a, the reverse of the instances. Channel 0 holding b therefore
  // shows that the order comes from "outputs". The render gives 0.1 × 48000 = 4800 samples.
  const std::string folder = tftest::WorkFolder("render_channels");
  tftest::WriteText(folder + "/two.json", R"({ "sample_rate": 48000, "seconds": 0.1,
    "instances": { "a": { "module": )" + Probe() +
                                              R"(, "values": { "In": {"sine": 1000}, "Gain": 0.5 } },
                   "b": { "module": )" + Probe() +
                                              R"(, "values": { "Gain": 2 } } },
    "connections": ["a.Out -> b.In"],
    "outputs": ["b.Out", "a.Out"] })");
  const Result run = Tfhost({"render", folder + "/two.json", "-o", folder + "/two.wav"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const tftest::Sound sound = tftest::ReadSound(folder + "/two.wav");
  ASSERT_EQ(sound.channels, 2);
  EXPECT_EQ(sound.rate, 48000);
  EXPECT_EQ(sound.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT) << "32-bit float by default, with the extensible header";
  ASSERT_EQ(sound.data[0].size(), 4800u);
  const auto& b = sound.data[0];
  const auto& a = sound.data[1];
  for (size_t i = 0; i < a.size(); ++i) {
    if (i == kMarkClock) continue;
    // The sine has no "volts" here and still gives an amplitude of 0.5 in the file before the
    // gain, so 5 volts is its default.
    ASSERT_NEAR(a[i], 0.5f * SineAt(i), 1e-6) << i;
    // Compared at the same index, so the connection from a to b adds no delay: a has to be
    // processed before b within each block.
    ASSERT_FLOAT_EQ(b[i], 2.0f * a[i]) << i;
  }
  EXPECT_EQ(a[kMarkClock], kMark);
  // b also shows 1000 and not 2 × 1000, because each probe writes its own mark over whatever it
  // computed for that sample.
  EXPECT_EQ(b[kMarkClock], kMark);
  // The summary names both outputs with their peaks.
  EXPECT_NE(run.out.find("b.Out"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1000.000000"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("0.100 s"), std::string::npos) << run.out;
}

TEST(Render, TimedValuesTakeEffectAtTheirSample)
{
  const std::string folder = tftest::WorkFolder("render_timed");
  // 1000 lies inside a block of 256; 0.015 s is sample 720 at 48 kHz.
  tftest::WriteText(folder + "/timed.json", SinePatch("0.5", R"([{"at_sample": 1000, "set": "a.Gain", "value": 2},
                                         {"at": 0.015, "set": "a.Gain", "value": "1.5"}])"));
  // The events stand in the patch with the later one first, so the result depends on their times
  // and not on their order in the list. The second value is a string, \"1.5\", which a float pin
  // accepts like a number.
  const Result run = Tfhost({"render", folder + "/timed.json", "-o", folder + "/timed.wav"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto out = tftest::ReadSound(folder + "/timed.wav").data.at(0);
  ASSERT_EQ(out.size(), 12000u);
  for (size_t i = 0; i < 2000; ++i) {
    if (i == kMarkClock) continue;
    // Sample 720 is 208 samples into the third block and 1000 is 232 into the fourth. If values
    // changed at block starts instead, the gain would already be wrong at samples 512 and 768.
    const float gain = i < 720 ? 0.5f : i < 1000 ? 1.5f : 2.0f;
    ASSERT_NEAR(out[i], gain * SineAt(i), 1e-6) << i;
  }
}

TEST(Render, LevelEventsOnAudioInputsLandOnTheirSample)
{
  // The level changes to -4 V for exactly one sample and then to 3 V, which fails if events are
  // rounded to a block or if neighbouring ones are merged.
  const std::string folder = tftest::WorkFolder("render_levels");
  tftest::WriteText(folder + "/levels.json", R"({ "seconds": 0.05, "block_size": 256,
    "instances": { "a": { "module": )" + Probe() +
                                                 R"(, "values": { "In": 2, "Gain": 0.5 } } },
    "events": [ { "at_sample": 1000, "set": "a.In", "value": -4 }, { "at_sample": 1001, "set": "a.In", "value": 3 } ],
    "outputs": ["a.Out"] })");
  const Result run = Tfhost({"render", folder + "/levels.json", "-o", folder + "/levels.wav"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto out = tftest::ReadSound(folder + "/levels.wav").data.at(0);
  // The patch gives no sample rate, so the default of 44100 Hz applies: 0.05 × 44100 = 2205.
  ASSERT_EQ(out.size(), 2205u);
  for (size_t i = 0; i < out.size(); ++i) {
    if (i == kMarkClock) continue;
    const float volts = i < 1000 ? 2.0f : i == 1000 ? -4.0f : 3.0f;
    // Volts become file samples at a tenth, then the gain of 0.5 applies: 2 V gives 0.1, -4 V
    // gives -0.2 and 3 V gives 0.15.
    ASSERT_FLOAT_EQ(out[i], volts / 10.0f * 0.5f) << i;
  }
}

// tempulse reads the host's time record at its pulse edges: the changes show at the next edge.
TEST(Render, TempoAndTransportEventsReachTheTimeRecord)
{
  // The module comes from the plugins folder and not from the fixtures, so a build without it
  // skips the test instead of failing.
  if (!tftest::fs::exists(std::string(TF_PLUGIN_DIR) + "/" + tfhost::LibraryFileName("tempulse")))
    GTEST_SKIP() << "tempulse is not built";
  const std::string folder = tftest::WorkFolder("render_time_record");
  tftest::WriteText(folder + "/time.json", R"({ "seconds": 0.5, "tempo": 120,
    "instances": { "clock": { "module": "tempulse" } },
    "events": [ { "at": 0.1, "tempo": 90 }, { "at": 0.2, "transport": false }, { "at": 0.3, "transport": true } ],
    "outputs": ["clock.Tempo Out", "clock.Transport Run"] })");
  const Result run = Tfhost({"render", folder + "/time.json", "-o", folder + "/time.wav", "--plugins", TF_PLUGIN_DIR});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const tftest::Sound sound = tftest::ReadSound(folder + "/time.wav");
  const auto& tempo = sound.data.at(0);
  const auto& transport = sound.data.at(1);
  // The tempo output shows a tenth of the bpm, so 120 reads as 12. The change at 0.1 s is sample
  // 4410, and up to there each sample must still have the old value.
  for (size_t i = 0; i < 4410; ++i) ASSERT_EQ(tempo[i], 12.0f) << "120 bpm before the change, " << i;
  // The last sample is used because the change waits for a pulse edge; checking right after sample
  // 4410 would depend on where that edge falls.
  EXPECT_EQ(tempo.back(), 9.0f) << "90 bpm after it";
  for (size_t i = 0; i < 8820; ++i) ASSERT_EQ(transport[i], 1.0f) << i;
  // The transport stops at sample 8820 and starts again at 13230. Sample 13000 lies late in
  // between, which leaves 4180 samples for the stop to reach an edge.
  EXPECT_EQ(transport[13000], 0.0f) << "stopped";
  EXPECT_EQ(transport.back(), 1.0f) << "running again";
  // With --tempo the patch's tempo is overridden from the start.
  const Result slow = Tfhost(
      {"render", folder + "/time.json", "-o", folder + "/slow.wav", "--plugins", TF_PLUGIN_DIR, "--tempo", "60"});
  ASSERT_EQ(slow.exit_code, 0) << slow.err;
  // Sample 100 is far ahead of the first tempo event at 4410, so the 6.0 can come from nothing but
  // the option: 60 bpm instead of the patch's 120.
  EXPECT_EQ(tftest::ReadSound(folder + "/slow.wav").data.at(0)[100], 6.0f);
}

TEST(Render, SetOnTheCommandLineOverridesThePatch)
{
  const std::string folder = tftest::WorkFolder("render_set");
  tftest::WriteText(folder + "/p.json", SinePatch("0.5"));
  // Each option contradicts the patch or its helper where it can: gain 3 against 0.5, 0.05 s
  // against 0.25 s, blocks of 7 against 256. The 2400 samples do not divide by 7 (342 blocks and 6
  // over), so a short last block is covered too.
  const Result run = Tfhost({"render", folder + "/p.json", "-o", folder + "/p.wav", "--set", "a.Gain=3", "--seconds",
                             "0.05", "--sample-rate", "48000", "--block-size", "7"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto out = tftest::ReadSound(folder + "/p.wav").data.at(0);
  ASSERT_EQ(out.size(), 2400u);
  // Starting at 200 passes the mark. The peaks reach 1.5, above full scale, which the default
  // float format keeps.
  for (size_t i = 200; i < out.size(); ++i) ASSERT_NEAR(out[i], 3.0f * SineAt(i), 1e-6) << i;
}

TEST(Render, SampleFormats)
{
  const std::string folder = tftest::WorkFolder("render_formats");
  tftest::WriteText(folder + "/p.json", SinePatch("1"));
  // The tolerance follows the step of each format. For pcm16 a step is 1/32768, so 1/16384 allows
  // two of them; for pcm24 a step is about 1.2e-7, well under 1e-6. Float gets none beyond the
  // small constant added in the comparison for rounding in the sine.
  struct Case {
    const char* format;
    int subtype;
    float tolerance;
  };
  for (const Case& c : {Case{"pcm16", SF_FORMAT_PCM_16, 1.0f / 16384}, Case{"pcm24", SF_FORMAT_PCM_24, 1e-6f},
                        Case{"float", SF_FORMAT_FLOAT, 0.0f}}) {
    const std::string wav = folder + "/" + c.format + ".wav";
    const Result run = Tfhost({"render", folder + "/p.json", "-o", wav, "--format", c.format});
    ASSERT_EQ(run.exit_code, 0) << c.format << run.err;
    const tftest::Sound sound = tftest::ReadSound(wav);
    EXPECT_EQ(sound.format & SF_FORMAT_SUBMASK, c.subtype) << c.format;
    for (size_t i = 200; i < 400; ++i) ASSERT_NEAR(sound.data[0][i], SineAt(i), c.tolerance + 1e-7) << c.format;
    // The mark of 1000 is clipped at full scale in PCM files, kept in float ones.
    if (c.subtype == SF_FORMAT_FLOAT) {
      EXPECT_EQ(sound.data[0][kMarkClock], kMark);
    } else {
      // The highest PCM value lies one step below 1.0: for 16 bits it is 32767/32768, about
      // 0.00003 short, which the tolerance of 1e-4 covers.
      EXPECT_NEAR(sound.data[0][kMarkClock], 1.0f, 1e-4) << c.format;
    }
  }
  // An unknown format is a mistake on the command line, hence exit code 2, and it has to be found
  // before the output file is created.
  const Result bad = Tfhost({"render", folder + "/p.json", "-o", folder + "/x.wav", "--format", "mp3"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_FALSE(tftest::fs::exists(folder + "/x.wav"));
}

TEST(Render, WavFileFeedsAnInputFromTheChosenChannel)
{
  const std::string folder = tftest::WorkFolder("render_wav_source");
  // The unused channel is a constant 0.25, so reading the wrong one shows at once against the
  // sine. Channels count from 1 in the patch: "channel": 2 is the right one.
  std::vector<float> left(3000, 0.25f);
  std::vector<float> right = tftest::Sine(44100, 441.0, 0.8, 3000.0 / 44100);
  ASSERT_TRUE(tftest::WriteSound(folder + "/in.wav", 44100, {left, right}));
  tftest::WriteText(folder + "/p.json", R"({ "seconds": 0.1, "block_size": 64,
    "instances": { "a": { "module": )" + Probe() +
                                            R"(,
      "values": { "In": {"wav": "in.wav", "channel": 2, "gain": 0.5} } } },
    "outputs": ["a.Out"] })");
  const Result run = Tfhost({"render", folder + "/p.json", "-o", folder + "/out.wav"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto out = tftest::ReadSound(folder + "/out.wav").data.at(0);
  ASSERT_EQ(out.size(), 4410u);
  for (size_t i = 0; i < 3000; ++i) {
    if (i == kMarkClock) continue;
    // The file's samples go in as they are, without the volts scaling, times the source's gain of
    // 0.5; the Gain pin stays at its default of 1.
    ASSERT_FLOAT_EQ(out[i], right[i] * 0.5f) << i;
  }
  // The render has 4410 samples and the file 3000, so 1410 are left. With blocks of 64 the file
  // ends 56 samples into a block, so the rest of that block must be cleared as well, not left with
  // old data.
  for (size_t i = 3000; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "silence after the file ends, " << i;
}

TEST(Render, AConnectionClosingALoopCarriesThePreviousBlock)
{
  // Nothing else feeds the input, so the probe's mark is the one signal in the loop and each trip
  // around it can be seen by itself.
  const std::string folder = tftest::WorkFolder("render_loop");
  tftest::WriteText(folder + "/loop.json", R"({ "seconds": 0.05, "block_size": 256,
    "instances": { "a": { "module": )" + Probe() +
                                               R"(, "values": { "Gain": 0.5 } } },
    "connections": ["a.Out -> a.In"],
    "outputs": ["a.Out"] })");
  const Result run = Tfhost({"render", folder + "/loop.json", "-o", folder + "/loop.wav"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto out = tftest::ReadSound(folder + "/loop.wav").data.at(0);
  float expected = kMark;
  for (size_t i = 0; i < out.size(); ++i) {
    // The mark leaves at 100, comes back one block later at 356 as 500, then at 612 as 250, halved
    // by the gain each time. The first comparison keeps the unsigned subtraction from wrapping for
    // indices below 100.
    if (i >= kMarkClock && (i - kMarkClock) % 256 == 0) {
      ASSERT_FLOAT_EQ(out[i], expected) << i;
      expected *= 0.5f;
    } else {
      // Exact zeros between the echoes show that the delay is one whole block and that nothing of
      // an older block is repeated.
      ASSERT_EQ(out[i], 0.0f) << i;
    }
  }
}

TEST(Render, CountsSamplesThatAreNotFinite)
{
  const std::string folder = tftest::WorkFolder("render_non_finite");
  // The render takes 441 samples at 44100 Hz, so the three bad values at 10, 20 and 30 all fall
  // inside it. The input is longer than the render, so its end plays no part.
  std::vector<float> input(1000, 0.1f);
  input[10] = NAN;
  input[20] = INFINITY;
  input[30] = -INFINITY;
  ASSERT_TRUE(tftest::WriteSound(folder + "/in.wav", 44100, {input}));
  tftest::WriteText(folder + "/p.json", R"({ "seconds": 0.01,
    "instances": { "a": { "module": )" + Probe() +
                                            R"(, "values": { "In": {"wav": "in.wav"} } } },
    "outputs": ["a.Out"] })");
  const Result run = Tfhost({"render", folder + "/p.json", "-o", folder + "/out.wav"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // A warning and not an error: the exit code stays 0 and the file is written. The mark of 1000 is
  // large but finite, so the count is 3 and not 4.
  EXPECT_NE(run.out.find("warning: 3 samples were not finite"), std::string::npos) << run.out;
}

// Every error names the file and what is wrong, and leaves an existing output file as it was.
TEST(Render, ErrorsInThePatchNameTheirPlaceAndTouchNoOutput)
{
  const std::string folder = tftest::WorkFolder("render_errors");
  ASSERT_TRUE(tftest::WriteSound(folder + "/rate48.wav", 48000, {std::vector<float>(100, 0.0f)}));
  tftest::WriteText(folder + "/broken.wav", "RIFF but not really a wave file");
  // Both fragments leave the instance's object open, so a case can add "values" before it closes
  // the brace. That is why the braces in the cases below look unbalanced when read alone.
  const std::string a = R"("a": { "module": )" + Probe();
  const std::string b = R"("b": { "module": )" + Probe();
  // The name becomes the stem of the patch and of the output file, so it must be unique among the
  // cases. All the messages of a case have to appear in stderr.
  struct Case {
    std::string name;
    std::string patch;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"malformed",
       "{\n  \"instances\": {\n    " + a + " }\n  },\n  \"outputs\": [\"a.Out\",]\n}",
       {"malformed.json:5:", "malformed JSON"}},
      {"not_object", "[1, 2]", {"must be a JSON object"}},
      {"unknown_key", "{\"instance\": {}}", {"unknown key \"instance\"", "instances"}},
      {"unknown_module",
       R"({"instances": {"x": {"module": "no_such_module"}}, "outputs": ["x.Out"]})",
       {"instance \"x\"", "unknown module \"no_such_module\"", "frame_probe"}},
      {"missing_library",
       R"({"instances": {"x": {"module": "lib/gone.so"}}, "outputs": ["x.Out"]})",
       {"instance \"x\"", "gone.so: no such file"}},
      {"unknown_pin",
       "{\"instances\": {" + a + ", \"values\": {\"Gian\": 1}}}, \"outputs\": [\"a.Out\"]}",
       {"no pin \"Gian\"", "\"In\", \"Out\", \"Gain\", \"Hold\""}},
      {"unknown_output",
       "{\"instances\": {" + a + "}}, \"outputs\": [\"a.Output\"]}",
       {"output \"a.Output\"", "no pin \"Output\""}},
      {"unknown_instance",
       "{\"instances\": {" + a + "}}, \"outputs\": [\"z.Out\"]}",
       {"unknown instance \"z\"", "the patch has: a"}},
      {"wrong_type",
       "{\"instances\": {" + a + ", \"values\": {\"Gain\": \"loud\"}}}, \"outputs\": [\"a.Out\"]}",
       {"pin a.Gain", "\"loud\" is not a number"}},
      {"wrong_json_type",
       "{\"instances\": {" + a + ", \"values\": {\"Gain\": [1]}}}, \"outputs\": [\"a.Out\"]}",
       {"pin a.Gain", "needs a number, not a list"}},
      {"not_in_list",
       "{\"instances\": {" + a + ", \"values\": {\"Hold\": \"freeze\"}}}, \"outputs\": [\"a.Out\"]}",
       {"pin a.Hold", "\"freeze\" is not in the list", "stream=0, sleep=1"}},
      {"value_not_in_list",
       "{\"instances\": {" + a + ", \"values\": {\"Hold\": 5}}}, \"outputs\": [\"a.Out\"]}",
       {"pin a.Hold", "5 is not a value of the list"}},
      {"value_on_output",
       "{\"instances\": {" + a + ", \"values\": {\"Out\": 1}}}, \"outputs\": [\"a.Out\"]}",
       {"pin a.Out", "is an output"}},
      {"output_to_output",
       "{\"instances\": {" + a + "}, " + b + "}}, \"connections\": [\"a.Out -> b.Out\"], \"outputs\": [\"a.Out\"]}",
       {"connection \"a.Out -> b.Out\"", "b.Out is an output: an output cannot be connected to an output"}},
      {"starts_at_input",
       "{\"instances\": {" + a + "}, " + b + "}}, \"connections\": [\"a.In -> b.In\"], \"outputs\": [\"a.Out\"]}",
       {"a.In is an input: a connection starts at an output"}},
      {"control_connection",
       "{\"instances\": {" + a + "}, " + b + "}}, \"connections\": [\"a.Out -> b.Gain\"], \"outputs\": [\"a.Out\"]}",
       {"only audio pins connect", "b.Gain is float"}},
      {"twice_connected",
       "{\"instances\": {" + a + "}, " + b +
           "}}, \"connections\": [\"a.Out -> b.In\", \"b.Out -> b.In\"], \"outputs\": [\"a.Out\"]}",
       {"b.In is already connected from a.Out"}},
      {"no_arrow",
       "{\"instances\": {" + a + "}}, \"connections\": [\"a.Out b.In\"], \"outputs\": [\"a.Out\"]}",
       {"from.Output -> to.Input"}},
      {"level_on_connected",
       "{\"instances\": {" + a + "}, " + b +
           ", \"values\": {\"In\": 2}}}, \"connections\": [\"a.Out -> b.In\"], \"outputs\": [\"a.Out\"]}",
       {"pin b.In", "is connected from a.Out"}},
      {"missing_wav",
       "{\"instances\": {" + a + ", \"values\": {\"In\": {\"wav\": \"absent.wav\"}}}}, \"outputs\": [\"a.Out\"]}",
       {"pin a.In", "absent.wav: no such file"}},
      {"unreadable_wav",
       "{\"instances\": {" + a + ", \"values\": {\"In\": {\"wav\": \"broken.wav\"}}}}, \"outputs\": [\"a.Out\"]}",
       {"pin a.In", "broken.wav: cannot read the sound file"}},
      {"rate_mismatch",
       "{\"instances\": {" + a + ", \"values\": {\"In\": {\"wav\": \"rate48.wav\"}}}}, \"outputs\": [\"a.Out\"]}",
       {"rate48.wav is at 48000 Hz", "renders at 44100 Hz"}},
      {"wav_channel",
       "{\"instances\": {" + a +
           ", \"values\": {\"In\": {\"wav\": \"rate48.wav\", \"channel\": 2}}}}, \"sample_rate\": 48000, "
           "\"outputs\": [\"a.Out\"]}",
       {"has 1 channel(s)", "\"channel\" 2 does not exist"}},
      {"bad_source",
       "{\"instances\": {" + a + ", \"values\": {\"In\": {\"square\": 3}}}}, \"outputs\": [\"a.Out\"]}",
       {"pin a.In", "needs \"wav\", \"sine\" or \"noise\""}},
      {"event_time",
       "{\"instances\": {" + a + "}}, \"events\": [{\"set\": \"a.Gain\", \"value\": 1}], " +
           "\"outputs\": [\"a.Out\"]}",
       {"event 1", "\"at\" (seconds) or \"at_sample\""}},
      {"event_value",
       "{\"instances\": {" + a + "}}, \"events\": [{\"at\": 0.1, \"set\": \"a.Hold\", \"value\": " +
           "\"freeze\"}], \"outputs\": [\"a.Out\"]}",
       {"event 1", "pin a.Hold", "not in the list"}},
      {"drag_without_panel",
       "{\"instances\": {" + a +
           "}}, \"events\": [{\"at\": 0.1, \"drag\": \"a\", \"path\": " + "\"1,1:2,2\"}], \"outputs\": [\"a.Out\"]}",
       {"event 1", "has no panel"}},
      {"no_outputs", "{\"instances\": {" + a + "}}}", {"has no \"outputs\""}},
      {"input_as_output", "{\"instances\": {" + a + "}}, \"outputs\": [\"a.In\"]}", {"output a.In", "is an input"}},
  };
  for (const Case& c : cases) {
    const std::string patch = folder + "/" + c.name + ".json";
    const std::string wav = folder + "/" + c.name + ".wav";
    tftest::WriteText(patch, c.patch);
    // The output file exists before the run, with content that is no sound at all. If the program
    // opened it for writing before the patch was fully checked, the text would be gone.
    tftest::WriteText(wav, "an older render");
    // --no-resample: a WAV source at another rate is refused, as rate_mismatch shows.
    const Result run = Tfhost({"render", patch, "-o", wav, "--no-resample", "--plugins", TF_FIXTURE_DIR});
    EXPECT_EQ(run.exit_code, 1) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.name + ".json"), std::string::npos) << c.name << " names the file: " << run.err;
    for (const std::string& message : c.messages)
      EXPECT_NE(run.err.find(message), std::string::npos) << c.name << ": wanted \"" << message << "\" in " << run.err;
    EXPECT_EQ(tftest::ReadText(wav), "an older render") << c.name;
  }
  // Nothing else appeared in the folder: no temporary files, no outputs.
  for (const std::string& name : tftest::Listing(folder)) EXPECT_NE(name[0], '.') << name;
}

TEST(Render, CommandLineMistakes)
{
  const std::string folder = tftest::WorkFolder("render_command_line");
  tftest::WriteText(folder + "/p.json", SinePatch("1"));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  // The same mistake can have either code, depending on where it is made: an unknown instance in
  // --set gives 2, while in a patch it gives 1. A missing patch or an unusable output path is also
  // 1, because the command line itself is well formed.
  const std::vector<Case> cases = {
      {{"render", folder + "/p.json"}, 2, "--output is required"},
      {{"render", folder + "/absent.json", "-o", folder + "/x.wav"}, 1, "absent.json: cannot open the patch"},
      {{"render", folder + "/p.json", "-o", folder + "/x.wav", "--set", "a.Gain"}, 2, "write instance.pin=value"},
      {{"render", folder + "/p.json", "-o", folder + "/x.wav", "--set", "a.Hold=freeze"}, 2, "not in the list"},
      {{"render", folder + "/p.json", "-o", folder + "/x.wav", "--set", "q.Gain=1"}, 2, "unknown instance \"q\""},
      {{"render", folder + "/p.json", "-o", folder + "/x.wav", "--block-size", "0"},
       2,
       "--block-size 0: the block size must be"},
      {{"render", folder + "/p.json", "-o", folder + "/x.wav", "--seconds", "-1"}, 2, "--seconds"},
      // A value that is no number is named as given, with the rule it breaks.
      {{"render", folder + "/p.json", "-o", folder + "/x.wav", "--seconds", "nan"},
       2,
       "--seconds nan: the length must be a number of seconds"},
      {{"render", folder + "/p.json", "-o", folder + "/x.wav", "--sample-rate", "nan"},
       2,
       "--sample-rate nan: the sample rate must be"},
      {{"render", folder + "/p.json", "-o", folder + "/x.wav", "--tempo", "0"}, 2, "--tempo 0: the tempo must be"},
      {{"render", folder + "/p.json", "-o", folder + "/x.wav", "--format", "mp3"}, 2, "\"mp3\" is not a container"},
      {{"render", folder + "/p.json", "-o", folder + "/no/such/folder/x.wav"}, 1, "does not exist"},
      {{"render", folder + "/p.json", "-o", folder}, 1, "is a folder"},
  };
  for (const Case& c : cases) {
    const Result run = Tfhost(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.back() << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args.back() << ": " << run.err;
  }
  // Checked once after all cases, since none of them may create the file they share as output.
  EXPECT_FALSE(tftest::fs::exists(folder + "/x.wav"));
  // Help that was asked for is a success: exit code 0, with the text on stdout and not on stderr.
  const Result help = Tfhost({"render", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("--sample-rate"), std::string::npos);
}

TEST(Render, AStopSignalLeavesNoFileBehind)
{
  // Each signal gets its own folder, so the listing at the end cannot be affected by the other
  // run. The 20000 s of audio are meant to keep the render busy until the signal arrives.
  for (int signal : {SIGINT, SIGTERM}) {
    const std::string folder = tftest::WorkFolder("render_signal_" + std::to_string(signal));
    tftest::WriteText(folder + "/long.json", R"({ "seconds": 20000, "block_size": 64,
      "instances": { "a": { "module": )" + Probe() +
                                                 R"(, "values": { "In": {"noise": "white"} } } },
      "outputs": ["a.Out"] })");
    tftest::Child child({"render", folder + "/long.json", "-o", folder + "/long.wav"});
    ASSERT_TRUE(child.Started());
    // Progress lines appear once the render has run for a second: it is writing by then.
    ASSERT_TRUE(child.WaitForError("rendering:"));
    // Sent only after the wait above: an earlier signal could arrive before there is a file to
    // clean up, and the test would then prove nothing.
    child.Signal(signal);
    const Result run = child.Wait();
    // The shell's convention for a program ended by a signal: SIGINT is 2 and gives 130, SIGTERM
    // is 15 and gives 143.
    EXPECT_EQ(run.exit_code, 128 + signal) << run.err;
    EXPECT_NE(run.err.find("stopped by"), std::string::npos) << run.err;
    // The whole listing is compared, so a leftover under any name that Listing reports fails the
    // test, not just long.wav.
    EXPECT_EQ(tftest::Listing(folder), std::vector<std::string>{"long.json"}) << "no output, no temporary file";
  }
}

// ---------------------------------------------------------------------------------------------------------
// plot
// ---------------------------------------------------------------------------------------------------------

TEST(Plot, DrawsAPictureOfTheRequestedSize)
{
  const std::string folder = tftest::WorkFolder("plot_size");
  // Two channels with different tones, so that the second run has a channel 2 to choose.
  ASSERT_TRUE(tftest::WriteSound(folder + "/tone.wav", 44100,
                                 {tftest::Sine(44100, 440, 0.5, 0.5), tftest::Sine(44100, 3000, 0.25, 0.5)}));
  const Result whole = Tfhost({"plot", folder + "/tone.wav", "-o", folder + "/whole.png"});
  ASSERT_EQ(whole.exit_code, 0) << whole.err;
  // No size was given, so this pins the default of 1000 × 700.
  EXPECT_EQ(tftest::PngSize(folder + "/whole.png"), std::make_pair(1000, 700));

  // A window of 0.01 s from 0.1 s, 441 samples well inside the half second of sound, with a size
  // that differs from the default.
  const Result window = Tfhost({"plot", folder + "/tone.wav", "-o", folder + "/window.png", "--channel", "2", "--start",
                                "0.1", "--length", "0.01", "--size", "640x480"});
  ASSERT_EQ(window.exit_code, 0) << window.err;
  EXPECT_EQ(tftest::PngSize(folder + "/window.png"), std::make_pair(640, 480));
  EXPECT_EQ(tftest::Listing(folder), (std::vector<std::string>{"tone.wav", "whole.png", "window.png"}))
      << "the plot's data and script files are gone";
}

TEST(Plot, Mistakes)
{
  const std::string folder = tftest::WorkFolder("plot_mistakes");
  // One channel of 0.1 s: that is what makes channel 2 and a start of 5 s wrong in the cases
  // below.
  ASSERT_TRUE(tftest::WriteSound(folder + "/tone.wav", 44100, {tftest::Sine(44100, 440, 0.5, 0.1)}));
  tftest::WriteText(folder + "/text.wav", "not audio");
  const std::string png = folder + "/out.png";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  // The bad channel and start can be detected only with the file's contents known, yet they count
  // as command line mistakes and give 2. Exit code 1 is left for a file that is missing or cannot
  // be read.
  const std::vector<Case> cases = {
      {{"plot", folder + "/absent.wav", "-o", png}, 1, "absent.wav: no such file"},
      {{"plot", folder + "/text.wav", "-o", png}, 1, "cannot read the sound file"},
      {{"plot", folder + "/tone.wav", "-o", png, "--channel", "2"}, 2, "channel 2 does not exist"},
      {{"plot", folder + "/tone.wav", "-o", png, "--start", "5"}, 2, "lies outside the file"},
      {{"plot", folder + "/tone.wav", "-o", png, "--length", "0"},
       2,
       "--length 0: the length must be a number of seconds above 0"},
      {{"plot", folder + "/tone.wav", "-o", png, "--size", "big"}, 2, "WIDTHxHEIGHT"},
      {{"plot", folder + "/tone.wav"}, 2, "--output is required"},
  };
  for (const Case& c : cases) {
    const Result run = Tfhost(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.back() << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args.back() << ": " << run.err;
  }
  EXPECT_FALSE(tftest::fs::exists(png));
}

TEST(Plot, RenderCanPlotWhatItWrote)
{
  const std::string folder = tftest::WorkFolder("render_plot");
  tftest::WriteText(folder + "/p.json", SinePatch("1"));
  // One run writes both files, and the plot has a size option of its own, --plot-size, in place of
  // plot's --size.
  const Result run = Tfhost(
      {"render", folder + "/p.json", "-o", folder + "/p.wav", "--plot", folder + "/p.png", "--plot-size", "800x600"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(tftest::ReadSound(folder + "/p.wav").channels, 1);
  EXPECT_EQ(tftest::PngSize(folder + "/p.png"), std::make_pair(800, 600));
}

// ---------------------------------------------------------------------------------------------------------
// panel
// ---------------------------------------------------------------------------------------------------------

TEST(Panel, ArgumentMistakes)
{
  const std::string folder = tftest::WorkFolder("panel_mistakes");
  const std::string png = folder + "/p.png";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  // The frame probe has no panel, which the last case reports with exit code 1. The cases before
  // it use the same module and still give 2 with their own message, so the arguments are checked
  // ahead of the panel.
  const std::vector<Case> cases = {
      {{"panel", kProbe}, 2, "--output is required"},
      {{"panel", kProbe, "-o", png, "--size", "0x10"}, 2, "WIDTHxHEIGHT"},
      {{"panel", kProbe, "-o", png, "--drag", "10,10"}, 2, "needs at least two points"},
      {{"panel", kProbe, "-o", png, "--drag", "10,10:abc"}, 2, "\"abc\" is not a point"},
      {{"panel", kProbe, "-o", png, "--background", "red"}, 2, "six hex digits"},
      {{"panel", kProbe, "-o", png}, 1, "has no panel"},
  };
  for (const Case& c : cases) {
    const Result run = Tfhost(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.back() << ": " << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args.back() << ": " << run.err;
  }
  EXPECT_FALSE(tftest::fs::exists(png));
}

// The probe panel draws its first point's square outline 6 pixels wide in green around (X, Y) in panel
// units, and its processing side puts that point's X out.
TEST(Panel, PaintsAfterTheDragsAndPrintsThePinText)
{
  const std::string folder = tftest::WorkFolder("panel_paint");
  const Result plain = Tfhost({"panel", kPanelProbe, "-o", folder + "/plain.png"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  // The pin text counts from the panel's centre in tenths of its units, with y upwards: the point
  // at (20, 20) is ((20 - 50) / 10, (50 - 20) / 10) = (-3.0, 3.0). The text is the whole of
  // stdout, so a script can take it as it is.
  EXPECT_EQ(plain.out, "(-3.0,3.0)(2.0,-1.0)\n") << "the default text, untouched";
  EXPECT_EQ(tftest::PngSize(folder + "/plain.png"), std::make_pair(200, 200));

  // On a 300 x 150 panel one pixel is 1/3 unit across and 2/3 unit down: P0 at (20, 20) is at (60, 30);
  // a drag of (+30, +15) pixels moves it by (+10, +10) units to (30, 30), the text (-2.0,2.0).
  const Result dragged =
      Tfhost({"panel", kPanelProbe, "-o", folder + "/dragged.png", "--size", "300x150", "--drag", "60,30:75,40:90,45"});
  ASSERT_EQ(dragged.exit_code, 0) << dragged.err;
  EXPECT_EQ(dragged.out, "(-2.0,2.0)(2.0,-1.0)\n");
  EXPECT_EQ(tftest::PngSize(folder + "/dragged.png"), std::make_pair(300, 150));

  // At the default 200 × 200 a pixel is half a unit. The shape puts the first point at pixel (100,
  // 100); the first drag moves it 5 units right to x = 0.5, the second 10 units down to y = -1.0.
  // The second drag starts where the first ended, so it grabs the point only if the first was
  // applied.
  const Result shaped = Tfhost({"panel", kPanelProbe, "-o", folder + "/shaped.png", "--shape", "(0.0,0.0)(1.0,1.0)",
                                "--drag", "100,100:110,100", "--drag", "110,100:110,120"});
  ASSERT_EQ(shaped.exit_code, 0) << shaped.err;
  EXPECT_EQ(shaped.out, "(0.5,-1.0)(1.0,1.0)\n") << "both drags applied, from the given shape";
  EXPECT_NE(tftest::ReadText(folder + "/plain.png"), tftest::ReadText(folder + "/dragged.png"));
}

TEST(Panel, DragsInAPatchReachTheProcessingSideAtTheirTime)
{
  // The raw strings here need the json delimiter: the shape's text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  const std::string folder = tftest::WorkFolder("render_drag");
  tftest::WriteText(folder + "/drag.json", R"json({ "seconds": 0.05, "block_size": 256,
    "instances": { "p": { "module": ")json" + kPanelProbe +
                                               R"json(", "values": { "shape": "(0.0,0.0)(2.0,-1.0)" } } },
    "events": [ { "at_sample": 1000, "drag": "p", "path": "50,50:60,50:65,40" } ],
    "outputs": ["p.Out"] })json");
  const Result run = Tfhost({"render", folder + "/drag.json", "-o", folder + "/drag.wav"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Paths in a patch are in panel units, not pixels: the first point starts at (50, 50), which is
  // (0.0, 0.0) in the text, and ends at (65, 40), which is (1.5, 1.0).
  EXPECT_NE(run.out.find("(1.5,1.0)(2.0,-1.0)"), std::string::npos) << run.out;
  const auto out = tftest::ReadSound(folder + "/drag.wav").data.at(0);
  ASSERT_GT(out.size(), 2000u);
  // The output holds the first point's X, 50 before the drag and 65 after it. It changes at sample
  // 1000 exactly, inside a block of 256, and the path's middle point at 60 never shows: the drag
  // takes effect as a whole.
  for (size_t i = 0; i < 2000; ++i) ASSERT_EQ(out[i], i < 1000 ? 50.0f : 65.0f) << i;
}

}  // namespace
