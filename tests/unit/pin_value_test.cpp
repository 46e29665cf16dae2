// Typed values for input pins: the one reading of a text per data type that the command-line host, patches
// and Host::SetFromText share, and the deliverable name a library path gives. The table tests read
// descriptions made here; the host tests set values on the probe libraries through their binary interface
// and check what the module then does with the value.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tfhost/host.h"
#include "tfhost/pin_value.h"

namespace {

using tfhost::Host;
using tfhost::Instance;
using tfhost::Library;
using tfhost::PinDescription;

PinDescription Describe(int32_t data_type, const char* range_text)
{
  PinDescription pin;
  pin.direction = DR_PARAMETER;
  pin.data_type = data_type;
  pin.label = "Pin";
  pin.has_range = range_text != nullptr;
  pin.range_text = range_text == nullptr ? "" : range_text;
  return pin;
}

struct TextCase {
  int32_t data_type;
  const char* range_text;  // null: the pin has no range text
  const char* text;
  std::optional<double> number;  // null: refused
  const char* reason = "";       // refused: a part of the reason
};

std::string CaseName(const TextCase& c)
{
  return "type " + std::to_string(c.data_type) + " range \"" + (c.range_text ? c.range_text : "(none)") + "\" text \"" +
         c.text + "\"";
}

TEST(PinValue, EachDataTypeReadsTheTextsAUserTypes)
{
  const std::vector<TextCase> cases = {
      // Lists: a name exactly, a name in another case, a value of the list; nothing else.
      {DT_ENUM, "square=0,sine=1,tri=4", "sine", 1.0},
      {DT_ENUM, "square=0,sine=1,tri=4", "TRI", 4.0},
      {DT_ENUM, "square=0,sine=1,tri=4", " square ", 0.0},
      {DT_ENUM, "square=0,sine=1,tri=4", "4", 4.0},
      {DT_ENUM, "square=0,sine=1,tri=4", "2", std::nullopt, "\"2\" is not in the list (square=0, sine=1, tri=4)"},
      {DT_ENUM, "square=0,sine=1,tri=4", "1.5", std::nullopt, "is not in the list"},
      {DT_ENUM, "A,E,I", "i", 2.0},
      {DT_ENUM, "A,E,I", "saw", std::nullopt, "\"saw\" is not in the list (A=0, E=1, I=2)"},
      // Switches: the words for on and off in any case, and 1 or 0; other numbers are typing errors.
      {DT_BOOL, nullptr, "true", 1.0},
      {DT_BOOL, nullptr, "TRUE", 1.0},
      {DT_BOOL, nullptr, "On", 1.0},
      {DT_BOOL, nullptr, "yes", 1.0},
      {DT_BOOL, nullptr, " 1 ", 1.0},
      {DT_BOOL, nullptr, "false", 0.0},
      {DT_BOOL, nullptr, "Off", 0.0},
      {DT_BOOL, nullptr, "NO", 0.0},
      {DT_BOOL, nullptr, "0", 0.0},
      {DT_BOOL, nullptr, "2", std::nullopt, "\"2\" is not true or false"},
      {DT_BOOL, nullptr, "-1", std::nullopt, "is not true or false"},
      {DT_BOOL, nullptr, "0.5", std::nullopt, "is not true or false"},
      {DT_BOOL, nullptr, "", std::nullopt, "\"\" is not true or false"},
      {DT_BOOL, nullptr, "onn", std::nullopt, "is not true or false"},
      // Numbers: one finite number, inside the range when there is one (either limit first).
      {DT_FLOAT, nullptr, "0.25", 0.25},
      {DT_FLOAT, nullptr, " -3e2 ", -300.0},
      {DT_FLOAT, nullptr, "1e6", 1e6},
      {DT_FLOAT, nullptr, "loud", std::nullopt, "\"loud\" is not a number"},
      {DT_FLOAT, nullptr, "1,5", std::nullopt, "\"1,5\" is not a number"},
      {DT_FLOAT, nullptr, "nan", std::nullopt, "is not a number"},
      {DT_FLOAT, nullptr, "inf", std::nullopt, "is not a number"},
      {DT_FLOAT, nullptr, "", std::nullopt, "is not a number"},
      {DT_FLOAT, "10,0,10,0", "10", 10.0},
      {DT_FLOAT, "10,0,10,0", "0", 0.0},
      {DT_FLOAT, "10,0,10,0", "10.5", std::nullopt, "10.5 is outside the range 0 .. 10"},
      {DT_FLOAT, "0,10", "-0.001", std::nullopt, "-0.001 is outside the range 0 .. 10"},
      {DT_FLOAT, "0,10", "7", 7.0},
      {DT_FLOAT, "not a range", "1e9", 1e9},  // a range the host cannot read limits nothing
      {DT_CODE_8, nullptr, "65", 65.0},
      // An audio input's level, in volts.
      {DT_FSAMPLE, "10,-10,10,-10", "-2.5", -2.5},
      {DT_FSAMPLE, "10,-10,10,-10", "12", std::nullopt, "12 is outside the range -10 .. 10 V"},
      {DT_FSAMPLE, nullptr, "sine", std::nullopt, "\"sine\" is not a number"},
      // A text pin's value is its text: there is no number to read.
      {DT_TEXT, nullptr, "5", std::nullopt, "text"},
  };
  for (const TextCase& c : cases) {
    std::string why;
    const std::optional<double> number = tfhost::PinNumberFromText(Describe(c.data_type, c.range_text), c.text, &why);
    EXPECT_EQ(number, c.number) << CaseName(c);
    if (c.number) {
      EXPECT_EQ(why, "") << CaseName(c) << ": an accepted text leaves no reason";
    } else {
      EXPECT_NE(why.find(c.reason), std::string::npos) << CaseName(c) << ": the reason was \"" << why << "\"";
    }
  }
}

TEST(PinValue, RangeChecksAnyNumberAndSaysWhy)
{
  struct RangeCase {
    const char* range_text;
    double number;
    bool within;
  };
  const std::vector<RangeCase> cases = {
      {"1,0,1,0", 0.0, true}, {"1,0,1,0", 1.0, true},        {"1,0,1,0", 1.0000001, false}, {"-5,5", -5.0, true},
      {"-5,5", -5.5, false},  {"6160,1,6160,1", 0.5, false}, {"6160,1,6160,1", 440, true},  {"", 1e30, true},
  };
  for (const RangeCase& c : cases) {
    PinDescription pin = Describe(DT_FLOAT, c.range_text);
    pin.has_range = *c.range_text != '\0';
    std::string why;
    EXPECT_EQ(tfhost::WithinPinRange(pin, c.number, &why), c.within) << c.range_text << " " << c.number;
    EXPECT_EQ(why.empty(), c.within) << c.range_text << " " << c.number << ": " << why;
  }
  EXPECT_TRUE(tfhost::WithinPinRange(Describe(DT_FLOAT, nullptr), 1e300, nullptr)) << "no range, no limit";
}

TEST(DeliverableName, IsTheFileNameWithoutFoldersAndExtension)
{
  struct NameCase {
    const char* path;
    const char* name;
  };
  const std::vector<NameCase> cases = {
      {"build/native/plugins/tapweave.so", "tapweave"},
      {"/abs/plugins/tf_stochet.so", "tf_stochet"},
      {"Z:\\build\\win32\\plugins\\tf_quintiq5.dll", "tf_quintiq5"},
      {"Z:/mixed\\folders/roomtail.dll", "roomtail"},
      {"tempulse.dll", "tempulse"},
      {"tempulse", "tempulse"},
      {"odd.name.so", "odd.name"},
      {"folder.d/beatspan", "beatspan"},
      {"plugins/", ""},
  };
  for (const NameCase& c : cases) EXPECT_EQ(tfhost::DeliverableName(c.path), c.name) << c.path;
  for (const char* deliverable : {"wavecrate", "tf_formanta"})
    EXPECT_EQ(tfhost::DeliverableName("plugins/" + tfhost::LibraryFileName(deliverable)), deliverable)
        << "the inverse of LibraryFileName";
}

std::unique_ptr<Library> LoadFixture(const std::string& name)
{
  std::string error;
  auto library = Library::Load(std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName(name), &error);
  EXPECT_NE(library, nullptr) << error;
  return library;
}

// A fixture's deliverable name names its instances.
TEST(DeliverableName, NamesTheHostsInstances)
{
  auto library = LoadFixture("frame_probe");
  ASSERT_NE(library, nullptr);
  Host host({.sample_rate = 44100.0f, .block_size = 16});
  Instance* first = host.Add(*library);
  Instance* second = host.Add(*library);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->Name(), "frame_probe#" + std::to_string(first->Id()));
  EXPECT_EQ(second->Name(), "frame_probe#" + std::to_string(second->Id()));
  EXPECT_EQ(host.Find(second->Name()), second);
}

