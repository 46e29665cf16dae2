// The panel UI in a real host: jalv.gtk3 (the UI embedded through suil) as a client of a JACK dummy server of
// the test's own, on an X server of the test's own. The window shows what `tfhost panel` paints; an xdotool
// drag changes the curve, which the plug-in then plays (its output recorded through JACK, against the host
// stand-in given the same text) and jalv saves in its state; a preset jalv loads reaches the UI.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bundle_names.h"
#include "jack_dummy.h"
#include "port_layout.h"
#include "preset_turtle.h"
#include "programs.h"
#include "tfhost/host.h"
#include "tfhost/library.h"
// Last: Xlib's macros would change the names of the headers above.
#include "ui_test_support.h"
#include "x11_display.h"

using namespace tflv2test;

namespace {

std::string ReadAll(const fs::path& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits at most `seconds` for `done`, checking every 20 ms.
template <class Done>
bool WaitFor(double seconds, Done done)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A sample as jack_rec keeps it: 32-bit integers, converted without clipping, so that full scale (1.0) wraps
// round to -1.0.
float Recorded(float sample)
{
  const auto scaled = static_cast<int64_t>(std::lrint(static_cast<double>(sample) * 2147483648.0));
  return static_cast<float>(static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(scaled))) / 2147483648.0);
}

