// envelograph through its library file: identity and plugs, the four stage values and their limits, the
// statuses per pin and the sleep, texts from patch files, a host without the shared block, and the panel
// painted, dragged by its rules and followed by the processing object.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "deliverable_checks.h"
#include "gdi_reference.h"
#include "panel_module_host.h"
#include "panel_pictures.h"
#include "tfhost/host.h"
#include "tfhost/panel.h"

namespace {

// Loads the envelograph library into a test host, delivers shape texts to it, and checks what
// comes out on both sides: stage values, pin statuses, sleep and the shared table from the
// processing object, and pictures, drags and written texts from the panel. The two fixtures share
// one instance and host. A text is set first, a block is then run, and only after that are the
// outputs or the table read. The panel tests open a panel, drag a point, compare the pin's text
// and the picture, and run a block when the processing object has to see the new text too.
constexpr int kShape = 0;
constexpr int kInput = 1;
constexpr int kAttack = 2;
constexpr int kDecay = 3;
constexpr int kSustain = 4;
constexpr int kRelease = 5;
// The middle point is written with minus zeros, which give the same position as plain zeros: (0 +
// 5) × 10 = 50. The sign tells who wrote the text, since a shape written back after a drag has
// "(0.0,0.0)" here.
constexpr const char* kDefaultText = "(-5.0,-5.0)(-4.0,4.0)(-0.0,-0.0)(3.0,0.0)(5.0,-5.0)";

// Background of both the reference picture and the painted image, so a pixel that neither of them
// draws compares equal.
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kGreen = 0x00FF00;

// Marks table entries before a text is delivered. An entry that is not written again stays
// not-a-number and fails the finite check.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Position in panel units, 0 to 100 each way for the default shape, with Y growing downwards. The
// text point (-4.0,4.0) is X = (-4 + 5) × 10 = 10 and Y = (5 - 4) × 10 = 10, near the top left.
struct Point {
  float X;
  float Y;
};
using Shape = std::vector<Point>;  // P0 … P4 in panel units

// The default text's points.
const Shape kDefaultShape = {{0, 100}, {10, 10}, {50, 50}, {80, 50}, {100, 100}};

// The members are in the order of the output pins 2 to 5. Outputs() and the expected values fill
// them by position, so a changed order here would silently swap stages.
struct Stages {
  float attack, decay, sustain, release;
};

// Fixture for the processing side. It has no set-up of its own beyond the module name, so a test
// calls Start(), or OpenPanel() in the derived fixture, before it uses the instance.
class EnvelographHost : public tftest::PanelModuleHost {
 protected:
  EnvelographHost() : PanelModuleHost("envelograph") {}

