// bendcurve through its library file: identity and plugs, the curve table and the lookup through it, the
// statuses and the sleep, texts from patch files, a host without the shared block, and the panel painted,
// dragged and followed by the processing object.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdio>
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

constexpr int kShape = 0;
constexpr int kIn = 1;
constexpr int kOut = 2;
constexpr const char* kDefaultText = "(0.0,0.0)";

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kSquareColour = 0x00E6E6;  // COLORREF: red E6, green E6, blue 0

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Panel units of a point as the text gives it: X = (x + 5) × 10, Y = (5 − y) × 10.
struct Point {
  float X;
  float Y;
};

// The table the curve through P should give: from the bottom-left corner (start level 100) to P and on to
// the top-right corner (100, 0), entries filled by the curve rule — a segment ending at table position
// A = 5.12 X continues from the previous end point's level 0.5 − 0.01 Y with the slope of the level
// difference over the distance from the first entry it fills — entry 512 extrapolated from 510 and 511,
// entry 513 equal to 512.
std::vector<double> ExpectedTable(Point p)
{
  std::vector<double> table(514, std::nan(""));
  const Point ends[] = {p, {100.0f, 0.0f}};
  int filled = 0;
  double from = 0.0;
  double level = 100.0;
  for (const Point& e : ends) {
    const double to = static_cast<double>(e.X * 5.12f);
    const int end = std::min(static_cast<int>(to), 512);
    for (int j = filled; j < end; ++j)
      table[j] = 0.5 - 0.01 * level - 0.01 * (e.Y - level) * (j - from) / (to - filled);
    filled = std::max(filled, end);
    from = to;
    level = e.Y;
  }
  table[512] = 2 * table[511] - table[510];
  table[513] = table[512];
  return table;
}

// The output for an input through a table: position f = (in + 0.5) × 512, entries floor(f) and the next
// interpolated; positions below 0 (and those that are not a number or beyond the 32-bit range) read entry
// 0, positions from 512 on entry 512.
double ExpectedOutput(const float* table, float in)
{
  const double f = (static_cast<double>(in) + 0.5) * 512.0;
  if (!(f >= -2147483648.0 && f < 2147483648.0) || f < 0.0) return table[0];
  if (f >= 512.0) return table[512];
  const double g = std::floor(f);
  const int i = static_cast<int>(g);
  return table[i] + (f - g) * (static_cast<double>(table[i + 1]) - table[i]);
}

class BendcurveHost : public tftest::PanelModuleHost {
 protected:
  BendcurveHost() : PanelModuleHost("bendcurve") {}

  // Runs `input` through the module, one block at a time.
  std::vector<float> Shape(const std::vector<float>& input)
  {
    const int block = host->Config().block_size;
    std::vector<float> output;
    for (size_t at = 0; at < input.size(); at += static_cast<size_t>(block)) {
      const int n = static_cast<int>(std::min(input.size() - at, static_cast<size_t>(block)));
      std::copy(input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at) + n,
                instance->OwnBuffer(kIn));
      host->RunBlock(n);
      output.insert(output.end(), instance->Buffer(kOut), instance->Buffer(kOut) + n);
    }
    return output;
  }
};

TEST(BendcurveLibrary, IdentityAndPlugs)
{
  auto library = tftest::LoadDeliverable("bendcurve");
  ASSERT_NE(nullptr, library);
  const tfhost::ModuleInfo& info = library->Info();
  EXPECT_EQ("OKT Bendcurve", info.name);
  EXPECT_EQ("OKT Bendcurve", info.id);
  EXPECT_NE(std::string::npos, info.about.find("Bendcurve")) << info.about;
  EXPECT_NE(std::string::npos, info.about.find("1.0")) << info.about;
  EXPECT_NE(std::string::npos, info.about.find("two-dimensional")) << info.about;
  EXPECT_EQ(0x180, info.flags);
  EXPECT_EQ(2230, info.sdk_version);
  EXPECT_EQ(static_cast<int32_t>(0x90c3c95fu), info.magic);

  const tftest::PinRow plugs[] = {{"shape", DR_IN, DT_TEXT, nullptr, nullptr, 0x8500},
                                  {"Signal In", DR_IN, DT_FSAMPLE, nullptr, nullptr, 0x0001},
                                  {"Signal Out", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0}};
  tftest::ExpectPins(info, plugs);
}

