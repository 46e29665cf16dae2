// What users of command-line hosts expect, through the real program: tfhost list (and --json), and renders
// that repeat byte for byte, with the tick count that tf_stochet reads fixed by the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli_support.h"
#include "tfhost/library.h"

namespace {

using tftest::Result;
using tftest::Tfhost;

// The two listings check each other: the JSON one gives the number of modules and their fields,
// and the text one must agree with it in its line count and descriptions.
TEST(List, OneLinePerModuleAndJson)
{
  const Result text = Tfhost({"list", "--plugins", TF_PLUGIN_DIR});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const Result json = Tfhost({"list", "--plugins", TF_PLUGIN_DIR, "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto modules = nlohmann::json::parse(json.out);
  // The count is exact, so adding a module to the plugin folder or removing one means changing
  // this number too.
  ASSERT_EQ(modules.size(), 14u);
  size_t lines = 0;
  // Each newline counts as one line, so 14 modules must give 15 newlines. A description that held
  // a line break of its own would upset the count.
  for (char c : text.out) lines += c == '\n';
  EXPECT_EQ(lines, modules.size() + 1) << "a header and one line per module:\n" << text.out;
  struct Expected {
    const char* name;
    const char* interface;
    int revision;
    const char* description_part;
  };
  const Expected kModules[] = {
      {"blipsaw", "current", 2120, "Step-wave oscillator"},
      {"tf_quintiq5", "legacy", 1, "equalizer"},
      {"oscimix", "legacy", 3, "tangent oscillator"},
      {"tapweave", "current", 2050, "multitap delay"},
  };
  for (const Expected& e : kModules) {
    const auto it = std::find_if(modules.begin(), modules.end(), [&](const auto& m) { return m["name"] == e.name; });
    // This must be an ASSERT: the lines below dereference the iterator, which is not allowed when
    // the module was not found.
    ASSERT_NE(it, modules.end()) << e.name;
    EXPECT_EQ((*it)["interface"], e.interface);
    EXPECT_EQ((*it)["revision"], e.revision);
    // Only a part of the description is compared, so its wording may change around that part.
    EXPECT_NE((*it)["description"].get<std::string>().find(e.description_part), std::string::npos) << e.name;
    EXPECT_NE(text.out.find(e.description_part), std::string::npos) << text.out;
  }

  // A library that does not load is listed with the reason, and the exit code says so.
  const Result fixtures = Tfhost({"list", "--plugins", TF_FIXTURE_DIR});
  // One library that fails must not end the listing: the reason and the name frame_probe are both
  // expected on standard output, although the exit code is 1.
  EXPECT_EQ(fixtures.exit_code, 1);
  EXPECT_NE(fixtures.out.find("cannot load"), std::string::npos) << fixtures.out;
  EXPECT_NE(fixtures.out.find("frame_probe"), std::string::npos) << fixtures.out;

  const Result missing = Tfhost({"list", "--plugins", std::string(TF_TEST_WORK_DIR) + "/no_such_folder"});
  EXPECT_EQ(missing.exit_code, 1);
  // Unlike a library that does not load, a folder that does not exist is reported on standard
  // error.
  EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
}

// Beside the modules may sit libraries that are not modules (the GDI stand-in, the LV2 bridge): told apart by
// their exports, whatever their names, they are left out of listings and refused with the reason when named.
TEST(List, LibrariesThatAreNoModulesAreLeftOut)
{
  const std::string folder = tftest::WorkFolder("not_modules");
  // Copies a fixture under another module name, letting LibraryFileName form the file name on both
  // sides. Overwriting lets the test run again in a folder that still holds earlier copies.
  const auto copy = [&](const std::string& fixture, const std::string& name) {
    tftest::fs::copy_file(std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName(fixture),
                          folder + "/" + tfhost::LibraryFileName(name), tftest::fs::copy_options::overwrite_existing);
  };
  copy("frame_probe", "frame_probe");
  copy("frame_probe", "libprobe");  // a module whatever its name
  copy("no_exports", "bridge");     // no module whatever its name
  // The name of a real module on a library without the exports: if names decided, this one would
  // be listed.
  copy("no_exports", "tapweave");

  const Result json = Tfhost({"list", "--plugins", folder, "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err << json.out;
  std::vector<std::string> names;
  for (const auto& m : nlohmann::json::parse(json.out)) names.push_back(m["name"]);
  // Comparing whole vectors checks the order as well as the names, and that neither of the
  // no_exports copies slipped in.
  EXPECT_EQ(names, (std::vector<std::string>{"frame_probe", "libprobe"}));

  // Validation over the folder must pass over the libraries that are no modules, not count them as
  // failures, hence exit code 0 with two of them present.
  const Result validate = Tfhost({"validate", "--plugins", folder, "--group", "lifecycle"});
  EXPECT_EQ(validate.exit_code, 0) << validate.err << validate.out;
  EXPECT_EQ(validate.out.find("bridge"), std::string::npos) << validate.out;

  struct Case {
    const char* name;
    const char* message;
  };
  // The first two names exist as files but are no modules, so the message gives that reason. The
  // third matches no file, so the message offers the names that can be used.
  const Case kNamed[] = {
      {"bridge", "is not a module library: it exports none of getModuleProperties, makeModule and main"},
      {"tapweave", "is not a module library"},
      {"nothing_here", "there are: frame_probe, libprobe"},
  };
  for (const Case& c : kNamed) {
    const Result info = Tfhost({"info", "--plugins", folder, c.name});
    EXPECT_EQ(info.exit_code, 1) << c.name;
    EXPECT_NE(info.err.find(c.message), std::string::npos) << c.name << ": " << info.err;
    // The comma matters: the message about bridge may hold its name, but "bridge," would appear
    // only if it were offered in the list of modules, where it would come before frame_probe.
    EXPECT_EQ(info.err.find("bridge,"), std::string::npos) << c.name << ": " << info.err;
  }
}

TEST(Reproducible, TheSamePatchGivesTheSameBytes)
{
  const std::string folder = tftest::WorkFolder("repeat");
  const std::string patch = std::string(TF_PATCH_DIR) + "/tempo_random.json";
  // Each call writes a file of its own, because a.wav and d.wav are read again at the end. The
  // exit code is checked with EXPECT since gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  auto render = [&](const std::string& name, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"render", "--plugins", TF_PLUGIN_DIR, patch, "-o", folder + "/" + name, "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result r = Tfhost(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return tftest::ReadText(folder + "/" + name);
  };
  const std::string first = render("a.wav", {});
  const std::string second = render("b.wav", {});
  // Two empty files, or two bare headers, would also compare equal, so the render must first be
  // shown to hold real data.
  ASSERT_GT(first.size(), 1000u);
  // Compared as whole files; on a mismatch the first differing byte is named, not the files printed.
  auto first_difference = [](const std::string& a, const std::string& b) {
    // The form of std::mismatch with both ends given allows for different lengths. If one file of
    // 1000 bytes is the beginning of another of 1200, the answer is 1000, not "none".
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return ia == a.end() && ib == b.end() ? std::string("none") : std::to_string(ia - a.begin());
  };
  EXPECT_TRUE(first == second) << "two renders of one patch differ at byte " << first_difference(first, second);
  const std::string third = render("c.wav", {"--tick-count", "0"});
  EXPECT_TRUE(first == third) << "the default tick count is 0; differs at byte " << first_difference(first, third);
  const std::string other = render("d.wav", {"--tick-count", "123456"});
  EXPECT_FALSE(first == other) << "another tick count seeds another random sequence";
  // A render that crosses a second boundary gives the same bytes too: nothing in the file holds the time.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The same tick count as d.wav, rendered more than a second after it, so only the clock time
  // differs between the two.
  const std::string later = render("e.wav", {"--tick-count", "123456"});
  EXPECT_TRUE(other == later) << "differs at byte " << first_difference(other, later);
  // The random channel differs; the clock channel, which no seed touches, does not.
  const tftest::Sound a = tftest::ReadSound(folder + "/a.wav"), d = tftest::ReadSound(folder + "/d.wav");
  ASSERT_EQ(a.channels, 4);
  EXPECT_NE(a.data[0], d.data[0]);
  EXPECT_EQ(a.data[1], d.data[1]);

  const Result bad =
      Tfhost({"render", "--plugins", TF_PLUGIN_DIR, patch, "-o", folder + "/x.wav", "--tick-count", "-1"});
  // A value the option does not accept gives exit code 2, where the failures in the patches and
  // libraries tested here give 1.
  EXPECT_EQ(bad.exit_code, 2) << bad.err;
}

}  // namespace

namespace {

// Measures pitch from upward zero crossings between from and to, where to may not pass the end of
// y. A run of crossings encloses one period fewer than there are crossings: at samples 100, 300
// and 500 with a rate of 44100, 2 periods / 400 samples * 44100 = 220.5 Hz.
double CrossingHz(const std::vector<float>& y, size_t from, size_t to, int rate)
{
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t n = from + 1; n < to; ++n) {
    // Strictly below zero, then zero or above: a sample of exactly zero counts once, so -0.1, 0,
    // 0.1 is one crossing.
    if (y[n - 1] < 0.0f && y[n] >= 0.0f) {
      if (crossings == 0) first = static_cast<double>(n);
      last = static_cast<double>(n);
      ++crossings;
    }
  }
  // With fewer than two crossings there is no whole period to measure, and with exactly one, last
  // - first would be zero.
  return crossings < 2 ? 0.0 : (crossings - 1) / (last - first) * rate;
}

TEST(Patches, RampsRunLinearlyInTheUnitGiven)
{
  const std::string folder = tftest::WorkFolder("patch_ramps");
  struct Case {
    const char* value;
    double halfway_hz;  // the pitch half way through the one-second ramp from 220 Hz
  };
  const Case kCases[] = {
      {R"("880 Hz")", 550.0},  // linear in Hz
      {"6", 440.0},            // linear in volts: 4 V -> 6 V passes 5 V, 440 Hz
      {R"("2 oct")", 0.0},     // a unit that does not fit: refused
  };
  for (const Case& c : kCases) {
    const std::string patch = folder + "/ramp.json", out = folder + "/ramp.wav";
    // The ramp starts at 0.5 s and lasts 1 s, so it runs from sample 22050 to 66150 with its
    // middle at 44100. The windows measured below follow from these times.
    tftest::WriteText(patch, std::string(R"({ "sample_rate": 44100, "seconds": 2,
      "instances": { "osc": { "module": "oscimix", "values": { "Pitch": "220 Hz" } } },
      "events": [ { "at": 0.5, "set": "osc.Pitch", "value": )") +
                                 c.value + R"(, "ramp": 1.0 } ],
      "outputs": ["osc.Output"] })");
    const Result r = Tfhost({"render", "--plugins", TF_PLUGIN_DIR, patch, "-o", out});
    // Zero marks a case that must be refused; no output is read for it.
    if (c.halfway_hz == 0.0) {
      EXPECT_EQ(r.exit_code, 1) << c.value;
      EXPECT_NE(r.err.find("does not fit"), std::string::npos) << r.err;
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << c.value << ": " << r.err;
    const tftest::Sound sound = tftest::ReadSound(out);
    const auto& y = sound.data[0];
    EXPECT_NEAR(CrossingHz(y, 0, 22050, 44100), 220.0, 1.0) << "before the ramp";
    // A window of 3000 samples centred on the middle, short enough for the moving pitch to average
    // close to its middle value. The 2 % tolerance, 11 Hz at 550, tells the two kinds of ramp
    // apart: in volts the first case would pass 440 Hz here, not 550.
    EXPECT_NEAR(CrossingHz(y, 44100 - 1500, 44100 + 1500, 44100), c.halfway_hz, 0.02 * c.halfway_hz) << c.value;
    // Starts at sample 70000, safely past the ramp's end at 66150, and runs to the end of the two
    // seconds.
    EXPECT_NEAR(CrossingHz(y, 70000, 88200, 44100), 880.0, 2.0) << "after the ramp";
  }

  // A ramp is for levels of audio inputs, in "set" events.
  const std::string bad = folder + "/bad.json";
  tftest::WriteText(bad, R"({ "seconds": 1, "instances": { "d": { "module": "tapweave" } },
    "events": [ { "at": 0.5, "set": "d.Mode", "value": "independent", "ramp": 0.2 } ], "outputs": ["d.Out"] })");
  const Result r = Tfhost({"render", "--plugins", TF_PLUGIN_DIR, bad, "-o", folder + "/bad.wav"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("\"ramp\" moves the level of an audio input"), std::string::npos) << r.err;
}

TEST(Patches, DuplicateKeysAreErrors)
{
  const std::string folder = tftest::WorkFolder("patch_duplicates");
  struct Case {
    const char* patch;
    const char* message;
  };
  // The three cases put the repeated key at the top level, inside an instance's values and among
  // the instances. The message names the enclosing object, except at the top level, which has no
  // name.
  const Case kCases[] = {
      {R"({ "seconds": 0.1, "seconds": 0.2, "instances": { "o": { "module": "oscimix" } }, "outputs": ["o.Output"] })",
       R"(the key "seconds" is given twice)"},
      {R"({ "instances": { "o": { "module": "oscimix", "values": { "Pitch": 1, "Pitch": 2 } } }, "outputs": ["o.Output"] })",
       R"(the key "Pitch" in "values" is given twice)"},
      {R"({ "instances": { "o": { "module": "oscimix" }, "o": { "module": "blipsaw" } }, "outputs": ["o.Output"] })",
       R"(the key "o" in "instances" is given twice)"},
  };
  for (const Case& c : kCases) {
    tftest::WriteText(folder + "/p.json", c.patch);
    const Result r = Tfhost({"render", "--plugins", TF_PLUGIN_DIR, folder + "/p.json", "-o", folder + "/p.wav"});
    EXPECT_EQ(r.exit_code, 1) << c.patch;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Checked once after all the cases: a refused patch must leave no output file behind.
  EXPECT_FALSE(tftest::fs::exists(folder + "/p.wav"));
}

TEST(Patches, SoundFilesWithoutFramesOrWithUnusedChannelsWarn)
{
  const std::string folder = tftest::WorkFolder("patch_sound_files");
  ASSERT_TRUE(tftest::WriteSound(folder + "/stereo.wav", 44100,
                                 {tftest::Sine(44100, 220, 0.4, 0.2), tftest::Sine(44100, 330, 0.4, 0.2)}));
  // One channel with zero samples: a valid file with nothing to play, which is a warning and not
  // an error.
  ASSERT_TRUE(tftest::WriteSound(folder + "/empty.wav", 44100, {std::vector<float>{}}));
  struct Case {
    const char* values;
    const char* warning;  // empty: none
  };
  // Channels count from 1, and 1 is the default: the first case leaves channel 2 unused, the
  // second leaves channel 1 unused.
  const Case kCases[] = {
      {R"("Input": {"wav": "stereo.wav"})", "stereo.wav has 2 channels, of which the patch uses only 1"},
      {R"("Input": {"wav": "stereo.wav", "channel": 2})", "of which the patch uses only 2"},
      {R"("Input": {"wav": "empty.wav"})", "empty.wav has no frames"},
  };
  for (const Case& c : kCases) {
    tftest::WriteText(folder + "/p.json", std::string(R"({ "seconds": 0.1, "instances": {
      "t": { "module": "tonalift", "values": { )") +
                                              c.values + R"( } } }, "outputs": ["t.Output"] })");
    const Result r = Tfhost({"render", "--plugins", TF_PLUGIN_DIR, folder + "/p.json", "-o", folder + "/p.wav"});
    // These are warnings only, so the render must still succeed; the message is looked for on
    // standard error along with the path of the patch.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("warning: ") + folder + "/p.json: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
  }
  // Both channels used on two inputs: no warning.
  tftest::WriteText(folder + "/both.json", R"({ "seconds": 0.1, "instances": {
      "a": { "module": "tonalift", "values": { "Input": {"wav": "stereo.wav", "channel": 1} } },
      "b": { "module": "tonalift", "values": { "Input": {"wav": "stereo.wav", "channel": 2} } } },
      "outputs": ["a.Output", "b.Output"] })");
  const Result both = Tfhost({"render", "--plugins", TF_PLUGIN_DIR, folder + "/both.json", "-o", folder + "/b.wav"});
  ASSERT_EQ(both.exit_code, 0) << both.err;
  EXPECT_EQ(both.err.find("channels, of which"), std::string::npos) << both.err;
}

TEST(Patches, DragsSayTheirPanelSize)
{
  const std::string folder = tftest::WorkFolder("patch_drag_size");
  // Renders one drag and returns the text from "shape is now" to the end of that line, or an empty
  // string if the host printed none, so that two drags can be compared by the shape they leave.
  auto render = [&](const std::string& drag) {
    tftest::WriteText(folder + "/p.json", R"({ "sample_rate": 44100, "seconds": 0.2,
      "instances": { "bend": { "module": "bendcurve", "values": { "Signal In": { "sine": 100, "volts": 4 } } } },
      "events": [ )" + drag + R"( ], "outputs": ["bend.Signal Out"] })");
    const Result r = Tfhost({"render", "--plugins", TF_PLUGIN_DIR, folder + "/p.json", "-o", folder + "/p.wav"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const size_t at = r.out.find("shape is now");
    return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
  };
  const std::string small = render(R"({ "at": 0.1, "drag": "bend", "path": "50,50:50,40:50,30" })");
  const std::string large =
      render(R"({ "at": 0.1, "drag": "bend", "path": "100,100:100,80:100,60", "size": "200x200" })");
  // Without this, two renders that reported no shape at all would compare equal below.
  ASSERT_FALSE(small.empty());
  // Positions count relative to the panel: 50,40 of 100 and 100,80 of 200 are both the point 0.5,
  // 0.4.
  EXPECT_EQ(small, large) << "the same drag in a panel twice the size";
  EXPECT_NE(small, render(R"({ "at": 0.1, "drag": "bend", "path": "100,100:100,80:100,60" })"))
      << "without a size, the pixels are those of a 100x100 panel";
}

TEST(Patches, EveryExampleRendersWithWhatIsShipped)
{
  const std::string folder = tftest::WorkFolder("patch_examples_as_shipped");
  int patches = 0;
  for (const auto& entry : tftest::fs::directory_iterator(TF_PATCH_DIR)) {
    if (entry.path().extension() != ".json") continue;
    ++patches;
    const Result r = Tfhost({"render", "--plugins", TF_PLUGIN_DIR, entry.path().string(), "-o", folder + "/x.wav"});
    EXPECT_EQ(r.exit_code, 0) << entry.path() << ": " << r.err;
  }
  // A lower bound, so that new examples need no change here, while an empty or wrong folder, where
  // the loop checks nothing, still fails.
  EXPECT_GE(patches, 8);
}

// The chunks of a RIFF WAVE file by id (the first of each), as the bytes inside them.
std::map<std::string, std::string> WaveChunks(const std::string& file)
{
  std::map<std::string, std::string> chunks;
  // Anything without the 12-byte RIFF/WAVE header gives an empty map, which the callers' checks
  // for "fmt " and "data" then report.
  if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) return chunks;
  for (size_t at = 12; at + 8 <= file.size();) {
    // The size is little-endian. The casts to uint8_t keep bytes of 0x80 and above from being
    // sign-extended, and the top byte is widened to uint32_t before the shift so that it cannot
    // overflow an int.
    const uint32_t size = static_cast<uint8_t>(file[at + 4]) | static_cast<uint8_t>(file[at + 5]) << 8 |
                          static_cast<uint8_t>(file[at + 6]) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(file[at + 7])) << 24;
    // A chunk that claims more than is left is cut at the end of the file; the loop's condition
    // keeps that subtraction from going below zero. emplace does not replace an id already
    // present, which keeps the first chunk of each.
    chunks.emplace(file.substr(at, 4), file.substr(at + 8, std::min<size_t>(size, file.size() - at - 8)));
    // Chunks are padded to an even length, and the pad byte is not part of the size: a chunk of 5
    // bytes takes 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  return chunks;
}

// Reads count bytes, at most 4, as a little-endian number, starting from the last: FE FF gives
// 0xFF, then 0xFFFE. The caller makes sure that the bytes are there.
uint32_t Little(const std::string& bytes, size_t at, int count)
{
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  return value;
}

// 32-bit float WAV files, written to a file and streamed to standard output, carry the extensible header
// (format 0xFFFE, sub-format IEEE float) that tools expect of a format other than PCM; PCM stays format 1.
// The sample data is the same bytes either way: the floats the modules made.
TEST(WaveFiles, FloatIsWrittenWithTheExtensibleHeader)
{
  const std::string folder = tftest::WorkFolder("wave_extensible");
  const std::string probe = std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("frame_probe");
  // The module is given by its path, so these renders need no --plugins. The same output is named
  // twice to make a stereo file.
  tftest::WriteText(folder + "/p.json", R"({ "sample_rate": 48000, "seconds": 0.1, "instances": { "a": {
    "module": ")" + probe + R"(", "values": { "In": {"sine": 1000, "volts": 5}, "Gain": 0.7 } } },
    "outputs": ["a.Out", "a.Out"] })");
  // The length is given because the bytes contain zeros: without it the string would end after the
  // first byte.
  const std::string kFloatGuid("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
  struct Case {
    const char* format;
    uint32_t tag;
    uint32_t bits;
  };
  for (const Case c : {Case{"float", 0xFFFE, 32}, Case{"pcm16", 1, 16}, Case{"pcm24", 1, 24}}) {
    SCOPED_TRACE(c.format);
    const Result file = Tfhost({"render", folder + "/p.json", "-o", folder + "/f.wav", "--format", c.format, "-q"});
    ASSERT_EQ(file.exit_code, 0) << file.err;
    const Result stream = Tfhost({"render", folder + "/p.json", "-o", "-", "--format", c.format, "-q"});
    ASSERT_EQ(stream.exit_code, 0) << stream.err;
    for (const std::string& bytes : {tftest::ReadText(folder + "/f.wav"), stream.out}) {
      const auto chunks = WaveChunks(bytes);
      ASSERT_EQ(chunks.count("fmt "), 1u);
      ASSERT_EQ(chunks.count("data"), 1u);
      const std::string& fmt = chunks.at("fmt ");
      ASSERT_GE(fmt.size(), 16u);
      EXPECT_EQ(Little(fmt, 0, 2), c.tag);
      EXPECT_EQ(Little(fmt, 2, 2), 2u);
      EXPECT_EQ(Little(fmt, 14, 2), c.bits);
      if (c.tag == 0xFFFE) {
        // 16 bytes of basic format, 2 for the extension's size and the 22 of the extension itself
        // make 40; the sub-format GUID fills the last 16, from byte 24.
        ASSERT_EQ(fmt.size(), 40u);
        EXPECT_EQ(Little(fmt, 16, 2), 22u) << "the extension's size";
        EXPECT_EQ(Little(fmt, 18, 2), 32u) << "valid bits";
        EXPECT_EQ(Little(fmt, 20, 4), 3u) << "front left and right";
        EXPECT_EQ(fmt.substr(24), kFloatGuid);
        ASSERT_EQ(chunks.count("fact"), 1u);
        // The fact chunk counts frames, not samples over both channels: 0.1 s at 48000 Hz is 4800.
        EXPECT_EQ(Little(chunks.at("fact"), 0, 4), 4800u);
      }
    }
    // The same sample bytes in the file and the stream; for float, the very floats libsndfile reads back.
    const std::string data = WaveChunks(tftest::ReadText(folder + "/f.wav")).at("data");
    EXPECT_EQ(data, WaveChunks(stream.out).at("data"));
    if (c.tag == 0xFFFE) {
      const tftest::Sound sound = tftest::ReadSound(folder + "/f.wav");
      // Two channels of 4-byte floats per frame. This also keeps the reads in the loop below
      // within data.
      ASSERT_EQ(data.size(), sound.data[0].size() * 2 * sizeof(float));
      size_t differ = 0;
      for (size_t n = 0; n < sound.data[0].size(); ++n) {
        float left = 0.0f;
        // Frames are 8 bytes apart with the left sample first. memcpy is used since the bytes of a
        // string need not be aligned for a float.
        std::memcpy(&left, data.data() + 8 * n, sizeof left);
        // Compares bit patterns, not values, so 0.0 and -0.0 count as different. Differences are
        // summed to give one failure instead of one per sample.
        differ += std::memcmp(&left, &sound.data[0][n], sizeof left) != 0;
      }
      EXPECT_EQ(differ, 0u);
    }
  }
}

}  // namespace
