// The port layout and its Turtle for pin tables the deliverables do not have: a toggle, clashing and odd
// labels, a list default that names no entry, a control without a range, a text pin; the Turtle must satisfy
// lv2_validate too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "port_layout.h"
#include "programs.h"
#include "turtle.h"

namespace fs = std::filesystem;

namespace {

tfhost::PinDescription Pin(int32_t direction, int32_t type, std::string label, const char* default_text = nullptr,
                           const char* range_text = nullptr)
{
  tfhost::PinDescription pin;
  pin.direction = direction;
  pin.data_type = type;
  pin.label = std::move(label);
  pin.has_default = default_text != nullptr;
  pin.default_text = default_text != nullptr ? default_text : "";
  pin.has_range = range_text != nullptr;
  pin.range_text = range_text != nullptr ? range_text : "";
  return pin;
}

tfhost::ModuleInfo Probe()
{
  tfhost::ModuleInfo info;
  info.name = "Probe \"quoted\"\nsecond line";
  info.id = "no table for this id";
  info.sdk_version = 2230;
  info.descriptions = {
      Pin(DR_IN, DT_FSAMPLE, "In"),                           // no default: a signal
      Pin(DR_IN, DT_FSAMPLE, "Gain", "12", "5,0"),            // a knob with a range, default held in it
      Pin(DR_IN, DT_FSAMPLE, "Gain", "30"),                   // the same label again, no range, default 30 V
      Pin(DR_IN, DT_BOOL, "On/Off", "1"),                     // a toggle
      Pin(DR_IN, DT_ENUM, "Vowel", "5,A", "A,E,I"),           // a default naming no entry
      Pin(DR_IN, DT_ENUM, "2nd stage", "4", "low=2,high=4"),  // a label that starts with a digit
      Pin(DR_PARAMETER, DT_FLOAT, "control", ".5"),           // the message port's symbol
      Pin(DR_IN, DT_TEXT, "shape", "(0.0,0.0)"),              // a text parameter
      Pin(DR_OUT, DT_FSAMPLE, "Größe"),                       // letters outside ASCII
  };
  return info;
}

struct Expected {
  tflv2::PortKind kind;
  const char* symbol;
  float minimum, maximum, default_value;
  bool limited;
};

TEST(Lv2Layout, PinsBecomePortsByTheirDescriptions)
{
  const tflv2::PortLayout layout = tflv2::LayoutPorts(Probe());
  using K = tflv2::PortKind;
  const Expected expected[] = {
      {K::kAudioIn, "In", 0, 1, 0, false},
      {K::kLevel, "Gain", 0, 5, 5, true},
      {K::kLevel, "Gain_2", -10, 30, 30, false},
      {K::kToggle, "On_Off", 0, 1, 1, true},
      {K::kList, "Vowel", 0, 2, 0, true},
      {K::kList, "_2nd_stage", 2, 4, 4, true},
      {K::kNumber, "control_2", -10, 10, 0.5f, false},
      {K::kAudioOut, "Gr_e", 0, 1, 0, false},
      {K::kMessages, "control", 0, 1, 0, false},
      {K::kNotify, "notify", 0, 1, 0, false},  // the module has a text pin
  };
  ASSERT_EQ(layout.ports.size(), std::size(expected));
  std::set<std::string> symbols;
  for (size_t i = 0; i < layout.ports.size(); ++i) {
    const tflv2::Port& port = layout.ports[i];
    const Expected& e = expected[i];
    EXPECT_EQ(port.kind, e.kind) << i;
    EXPECT_EQ(port.symbol, e.symbol) << i;
    EXPECT_TRUE(symbols.insert(port.symbol).second) << port.symbol << " twice";
    if (!port.IsControl()) continue;
    EXPECT_EQ(port.minimum, e.minimum) << port.symbol;
    EXPECT_EQ(port.maximum, e.maximum) << port.symbol;
    EXPECT_EQ(port.default_value, e.default_value) << port.symbol;
    EXPECT_EQ(port.limited, e.limited) << port.symbol;
  }
  EXPECT_EQ(layout.message_port, 8);
  EXPECT_EQ(layout.notify_port, 9);
  ASSERT_EQ(layout.texts.size(), 1u);
  EXPECT_EQ(layout.texts[0].pin, 7);
  EXPECT_EQ(layout.texts[0].key, "shape");
  EXPECT_EQ(layout.texts[0].default_text, "(0.0,0.0)");
}

TEST(Lv2Layout, TheTurtleOfAnOddPinTableValidates)
{
  const tfhost::ModuleInfo info = Probe();
  const fs::path folder = fs::path(TF_TEST_WORK_DIR) / "layout.lv2";
  fs::create_directories(folder);
  std::ofstream(folder / "probe.ttl") << tflv2::PluginTurtle("probe", info, tflv2::LayoutPorts(info));
  std::ofstream(folder / "manifest.ttl") << tflv2::ManifestTurtle({"probe"});
  const auto ran =
      tflv2test::RunProgram({"lv2_validate", (folder / "manifest.ttl").string(), (folder / "probe.ttl").string()},
                            (fs::path(TF_TEST_WORK_DIR) / "layout_validate.log").string());
  EXPECT_EQ(ran.exit_code, 0) << ran.output;
  EXPECT_NE(ran.output.find("Found 0 errors"), std::string::npos) << ran.output;
  EXPECT_EQ(ran.output.find("warn"), std::string::npos) << ran.output;
}

struct VersionCase {
  const char* project;
  int minor, micro;
};

TEST(Lv2Layout, ProjectVersionsBecomeEvenLv2Versions)
{
  const VersionCase cases[] = {{"1.0.0", 2, 0}, {"1.2.3", 2, 2003}, {"2.0.1", 4, 1}, {"0.9.0", 0, 9000}};
  for (const VersionCase& c : cases) {
    const tflv2::Lv2Version v = tflv2::Lv2VersionOf(c.project);
    EXPECT_EQ(v.minor, c.minor) << c.project;
    EXPECT_EQ(v.micro, c.micro) << c.project;
    EXPECT_EQ(v.minor % 2, 0) << c.project << ": an odd minor version marks a development version";
  }
}

}  // namespace