TEST(BendcurveLibrary, MakeModuleAnswersBothProcessTypes)
{
  auto library = tftest::LoadDeliverable("bendcurve");
  ASSERT_NE(nullptr, library);
  const MakeModuleEntry make = library->MakeEntry();
  auto no_host = [](void*, int32_t, tf_word, tf_word, void*, float) -> tf_word { return 0; };
  int host_data = 0;
  EXPECT_EQ(nullptr, make(1, PT_PROCESSING, no_host, &host_data));
  EXPECT_EQ(nullptr, make(0, 3, no_host, &host_data));

  ModuleDescriptor* processing = make(0, PT_PROCESSING, no_host, &host_data);
  ASSERT_NE(nullptr, processing);
  EXPECT_EQ(static_cast<int32_t>(0x90c3c95fu), processing->magic);
  EXPECT_EQ(1, processing->dispatch(processing, MO_CLOSE, 0, 0, nullptr, 0.0f));

  auto* panel = reinterpret_cast<PanelDescriptor*>(make(0, PT_PANEL_GRAPHICS, no_host, &host_data));
  ASSERT_NE(nullptr, panel);
  EXPECT_EQ(static_cast<int32_t>(TF_PANEL_MAGIC), panel->magic);
  EXPECT_EQ(&host_data, panel->host_data);
  EXPECT_EQ(1, panel->dispatch(panel, GO_CLOSE, 0, 0, nullptr, 0.0f));
}

TEST_F(BendcurveHost, OpenAsksForTheTableThenSelectsItsRoutineThenBindsThePlugs)
{
  Start();
  const std::vector<int32_t> opcodes = Opcodes();
  ASSERT_GE(opcodes.size(), 4u);
  EXPECT_EQ((std::vector<int32_t>{HO_GET_INSTANCE_HANDLE, HO_GET_SHARED_MEMORY, HO_PROCESS_ROUTINE_CHANGED,
                                  HO_GET_PIN_COUNT}),
            std::vector<int32_t>(opcodes.begin(), opcodes.begin() + 4));
  const std::vector<tfhost::CallRecord> requests = host->CallsOf(instance, HO_GET_SHARED_MEMORY);
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(514, requests[0].value);
  EXPECT_EQ(-1.0f, requests[0].opt);
  EXPECT_NE(nullptr, Table()) << "the block is named after the instance handle: " << BlockName();
}

TEST_F(BendcurveHost, TheTableRunsFromTheBottomLeftThroughThePointToTheTopRight)
{
  Start();
  const struct {
    const char* text;
    Point p;
  } cases[] = {
      {"(0.0,0.0)", {50, 50}},          {"(2.0,-1.0)", {70, 60}}, {"(-4.0,4.5)", {10, 5}},
      {"(-3.3,-2.2)", {17, 72}},        {"(4.9,4.9)", {99, 1}},   {"(5.0,5.0)", {100, 0}},
      {"(-5.0,-5.0)", {0, 100}},        {"(-5.0,5.0)", {0, 0}},   {"(5.0,-5.0)", {100, 100}},
      {"(1.0,1.0)(4.0,4.0)", {60, 40}},
  };
  for (const auto& c : cases) {
    host->SetText(instance, kShape, c.text);
    host->RunBlock();
    const float* table = Table();
    const std::vector<double> expected = ExpectedTable(c.p);
    for (int j = 0; j < 514; ++j) ASSERT_NEAR(expected[j], table[j], 2e-5) << c.text << " entry " << j;
    // Entry 0 lies on the bottom edge unless P is on the left edge; entry 512 at the top edge.
    if (c.p.X > 0.0f) {
      EXPECT_FLOAT_EQ(-0.5f, table[0]) << c.text;
    }
    EXPECT_EQ(table[512], table[513]) << c.text;
  }
}