// Through the binary interface: the frame probe multiplies In by its Gain (a number pin without range) and
// stops writing Out while its list pin Hold reads "sleep"; the legacy probe's Gain has the range 0 .. 10.
struct HostTextCase {
  const char* fixture;
  const char* pin;
  const char* text;
  bool accepted;
  float gain_after;         // the output over the input after one block (accepted or not)
  const char* reason = "";  // refused: a part of the reason
};

TEST(PinValue, HostSetFromTextTakesTheSameTextsThroughTheInterface)
{
  const std::vector<HostTextCase> cases = {
      {"frame_probe", "Gain", "0.5", true, 0.5f},
      {"frame_probe", "Gain", " 3 ", true, 3.0f},
      {"frame_probe", "Gain", "-1e1", true, -10.0f},
      {"frame_probe", "Gain", "twice", false, 1.0f, "frame_probe#1.Gain: \"twice\" is not a number"},
      {"frame_probe", "Hold", "stream", true, 1.0f},
      {"frame_probe", "Hold", "STREAM", true, 1.0f},
      {"frame_probe", "Hold", "2", false, 1.0f, "\"2\" is not in the list (stream=0, sleep=1)"},
      {"frame_probe", "In", "1", false, 1.0f, "is an audio input"},
      {"frame_probe", "Out", "1", false, 1.0f, "is an output"},
      {"legacy_probe", "Gain", "10", true, 10.0f},
      {"legacy_probe", "Gain", "2.5", true, 2.5f},
      {"legacy_probe", "Gain", "11", false, 1.0f, "Gain: 11 is outside the range 0 .. 10"},
      {"legacy_probe", "Gain", "-1", false, 1.0f, "-1 is outside the range 0 .. 10"},
  };
  for (const HostTextCase& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + "." + c.pin + " = \"" + c.text + "\"");
    auto library = LoadFixture(c.fixture);
    ASSERT_NE(library, nullptr);
    Host host({.sample_rate = 44100.0f, .block_size = 32});
    Instance* probe = host.Add(*library);
    ASSERT_NE(probe, nullptr);
    host.Open();
    const int in = probe->FindPin("In"), out = probe->FindPin("Out"), pin = probe->FindPin(c.pin);
    ASSERT_GE(pin, 0);
    host.SetInputStatus(probe, in, PS_STREAMING);
    host.RunBlock();
    std::string error;
    EXPECT_EQ(host.SetFromText(probe, pin, c.text, std::nullopt, &error), c.accepted) << error;
    if (!c.accepted) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << "the reason was \"" << error << "\"";
    }
    float* input = probe->OwnBuffer(in);
    for (int i = 0; i < 32; ++i) input[i] = 0.25f + static_cast<float>(i);
    host.RunBlock();
    const float* output = probe->Buffer(out);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(output[i], c.gain_after * input[i]) << "sample " << i;
  }
}

