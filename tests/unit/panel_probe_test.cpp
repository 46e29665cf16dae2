// A panel module through its library file: makeModule's process types, the panel painted on this
// target's GDI, the mouse replayed, and the curve text carried between panel and processing object.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "gdi_reference.h"
#include "modframe/gdi.h"
#include "tfhost/host.h"
#include "tfhost/panel.h"

namespace {

using tftest::Pixel;

constexpr uint32_t kBlack = RGB(0, 0, 0);
constexpr uint32_t kGreen = RGB(0, 255, 0);
constexpr uint32_t kYellow = RGB(0xE6, 0xE6, 0);
// With the tests' area of 200 × 100, x lands on pixel (x + 5) · 20 and y on (5 − y) · 10, so this
// text puts P0 at (40, 20) and P1 at (140, 60).
constexpr const char* kDefaultText = "(-3.0,3.0)(2.0,-1.0)";

std::string ProbePath()
{
  return std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("panel_probe");
}

tf_word NoHost(void*, int32_t, tf_word, tf_word, void*, float)
{
  return 0;
}

// What the probe's Paint should give, from its description: a line from P1 to P0, a square outline of
// 6 pixels from (x − 3, y − 3) around each point, and a 4 × 4 square filled up to P0's position. The
// positions are panel pixels.
tftest::ReferencePicture ProbePicture(int width, int height, Pixel p0, Pixel p1)
{
  tftest::ReferencePicture picture(width, height, kBlack);
  // GDI's LineTo leaves out the end pixel, so the direction matters: drawn from P1 to P0, the gap
  // falls on P0 itself, which the fill below does not cover.
  picture.Paint(tftest::ReferenceLine(p1.first, p1.second, p0.first, p0.second), kGreen);
  for (const Pixel& p : {p0, p1}) {
    const int64_t l = p.first - 3;
    const int64_t t = p.second - 3;
    picture.Paint(tftest::ReferencePolyline({{l, t}, {l + 6, t}, {l + 6, t + 6}, {l, t + 6}, {l, t}}), kGreen);
  }
  // Painted last, because it covers part of P0's outline. For P0 at (40, 20) it fills x 36 to 39
  // and y 16 to 19, over the outline's corner at (37, 17).
  picture.Paint(tftest::ReferenceFill(p0.first - 4, p0.second - 4, p0.first, p0.second), kYellow);
  return picture;
}

void ExpectPainted(tfhost::Panel& panel, Pixel p0, Pixel p1, const std::string& what)
{
  tfhost::PaintReport report;
  const tfhost::Image image = panel.Paint(kBlack, &report);
  const PanelInfo area = panel.Area();
  ASSERT_EQ(area.width, image.width);
  const auto expected = ProbePicture(area.width, area.height, p0, p1);
  const auto differences = tftest::Differences(expected, [&](int x, int y) { return image.Pixel(x, y); });
  EXPECT_TRUE(differences.empty()) << what << ": " << differences.size() << " pixels differ, first at "
                                   << (differences.empty() ? 0 : differences[0].first) << ","
                                   << (differences.empty() ? 0 : differences[0].second);
  EXPECT_EQ(0, report.selections_left) << what;
  EXPECT_EQ(0, report.objects_left) << what;
}

TEST(PanelProbe, MakeModuleAnswersEachProcessType)
{
  std::string error;
  auto library = tfhost::Library::Load(ProbePath(), &error);
  ASSERT_NE(nullptr, library) << error;
  EXPECT_EQ(MPF_PANEL_GRAPHICS, library->Info().flags);
  EXPECT_EQ(2230, library->Info().sdk_version);
  const MakeModuleEntry make = library->MakeEntry();
  int host_data = 0;

  // Index 1 is refused even with the two valid process types, and types 3 and 0 are refused even
  // at index 0.
  EXPECT_EQ(nullptr, make(1, PT_PROCESSING, &NoHost, &host_data));
  EXPECT_EQ(nullptr, make(1, PT_PANEL_GRAPHICS, &NoHost, &host_data));
  EXPECT_EQ(nullptr, make(0, 3, &NoHost, &host_data));
  EXPECT_EQ(nullptr, make(0, 0, &NoHost, &host_data));

  ModuleDescriptor* processing = make(0, PT_PROCESSING, &NoHost, &host_data);
  ASSERT_NE(nullptr, processing);
  EXPECT_EQ(0x5afe0001, processing->magic);
  EXPECT_EQ(1, processing->dispatch(processing, MO_CLOSE, 0, 0, nullptr, 0.0f));

  // The entry point returns a ModuleDescriptor pointer for either type, so the panel's has to be
  // cast; its magic is checked before the other fields are relied on.
  auto* panel = reinterpret_cast<PanelDescriptor*>(make(0, PT_PANEL_GRAPHICS, &NoHost, &host_data));
  ASSERT_NE(nullptr, panel);
  EXPECT_EQ(static_cast<int32_t>(TF_PANEL_MAGIC), panel->magic);
  EXPECT_EQ(1, panel->version);
  EXPECT_EQ(&host_data, panel->host_data);
  EXPECT_NE(nullptr, panel->object);
  EXPECT_EQ(0, panel->dispatch(panel, 13, 0, 0, nullptr, 0.0f));
  EXPECT_EQ(1, panel->dispatch(panel, GO_CLOSE, 0, 0, nullptr, 0.0f));
}

class PanelProbeHost : public ::testing::Test {
 protected:
  // A failed ASSERT here makes GoogleTest skip the test body, so the tests use instance and panel
  // without checking them.
  void SetUp() override
  {
    std::string error;
    library = tfhost::Library::Load(ProbePath(), &error);
    ASSERT_NE(nullptr, library) << error;
    instance = host.Add(*library, {}, &error);
    ASSERT_NE(nullptr, instance) << error;
    host.Open();
    panel = tfhost::Panel::Create(*instance, &error);
    ASSERT_NE(nullptr, panel) << error;
  }