TEST_F(BendcurveHost, ThePointInTheCentrePassesTheSignalUnchanged)
{
  Start(256);
  host->SetInputStatus(instance, kIn, PS_STREAMING);
  std::vector<float> ramp;
  for (int i = 0; i <= 1024; ++i) ramp.push_back(-0.5f + static_cast<float>(i) / 1024.0f);
  const std::vector<float> out = Shape(ramp);
  for (size_t i = 0; i < ramp.size(); ++i) ASSERT_NEAR(ramp[i], out[i], 2e-6) << ramp[i];
}

TEST_F(BendcurveHost, InputsReadTheTableAsTheLookupRuleSays)
{
  Start(64);
  host->SetInputStatus(instance, kIn, PS_STREAMING);
  host->SetText(instance, kShape, "(2.0,-1.0)");
  host->RunBlock();
  const float* table = Table();
  ASSERT_NE(table[0], table[512]);

  // Exact entries: the ends, the centre, and everything the rule sends to entry 0 or 512.
  const struct {
    float in;
    int entry;
  } exact[] = {
      {-0.5f, 0},
      {0.0f, 256},
      {0.5f, 512},
      {0.75f, 512},
      {100.0f, 512},
      {4.0e6f, 512},
      {-0.75f, 0},
      {-100.0f, 0},
      {kNaN, 0},
      {-kNaN, 0},
      {kInf, 0},
      {-kInf, 0},
      {4.2e6f, 0},
      {-4.2e6f, 0},
      {3e38f, 0},
      {-0.25f, 128},
      {0.25f, 384},
      // Just below −0.5 the position is a small negative number: its floor is −1, so entry 0 with no weight
      // on entry 1 (a truncation would give a negative weight instead).
      {-0.5f - 0.3f / 512.0f, 0},
  };
  std::vector<float> input;
  for (const auto& c : exact) input.push_back(c.in);
  std::vector<float> out = Shape(input);
  for (size_t i = 0; i < input.size(); ++i)
    EXPECT_EQ(table[exact[i].entry], out[i]) << "input " << exact[i].in << " should read entry " << exact[i].entry;

  // From entry 512 on, entry 513 has no weight, whatever it holds.
  Table()[513] = 1000.0f;
  input = {0.5f + 0.3f / 512.0f, 0.5f + 0.9f / 512.0f, 0.6f, 0.5f};
  out = Shape(input);
  for (size_t i = 0; i < input.size(); ++i) EXPECT_EQ(table[512], out[i]) << input[i];

  // Between entries: the two neighbours interpolated, also just above −0.5 and just below +0.5.
  input = {-0.5f + 0.3f / 512.0f, 0.5f - 0.3f / 512.0f, 0.1f, -0.1f, 0.3333f, -0.41f, 0.49f, 0.0007f, -0.0007f};
  for (int i = 0; i < 500; ++i) input.push_back(-0.55f + 1.1f * static_cast<float>(i) / 499.0f);
  out = Shape(input);
  for (size_t i = 0; i < input.size(); ++i) ASSERT_NEAR(ExpectedOutput(table, input[i]), out[i], 1e-6) << input[i];
}

TEST_F(BendcurveHost, TheCallersRoundingModeIsBackAfterEveryBlockAndChangesNothing)
{
  Start(64);
  host->SetInputStatus(instance, kIn, PS_STREAMING);
  host->SetText(instance, kShape, "(1.3,-2.7)");
  std::vector<float> input;
  for (int i = 0; i < 640; ++i) input.push_back(std::sin(0.05f * static_cast<float>(i)) * 0.6f);
  host->RunBlock();  // the table, built at the host's usual rounding
  const int caller_modes[] = {FE_TONEAREST, FE_UPWARD, FE_TOWARDZERO, FE_DOWNWARD};
  std::vector<float> first;
  for (int mode : caller_modes) {
    ASSERT_EQ(0, std::fesetround(mode));
    const std::vector<float> out = Shape(input);
    const int after = std::fegetround();
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(mode, after);
    if (first.empty()) {
      first = out;
    } else {
      EXPECT_EQ(0, std::memcmp(first.data(), out.data(), out.size() * sizeof(float))) << "caller's mode " << mode;
    }
  }
}