  // The four outputs at the first sample of the last block.
  Stages Outputs()
  {
    return {instance->Buffer(kAttack)[0], instance->Buffer(kDecay)[0], instance->Buffer(kSustain)[0],
            instance->Buffer(kRelease)[0]};
  }
  // The text delivered, one block run, the outputs then.
  Stages StagesOf(const std::string& text)
  {
    // The order matters: the outputs are written while a block runs, so reading them straight
    // after the text would return values of the earlier shape.
    host->SetText(instance, kShape, text);
    host->RunBlock();
    return Outputs();
  }
};

TEST(EnvelographLibrary, IdentityAndPlugs)
{
  auto library = tftest::LoadDeliverable("envelograph");
  // An assertion rather than an expectation, because the next statement dereferences the pointer.
  // The info is held by reference, so the library has to stay in scope to the end of the test.
  ASSERT_NE(nullptr, library);
  const tfhost::ModuleInfo& info = library->Info();
  EXPECT_EQ("OKT Envelograph 1", info.name);
  EXPECT_EQ("OKT Envelograph 1", info.id);
  EXPECT_NE(std::string::npos, info.about.find("Envelograph")) << info.about;
  EXPECT_NE(std::string::npos, info.about.find("1.0")) << info.about;
  EXPECT_EQ(0x180, info.flags);
  EXPECT_EQ(2230, info.sdk_version);
  EXPECT_EQ(0x1033e808, info.magic);

  // "shape" has a default text, and it is empty.
  const tftest::PinRow plugs[] = {
      {"shape", DR_IN, DT_TEXT, "", nullptr, 0x8500},       {"Input", DR_IN, DT_FSAMPLE, nullptr, nullptr, 0x0101},
      {"Attack", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},  {"Decay", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
      {"Sustain", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0}, {"Release", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0}};
  tftest::ExpectPins(info, plugs);

  const MakeModuleEntry make = library->MakeEntry();
  // Answers 0 to every request, so both objects have to be creatable and closable with a host that
  // gives them nothing.
  auto no_host = [](void*, int32_t, tf_word, tf_word, void*, float) -> tf_word { return 0; };
  // Type 0 is refused at index 0, and index 1 is refused even for a type that index 0 accepts.
  EXPECT_EQ(nullptr, make(0, 0, no_host, nullptr));
  EXPECT_EQ(nullptr, make(1, PT_PANEL_GRAPHICS, no_host, nullptr));
  ModuleDescriptor* processing = make(0, PT_PROCESSING, no_host, nullptr);
  ASSERT_NE(nullptr, processing);
  EXPECT_EQ(0x1033e808, processing->magic);
  EXPECT_EQ(1, processing->dispatch(processing, MO_CLOSE, 0, 0, nullptr, 0.0f));
  // The entry returns a ModuleDescriptor pointer for either type. For a panel the object behind it
  // is laid out as a PanelDescriptor, so it must be cast before its magic and dispatch are used.
  auto* panel = reinterpret_cast<PanelDescriptor*>(make(0, PT_PANEL_GRAPHICS, no_host, nullptr));
  ASSERT_NE(nullptr, panel);
  EXPECT_EQ(static_cast<int32_t>(TF_PANEL_MAGIC), panel->magic);
  EXPECT_EQ(1, panel->dispatch(panel, GO_CLOSE, 0, 0, nullptr, 0.0f));
}

TEST_F(EnvelographHost, OpenAsksForTheTableThenSelectsItsRoutineThenBindsThePlugs)
{
  Start();
  const std::vector<int32_t> opcodes = Opcodes();
  // Must hold before the first four opcodes are copied, or begin() + 4 would run past the end of
  // the list.
  ASSERT_GE(opcodes.size(), 4u);
  EXPECT_EQ((std::vector<int32_t>{HO_GET_INSTANCE_HANDLE, HO_GET_SHARED_MEMORY, HO_PROCESS_ROUTINE_CHANGED,
                                  HO_GET_PIN_COUNT}),
            std::vector<int32_t>(opcodes.begin(), opcodes.begin() + 4));
  const auto requests = host->CallsOf(instance, HO_GET_SHARED_MEMORY);
  ASSERT_EQ(1u, requests.size());
  // The same number of entries that a later test fills with floats. The tests examine entries 0 to
  // 512 of them.
  EXPECT_EQ(514, requests[0].value);
  EXPECT_EQ(-1.0f, requests[0].opt);
  EXPECT_NE(nullptr, Table()) << BlockName();
}

// Stage values worked out by hand from the points each text gives (X = (x + 5) × 10, Y = (5 − y) × 10):
// attack = P1.X × 0.03003, decay = P2.X × 0.03003 − 0.999 + 1 − attack, sustain = 1 − P3.Y / 100,
// release = 0.98 − (P3.X × 0.03003 − 2), each then limited (attack below 0.05 is 0 and above 0.97 is 1;
// decay below 0.0611 is 0 and above 0.91 is 1; sustain above 0.96 is 1 and below 0.065 is 0; release
// above 0.97 is 1 and below 0.05 is 0).
TEST_F(EnvelographHost, StageValuesAndTheirLimits)
{
  Start();
  // Second hand-worked row: P1.X = 10 gives attack 0.3003, P2.X = 25 gives decay 0.7508 + 0.001 -
  // 0.3003 = 0.4515, P3.Y = 40 gives sustain 1 - 0.4 = 0.6, and P3.X = 80 gives release 0.98 -
  // 0.4024 = 0.5776. Many later rows move one point of this shape, so that a single limit is
  // tested while the other stages keep these values or change by a known amount.
  const struct {
    const char* what;
    std::string text;
    Stages expected;
  } cases[] = {
      // P1 = (10, 10), P2 = (50, 50), P3 = (80, 50): the raw decay 1.2022 is above 0.91.
      {"default text", kDefaultText, {0.3003003f, 1.0f, 0.5f, 0.5775976f}},
      {"empty text", "", {0.3003003f, 1.0f, 0.5f, 0.5775976f}},
      // P1 = (10, 3), P2 = (25, 40), P3 = (80, 40).
      {"P1 (10,3) P2 (25,40) P3 (80,40)",
       "(-5.0,-5.0)(-4.0,4.7)(-2.5,1.0)(3.0,1.0)(5.0,-5.0)",
       {0.3003003f, 0.4514505f, 0.6f, 0.5775976f}},
      // An attack of 0.03 is 0; P3 = (90, 60).
      {"P1 at X = 1", "(-5.0,-5.0)(-4.9,4.7)(-2.5,1.0)(4.0,-1.0)(5.0,-5.0)", {0.0f, 0.7217208f, 0.4f, 0.2772972f}},
      // Attack 0.991 is 1, the raw decay 0.992 is 1; P3 = (95, 30).
      {"P1 at X = 33", "(-5.0,-5.0)(-1.7,4.7)(1.6,2.0)(4.5,2.0)(5.0,-5.0)", {1.0f, 1.0f, 0.7f, 0.1271472f}},
      // Attack 0.961 stays; decay 0.0611 − 0.00004 is 0; sustain 0.05 and release 0.037 are 0.
      {"short decay, late and low sustain",
       "(-5.0,-5.0)(-1.8,4.7)(-1.6,0.0)(4.8,-4.5)(5.0,-5.0)",
       {0.960961f, 0.0f, 0.0f, 0.0f}},
      // Decay 0.0911 stays; sustain 0.97 and release 0.998 are 1.
      {"decay of 3 units, early and high sustain",
       "(-5.0,-5.0)(-4.0,4.7)(-3.7,4.7)(1.6,4.7)(5.0,-5.0)",
       {0.3003003f, 0.0910901f, 1.0f, 1.0f}},
      {"sustain 0.06",
       "(-5.0,-5.0)(-4.0,4.7)(-1.0,-4.4)(4.0,-4.4)(5.0,-5.0)",
       {0.3003003f, 0.9019009f, 0.0f, 0.2772972f}},
      {"sustain 0.07",
       "(-5.0,-5.0)(-4.0,4.7)(-1.0,-4.3)(4.0,-4.3)(5.0,-5.0)",
       {0.3003003f, 0.9019009f, 0.07f, 0.2772972f}},
      // Each limit from both sides, the other values as in the example above.
      {"attack 0.048", "(-5.0,-5.0)(-4.84,4.7)(-2.5,1.0)(3.0,1.0)(5.0,-5.0)", {0.0f, 0.7037027f, 0.6f, 0.5775976f}},
      {"attack 0.051",
       "(-5.0,-5.0)(-4.83,4.7)(-2.5,1.0)(3.0,1.0)(5.0,-5.0)",
       {0.0510511f, 0.7006997f, 0.6f, 0.5775976f}},
      {"attack 0.973", "(-5.0,-5.0)(-1.76,4.7)(1.6,1.0)(3.0,1.0)(5.0,-5.0)", {1.0f, 1.0f, 0.6f, 0.5775976f}},
      {"decay 0.9079",
       "(-5.0,-5.0)(-4.0,4.7)(-0.98,1.0)(3.0,1.0)(5.0,-5.0)",
       {0.3003003f, 0.9079069f, 0.6f, 0.5775976f}},
      {"decay 0.9169", "(-5.0,-5.0)(-4.0,4.7)(-0.95,1.0)(3.0,1.0)(5.0,-5.0)", {0.3003003f, 1.0f, 0.6f, 0.5775976f}},
      {"decay 0.0641",
       "(-5.0,-5.0)(-4.0,4.7)(-3.79,1.0)(3.0,1.0)(5.0,-5.0)",
       {0.3003003f, 0.0640631f, 0.6f, 0.5775976f}},
      {"sustain 0.96",
       "(-5.0,-5.0)(-4.0,4.7)(-2.5,4.6)(3.0,4.6)(5.0,-5.0)",
       {0.3003003f, 0.4514505f, 0.96f, 0.5775976f}},
      {"sustain 0.965",
       "(-5.0,-5.0)(-4.0,4.7)(-2.5,4.65)(3.0,4.65)(5.0,-5.0)",
       {0.3003003f, 0.4514505f, 1.0f, 0.5775976f}},
      {"release 0.965",
       "(-5.0,-5.0)(-4.0,4.7)(-2.5,1.0)(1.71,1.0)(5.0,-5.0)",
       {0.3003003f, 0.4514505f, 0.6f, 0.9649849f}},
      {"release 0.974", "(-5.0,-5.0)(-4.0,4.7)(-2.5,1.0)(1.68,1.0)(5.0,-5.0)", {0.3003003f, 0.4514505f, 0.6f, 1.0f}},
      {"release 0.052",
       "(-5.0,-5.0)(-4.0,4.7)(-2.5,1.0)(4.75,1.0)(5.0,-5.0)",
       {0.3003003f, 0.4514505f, 0.6f, 0.0520720f}},
      // Missing points are at (0, 0): decay −0.2993 is 0, sustain 1, release 2.98 is 1.
      {"two points", "(-5.0,-5.0)(-4.0,4.0)", {0.3003003f, 0.0f, 1.0f, 1.0f}},
      // No point read at all: attack 0, decay 0.001 is 0, sustain 1, release 1.
      {"no point", "abc", {0.0f, 0.0f, 1.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    // The same instance takes all the texts in turn, so a stage that was not recalculated would
    // show the value of the row before.
    const Stages s = StagesOf(c.text);
    EXPECT_NEAR(c.expected.attack, s.attack, 1e-6) << c.what;
    EXPECT_NEAR(c.expected.decay, s.decay, 1e-6) << c.what;
    EXPECT_NEAR(c.expected.sustain, s.sustain, 1e-6) << c.what;
    EXPECT_NEAR(c.expected.release, s.release, 1e-6) << c.what;
    // The stages are constant levels, so sample 0, which the comparisons above use, has to stand
    // for the whole block.
    for (int out : {kAttack, kDecay, kSustain, kRelease})
      for (int i = 1; i < 64; ++i) ASSERT_EQ(instance->Buffer(out)[0], instance->Buffer(out)[i]) << c.what;
  }
}

// Texts as patch files may hold them.
std::vector<std::string> BadTexts()
{
  // 4000 complete groups, far more than the five points of a shape.
  std::string many_groups;
  for (int i = 0; i < 4000; ++i) many_groups += "(1.0,1.0)";
  std::string long_numbers = "(";
  // Two numbers of 100000 and 5000 digits, for the length of a number as well as its size. The
  // first is too large for a float or a double.
  long_numbers.append(100000, '9').append(",-").append(5000, '7').append(")");
  // Repeats one group for all five points, so the value reaches every stage and every segment of
  // the table.
  auto five = [](const std::string& group) { return group + group + group + group + group; };
  // "3e38" still fits a float, but (3e38 + 5) × 10 does not, so it overflows only on conversion to
  // panel units. The last text is given with its length, 11 + 1 + 10 = 22 characters, because
  // without it the string would end at the embedded zero.
  return {"",
          "garbage",
          ")",
          "(",
          "()()()()()",
          "(,)(,)(,)",
          "(-5.0,-5.0)(-4.0,4.0)(0.0,0.0",
          ",,,,)",
          five("(1e999,1e999)"),
          five("(-1e999,-1e999)"),
          five("(nan,nan)"),
          five("(inf,-inf)"),
          five("(3e38,-3e38)"),
          five("(-3e38,3e38)"),
          "(0.0,0.0)(1e999,0.0)(1e999,0.0)(nan,1e999)(0.0,0.0)",
          "(0.0,0.0)(1e999,0.0)(-1e999,0.0)(0.0,-1e999)(0.0,0.0)",
          five(long_numbers),
          many_groups,
          std::string(200000, '('),
          std::string("(-5.0,-5.0)\0(-4.0,4.0)", 22)};
}

TEST_F(EnvelographHost, AnyTextGivesFiniteStagesAndAFiniteTable)
{
  Start();
  // The first block comes before the fill, so that the table's first calculation is over and later
  // writes come from the texts.
  host->RunBlock();
  std::fill(Table(), Table() + 514, kNaN);
  for (const std::string& text : BadTexts()) {
    const Stages s = StagesOf(text);
    for (float v : {s.attack, s.decay, s.sustain, s.release}) {
      // Written as one condition with both limits because every comparison with not-a-number is
      // false, so such a value fails here too.
      EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << text.substr(0, 60) << ": " << v;
    }
    // An assertion, so one bad text stops the test instead of reporting up to 513 entries.
    for (int j = 0; j <= 512; ++j) ASSERT_TRUE(std::isfinite(Table()[j])) << text.substr(0, 60) << " entry " << j;
  }
  // Points that are not numbers give no stage.
  const Stages s = StagesOf("(nan,nan)(nan,nan)(nan,nan)(nan,nan)(nan,nan)");
  EXPECT_EQ(0.0f, s.attack);
  EXPECT_EQ(0.0f, s.decay);
  EXPECT_EQ(0.0f, s.sustain);
  EXPECT_EQ(0.0f, s.release);
  EXPECT_TRUE(host->GuardViolations().empty());
}

TEST_F(EnvelographHost, TheTableFollowsTheFourSegments)
{
  Start();
  host->RunBlock();
  // From P0's level along the segments to P1, P2, P3 and P4, entries filled by the curve rule (see the
  // bendcurve tests); the default shape gives exact levels at the points.
  const float* table = Table();
  // A point's place in the table is X × 5.12 and its level is 0.5 - Y / 100. P1 = (10, 10) is at
  // 51.2 with level 0.4, and P3 = (80, 50) is at 409.6 with level 0. A segment begins at the whole
  // entry at or below its start, which is why 51 belongs to the second one.
  const struct {
    int first, last;
    double from, level_from, to, level_to;
  } segments[] = {
      {0, 50, 0.0, -0.5, 51.2, 0.4},
      {51, 255, 51.2, 0.4, 256.0, 0.0},
      {256, 408, 256.0, 0.0, 409.6, 0.0},
      {409, 511, 409.6, 0.0, 512.0, -0.5},
  };
  // The divisor counts from the whole first entry and the numerator from the exact start. In the
  // second segment entry 51 is 0.4 + (-0.4) × (-0.2 / 205), about 0.4004, slightly above the level
  // of P1. Dividing by to - from instead would describe a different curve.
  for (const auto& s : segments)
    for (int j = s.first; j <= s.last; ++j)
      ASSERT_NEAR(s.level_from + (s.level_to - s.level_from) * (j - s.from) / (s.to - s.first), table[j], 2e-5) << j;
  // Entry 512 has no segment of its own. It continues the straight line through the two entries
  // before it.
  EXPECT_NEAR(2.0 * table[511] - table[510], table[512], 1e-6);

  // The start level is P0's: at Y = 60 the table starts at 0.5 − 0.6.
  host->SetText(instance, kShape, "(-5.0,-1.0)(-4.0,4.0)(-0.0,-0.0)(3.0,0.0)(5.0,-5.0)");
  host->RunBlock();
  EXPECT_NEAR(-0.1, table[0], 1e-6);
  // The second entry shows the slope as well as the start: a rise of 0.5, from -0.1 to P1's 0.4,
  // spread over 51.2 entries.
  EXPECT_NEAR(-0.1 + 0.5 / 51.2, table[1], 1e-6);
}

TEST_F(EnvelographHost, AChangeOfTheShapeWithAHeldInputMakesAllFourOutputsStream)
{
  Start(64);
  host->RunBlock();
  // The host's first reports: the shape (four outputs stream, in order), then the held input (to Attack).
  const std::vector<std::pair<int, int>> first = {{kAttack, PS_STREAMING},
                                                  {kDecay, PS_STREAMING},
                                                  {kSustain, PS_STREAMING},
                                                  {kRelease, PS_STREAMING},
                                                  {kAttack, PS_STATIC}};
  EXPECT_EQ(first, Statuses());
  EXPECT_TRUE(instance->IsSleeping());

  // Moves the clock on while the module sleeps, so the time sent with the next statuses cannot be
  // mistaken for that of the first ones.
  host->Run(64 * 3);
  host->SetText(instance, kShape, "(-5.0,-5.0)(-4.0,4.7)(-2.5,1.0)(3.0,1.0)(5.0,-5.0)");
  // Read before the block runs, because the statuses must carry the time of the change and not the
  // time after the block.
  const uint64_t change = host->Clock();
  host->RunBlock();
  const auto calls = host->CallsOf(instance, HO_SET_PIN_STATUS);
  // The record keeps the calls since the start: the five first reports and four new ones. The loop
  // below therefore starts at 5, and i = 5 to 8 gives pins 2 to 5.
  ASSERT_EQ(9u, calls.size());
  for (size_t i = 5; i < 9; ++i) {
    EXPECT_EQ(static_cast<tf_word>(kAttack + i - 5), calls[i].index);
    EXPECT_EQ(PS_STREAMING, calls[i].value);
    // The time travels in the pointer argument. Both sides are cut to 32 bits, so the comparison
    // works with pointers of either width.
    EXPECT_EQ(static_cast<uint32_t>(change), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(calls[i].ptr)));
  }
  EXPECT_NEAR(0.4514505f, Outputs().decay, 1e-6);
  EXPECT_TRUE(instance->IsSleeping());

  // Changes of the input's status go to Attack only.
  for (int status : {PS_STREAMING, PS_ONE_CHANGE, PS_STATIC}) {
    // The status list only grows, so its length is kept here and just the part added by this
    // change is compared.
    const size_t before = Statuses().size();
    host->SetInputStatus(instance, kInput, status);
    host->RunBlock();
    const std::vector<std::pair<int, int>> sent = Statuses();
    const std::vector<std::pair<int, int>> expected = {{kAttack, status}};
    const std::vector<std::pair<int, int>> since(sent.begin() + static_cast<long>(before), sent.end());
    EXPECT_EQ(expected, since);
  }
}

TEST_F(EnvelographHost, AStreamingInputNeverSleepsAndShapeChangesSendNoStatus)
{
  Start(64);
  host->SetInputStatus(instance, kInput, PS_STREAMING);
  host->RunBlock();
  // Taken after the first block, when the reports for the shape and the input have gone out. The
  // count must then stay the same, even over the new text at i = 10.
  const size_t sent = Statuses().size();
  for (int i = 0; i < 20; ++i) {
    if (i == 10) host->SetText(instance, kShape, "(-5.0,-5.0)(-4.9,4.7)(-2.5,1.0)(4.0,-1.0)(5.0,-5.0)");
    host->RunBlock();
    EXPECT_FALSE(instance->IsSleeping());
  }
  EXPECT_EQ(sent, Statuses().size());
  // One process call for the first block and one for each of the 20 in the loop, so no block was
  // skipped.
  EXPECT_EQ(21u, instance->ProcessCalls().size());
  EXPECT_EQ(0.0f, Outputs().attack);
  EXPECT_NEAR(0.2772972f, Outputs().release, 1e-6);
}

TEST_F(EnvelographHost, AfterEachChangeTheOutputsAreWrittenForOneBlockThenItSleeps)
{
  const struct {
    int block_size, chunk;
  } cases[] = {{1, 1}, {7, 7}, {7, 2}, {64, 64}, {64, 10}, {300, 300}, {1024, 1024}, {1024, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE("block size " + std::to_string(c.block_size) + ", blocks of " + std::to_string(c.chunk));
    Start(c.block_size);
    // The host's blocks needed to cover one module block, rounded up to whole ones. With a block
    // size of 64 in blocks of 10 this is (64 + 9) / 10 = 7 blocks, or 70 frames; with 7 in blocks
    // of 2 it is 8.
    const uint64_t needed = (static_cast<uint64_t>(c.block_size) + c.chunk - 1) / c.chunk * c.chunk;
    // At least one block is run before the sleep is looked at. The limit of 2000 ends the loop for
    // a module that stays awake, and the frame count then fails.
    for (int i = 0; i < 2000 && (i == 0 || !instance->IsSleeping()); ++i) host->RunBlock(c.chunk);
    EXPECT_EQ(needed, FramesProcessed());
    // Two more block sizes of time must add no processed frames while it sleeps.
    host->Run(static_cast<uint64_t>(c.block_size) * 2);
    EXPECT_EQ(needed, FramesProcessed());
    for (int change = 0; change < 2; ++change) {
      if (change == 0) {
        host->SetText(instance, kShape, "(-5.0,-5.0)(-4.0,4.7)(-2.5,1.0)(3.0,1.0)(5.0,-5.0)");
      } else {
        host->SetInputStatus(instance, kInput, PS_ONE_CHANGE);
      }
      // The module is still asleep when the change arrives, so without the i == 0 part the loop
      // could end before any block had run.
      for (int i = 0; i < 2000 && (i == 0 || !instance->IsSleeping()); ++i) host->RunBlock(c.chunk);
      EXPECT_TRUE(instance->IsSleeping());
      // The frames add up from the start: one share for the start itself and one for each change
      // so far, so 2 × needed after the text and 3 × needed after the input's status.
      EXPECT_EQ((change + 2) * needed, FramesProcessed());
    }
    EXPECT_NEAR(0.6f, Outputs().sustain, 1e-6);
    EXPECT_TRUE(host->GuardViolations().empty());
  }
}

TEST_F(EnvelographHost, WithoutASharedBlockTheModuleKeepsItsOwnTable)
{
  Start(64, false);
  const auto requests = host->CallsOf(instance, HO_GET_SHARED_MEMORY);
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(0, requests[0].result);
  EXPECT_EQ(nullptr, Table());
  // The results are ignored here. The texts only have to be worked through without a shared block,
  // and the valid text after them shows that the stages are still calculated.
  for (const std::string& text : BadTexts()) StagesOf(text);
  const Stages s = StagesOf("(-5.0,-5.0)(-4.0,4.7)(-2.5,1.0)(3.0,1.0)(5.0,-5.0)");
  EXPECT_NEAR(0.3003003f, s.attack, 1e-6);
  EXPECT_NEAR(0.4514505f, s.decay, 1e-6);
  EXPECT_NEAR(0.6f, s.sustain, 1e-6);
  EXPECT_NEAR(0.5775976f, s.release, 1e-6);
}

// ---------------------------------------------------------------------------------------------------------
// The panel
// ---------------------------------------------------------------------------------------------------------

// Pixel positions: a coordinate times its factor (size × 0.01 as a 32-bit float), plus 0.5, truncated.
int64_t PixelOf(float units, int size)
{
  // The factor is rounded to a float before the multiplication, and this order has to be kept
  // because it can decide a pixel at a boundary. For example, X = 80.5 at 200 pixels is 80.5 × 2 +
  // 0.5 = 161.5, so pixel 161.
  return static_cast<int64_t>(units * (static_cast<float>(size) * 0.01f) + 0.5f);
}

// The panel draws the segments from P4 back to P0 in green, then a 6-pixel square outline from
// (trunc(w × X − 3 + 0.5), trunc(h × Y − 3 + 0.5)) around P3, P2 and P1.
tftest::ReferencePicture ExpectedPanel(int width, int height, const Shape& p)
{
  tftest::ReferencePicture picture(width, height, kBlack);
  std::vector<tftest::Pixel> path;
  // The direction is part of the expected picture: GDI's LineTo leaves out its end point, so
  // drawing the other way round could light different pixels.
  for (int n = 4; n >= 0; --n) path.push_back({PixelOf(p[n].X, width), PixelOf(p[n].Y, height)});
  picture.Paint(tftest::ReferencePolyline(path), kGreen);
  const float w = static_cast<float>(width) * 0.01f;
  const float h = static_cast<float>(height) * 0.01f;
  for (int n : {3, 2, 1}) {
    // The offset of 3 is taken off before rounding. P1 at X = 10 in a panel 100 wide gives 7.5, so
    // the square runs from pixel 7 to pixel 13.
    const int64_t l = static_cast<int64_t>(w * p[n].X - 3.0f + 0.5f);
    const int64_t t = static_cast<int64_t>(h * p[n].Y - 3.0f + 0.5f);
    // The fifth corner repeats the first one and closes the outline.
    picture.Paint(tftest::ReferencePolyline({{l, t}, {l + 6, t}, {l + 6, t + 6}, {l, t + 6}, {l, t}}), kGreen);
  }
  return picture;
}

// Adds the panel side to the same host and instance, so a test can drag a point and read the stage
// values that result.
class EnvelographPanel : public EnvelographHost {
 protected:
  void ExpectPicture(const Shape& p, const std::string& what, const std::string& keep_as = {})
  {
    tfhost::PaintReport report;
    const tfhost::Image image = panel->Paint(kBlack, &report);
    const PanelInfo area = panel->Area();
    // The difference is described as text, so an empty string means the pictures match and a
    // failure prints what differs. The size comes from the panel itself, which lets the same check
    // serve both sizes.
    EXPECT_EQ("", tftest::DescribeDifferences(ExpectedPanel(area.width, area.height, p), image)) << what;
    EXPECT_TRUE(report.Clean()) << what << ": " << report.objects_left << " objects and " << report.selections_left
                                << " selections left";
    if (!keep_as.empty()) tftest::KeepPicture(image, keep_as);
  }

  // Drags point n (at `from`, panel units) by (dx, dy) units in `steps` equal moves.
  void DragPoint(Point from, float dx, float dy, int steps = 1)
  {
    const PanelInfo area = panel->Area();
    // The press lands on the pixel where the point is drawn. `from` therefore has to match the
    // panel's current shape, or nothing is picked and the drag has no effect.
    const int x = static_cast<int>(PixelOf(from.X, area.width));
    const int y = static_cast<int>(PixelOf(from.Y, area.height));
    std::vector<std::pair<int, int>> path = {{x, y}};
    // Every position is measured from the press and not from the position before, so truncation
    // does not add up over the steps.
    for (int s = 1; s <= steps; ++s)
      path.push_back({x + static_cast<int>(dx * area.width / 100.0f * s / steps),
                      y + static_cast<int>(dy * area.height / 100.0f * s / steps)});
    panel->Drag(path);
  }
};

TEST_F(EnvelographPanel, OpensWithTheDefaultShape)
{
  OpenPanel(100, 100);
  EXPECT_EQ(100, panel->RequestedWidth());
  EXPECT_EQ(100, panel->RequestedHeight());
  EXPECT_EQ(1, panel->Style());
  EXPECT_EQ(kDefaultText, panel->PinText(0));
  ExpectPicture(kDefaultShape, "default");
  host->RunBlock();
  // The panel and the processing object must both hold the default text before anyone has drawn.
  // The minus zeros show that opening and painting wrote nothing to the pin.
  EXPECT_EQ(kDefaultText, instance->TextValue(kShape));
}

// Each point dragged from the default shape, and where the drag rules leave the points. P2 follows P1 by
// the distance they had when P1 was picked; P3 always takes P2's height.
TEST_F(EnvelographPanel, EachPointMovesOnlyWhereTheShapeStaysAnEnvelope)
{
  const int live_before = tfhost::LiveGdiObjects();
  // P2 starts 40 right of P1, beyond its own limit of 33. That limit acts only when P2 itself is
  // dragged: moving P1 to 20 leaves P2 at 60, while moving P2 by 10 brings it back to 10 + 33 =
  // 43. A drag of P1 also sets its height to 3, whatever dy is.
  const struct {
    const char* what;
    int n;
    float dx, dy;
    Shape after;
    // Not simply the shape in `after` in other words, because the text has one decimal: 66.3 is
    // 1.63 and is written as 1.6. The rows for P0 and P4 also expect plain zeros, so a drag that
    // moves nothing still writes the text.
    const char* text;
  } cases[] = {
      {"P0 stays", 0, 30, -40, kDefaultShape, "(-5.0,-5.0)(-4.0,4.0)(0.0,0.0)(3.0,0.0)(5.0,-5.0)"},
      {"P4 stays", 4, -30, -40, kDefaultShape, "(-5.0,-5.0)(-4.0,4.0)(0.0,0.0)(3.0,0.0)(5.0,-5.0)"},
      {"P1 on its line, P2 follows",
       1,
       10,
       20,
       {{0, 100}, {20, 3}, {60, 50}, {80, 50}, {100, 100}},
       "(-5.0,-5.0)(-3.0,4.7)(1.0,0.0)(3.0,0.0)(5.0,-5.0)"},
      {"P1 at most 33",
       1,
       40,
       0,
       {{0, 100}, {33, 3}, {73, 50}, {80, 50}, {100, 100}},
       "(-5.0,-5.0)(-1.7,4.7)(2.3,0.0)(3.0,0.0)(5.0,-5.0)"},
      {"P1 right of P0",
       1,
       -30,
       0,
       {{0, 100}, {1, 3}, {41, 50}, {80, 50}, {100, 100}},
       "(-5.0,-5.0)(-4.9,4.7)(-0.9,0.0)(3.0,0.0)(5.0,-5.0)"},
      {"P2 at most 33 right of P1, P3 at its height",
       2,
       10,
       -30,
       {{0, 100}, {10, 10}, {43, 20}, {80, 20}, {100, 100}},
       "(-5.0,-5.0)(-4.0,4.0)(-0.7,3.0)(3.0,3.0)(5.0,-5.0)"},
      {"P2 above 95",
       2,
       -30,
       60,
       {{0, 100}, {10, 10}, {20, 95}, {80, 95}, {100, 100}},
       "(-5.0,-5.0)(-4.0,4.0)(-3.0,-4.5)(3.0,-4.5)(5.0,-5.0)"},
      {"P2 at least 2 right of P1 and below 3",
       2,
       -39,
       -49,
       {{0, 100}, {10, 10}, {12, 3}, {80, 3}, {100, 100}},
       "(-5.0,-5.0)(-4.0,4.0)(-3.8,4.7)(3.0,4.7)(5.0,-5.0)"},
      {"P3 at most 98, at P2's height",
       3,
       25,
       -20,
       {{0, 100}, {10, 10}, {50, 50}, {98, 50}, {100, 100}},
       "(-5.0,-5.0)(-4.0,4.0)(0.0,0.0)(4.8,0.0)(5.0,-5.0)"},
      {"P3 at least 66.3",
       3,
       -25,
       0,
       {{0, 100}, {10, 10}, {50, 50}, {66.3f, 50}, {100, 100}},
       "(-5.0,-5.0)(-4.0,4.0)(0.0,0.0)(1.6,0.0)(5.0,-5.0)"},
  };
  // At 100 pixels a pixel is one unit and at 200 it is half a unit, so the drag rules have to work
  // in units and not in pixels.
  for (int size : {100, 200}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(size) + " pixels");
      // Opened again for each case, so every drag starts from the default shape.
      OpenPanel(size, size);
      const bool keep = c.n == 1 && c.dx == 10;
      if (keep) ExpectPicture(kDefaultShape, "default", "envelograph_" + std::to_string(size) + "_default");
      panel->ClearCalls();
      DragPoint(kDefaultShape[c.n], c.dx, c.dy);
      EXPECT_EQ(c.text, panel->PinText(0));
      ExpectPicture(c.after, "after the drag", keep ? "envelograph_" + std::to_string(size) + "_dragged" : "");
      host->RunBlock();
      EXPECT_EQ(c.text, instance->TextValue(kShape));
    }
  }
  // The count was taken before the first panel was opened, and the last one is still open here, so
  // an open panel may not hold on to drawing objects between paints.
  EXPECT_EQ(live_before, tfhost::LiveGdiObjects()) << "pens left behind";
}

TEST_F(EnvelographPanel, APointStaysBetweenItsNeighbours)
{
  // Shapes the drag rules alone would not give, from a text: each dragged point stops one unit short of
  // the neighbour it moves towards.
  const struct {
    const char* what;
    const char* start;
    int n;
    Point from;
    float dx;
    const char* text;
  } cases[] = {
      {"P1 left of P2",
       "(-5.0,-5.0)(-4.0,4.7)(-3.0,1.0)(3.0,1.0)(5.0,-5.0)",
       1,
       {10, 3},
       20,
       "(-5.0,-5.0)(-3.1,4.7)(-2.1,1.0)(3.0,1.0)(5.0,-5.0)"},
      {"P2 left of P3",
       "(-5.0,-5.0)(-4.0,4.7)(-2.0,1.0)(-1.5,1.0)(5.0,-5.0)",
       2,
       {30, 40},
       20,
       "(-5.0,-5.0)(-4.0,4.7)(-1.6,1.0)(-1.5,1.0)(5.0,-5.0)"},
      {"P3 right of P2",
       "(-5.0,-5.0)(-4.0,4.7)(2.0,1.0)(3.0,1.0)(5.0,-5.0)",
       3,
       {80, 40},
       -20,
       "(-5.0,-5.0)(-4.0,4.7)(2.0,1.0)(2.1,1.0)(5.0,-5.0)"},
  };
  for (const auto& c : cases) {
    OpenPanel(100, 100);
    // Set after opening and before the drag, because the press is tested against the shape the
    // panel holds at that moment.
    panel->SetPinText(0, c.start);
    DragPoint(c.from, c.dx, 0);
    EXPECT_EQ(c.text, panel->PinText(0)) << c.what;
  }
}

TEST_F(EnvelographPanel, EveryTextWrittenDuringADragOfP1HoldsTheMovedP2)
{
  OpenPanel(100, 100);
  panel->ClearCalls();
  // 15 units in three moves put P1 at 15, 20 and 25. P2 has to be at 55, 60 and 65 in the same
  // texts, not one move behind.
  DragPoint(kDefaultShape[1], 15, 0, 3);
  std::vector<std::string> written;
  for (const tfhost::Panel::Call& c : panel->Calls())
    if (c.opcode == GH_SET_PIN_TEXT) written.push_back(c.text);
  // The whole list is compared, so three moves must give exactly three writes, with none added by
  // the press or the release.
  EXPECT_EQ((std::vector<std::string>{"(-5.0,-5.0)(-3.5,4.7)(0.5,0.0)(3.0,0.0)(5.0,-5.0)",
                                      "(-5.0,-5.0)(-3.0,4.7)(1.0,0.0)(3.0,0.0)(5.0,-5.0)",
                                      "(-5.0,-5.0)(-2.5,4.7)(1.5,0.0)(3.0,0.0)(5.0,-5.0)"}),
            written);
}

TEST_F(EnvelographPanel, WhereSquaresOverlapTheHigherIndexIsPicked)
{
  OpenPanel(100, 100);
  // P2 at (50, 50) and P3 at (52, 50): both squares hold (51, 50). Only P3 jumps to 66.3 when it moves.
  panel->SetPinText(0, "(-5.0,-5.0)(-4.0,4.0)(0.0,0.0)(0.2,0.0)(5.0,-5.0)");
  // A press and a move on the same pixel. The distance is zero, yet the move applies the limits,
  // and that shows which point was picked.
  panel->Drag({{51, 50}, {51, 50}});
  EXPECT_EQ("(-5.0,-5.0)(-4.0,4.0)(0.0,0.0)(1.6,0.0)(5.0,-5.0)", panel->PinText(0));
  // A press 3 pixels away picks nothing.
  panel->Drag({{13, 10}, {20, 20}});
  EXPECT_EQ("(-5.0,-5.0)(-4.0,4.0)(0.0,0.0)(1.6,0.0)(5.0,-5.0)", panel->PinText(0));
  // One pixel nearer the point is picked, and the captured mouse shows it without a move that
  // would change the shape.
  panel->MouseDown(12, 10);
  EXPECT_TRUE(panel->MouseCaptured());
  panel->MouseUp(12, 10);
}

TEST_F(EnvelographPanel, ADragChangesTheStageValuesThroughTheHost)
{
  OpenPanel(200, 200);
  host->RunBlock();
  EXPECT_NEAR(0.5775976f, Outputs().release, 1e-6);
  // The module has to be asleep here, so that the new release value below proves the panel's text
  // woke it.
  ASSERT_TRUE(instance->IsSleeping());
  // P3 from X = 80 to 90: the release shortens to 0.98 − (90 × 0.03003 − 2).
  DragPoint(kDefaultShape[3], 10, 0);
  EXPECT_EQ("(-5.0,-5.0)(-4.0,4.0)(0.0,0.0)(4.0,0.0)(5.0,-5.0)", panel->PinText(0));
  host->RunBlock();
  EXPECT_NEAR(0.2772972f, Outputs().release, 1e-6);
  // P1 to X = 1: no attack.
  DragPoint(kDefaultShape[1], -9, 0);
  host->RunBlock();
  EXPECT_EQ(0.0f, Outputs().attack);
  EXPECT_TRUE(instance->IsSleeping());
}

TEST_F(EnvelographPanel, ThePanelReadsTheHostsChangesButNotTheEchoOfItsOwnWrite)
{
  OpenPanel(200, 200);
  // Half a unit per pixel: P3 at X = 80.5 is written as 3.1 (X = 81), and the panel keeps 80.5.
  panel->Drag({{160, 100}, {161, 100}});
  EXPECT_EQ("(-5.0,-5.0)(-4.0,4.0)(0.0,0.0)(3.1,0.0)(5.0,-5.0)", panel->PinText(0));
  ExpectPicture({{0, 100}, {10, 10}, {50, 50}, {80.5f, 50}, {100, 100}}, "the panel's own position");
  // The very text the pin already holds, but now it comes from the host, so the panel must read it
  // and give up its finer position.
  panel->SetPinText(0, "(-5.0,-5.0)(-4.0,4.0)(0.0,0.0)(3.1,0.0)(5.0,-5.0)");
  ExpectPicture({{0, 100}, {10, 10}, {50, 50}, {81, 50}, {100, 100}}, "the host's text");
  panel->SetPinText(0, "(-5.0,-5.0)(-4.0,4.7)(-2.5,1.0)(3.0,1.0)(5.0,-5.0)");
  ExpectPicture({{0, 100}, {10, 3}, {25, 40}, {80, 40}, {100, 100}}, "another text");
}

TEST_F(EnvelographPanel, AnyTextPaintsCleanly)
{
  OpenPanel(100, 100);
  // Counted with the panel open, so only objects left by the paints and drags of the loop can
  // change it.
  const int live_before = tfhost::LiveGdiObjects();
  for (const std::string& text : BadTexts()) {
    panel->SetPinText(0, text);
    tfhost::PaintReport report;
    const tfhost::Image image = panel->Paint(kBlack, &report);
    EXPECT_EQ(100, image.width) << text.substr(0, 40);
    EXPECT_TRUE(report.Clean()) << text.substr(0, 40);
    // The presses use the default places whatever the text made of the points, so some may pick a
    // point and others nothing. A drag can rewrite the pin, and the next pass replaces that text
    // again.
    for (const Point& p : kDefaultShape) DragPoint(p, 5, 5);
  }
  EXPECT_EQ(live_before, tfhost::LiveGdiObjects());
}

}  // namespace