  float Out() { return instance->Buffer(1)[0]; }
  // The block's name carries the handle in hexadecimal, so this finds the instance's own curve.
  // The fixed part has 21 characters; with 8 digits and the terminator that makes 30 of the 40.
  const float* Table()
  {
    char name[40];
    std::snprintf(name, sizeof name, "TF wave shaper curve %x", static_cast<unsigned>(instance->Handle()));
    return host.SharedBlock(name);
  }

  // The library outlives the host, which closes its instances.
  std::unique_ptr<tfhost::Library> library;
  tfhost::Host host{tfhost::HostConfig{.sample_rate = 44100.0f, .block_size = 64}};
  tfhost::Instance* instance = nullptr;
  // Declared last, so it is destroyed first, while the instance and host it was made from still
  // exist.
  std::unique_ptr<tfhost::Panel> panel;
};

TEST_F(PanelProbeHost, OpeningAnEmptyPinGivesTheDefaultCurve)
{
  EXPECT_EQ(100, panel->RequestedWidth());
  EXPECT_EQ(100, panel->RequestedHeight());
  EXPECT_EQ(1, panel->Style());
  EXPECT_EQ("", panel->PinText(0));
  panel->Open();
  EXPECT_EQ(kDefaultText, panel->PinText(0));
  host.RunBlock();
  EXPECT_EQ(kDefaultText, instance->TextValue(0));
  // Out gives P0's height, counted from the top: (5 − 3) · 10 = 20.
  EXPECT_EQ(20.0f, Out());
  panel->SetArea(200, 100);
  ExpectPainted(*panel, {40, 20}, {140, 60}, "default points");
}

TEST_F(PanelProbeHost, ADragTravelsToTheProcessingObject)
{
  panel->Open();
  panel->SetArea(200, 100);
  host.RunBlock();
  // Read after a block has run, since the result of Table() is dereferenced at once. Entry 300
  // lies between the two points before and after the drag, so moving P1 has to change it.
  const float before = Table()[300];
  // The grab is (+1, −2) away from P1, so the expected text holds only if the point moves by the
  // mouse's offset; taking the last position (161, 48) would give y 0.2, not 0.0.
  panel->Drag({{141, 58}, {151, 53}, {161, 48}});  // P1 at pixel (140, 60), moved by (+20, −10)
  EXPECT_FALSE(panel->MouseCaptured());
  EXPECT_EQ("(-3.0,3.0)(3.0,0.0)", panel->PinText(0));
  EXPECT_EQ(kDefaultText, instance->TextValue(0)) << "the processing object gets it with the next block";
  host.RunBlock();
  EXPECT_EQ("(-3.0,3.0)(3.0,0.0)", instance->TextValue(0));
  EXPECT_NE(before, Table()[300]) << "the table was rebuilt from the new text";
  // Entry 300 lies on the segment from P0 (position 102.4, Y 20) to P1 (position 409.6, Y 50).
  EXPECT_NEAR(0.5 - 0.01 * (20 + 30 * (300 - 102.4) / (409.6 - 102)), Table()[300], 1e-4);
  ExpectPainted(*panel, {40, 20}, {160, 50}, "after the drag");
}

TEST_F(PanelProbeHost, AHostSideChangeReachesBothObjects)
{
  panel->Open();
  panel->SetArea(200, 100);
  // The panel paints the new text at once, while the processing object needs the next block. P0 at
  // (0, 0) lands on the centre (100, 50), and Out becomes (5 − 0) · 10 = 50.
  panel->SetPinText(0, "(0.0,0.0)(1.0,1.0)");
  ExpectPainted(*panel, {100, 50}, {120, 40}, "after the host's change");
  host.RunBlock();
  EXPECT_EQ(50.0f, Out());
}

TEST_F(PanelProbeHost, PicturesOnDisk)
{
  panel->Open();
  const tfhost::Image image = panel->Paint(kBlack);
  ASSERT_EQ(100, image.width);
  const std::string path = ::testing::TempDir() + "panel_probe.png";
  std::string error;
#if defined(TF_HAVE_PNG_TEST)
  ASSERT_TRUE(tfhost::SavePng(image, path, &error)) << error;
  std::ifstream file(path, std::ios::binary);
  // Zeroed so that a missing or short file compares unequal instead of leaving bytes unset.
  char signature[8] = {};
  file.read(signature, 8);
  EXPECT_EQ(std::string("\x89PNG\r\n\x1a\n", 8), std::string(signature, 8));
  std::remove(path.c_str());
#else
  // Without PNG support in the build, saving has to fail and give a reason.
  EXPECT_FALSE(tfhost::SavePng(image, path, &error));
  EXPECT_FALSE(error.empty());
#endif
}

}  // namespace