TEST_F(BendcurveHost, AStaticInputIsShapedForOneBlockAfterEachChangeAndThenSleeps)
{
  const struct {
    int block_size;
    int chunk;  // frames per host block
  } cases[] = {{1, 1}, {7, 7}, {7, 3}, {64, 64}, {64, 10}, {300, 300}, {300, 128}, {1024, 1024}, {1024, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE("block size " + std::to_string(c.block_size) + ", blocks of " + std::to_string(c.chunk));
    Start(c.block_size);
    const uint64_t needed = (static_cast<uint64_t>(c.block_size) + c.chunk - 1) / c.chunk * c.chunk;
    std::fill(instance->OwnBuffer(kIn), instance->OwnBuffer(kIn) + c.block_size, 0.25f);

    // The host's first reports: the shape (the table, a change of the output once), then the static input.
    for (int i = 0; i < 40 && !instance->IsSleeping(); ++i) host->RunBlock(c.chunk);
    EXPECT_TRUE(instance->IsSleeping());
    EXPECT_EQ(needed, FramesProcessed());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{kOut, PS_ONE_CHANGE}, {kOut, PS_STATIC}}), Statuses());
    EXPECT_NEAR(0.25f, instance->Buffer(kOut)[0], 1e-6);
    for (int i = 0; i < 5; ++i) host->RunBlock(c.chunk);
    EXPECT_EQ(needed, FramesProcessed()) << "asleep: no process calls";

    // A new curve: the held input passes once through it.
    host->SetText(instance, kShape, "(3.0,2.0)");
    const uint64_t change = host->Clock();
    for (int i = 0; i < 2000 && (i == 0 || !instance->IsSleeping()); ++i) host->RunBlock(c.chunk);
    EXPECT_TRUE(instance->IsSleeping());
    EXPECT_EQ(2 * needed, FramesProcessed());
    const auto statuses = host->CallsOf(instance, HO_SET_PIN_STATUS);
    ASSERT_EQ(3u, statuses.size());
    EXPECT_EQ(kOut, statuses[2].index);
    EXPECT_EQ(PS_ONE_CHANGE, statuses[2].value);
    EXPECT_EQ(static_cast<uint32_t>(change), statuses[2].clock);
    EXPECT_EQ(static_cast<uint32_t>(change), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(statuses[2].ptr)));
    EXPECT_NEAR(ExpectedOutput(Table(), 0.25f), instance->Buffer(kOut)[0], 1e-7);
    EXPECT_NE(0.25f, instance->Buffer(kOut)[0]);
    EXPECT_TRUE(host->GuardViolations().empty());
  }
}

TEST_F(BendcurveHost, AStreamingInputNeverSleepsAndACurveChangeSendsNoStatus)
{
  Start(64);
  host->SetInputStatus(instance, kIn, PS_STREAMING);
  host->RunBlock();
  EXPECT_EQ(PS_STREAMING, instance->Status(kOut));
  const size_t sent = Statuses().size();
  std::vector<float> input(64 * 30, 0.2f);
  host->SetText(instance, kShape, "(-2.0,3.0)");
  const std::vector<float> out = Shape(input);
  EXPECT_FALSE(instance->IsSleeping());
  EXPECT_EQ(31u, instance->ProcessCalls().size());
  EXPECT_EQ(sent, Statuses().size());
  EXPECT_NEAR(ExpectedOutput(Table(), 0.2f), out.back(), 1e-7);

  // Back to a held input: the output says so, and a block later the module sleeps.
  host->SetInputStatus(instance, kIn, PS_STATIC);
  host->RunBlock();
  EXPECT_EQ((std::pair<int, int>{kOut, PS_STATIC}), Statuses().back());
  EXPECT_TRUE(instance->IsSleeping());
}

