// The bundle checked by the LV2 world's own tools: lv2_validate, lv2ls, lv2info, lv2apply (against tfhost
// render of the same settings) and jalv as a JACK client of a dummy-backend server.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "bundle_names.h"
#include "jack_dummy.h"
#include "port_layout.h"
#include "preset_turtle.h"
#include "programs.h"
#include "tfhost/library.h"
#include "tfhost/pin_text.h"
#include "tfhost/units.h"

namespace fs = std::filesystem;
using tflv2test::Program;
using tflv2test::RunProgram;

namespace {

const fs::path kBundle = TF_LV2_BUNDLE;
const fs::path kScratch = TF_TEST_WORK_DIR;

fs::path Scratch(const std::string& name)
{
  fs::create_directories(kScratch);
  return kScratch / name;
}

// lilv wants absolute folders in LV2_PATH.
std::string Lv2Path()
{
  return "LV2_PATH=" + fs::absolute(kBundle.parent_path()).string();
}

// The deliverables the build made, from the plugins folder: what the bundle must hold.
std::vector<std::string> BuiltDeliverables()
{
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(TF_PLUGIN_DIR)) {
    const fs::path path = entry.path();
    if (path.extension() != ".so" || path.stem() == "tfgdi") continue;
    names.push_back(path.stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::unique_ptr<tfhost::Library> LoadFromBundle(const std::string& deliverable)
{
  std::string error;
  auto library = tfhost::Library::Load((kBundle / (deliverable + ".so")).string(), &error);
  EXPECT_NE(library, nullptr) << error;
  return library;
}

std::string Number(double value)
{
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string Lowercase(std::string text)
{
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct Audio {
  int channels = 0;
  int rate = 0;
  std::vector<float> samples;  // interleaved
};

Audio ReadWav(const fs::path& path)
{
  Audio audio;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return audio;
  audio.channels = info.channels;
  audio.rate = info.samplerate;
  audio.samples.resize(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, audio.samples.data(), info.frames);
  sf_close(file);
  return audio;
}

// White noise at half scale, the same on every run, as 32-bit float: lv2apply writes what it reads.
void WriteNoise(const fs::path& path, int rate, int frames)
{
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  std::mt19937 random(17);
  std::uniform_real_distribution<float> level(-0.5f, 0.5f);
  std::vector<float> samples(static_cast<size_t>(frames));
  for (float& s : samples) s = level(random);
  sf_writef_float(file, samples.data(), frames);
  sf_close(file);
}

// Every control the deliverables show in a unit: its range lies where the module holds the value (at the top the
// lower of the unit range and the module's hold, at the bottom the higher) and its default within that range.
TEST(Lv2Bundle, UnitControlsStayWhereTheModuleHoldsTheValue)
{
  int held_high = 0, held_low = 0;
  for (const std::string& deliverable : BuiltDeliverables()) {
    auto library = LoadFromBundle(deliverable);
    if (library == nullptr) continue;
    const tflv2::PortLayout layout = tflv2::LayoutPorts(library->Info());
    for (const tflv2::Port& port : layout.ports) {
      if (port.meaning == nullptr) continue;
      const std::string where = deliverable + " " + port.symbol;
      EXPECT_GE(port.default_value, port.minimum) << where;
      EXPECT_LE(port.default_value, port.maximum) << where;
      const modframe::PinLimit& high = port.meaning->high;
      const modframe::PinLimit& low = port.meaning->low;
      if (high.present && !high.per_sample_rate) {
        EXPECT_LE(port.maximum, static_cast<float>(high.value)) << where << ": above the module's hold";
        ++held_high;
      }
      if (low.present && !low.per_sample_rate) {
        EXPECT_GE(port.minimum, static_cast<float>(low.value)) << where << ": below the module's hold";
        ++held_low;
      }
    }
  }
  EXPECT_GT(held_high, 0);
  EXPECT_GT(held_low, 0);
}

TEST(Lv2Bundle, EveryTurtleFileValidatesWithoutErrorOrWarning)
{
  std::vector<std::string> argv = {"lv2_validate"};
  for (const auto& entry : fs::directory_iterator(kBundle))
    if (entry.path().extension() == ".ttl") argv.push_back(entry.path().string());
  // One description and one file of factory presets per deliverable, and the manifest.
  ASSERT_EQ(argv.size(), 2 * BuiltDeliverables().size() + 2);
  for (const auto& d : BuiltDeliverables()) {
    EXPECT_TRUE(fs::exists(kBundle / (d + ".ttl"))) << d;
    EXPECT_TRUE(fs::exists(kBundle / tflv2::PresetFileName(d))) << d;
  }
  const auto ran = RunProgram(argv, Scratch("lv2_validate.log"));
  EXPECT_EQ(ran.exit_code, 0) << ran.output;
  EXPECT_NE(ran.output.find("Found 0 errors"), std::string::npos) << ran.output;
  EXPECT_EQ(Lowercase(ran.output).find("warn"), std::string::npos) << ran.output;
}

TEST(Lv2Bundle, Lv2lsListsEveryDeliverable)
{
  const auto ran = RunProgram({"lv2ls"}, Scratch("lv2ls.log"), {Lv2Path()});
  ASSERT_EQ(ran.exit_code, 0) << ran.output;
  std::set<std::string> listed;
  std::istringstream lines(ran.output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) listed.insert(line);
  std::set<std::string> expected;
  for (const auto& d : BuiltDeliverables()) expected.insert(tflv2::PluginUri(d));
  EXPECT_EQ(listed, expected);
}

TEST(TfhostLv2, WritesABundleAModuleAuthorCanCopy)
{
  const fs::path authors = Scratch("authors");
  fs::remove_all(authors);
  const fs::path bundle = authors / "mine.lv2";
  const auto wrote = RunProgram({TFHOST_EXE, "--plugins", TF_PLUGIN_DIR, "lv2", "bendcurve", "-o", bundle.string()},
                                Scratch("tfhost_lv2_author.log"));
  ASSERT_EQ(wrote.exit_code, 0) << wrote.output;
  for (const char* file : {"manifest.ttl", "bendcurve.ttl", "bendcurve.so", "tfgdi.so", tflv2::kBridgeFile})
    EXPECT_TRUE(fs::is_regular_file(bundle / file)) << file;
  // Copied elsewhere as a whole, it still works: the bridge finds the module and the GDI stand-in beside it.
  const fs::path moved = Scratch("moved");
  fs::remove_all(moved);
  fs::create_directories(moved);
  fs::copy(bundle, moved / "mine.lv2", fs::copy_options::recursive);
  const auto listed =
      RunProgram({"lv2ls"}, Scratch("tfhost_lv2_author_ls.log"), {"LV2_PATH=" + fs::absolute(moved).string()});
  EXPECT_EQ(listed.exit_code, 0) << listed.output;
  EXPECT_EQ(listed.output, tflv2::PluginUri("bendcurve") + "\n");
  const fs::path input = Scratch("author_in.wav");
  WriteNoise(input, 44100, 4410);
  const auto applied = RunProgram(
      {"lv2apply", "-i", input.string(), "-o", Scratch("author_out.wav").string(), tflv2::PluginUri("bendcurve")},
      Scratch("tfhost_lv2_author_apply.log"), {"LV2_PATH=" + fs::absolute(moved).string()});
  EXPECT_EQ(applied.exit_code, 0) << applied.output;
  EXPECT_EQ(ReadWav(Scratch("author_out.wav")).samples.size(), 4410u);
}

struct RefusedCase {
  const char* what;
  std::vector<std::string> args;  // after "lv2"; BUNDLE stands for the bundle folder
  const char* message;
};

TEST(TfhostLv2, RefusesBadArgumentsAndWritesNoManifest)
{
  const RefusedCase cases[] = {
      {"an unknown module", {"nosuchmodule", "-o", "BUNDLE"}, "unknown module \"nosuchmodule\""},
      {"a module twice", {"roomtail", "roomtail", "-o", "BUNDLE"}, "given twice"},
      {"no bridge", {"roomtail", "-o", "BUNDLE", "--bridge", "/nonexistent/tonfield_lv2.so"}, "no bridge binary"},
      {"a file that is no library", {"NOT_A_LIBRARY", "-o", "BUNDLE"}, "NOT_A_LIBRARY"},
  };
  const fs::path fake = Scratch("not_a_library.so");
  std::ofstream(fake) << "text";
  for (const RefusedCase& c : cases) {
    const fs::path bundle = Scratch("refused.lv2");
    fs::remove_all(bundle);
    std::vector<std::string> argv = {TFHOST_EXE, "--plugins", TF_PLUGIN_DIR, "lv2"};
    for (const std::string& a : c.args)
      argv.push_back(a == "BUNDLE" ? bundle.string() : a == "NOT_A_LIBRARY" ? fake.string() : a);
    const auto ran = RunProgram(argv, Scratch("tfhost_lv2_refused.log"));
    EXPECT_EQ(ran.exit_code, 1) << c.what << ": " << ran.output;
    const std::string expected = std::string(c.message) == "NOT_A_LIBRARY" ? fake.string() : c.message;
    EXPECT_NE(ran.output.find(expected), std::string::npos) << c.what << ": " << ran.output;
    EXPECT_FALSE(fs::exists(bundle / "manifest.ttl")) << c.what;
  }
}

class Lv2Info : public testing::TestWithParam<std::string> {};

TEST_P(Lv2Info, ShowsThePortsOfTheLayout)
{
  const std::string deliverable = GetParam();
  auto library = LoadFromBundle(deliverable);
  ASSERT_NE(library, nullptr);
  const tflv2::PortLayout layout = tflv2::LayoutPorts(library->Info());
  const auto ran =
      RunProgram({"lv2info", tflv2::PluginUri(deliverable)}, Scratch("lv2info_" + deliverable + ".log"), {Lv2Path()});
  ASSERT_EQ(ran.exit_code, 0) << ran.output;
  EXPECT_NE(ran.output.find("Name:              " + library->Info().name + "\n"), std::string::npos) << ran.output;
  for (size_t i = 0; i < layout.ports.size(); ++i) {
    const std::string port = "Port " + std::to_string(i) + ":";
    const size_t at = ran.output.find(port);
    ASSERT_NE(at, std::string::npos) << port << "\n" << ran.output;
    EXPECT_NE(ran.output.find("Symbol:      " + layout.ports[i].symbol + "\n", at), std::string::npos)
        << port << " " << layout.ports[i].symbol;
  }
  EXPECT_EQ(ran.output.find("Port " + std::to_string(layout.ports.size()) + ":"), std::string::npos)
      << "more ports than the layout";
}

INSTANTIATE_TEST_SUITE_P(EveryDeliverable, Lv2Info, testing::ValuesIn(BuiltDeliverables()));

// One deliverable with a signal input and the settings both programs get: by pin label, in the module's terms.
struct ApplyCase {
  std::string deliverable;
  std::vector<std::pair<std::string, double>> settings;
  // The module seeds its generator from the machine's millisecond tick, so no two runs give the same values:
  // the two outputs must then be silent, hold and change at the same samples, rendered in the one-sample blocks
  // lv2apply runs.
  bool seeded_by_tick = false;
};

std::ostream& operator<<(std::ostream& out, const ApplyCase& c)
{
  return out << c.deliverable;
}

const ApplyCase kApplyCases[] = {
    {"bendcurve", {}},
    {"envelograph", {}},
    {"resynthon", {{"MinIn", 0.2}, {"Trans", 1.5}, {"Wave", 1}, {"PM Depth", 2}, {"PM Ratio", 3}, {"Off ratio", 0.25}}},
    {"roomtail", {{"Size", 3}, {"Damp", 7}}},
    // Values a float holds exactly: an LV2 control is a float, a patch value a double.
    {"tapweave",
     {{"L1", 40},
      {"L2", 100},
      {"Mix2", 5},
      {"Feedback", 0.375},
      {"Damping", 4},
      {"Polarity", 1},
      {"Mode", 1},
      {"Scale", 1}}},
    {"tf_formanta", {{"Vowel", 2}}},
    {"tf_quintiq5", {{"Low Gain", 6}, {"Mid Gain", -9}, {"Hi Cut", 6}}},
    {"tf_stochet", {{"Mode", 1}}, true},
    {"tonalift", {{"Pitch", 7}, {"Bufer Size", 450}}},
};

class Lv2Apply : public testing::TestWithParam<ApplyCase> {};

TEST_P(Lv2Apply, RendersWhatTfhostRenders)
{
  const ApplyCase& c = GetParam();
  auto library = LoadFromBundle(c.deliverable);
  ASSERT_NE(library, nullptr);
  const tflv2::PortLayout layout = tflv2::LayoutPorts(library->Info());
  const auto pins = tfhost::PinsFromDescriptions(library->Info());

  constexpr int kRate = 44100, kFrames = 22050;
  const fs::path input = Scratch("apply_in_" + c.deliverable + ".wav");
  WriteNoise(input, kRate, kFrames);

  // lv2apply with every setting through -c, by port symbol.
  std::vector<std::string> apply = {"lv2apply", "-i", input.string(), "-o", Scratch("apply_" + c.deliverable + ".wav")};
  std::string signal_label;
  std::vector<std::string> outputs;
  for (const tflv2::Port& port : layout.ports) {
    if (port.kind == tflv2::PortKind::kAudioIn) signal_label = pins[static_cast<size_t>(port.pin)].label;
    if (port.kind == tflv2::PortKind::kAudioOut) outputs.push_back("m." + pins[static_cast<size_t>(port.pin)].label);
  }
  ASSERT_FALSE(signal_label.empty()) << c.deliverable << " has no signal input";
  // A control that shows a unit takes the setting in that unit; tfhost gets the volts the bridge makes of the
  // float the control holds.
  std::vector<std::pair<std::string, double>> render_settings;
  for (const auto& [label, value] : c.settings) {
    const auto port = std::find_if(layout.ports.begin(), layout.ports.end(), [&](const tflv2::Port& p) {
      return p.pin >= 0 && pins[static_cast<size_t>(p.pin)].label == label;
    });
    ASSERT_NE(port, layout.ports.end()) << label;
    ASSERT_TRUE(port->IsControl()) << label;
    float shown = static_cast<float>(value);
    double volts = value;
    if (port->meaning != nullptr) {
      tfhost::MeaningContext context;
      for (const auto& [other, other_value] : c.settings)
        if (port->meaning->scale_pin >= 0 && pins[static_cast<size_t>(port->meaning->scale_pin)].label == other)
          context.scale_pin_value = static_cast<int>(other_value);
      const auto in_unit = tfhost::FromVolts(*port->meaning, value, context);
      ASSERT_TRUE(in_unit.has_value()) << label;
      shown = static_cast<float>(*in_unit);
      const auto back = tfhost::ToVolts(*port->meaning, shown, context);
      ASSERT_TRUE(back.has_value()) << label;
      volts = *back;
      EXPECT_NEAR(volts, value, 1e-4 * std::max(1.0, std::fabs(value))) << label << " in " << port->unit;
    }
    apply.insert(apply.end(), {"-c", port->symbol, Number(shown)});
    render_settings.emplace_back(label, volts);
  }
  // A unit control left at its default holds the default in its unit, whatever another pin makes of the volts
  // (tapweave's lengths stay in milliseconds when Scale changes); tfhost gets those volts too.
  for (const tflv2::Port& port : layout.ports) {
    if (port.meaning == nullptr) continue;
    const std::string& label = pins[static_cast<size_t>(port.pin)].label;
    const bool set = std::any_of(c.settings.begin(), c.settings.end(), [&](const auto& s) { return s.first == label; });
    if (set) continue;
    tfhost::MeaningContext context;
    for (const auto& [other, other_value] : c.settings)
      if (port.meaning->scale_pin >= 0 && pins[static_cast<size_t>(port.meaning->scale_pin)].label == other)
        context.scale_pin_value = static_cast<int>(other_value);
    const auto volts = tfhost::ToVolts(*port.meaning, port.default_value, context);
    ASSERT_TRUE(volts.has_value()) << label;
    render_settings.emplace_back(label, *volts);
  }
  apply.push_back(tflv2::PluginUri(c.deliverable));
  const auto applied = RunProgram(apply, Scratch("apply_" + c.deliverable + ".log"), {Lv2Path()});
  ASSERT_EQ(applied.exit_code, 0) << applied.output;

  // tfhost render of a patch with the same settings, the same file on the signal input, transport stopped as
  // the bridge has it without a host clock.
  std::ostringstream patch;
  patch << "{\"sample_rate\": " << kRate << ", \"seconds\": " << static_cast<double>(kFrames) / kRate
        << ", \"transport\": false, \"instances\": {\"m\": {\"module\": \""
        << (kBundle / (c.deliverable + ".so")).string() << "\", \"values\": {\"" << signal_label << "\": {\"wav\": \""
        << input.string() << "\"}";
  for (const auto& [label, volts] : render_settings) patch << ", \"" << label << "\": " << Number(volts);
  patch << "}}}, \"outputs\": [";
  for (size_t i = 0; i < outputs.size(); ++i) patch << (i ? ", " : "") << "\"" << outputs[i] << "\"";
  patch << "]}";
  const fs::path patch_file = Scratch("apply_" + c.deliverable + ".json");
  std::ofstream(patch_file) << patch.str();
  const fs::path rendered = Scratch("render_" + c.deliverable + ".wav");
  std::vector<std::string> render_args = {TFHOST_EXE, "render",          patch_file.string(),
                                          "-o",       rendered.string(), "--quiet"};
  if (c.seeded_by_tick) render_args.insert(render_args.end(), {"--block-size", "1"});
  const auto render = RunProgram(render_args, Scratch("render_" + c.deliverable + ".log"));
  ASSERT_EQ(render.exit_code, 0) << render.output;

  const Audio lv2 = ReadWav(Scratch("apply_" + c.deliverable + ".wav"));
  const Audio ours = ReadWav(rendered);
  ASSERT_EQ(lv2.channels, static_cast<int>(outputs.size()));
  ASSERT_EQ(ours.channels, lv2.channels);
  ASSERT_EQ(lv2.samples.size(), ours.samples.size());
  const size_t channels = static_cast<size_t>(lv2.channels);
  auto shape = [&](const std::vector<float>& s, size_t i) {
    // 0: silent; 1: holds the sample before; 2: a new value.
    if (s[i] == 0.0f) return 0;
    return i >= channels && s[i] == s[i - channels] ? 1 : 2;
  };
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < lv2.samples.size(); ++i) {
    const bool same = c.seeded_by_tick ? shape(lv2.samples, i) == shape(ours.samples, i)
                                       : lv2.samples[i] == ours.samples[i] ||
                                             (std::isnan(lv2.samples[i]) && std::isnan(ours.samples[i]));
    if (!same && differing++ == 0) first = i;
  }
  EXPECT_EQ(differing, 0u) << "first at sample " << first / static_cast<size_t>(lv2.channels) << ": lv2apply "
                           << lv2.samples[first] << ", tfhost render " << ours.samples[first];
  // The input reached the module: a silent render would pass the comparison without showing anything.
  float peak = 0.0f;
  for (float s : lv2.samples) peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(SignalModules, Lv2Apply, testing::ValuesIn(kApplyCases),
                         [](const auto& info) { return info.param.deliverable; });

TEST(Lv2Apply, CoversEveryDeliverableWithASignalInput)
{
  for (const std::string& deliverable : BuiltDeliverables()) {
    auto library = LoadFromBundle(deliverable);
    ASSERT_NE(library, nullptr);
    const auto layout = tflv2::LayoutPorts(library->Info());
    const bool has_signal = std::any_of(layout.ports.begin(), layout.ports.end(),
                                        [](const tflv2::Port& p) { return p.kind == tflv2::PortKind::kAudioIn; });
    const bool listed = std::any_of(std::begin(kApplyCases), std::end(kApplyCases),
                                    [&](const ApplyCase& c) { return c.deliverable == deliverable; });
    EXPECT_EQ(listed, has_signal) << deliverable;
  }
}

// tfhost render with blocks whose size changes from call to call (--block-sizes) against a render with one
// fixed size: every control of the module changes early, within the short blocks, so that an output the module
// holds (written for one block size, or left while it sleeps) must stay held across the longer blocks after.
struct RenderSchedule {
  std::string name;
  int block_size;  // what the modules are told; the fixed render's size
  std::string sizes;
};

std::string RepeatedSizes(std::initializer_list<std::pair<int, int>> runs)
{
  std::string text;
  for (const auto& [size, count] : runs)
    for (int i = 0; i < count; ++i) {
      if (!text.empty()) text.push_back(',');
      text.append(std::to_string(size));
    }
  return text;
}

const RenderSchedule kRenderSchedules[] = {
    {"GrowsAndShrinks", 8192, "1,64,4096,37,8192"},
    {"ShortBlocksThenAnnouncedOnes", 4096, RepeatedSizes({{64, 80}, {4096, 2}})},
};

// A value of a control pin other than its default, in the pin's own terms; nothing for other pins.
std::optional<double> OtherPinValue(const tfhost::PinDescription& pin)
{
  if (pin.direction == DR_OUT || pin.data_type == DT_FSAMPLE || pin.data_type == DT_TEXT) return std::nullopt;
  const double value = pin.has_default ? std::strtod(pin.default_text.c_str(), nullptr) : 0.0;
  if (pin.data_type == DT_BOOL) return value != 0.0 ? 0.0 : 1.0;
  if (pin.data_type == DT_ENUM) {
    for (const tfhost::ListEntry& entry : tfhost::ParseListText(pin.range_text))
      if (entry.value != static_cast<int>(value)) return entry.value;
    return std::nullopt;
  }
  const auto range = pin.has_range ? tfhost::ParseRangeText(pin.range_text) : std::nullopt;
  return range ? value + 0.25 * (range->upper - value) : value + 1.0;
}

void PrintTo(const RenderSchedule& schedule, std::ostream* out)
{
  *out << schedule.name;
}

class TfhostBlockSchedule : public testing::TestWithParam<std::tuple<std::string, RenderSchedule>> {};

TEST_P(TfhostBlockSchedule, RendersWhatBlocksOfOneSizeRender)
{
  const auto& [deliverable, schedule] = GetParam();
  auto library = LoadFromBundle(deliverable);
  ASSERT_NE(library, nullptr);
  constexpr int kRate = 48000;
  std::ostringstream patch;
  // The transport stands, as the bridge has it without a host clock: tempulse reads the song position once per
  // call and counts on from it, so its pulses follow where the calls begin while the position moves.
  patch << "{\"sample_rate\": " << kRate << ", \"seconds\": " << Number(24780.0 / kRate) << ", \"transport\": false"
        << ", \"instances\": {\"m\": {\"module\": \"" << (kBundle / (deliverable + ".so")).string()
        << "\"}}, \"events\": [{\"at_sample\": 20, \"tempo\": 97}";
  std::vector<std::string> outputs;
  int changed = 0;
  for (const tfhost::PinDescription& pin : tfhost::PinsFromDescriptions(library->Info())) {
    if (pin.direction == DR_OUT && pin.data_type == DT_FSAMPLE) outputs.push_back("m." + pin.label);
    const std::optional<double> other = OtherPinValue(pin);
    if (!other) continue;
    // One sample apart, inside the second (64-frame) block.
    patch << ", {\"at_sample\": " << 10 + changed++ << ", \"set\": \"m." << pin.label
          << "\", \"value\": " << Number(*other) << "}";
  }
  patch << "], \"outputs\": [";
  for (size_t i = 0; i < outputs.size(); ++i) patch << (i ? ", " : "") << "\"" << outputs[i] << "\"";
  patch << "]}";
  const std::string stem = "schedule_" + deliverable + "_" + schedule.name;
  const fs::path patch_file = Scratch(stem + ".json");
  std::ofstream(patch_file) << patch.str();

  auto render = [&](const std::string& suffix, std::vector<std::string> extra) {
    const fs::path wav = Scratch(stem + suffix + ".wav");
    std::vector<std::string> args = {TFHOST_EXE,   "render",  patch_file.string(), "-o",
                                     wav.string(), "--quiet", "--block-size",      std::to_string(schedule.block_size)};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto run = RunProgram(args, Scratch(stem + suffix + ".log"));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return ReadWav(wav);
  };
  const Audio fixed = render("_fixed", {});
  const Audio scheduled = render("_scheduled", {"--block-sizes", schedule.sizes});
  ASSERT_EQ(fixed.channels, static_cast<int>(outputs.size()));
  ASSERT_EQ(scheduled.samples.size(), fixed.samples.size());
  // Values that the frame's flush, (x + 1e-18) - 1e-18, would turn into 0 count as silence: blipsaw flushes its
  // filter's history at the end of each call, so a decay ends at a sample that depends on where calls end.
  constexpr float kFlushed = 1e-18f * FLT_EPSILON;
  for (size_t i = 0; i < fixed.samples.size(); ++i) {
    const float a = scheduled.samples[i], b = fixed.samples[i];
    if (a == b || (std::isnan(a) && std::isnan(b))) continue;
    if (std::fabs(a) < kFlushed && std::fabs(b) < kFlushed) continue;
    FAIL() << deliverable << ", " << schedule.name << ": " << outputs[i % outputs.size()] << " differs first at sample "
           << i / outputs.size() << ": blocks of changing size " << a << ", of one size " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDeliverable, TfhostBlockSchedule,
                         testing::Combine(testing::ValuesIn(BuiltDeliverables()), testing::ValuesIn(kRenderSchedules)),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// Hosts no one here wrote render every deliverable at three sample rates, equal to tfhost render of the same
// settings: every control away from its default (SettingOf), given to tfhost as the very float the plug-in's
// control holds (in volts through the units table where the control shows a unit), the same noise on the signal
// input.
struct OtherHostCase {
  std::string deliverable;
  int rate;
  std::string host;  // "ecasound" or "lv2file"
};

void PrintTo(const OtherHostCase& c, std::ostream* out)
{
  *out << c.host << " " << c.deliverable << " " << c.rate;
}

std::vector<OtherHostCase> OtherHostCases()
{
  std::vector<OtherHostCase> cases;
  for (const char* host : {"ecasound", "lv2file"})
    for (const std::string& deliverable : BuiltDeliverables())
      for (int rate : {22050, 48000, 96000}) cases.push_back({deliverable, rate, host});
  return cases;
}

// Noise at half scale on channel 0 of `channels`, the others silent, as 32-bit float.
void WriteNoiseChannels(const fs::path& path, int rate, int frames, int channels)
{
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  std::mt19937 random(23);
  std::uniform_real_distribution<float> level(-0.5f, 0.5f);
  std::vector<float> samples(static_cast<size_t>(frames) * static_cast<size_t>(channels), 0.0f);
  for (int i = 0; i < frames; ++i) samples[static_cast<size_t>(i) * static_cast<size_t>(channels)] = level(random);
  sf_writef_float(file, samples.data(), frames);
  sf_close(file);
}

std::string FloatText(float value)
{
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// The value a control gets: another list entry, the other side of a toggle, a 32nd of the way from the
// default to the top of a range (short enough that tapweave's taps fall inside the render).
float SettingOf(const tflv2::Port& port)
{
  switch (port.kind) {
    case tflv2::PortKind::kList:
      for (const tfhost::ListEntry& entry : port.entries)
        if (static_cast<float>(entry.value) != port.default_value) return static_cast<float>(entry.value);
      return port.default_value;
    case tflv2::PortKind::kToggle:
      return port.default_value > 0.0f ? 0.0f : 1.0f;
    default:
      return port.default_value + (port.maximum - port.default_value) / 32.0f;
  }
}

class OtherHost : public testing::TestWithParam<OtherHostCase> {};

TEST_P(OtherHost, RendersWhatTfhostRenders)
{
  const OtherHostCase& c = GetParam();
  auto library = LoadFromBundle(c.deliverable);
  ASSERT_NE(library, nullptr);
  const tflv2::PortLayout layout = tflv2::LayoutPorts(library->Info());
  const auto pins = tfhost::PinsFromDescriptions(library->Info());
  const int frames = c.rate / 4;
  std::string signal_label;
  std::vector<std::string> outputs;
  for (const tflv2::Port& port : layout.ports) {
    if (port.kind == tflv2::PortKind::kAudioIn) signal_label = pins[static_cast<size_t>(port.pin)].label;
    if (port.kind == tflv2::PortKind::kAudioOut) outputs.push_back("m." + pins[static_cast<size_t>(port.pin)].label);
  }
  ASSERT_FALSE(outputs.empty());
  const std::string stem = c.host + "_" + c.deliverable + "_" + std::to_string(c.rate);
  // ecasound runs a chain of as many channels as the file has: room for every output of the plug-in.
  const int channels = c.host == "ecasound" ? static_cast<int>(outputs.size()) : 1;
  const fs::path input = Scratch(stem + "_in.wav"), mono = Scratch(stem + "_mono.wav");
  WriteNoiseChannels(input, c.rate, frames, channels);
  WriteNoiseChannels(mono, c.rate, frames, 1);

  // The controls' values as the plug-in holds them, and the pin values tfhost gets for them.
  std::vector<std::string> shown;
  std::vector<std::pair<std::string, double>> settings;
  for (const tflv2::Port& port : layout.ports) {
    if (!port.IsControl()) continue;
    const float value = SettingOf(port);
    shown.push_back(FloatText(value));
    double pin_value = value;
    if (port.meaning != nullptr) {
      tfhost::MeaningContext context{.sample_rate = static_cast<double>(c.rate)};
      for (const tflv2::Port& other : layout.ports)
        if (port.meaning->scale_pin >= 0 && other.pin == port.meaning->scale_pin)
          context.scale_pin_value = static_cast<int>(SettingOf(other));
      const auto volts = tfhost::ToVolts(*port.meaning, value, context);
      ASSERT_TRUE(volts.has_value()) << port.symbol;
      pin_value = *volts;
    }
    settings.emplace_back(pins[static_cast<size_t>(port.pin)].label, pin_value);
  }

  const fs::path played = Scratch(stem + ".wav");
  std::vector<std::string> args;
  if (c.host == "ecasound") {
    std::string effect = "-elv2:" + tflv2::PluginUri(c.deliverable);
    for (const std::string& value : shown) effect += "," + value;
    args = {
        "ecasound", "-q",           "-b:1024", "-f:f32_le," + std::to_string(channels) + "," + std::to_string(c.rate),
        "-i",       input.string(), "-o",      played.string(),
        effect};
  } else {
    args = {"lv2file", "--ignore-clipping", "-b", "1024", "-i", input.string(), "-o", played.string()};
    size_t next = 0;
    for (const tflv2::Port& port : layout.ports)
      if (port.IsControl()) args.insert(args.end(), {"-p", port.symbol + ":" + shown[next++]});
    args.push_back(tflv2::PluginUri(c.deliverable));
  }
  const auto ran = RunProgram(args, Scratch(stem + ".log"), {Lv2Path()});
  ASSERT_EQ(ran.exit_code, 0) << ran.output;

  std::ostringstream patch;
  patch << "{\"sample_rate\": " << c.rate << ", \"seconds\": " << Number(static_cast<double>(frames) / c.rate)
        << ", \"transport\": false, \"instances\": {\"m\": {\"module\": \""
        << (kBundle / (c.deliverable + ".so")).string() << "\", \"values\": {";
  bool first = true;
  if (!signal_label.empty()) {
    patch << "\"" << signal_label << "\": {\"wav\": \"" << mono.string() << "\"}";
    first = false;
  }
  for (const auto& [label, value] : settings) {
    patch << (first ? "" : ", ") << "\"" << label << "\": " << Number(value);
    first = false;
  }
  patch << "}}}, \"outputs\": [";
  for (size_t i = 0; i < outputs.size(); ++i) patch << (i ? ", " : "") << "\"" << outputs[i] << "\"";
  patch << "]}";
  const fs::path patch_file = Scratch(stem + ".json");
  std::ofstream(patch_file) << patch.str();
  const fs::path rendered = Scratch(stem + "_tfhost.wav");
  const auto render = RunProgram(
      {TFHOST_EXE, "render", patch_file.string(), "-o", rendered.string(), "--quiet", "--block-size", "1024"},
      Scratch(stem + "_tfhost.log"));
  ASSERT_EQ(render.exit_code, 0) << render.output;

  const Audio theirs = ReadWav(played);
  const Audio ours = ReadWav(rendered);
  ASSERT_EQ(ours.channels, static_cast<int>(outputs.size()));
  ASSERT_GE(theirs.channels, ours.channels);
  ASSERT_EQ(theirs.rate, c.rate);
  const size_t their_frames = theirs.samples.size() / static_cast<size_t>(theirs.channels);
  ASSERT_GE(their_frames, static_cast<size_t>(frames));
  // tf_stochet seeds its generator from the machine's tick: a draw from -0.5 to 0.5 at every sample in both.
  const bool seeded_by_tick = c.deliverable == "tf_stochet";
  // ecasound writes its float files clipped at full scale.
  const float full_scale = c.host == "ecasound" ? 1.0f : INFINITY;
  // Values that the frame's flush, (x + 1e-18) - 1e-18, would turn into 0 count as silence: blipsaw flushes its
  // filter's history at the end of each call, so a decay ends at a sample that depends on where calls end.
  constexpr float kFlushed = 1e-18f * FLT_EPSILON;
  auto at = [](const Audio& audio, size_t frame, size_t channel) {
    return audio.samples[frame * static_cast<size_t>(audio.channels) + channel];
  };
  auto drawn = [](float s) { return s != 0.0f && std::fabs(s) <= 0.5f; };
  for (size_t channel = 0; channel < outputs.size(); ++channel) {
    for (size_t frame = 0; frame < static_cast<size_t>(frames); ++frame) {
      const float a = at(theirs, frame, channel);
      const float b = std::isnan(at(ours, frame, channel))
                          ? at(ours, frame, channel)
                          : std::clamp(at(ours, frame, channel), -full_scale, full_scale);
      const bool same = seeded_by_tick ? drawn(a) == drawn(b)
                                       : a == b || (std::isnan(a) && std::isnan(b)) ||
                                             (std::fabs(a) < kFlushed && std::fabs(b) < kFlushed);
      if (same) continue;
      FAIL() << c.host << ", " << outputs[channel] << " differs first at sample " << frame << ": " << a
             << ", tfhost render " << b;
    }
  }
  // Something came out: silence on both sides would pass the comparison without showing anything.
  EXPECT_TRUE(std::any_of(theirs.samples.begin(), theirs.samples.end(), [](float s) { return s != 0.0f; }));
}

INSTANTIATE_TEST_SUITE_P(EveryDeliverable, OtherHost, testing::ValuesIn(OtherHostCases()), [](const auto& info) {
  return info.param.host + "_" + info.param.deliverable + "_" + std::to_string(info.param.rate);
});

// jackd with the dummy backend under a name of this test's own, stopped whatever happens.
class JackServer : public testing::Test {
 protected:
  void SetUp() override
  {
    // A log of each test's own: ctest runs the tests side by side.
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    m_server = std::make_unique<tflv2test::JackDummyServer>("tflv2test", Scratch(test + ".").string());
    ASSERT_TRUE(m_server->Running()) << m_server->Log();
    m_name = m_server->Name();
  }
  void TearDown() override { m_server.reset(); }
  std::vector<std::string> ClientEnv() const
  {
    return {Lv2Path(), "JACK_DEFAULT_SERVER=" + m_name, "JACK_NO_START_SERVER=1"};
  }

  std::string m_name;
  std::unique_ptr<tflv2test::JackDummyServer> m_server;
};

TEST_F(JackServer, JalvRunsEveryDeliverableWithoutErrorOrXrun)
{
  const std::vector<std::string> deliverables = BuiltDeliverables();
  std::vector<std::unique_ptr<Program>> clients;
  for (const std::string& d : deliverables)
    clients.push_back(std::make_unique<Program>(std::vector<std::string>{"jalv", "-n", "tf_" + d, tflv2::PluginUri(d)},
                                                ClientEnv(), Scratch("jalv_" + d + ".log").string()));
  // Every client joined the server (jalv prints its block length once it is a client), then runs a while.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (auto& client : clients)
    while (client->Running() && client->Log().find("Block length:") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string before = m_server->Log();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  for (size_t i = 0; i < clients.size(); ++i) {
    EXPECT_TRUE(clients[i]->Running()) << deliverables[i] << " ended early:\n" << clients[i]->Log();
    clients[i]->Stop(SIGTERM);
    const std::string log = clients[i]->Log();
    EXPECT_NE(log.find("Plugin:       " + tflv2::PluginUri(deliverables[i])), std::string::npos) << log;
    EXPECT_NE(log.find("Block length: 1024 frames"), std::string::npos) << log;
    EXPECT_EQ(Lowercase(log).find("error"), std::string::npos) << deliverables[i] << ":\n" << log;
    EXPECT_EQ(Lowercase(log).find("xrun"), std::string::npos) << deliverables[i] << ":\n" << log;
  }
  // The server counts every late cycle while the clients run.
  const std::string during = m_server->Log().substr(std::min(before.size(), m_server->Log().size()));
  EXPECT_EQ(during.find("XRun"), std::string::npos) << during;
}

// The factory presets, made from the patches in patches/presets: jalv lists one per instance of each patch and
// loads them; a loaded preset gives the controls the patch's values, in the units the controls show.
struct PresetValue {
  const char* deliverable;
  const char* preset;
  const char* symbol;
  double value;
};
const PresetValue kPresetValues[] = {
    {"tapweave", "slapback", "L1", 90.0},       // milliseconds, with Scale millisec
    {"tapweave", "slapback", "Scale", 1.0},     // the list's value
    {"tapweave", "slapback", "Mix2", -90.0},    // 0 V: silence, the control's lowest decibels
    {"tf_quintiq5", "warm", "Low_Cut", 120.0},  // given as "120 Hz"
    {"tf_quintiq5", "warm", "Hi_Gain", -4.0},   // given as "-4 dB"
    {"beatspan", "half_notes_at_90", "BPM", 90.0},
    {"tonalift", "octave_up", "Pitch", 1.0},  // 6 V: an octave up
    {"roomtail", "hall", "Size", 0.94},       // 7 V: 0.02 * 7 + 0.8
    {"wavecrate", "helix", "Wave", 6.0},
    {"blipsaw", "thin_high_pass", "Mode", 2.0},  // HP
};

std::vector<std::string> PresetNames(const std::string& deliverable)
{
  std::ifstream in(fs::path(TF_PRESET_PATCHES) / (deliverable + ".json"));
  std::vector<std::string> names;
  if (!in) return names;
  const nlohmann::json patch = nlohmann::json::parse(in);
  for (const auto& [name, body] : patch.at("instances").items())
    if (body.at("module") == deliverable) names.push_back(name);
  return names;
}

TEST(Lv2Presets, Lv2infoListsEveryPresetOfThePatches)
{
  for (const std::string& d : BuiltDeliverables()) {
    const auto ran =
        RunProgram({"lv2info", tflv2::PluginUri(d)}, Scratch("lv2info_presets_" + d + ".log"), {Lv2Path()});
    ASSERT_EQ(ran.exit_code, 0) << ran.output;
    const size_t presets = ran.output.find("Presets:");
    ASSERT_NE(presets, std::string::npos) << ran.output;
    const std::string listed = ran.output.substr(presets, ran.output.find("Port 0:") - presets);
    for (const std::string& name : PresetNames(d)) {
      std::string line = " ";
      line.append(tflv2::PresetLabel(name)).append("\n");
      EXPECT_NE(listed.find(line), std::string::npos) << d << ": " << name << "\n" << listed;
    }
  }
}

TEST_F(JackServer, JalvListsAndLoadsEveryFactoryPreset)
{
  for (const std::string& d : BuiltDeliverables()) {
    SCOPED_TRACE(d);
    const std::vector<std::string> names = PresetNames(d);
    EXPECT_GE(names.size(), 2u) << "a few presets for every module";
    // Line by line: the test reads the answers while jalv runs.
    Program jalv({"stdbuf", "-oL", "jalv", "-x", "-n", "tfp_" + d, tflv2::PluginUri(d)}, ClientEnv(),
                 Scratch("jalv_presets_" + d + ".log").string());
    auto wait_for = [&](const std::string& text, size_t from) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (jalv.Running() && jalv.Log().find(text, from) == std::string::npos &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return jalv.Log().find(text, from) != std::string::npos;
    };
    ASSERT_TRUE(wait_for("Block length:", 0)) << jalv.Log();
    jalv.Write("presets\n");
    for (const std::string& name : names) {
      tflv2::Preset preset{.deliverable = d, .name = name};
      EXPECT_TRUE(wait_for(tflv2::PresetUri(preset) + " (" + tflv2::PresetLabel(name) + ")", 0)) << name << "\n"
                                                                                                 << jalv.Log();
    }
    for (const PresetValue& c : kPresetValues) {
      if (c.deliverable != d) continue;
      const size_t from = jalv.Log().size();
      const tflv2::Preset preset{.deliverable = d, .name = c.preset};
      jalv.Write("preset " + tflv2::PresetUri(preset) + "\ncontrols\n");
      // A whole line: "Hi_Gain = " is also the end of "Mid_Hi_Gain = ". The first follows jalv's prompt.
      const std::string line = std::string(c.symbol) + " = ";
      auto find_line = [&](const std::string& log) {
        const size_t own = log.find("\n" + line, from), first = log.find("> " + line, from);
        const size_t at = std::min(own, first);
        return at == std::string::npos ? at : at + 1 + (at == first ? 1 : 0) + line.size();
      };
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (find_line(jalv.Log()) == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      const std::string log = jalv.Log();
      ASSERT_NE(find_line(log), std::string::npos) << log;
      EXPECT_NEAR(std::strtod(log.c_str() + find_line(log), nullptr), c.value, 1e-5) << c.preset << " " << c.symbol;
    }
    EXPECT_EQ(Lowercase(jalv.Log()).find("error"), std::string::npos) << jalv.Log();
    jalv.Stop(SIGTERM);
  }
}

}  // namespace