// One channel per port as jack_rec writes them (32-bit samples).
std::vector<std::vector<float>> ReadChannels(const fs::path& path)
{
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return {};
  std::vector<float> samples(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  std::vector<std::vector<float>> channels(static_cast<size_t>(info.channels));
  for (size_t i = 0; i < samples.size(); ++i) channels[i % channels.size()].push_back(samples[i]);
  return channels;
}

// The level each output of the module holds with a silent input and this text, from the host stand-in.
std::vector<float> StandInLevels(const std::string& deliverable, const std::string& text)
{
  std::string error;
  auto library = tfhost::Library::Load((kBundle / (deliverable + ".so")).string(), &error);
  EXPECT_NE(library, nullptr) << error;
  if (!library) return {};
  tfhost::Host host({.sample_rate = static_cast<float>(kRate), .block_size = 1024});
  tfhost::Instance* instance = host.Add(*library, {}, &error);
  const tflv2::PortLayout layout = tflv2::LayoutPorts(library->Info());
  host.SetText(instance, layout.texts.at(0).pin, text);
  for (const tflv2::Port& port : layout.ports)
    if (port.kind == tflv2::PortKind::kAudioIn) host.SetInputStatus(instance, port.pin, PS_STREAMING);
  host.Open();
  for (int block = 0; block < 4; ++block) host.RunBlock(1024);
  std::vector<float> levels;
  for (const tflv2::Port& port : layout.ports)
    if (port.kind == tflv2::PortKind::kAudioOut) levels.push_back(instance->Buffer(port.pin)[1023]);
  return levels;
}

class JalvUiTest : public testing::Test {
 protected:
  void SetUp() override
  {
    m_x = std::make_unique<XServer>(Scratch("xvfb.log").string());
    ASSERT_NE(m_x->Connection(), nullptr) << "Xvfb did not start:\n" << m_x->Log();
    m_jack = std::make_unique<JackDummyServer>("tflv2ui", Scratch("").string());
    ASSERT_TRUE(m_jack->Running()) << m_jack->Log();
    m_jack_name = m_jack->Name();
  }
  void TearDown() override
  {
    m_jalv.reset();
    m_jack.reset();
    m_x.reset();
  }
  std::vector<std::string> Env() const
  {
    return {"LV2_PATH=" + fs::absolute(kBundle.parent_path()).string(), "JACK_DEFAULT_SERVER=" + m_jack_name,
            "JACK_NO_START_SERVER=1", "DISPLAY=" + m_x->Name(), "NO_AT_BRIDGE=1"};
  }
  // jalv.gtk3 with the module's UI, dumping what passes between plug-in and UI; answers the UI's window.
  Window StartJalv(const std::string& deliverable, const std::string& preset = {})
  {
    m_client = "tf_" + deliverable;
    std::vector<std::string> argv = {
        "setpriv", "--pdeathsig", "TERM", "stdbuf", "-oL", "jalv.gtk3", "-d", "-x", "--jack-name=" + m_client};
    if (!preset.empty()) argv.insert(argv.end(), {"--preset", preset});
    argv.push_back(tflv2::PluginUri(deliverable));
    m_jalv_log = Scratch("jalv_" + deliverable + ".log");
    m_jalv = std::make_unique<Program>(argv, Env(), m_jalv_log.string());
    Window window = 0;
    WaitFor(20.0, [&] {
      const Ran found =
          RunProgram({"xdotool", "search", "--name", "^Tonfield panel$"}, Scratch("search.log").string(), Env());
      window = std::strtoul(found.output.c_str(), nullptr, 10);
      return window != 0 || !m_jalv->Running();
    });
    return window;
  }
  // The texts the plug-in told the UI so far.
  std::vector<std::string> Told(const std::string& direction) const
  {
    std::vector<std::string> texts;
    const std::string log = ReadAll(m_jalv_log);
    for (size_t at = log.find(direction); at != std::string::npos; at = log.find(direction, at + 1)) {
      const size_t value = log.find("patch:value \"", at);
      const size_t next = log.find("## ", at + 3);
      if (value == std::string::npos || (next != std::string::npos && value > next)) continue;
      const size_t start = value + 13;
      texts.push_back(log.substr(start, log.find('"', start) - start));
    }
    return texts;
  }
  // What the plug-in's outputs hold, through JACK: half a second recorded, every sample.
  std::vector<std::vector<float>> Record(const std::string& deliverable, const std::string& name)
  {
    std::vector<std::string> argv = {"jack_rec", "-f", Scratch(name + ".wav").string(), "-d", "0.5", "-b", "32"};
    for (const tflv2::Port& port : LayoutOf(deliverable).ports)
      if (port.kind == tflv2::PortKind::kAudioOut) argv.push_back(m_client + ":" + port.symbol);
    const Ran ran = RunProgram(argv, Scratch(name + ".log").string(), Env(), 20.0);
    EXPECT_EQ(ran.exit_code, 0) << ran.output;
    return ReadChannels(Scratch(name + ".wav"));
  }
  // jalv.gtk3's File > Save into a folder: the state the host keeps. Where jalv 1.6's menu puts File and Save,
  // in its window's pixels.
  static constexpr std::pair<int, int> kFileMenu{19, 12}, kSaveItem{47, 37};
  std::string SaveState(const std::string& name)
  {
    const fs::path folder = Scratch(name);
    fs::remove_all(folder);
    const Ran top = RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^OKT "},
                               Scratch("search_top.log").string(), Env());
    const std::string window = top.output.substr(0, top.output.find('\n'));
    // Through the menu: a key would go to the UI, which suil gives the keyboard once it has been clicked.
    auto click = [&](int x, int y) {
      return RunProgram({"xdotool", "mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y)},
                        Scratch("click.log").string(), Env())
                     .exit_code == 0 &&
             RunProgram({"xdotool", "click", "1"}, Scratch("click.log").string(), Env()).exit_code == 0;
    };
    const bool menu = click(kFileMenu.first, kFileMenu.second);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const bool item = menu && click(kSaveItem.first, kSaveItem.second);
    std::string dialog;
    WaitFor(10.0, [&] {
      const Ran found = RunProgram({"xdotool", "search", "--onlyvisible", "--name", "^Save State$"},
                                   Scratch("search.log").string(), Env());
      dialog = found.output.substr(0, found.output.find('\n'));
      return !dialog.empty();
    });
    RunProgram({"xdotool", "windowfocus", "--sync", dialog}, Scratch("focus.log").string(), Env());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the chooser puts its focus in the name field
    RunProgram({"xdotool", "type", "--delay", "5", folder.string()}, Scratch("type.log").string(), Env());
    // The first Return may only complete the name in the chooser; the next one saves.
    for (int i = 0; i < 3 && !fs::exists(folder / "state.ttl"); ++i) {
      RunProgram({"xdotool", "key", "Return"}, Scratch("key.log").string(), Env());
      WaitFor(2.0, [&] { return fs::exists(folder / "state.ttl"); });
    }
    EXPECT_TRUE(fs::exists(folder / "state.ttl"))
        << "jalv saved no state; its window [" << window << "], menu clicked " << menu << ", item clicked " << item
        << ", the Save State window [" << dialog << "]";
    return ReadAll(folder / "state.ttl");
  }

  std::unique_ptr<XServer> m_x;
  std::string m_jack_name;
  std::unique_ptr<JackDummyServer> m_jack;
  std::unique_ptr<Program> m_jalv;
  fs::path m_jalv_log;
  std::string m_client;
};

struct JalvCase {
  const char* deliverable;
  const char* drag;
  const char* preset;  // a factory preset's name
  const char* preset_shape;
};
const JalvCase kJalvCases[] = {
    {"bendcurve", "50,50:50,40:50,30", "bent_low", "(-2.0,2.0)"},
    {"envelograph", "50,50:50,45:50,40", "pluck", "(-5.0,-5.0)(-4.8,4.8)(-2.0,-3.0)(3.0,-3.0)(5.0,-5.0)"},
};

TEST_F(JalvUiTest, TheUiShowsDragsAndFollowsTheHostInJalv)
{
  for (const JalvCase& c : kJalvCases) {
    SCOPED_TRACE(c.deliverable);
    const std::string d = c.deliverable;
    const Window window = StartJalv(d);
    ASSERT_NE(window, 0u) << "no UI window:\n" << ReadAll(m_jalv_log);
    // The plug-in tells the UI its text; the UI then shows what tfhost paints of it.
    ASSERT_TRUE(WaitFor(10.0, [&] { return !Told("Plugin => UI").empty(); })) << ReadAll(m_jalv_log);
    const Painted initial = TfhostPanel(d, nullptr, "", d + "_initial");
    EXPECT_TRUE(WaitFor(5.0, [&] { return m_x->Grab(window).Crop(0, 0, 100, 100) == initial.picture; }));
    EXPECT_EQ(DifferingPixels(m_x->Grab(window).Crop(0, 0, 100, 100), initial.picture), 0);
    const auto before = Record(d, d + "_before");

    // A drag: the UI sends the panel's text, jalv passes it on, the plug-in tells it back.
    ASSERT_TRUE(m_x->Drag(window, PathOf(c.drag), Scratch("xdotool.log").string()));
    const Painted dragged = TfhostPanel(d, nullptr, c.drag, d + "_dragged");
    ASSERT_TRUE(WaitFor(10.0, [&] {
      const auto sent = Told("UI => Plugin");
      return !sent.empty() && sent.back() == dragged.text;
    })) << ReadAll(m_jalv_log);
    EXPECT_TRUE(WaitFor(5.0, [&] { return m_x->Grab(window).Crop(0, 0, 100, 100) == dragged.picture; }));
    EXPECT_EQ(DifferingPixels(m_x->Grab(window).Crop(0, 0, 100, 100), dragged.picture), 0);
    EXPECT_TRUE(WaitFor(5.0, [&] {
      const auto told = Told("Plugin => UI");
      return !told.empty() && told.back() == dragged.text;
    }));

    // The plug-in plays the new curve: every output, every sample recorded, is what the stand-in gives.
    const auto after = Record(d, d + "_after");
    const std::vector<float> expected = StandInLevels(d, dragged.text);
    ASSERT_EQ(after.size(), expected.size());
    for (size_t o = 0; o < after.size(); ++o) {
      ASSERT_FALSE(after[o].empty());
      for (float sample : after[o]) ASSERT_NEAR(sample, Recorded(expected[o]), 1e-6) << "output " << o;
    }
    EXPECT_NE(after, before) << "the drag changed what the plug-in plays";

    // jalv saves the new text in its state.
    const std::string state = SaveState(d + "_state");
    std::string saved_text = "<";
    saved_text.append(TextUri(d)).append("> \"").append(dragged.text).append("\"");
    EXPECT_NE(state.find(saved_text), std::string::npos) << state;
    m_jalv.reset();

    // A factory preset jalv loads reaches the UI, which shows it.
    const Window preset_window = StartJalv(d, tflv2::PluginUri(d) + "#preset-" + c.preset);
    ASSERT_NE(preset_window, 0u) << ReadAll(m_jalv_log);
    const std::string shape = c.preset_shape;
    const Painted preset = TfhostPanel(d, &shape, "", d + "_preset");
    EXPECT_TRUE(WaitFor(10.0, [&] { return m_x->Grab(preset_window).Crop(0, 0, 100, 100) == preset.picture; }))
        << ReadAll(m_jalv_log);
    EXPECT_NE(preset.picture, initial.picture);
    m_jalv.reset();
  }
}

}  // namespace