TEST_F(BendcurveHost, AChangingInputIsPassedOnAndProcessedOnce)
{
  Start(64);
  host->RunBlock();
  ASSERT_TRUE(instance->IsSleeping());
  host->SetInputStatus(instance, kIn, PS_ONE_CHANGE);
  host->RunBlock();
  EXPECT_EQ((std::pair<int, int>{kOut, PS_ONE_CHANGE}), Statuses().back());
  EXPECT_TRUE(instance->IsSleeping());
  EXPECT_EQ(128u, FramesProcessed());
}

// Texts as patch files may hold them.
std::vector<std::string> BadTexts()
{
  std::string many_groups;
  for (int i = 0; i < 5000; ++i) many_groups += "(1.0,1.0)";
  // Numbers of very many digits, of any size.
  std::string long_numbers = "(";
  long_numbers.append(100000, '9').append(",").append(5000, '7').append(")");
  std::string long_fractions = "(1";
  long_fractions.append(3000, '0').append("e-2990,-0.").append(3000, '0').append("1e2999)");
  return {"",
          "garbage",
          ")",
          "(",
          "()",
          "(,)",
          "(0.0,0.0",
          "((((((((",
          ",,,,)",
          "(1e999,1e999)",
          "(-1e999,-1e999)",
          "(1e38,-1e38)",
          "(-1e38,1e38)",
          "(3e38,3e38)",
          "(nan,nan)",
          "(-nan,nan)",
          "(inf,-inf)",
          "(0x1p200,-0x1p200)",
          long_numbers,
          long_fractions,
          many_groups,
          std::string(200000, '('),
          std::string(50000, ')'),
          std::string("(2.0,\0-1.0)", 11),
          "(\t 2.0 ,\n -1.0 )",
          "(2.0;-1.0)"};
}