// "Sleep" names the list's value 1: the probe writes one more block, then sleeps, so its output keeps that
// block's values while the input moves on.
TEST(PinValue, AListNameSetFromTextReachesTheModule)
{
  auto library = LoadFixture("frame_probe");
  ASSERT_NE(library, nullptr);
  Host host({.sample_rate = 44100.0f, .block_size = 8});
  Instance* probe = host.Add(*library);
  ASSERT_NE(probe, nullptr);
  host.Open();
  const int in = probe->FindPin("In"), out = probe->FindPin("Out"), hold = probe->FindPin("Hold");
  float* input = probe->OwnBuffer(in);
  std::fill(input, input + 8, 1.0f);
  host.RunBlock();
  std::string error;
  ASSERT_TRUE(host.SetFromText(probe, hold, "Sleep", std::nullopt, &error)) << error;
  std::fill(input, input + 8, 5.0f);
  host.RunBlock();
  EXPECT_EQ(probe->NumberValue(hold), 1.0);
  EXPECT_EQ(probe->Buffer(out)[7], 5.0f) << "the block after the change is still written";
  EXPECT_TRUE(probe->IsSleeping());
  std::fill(input, input + 8, 7.0f);
  host.RunBlock();
  EXPECT_EQ(probe->Buffer(out)[0], 5.0f) << "asleep: no process call, the output keeps its values";
}

}  // namespace