TEST_F(BendcurveHost, AnyTextGivesAFiniteTableAndFiniteOutput)
{
  Start(64);
  host->SetInputStatus(instance, kIn, PS_STREAMING);
  host->RunBlock();
  // What the block held before does not matter either.
  std::fill(Table(), Table() + 514, kNaN);
  std::vector<float> input;
  for (int i = 0; i < 128; ++i) input.push_back(-0.6f + 1.2f * static_cast<float>(i) / 127.0f);
  input.insert(input.end(), {kNaN, kInf, -kInf, 0.5f, 1e30f});
  for (const std::string& text : BadTexts()) {
    host->SetText(instance, kShape, text);
    const std::vector<float> out = Shape(input);
    const float* table = Table();
    for (int j = 0; j < 514; ++j) ASSERT_TRUE(std::isfinite(table[j])) << text.substr(0, 40) << " entry " << j;
    for (size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << text.substr(0, 40) << " " << i;
  }
  EXPECT_TRUE(host->GuardViolations().empty());
}

TEST_F(BendcurveHost, TheTextAloneDecidesTheTable)
{
  Start(64);
  host->RunBlock();
  std::fill(Table(), Table() + 514, 123.0f);
  auto table_of = [&](const std::string& text) {
    host->SetText(instance, kShape, text);
    host->RunBlock();
    return std::vector<float>(Table(), Table() + 514);
  };
  const struct {
    std::string text, same_as;
  } cases[] = {
      {"(2.0,-1.0)", "(2.0,-1.0)"},
      {"", kDefaultText},                     // an empty text is the default curve
      {"abc", "(-5.0,5.0)"},                  // no point read: P stays at (0, 0)
      {"(9.0,-7.0)", "(5.0,-5.0)"},           // beyond the panel: P at its edge
      {"(nan,nan)", "(-5.0,5.0)"},            // not a number: P at 0
      {"(2.0,-1.0)(4.0,4.0)", "(2.0,-1.0)"},  // groups after the first are ignored
  };
  for (const auto& c : cases) {
    const std::vector<float> first = table_of(c.text);
    table_of("(-1.0,3.5)");
    const std::vector<float> again = table_of(c.same_as);
    EXPECT_EQ(0, std::memcmp(first.data(), again.data(), 514 * sizeof(float))) << c.text << " / " << c.same_as;
  }
}

TEST_F(BendcurveHost, WithoutASharedBlockTheModuleKeepsItsOwnTable)
{
  std::vector<float> input;
  for (int i = 0; i < 512; ++i) input.push_back(-0.55f + 1.1f * static_cast<float>(i) / 511.0f);
  std::vector<float> with_block;
  for (bool shared : {true, false}) {
    Start(64, shared);
    host->SetInputStatus(instance, kIn, PS_STREAMING);
    host->SetText(instance, kShape, "(-2.5,1.5)");
    const std::vector<float> out = Shape(input);
    const auto requests = host->CallsOf(instance, HO_GET_SHARED_MEMORY);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(shared ? 1 : 0, requests[0].result);
    EXPECT_EQ(shared, Table() != nullptr);
    if (shared) {
      with_block = out;
    } else {
      EXPECT_EQ(0, std::memcmp(with_block.data(), out.data(), out.size() * sizeof(float)));
      EXPECT_NE(input, out) << "the curve is bent";
    }
  }
}

// ---------------------------------------------------------------------------------------------------------
// The panel
// ---------------------------------------------------------------------------------------------------------

// The panel shows P as a 10-pixel square filled up to P's position: left = trunc(w × X − 10 + 0.5), top
// likewise, negative edges at 0 (w = width × 0.01 as a 32-bit float). The pen's move draws nothing.
tftest::ReferencePicture ExpectedPanel(int width, int height, Point p)
{
  const float w = static_cast<float>(width) * 0.01f;
  const float h = static_cast<float>(height) * 0.01f;
  const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(w * p.X - 10.0f + 0.5f));
  const int64_t top = std::max<int64_t>(0, static_cast<int64_t>(h * p.Y - 10.0f + 0.5f));
  tftest::ReferencePicture picture(width, height, kBlack);
  picture.Paint(tftest::ReferenceFill(left, top, left + 10, top + 10), kSquareColour);
  return picture;
}

class BendcurvePanel : public BendcurveHost {
 protected:
  void ExpectPicture(Point p, const std::string& what, const std::string& keep_as = {})
  {
    tfhost::PaintReport report;
    const tfhost::Image image = panel->Paint(kBlack, &report);
    const PanelInfo area = panel->Area();
    EXPECT_EQ("", tftest::DescribeDifferences(ExpectedPanel(area.width, area.height, p), image)) << what;
    EXPECT_TRUE(report.Clean()) << what << ": " << report.objects_left << " objects and " << report.selections_left
                                << " selections left";
    if (!keep_as.empty()) tftest::KeepPicture(image, keep_as);
  }
};

TEST_F(BendcurvePanel, AsksForItsSizeAndWritesTheDefaultIntoAnEmptyPin)
{
  OpenPanel(100, 100);
  EXPECT_EQ(100, panel->RequestedWidth());
  EXPECT_EQ(100, panel->RequestedHeight());
  EXPECT_EQ(1, panel->Style());
  EXPECT_EQ(kDefaultText, panel->PinText(0));
  host->RunBlock();
  EXPECT_EQ(kDefaultText, instance->TextValue(kShape));
}

TEST_F(BendcurvePanel, PicturesWithTheDefaultTextAndAfterADrag)
{
  const int live_before = tfhost::LiveGdiObjects();
  const struct {
    int size;
    std::vector<std::pair<int, int>> drag;
  } cases[] = {
      {100, {{45, 45}, {60, 35}, {75, 25}}},    // P at pixel (50, 50), moved by (+30, −20)
      {200, {{95, 95}, {125, 75}, {155, 55}}},  // P at pixel (100, 100), moved by (+60, −40)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " pixels");
    OpenPanel(c.size, c.size);
    const std::string size = std::to_string(c.size);
    ExpectPicture({50, 50}, "default", "bendcurve_" + size + "_default");
    panel->Drag(c.drag);
    EXPECT_EQ("(3.0,2.0)", panel->PinText(0));
    ExpectPicture({80, 30}, "after the drag", "bendcurve_" + size + "_dragged");
  }
  EXPECT_EQ(live_before, tfhost::LiveGdiObjects()) << "pens and brushes left behind";
}

TEST_F(BendcurvePanel, APressWithinTenPixelsOfThePointPicksIt)
{
  OpenPanel(100, 100);  // P at pixel (50, 50): picked in [40, 60) × [40, 60)
  const struct {
    int x, y;
    bool picks;
  } presses[] = {{50, 50, true},  {40, 40, true},  {59, 59, true},  {40, 59, true}, {60, 50, false},
                 {50, 60, false}, {39, 50, false}, {50, 39, false}, {0, 0, false}};
  for (const auto& p : presses) {
    panel->MouseDown(p.x, p.y);
    EXPECT_EQ(p.picks, panel->MouseCaptured()) << p.x << "," << p.y;
    panel->MouseUp(p.x, p.y);
    EXPECT_FALSE(panel->MouseCaptured());
  }
  EXPECT_EQ(kDefaultText, panel->PinText(0));
}

TEST_F(BendcurvePanel, TheDragStopsAtThePanelEdges)
{
  const struct {
    std::pair<int, int> to;
    const char* text;
    Point p;
  } cases[] = {
      {{-500, 900}, "(-5.0,-5.0)", {0, 100}}, {{900, -500}, "(5.0,5.0)", {100, 0}},
      {{-500, -500}, "(-5.0,5.0)", {0, 0}},   {{900, 900}, "(5.0,-5.0)", {100, 100}},
      {{50, -80}, "(0.0,5.0)", {50, 0}},
  };
  for (const auto& c : cases) {
    OpenPanel(100, 100);
    panel->Drag({{50, 50}, {c.to.first / 2, c.to.second / 2}, c.to});
    EXPECT_EQ(c.text, panel->PinText(0));
    ExpectPicture(c.p, c.text);
  }
}

TEST_F(BendcurvePanel, ADragTravelsThroughTheHostToTheProcessingObject)
{
  OpenPanel(100, 100);
  std::fill(instance->OwnBuffer(kIn), instance->OwnBuffer(kIn) + 64, 0.3f);
  host->RunBlock();
  ASSERT_TRUE(instance->IsSleeping());
  EXPECT_NEAR(0.3f, instance->Buffer(kOut)[0], 1e-6) << "the default curve passes the signal unchanged";

  panel->Drag({{50, 50}, {75, 45}});
  EXPECT_EQ("(2.5,0.5)", panel->PinText(0));
  EXPECT_EQ(kDefaultText, instance->TextValue(kShape)) << "the host carries it with the next block";
  host->RunBlock();
  EXPECT_EQ("(2.5,0.5)", instance->TextValue(kShape));
  const std::vector<double> expected = ExpectedTable({75, 45});
  for (int j = 0; j < 514; ++j) ASSERT_NEAR(expected[j], Table()[j], 2e-5) << j;
  // The held input went once through the new curve (P below the diagonal: 0.3 comes out near 0.14), and
  // the module is asleep again.
  EXPECT_NEAR(ExpectedOutput(Table(), 0.3f), instance->Buffer(kOut)[63], 1e-7);
  EXPECT_NEAR(0.14f, instance->Buffer(kOut)[63], 0.005f);
  EXPECT_TRUE(instance->IsSleeping());
}

TEST_F(BendcurvePanel, ThePanelReadsTheHostsChangesButNotTheEchoOfItsOwnWrite)
{
  OpenPanel(200, 200);
  // One pixel is half a unit: P at X = 50.5, written as x = 0.1, which reads back as X = 51.
  panel->Drag({{100, 100}, {101, 100}});
  EXPECT_EQ("(0.1,0.0)", panel->PinText(0));
  ExpectPicture({50.5f, 50}, "the panel keeps its own position");
  // The same text from the host's side is read.
  panel->SetPinText(0, "(0.1,0.0)");
  ExpectPicture({51, 50}, "the host's text");
  panel->SetPinText(0, "(-2.0,3.0)");
  ExpectPicture({30, 20}, "another text");
  host->RunBlock();
  EXPECT_EQ("(-2.0,3.0)", instance->TextValue(kShape));
}

// The square's corner: left = trunc(w × X − 10 + 0.5) and top likewise, so a corner that falls exactly half
// way between two pixels goes to the right (or lower) one, where rounding to the nearest even pixel or plain
// truncation would pick the other; a corner between −1 and 0 truncates toward zero and one further out is
// held at 0. Panel sizes that are not multiples of 100 give fractional scales, and width and height differ so
// that the two coordinates cannot be swapped unseen. Pixel for pixel, on the Linux stand-in and under Wine.
TEST_F(BendcurvePanel, TheSquaresCornerIsRoundedAsTheRuleSays)
{
  const struct {
    int width, height;
    const char* text;
    Point p;
    const char* what;
  } cases[] = {
      // Texts whose points are exact in floats (quarters of a unit), so the rule alone decides the pixels.
      {150, 100, "(0.5,0.0)", {55, 50}, "w × X − 10 = 72.5: left 73, not 72; top 40"},
      {100, 150, "(0.0,-0.5)", {50, 55}, "h × Y − 10 = 72.5: top 73, not 72; left 40"},
      {150, 150, "(-4.5,4.5)", {5, 5}, "both edges left of 0: held at 0"},
      {250, 125, "(-4.25,4.25)", {7.5f, 7.5f}, "left 9.25 truncated to 9; top −0.125 truncated toward 0"},
      {175, 125, "(1.25,-1.25)", {62.5f, 62.5f}, "scales 1.75 and 1.25: left 99.875 to 99, top 68.625 to 68"},
      {50, 75, "(-3.0,3.0)", {20, 20}, "left 0.5 truncated to 0, top 5.5 to 5"},
      {250, 90, "(4.5,-4.5)", {95, 95}, "near the far corner: the square still inside"},
      {90, 250, "(5.0,5.0)", {100, 0}, "the right edge, the top edge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.text << ": " << c.what);
    OpenPanel(c.width, c.height);
    panel->SetPinText(0, c.text);
    ExpectPicture(c.p, c.what);
  }
}

TEST_F(BendcurvePanel, AnyTextPaintsCleanly)
{
  OpenPanel(100, 100);
  const int live_before = tfhost::LiveGdiObjects();
  for (const std::string& text : BadTexts()) {
    panel->SetPinText(0, text);
    tfhost::PaintReport report;
    const tfhost::Image image = panel->Paint(kBlack, &report);
    EXPECT_EQ(100, image.width) << text.substr(0, 40);
    EXPECT_TRUE(report.Clean()) << text.substr(0, 40);
    panel->Drag({{50, 50}, {60, 60}});
  }
  EXPECT_EQ(live_before, tfhost::LiveGdiObjects());
  // A point that is not a number paints at the corner; one far outside paints nothing.
  panel->SetPinText(0, "(nan,nan)");
  ExpectPicture({0, 0}, "not a number");
  panel->SetPinText(0, "(1e30,1e30)");
  const tfhost::Image far = panel->Paint(kBlack);
  EXPECT_EQ("", tftest::DescribeDifferences(tftest::ReferencePicture(100, 100, kBlack), far));
}

}  // namespace
