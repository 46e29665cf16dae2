// tfhost panel --explain: the explanation is measured through the module (bendcurve's transfer curve passes
// through the dragged point, envelograph's envelope has the module's stage values), and the picture holds
// the painting beside it at the size the panel gives.
#include <gtest/gtest.h>

#include "cli_support.h"
#include "panel_explain.h"
#include "tfhost/library.h"

namespace {

using tftest::Result;
using tftest::Tfhost;

struct Rig {
  std::unique_ptr<tfhost::Library> library;
  std::unique_ptr<tfhost::Host> host;
  tfhost::Instance* instance = nullptr;
};

Rig Make(const std::string& deliverable, const std::string& shape)
{
  Rig rig;
  std::string error;
  rig.library = tfhost::Library::Load(std::string(TF_PLUGIN_DIR) + "/" + tfhost::LibraryFileName(deliverable), &error);
  EXPECT_NE(rig.library, nullptr) << error;
  if (rig.library == nullptr) return rig;
  rig.host = std::make_unique<tfhost::Host>();
  rig.instance = rig.host->Add(*rig.library, {}, &error);
  EXPECT_NE(rig.instance, nullptr) << error;
  if (rig.instance == nullptr) return rig;
  rig.host->SetText(rig.instance, rig.instance->FindPin("shape"), shape);
  rig.host->Open();
  rig.host->RunBlock();
  return rig;
}

double OutputAt(const tfcli::Explanation& e, double x)
{
  double best = 1e9, y = 0.0;
  for (const auto& [px, py] : e.points)
    if (std::fabs(px - x) < best) {
      best = std::fabs(px - x);
      y = py;
    }
  return y;
}

TEST(PanelExplain, TransferCurvePassesThroughThePoint)
{
  struct Case {
    const char* shape;
    double x, y;  // volts: a point at text position (x, y) puts the curve through input x, output y
  };
  const Case kCases[] = {{"(0.0,0.0)", 0.0, 0.0}, {"(2.0,2.0)", 2.0, 2.0}, {"(-1.0,3.0)", -1.0, 3.0}};
  for (const Case& c : kCases) {
    Rig rig = Make("bendcurve", c.shape);
    ASSERT_NE(rig.instance, nullptr);
    const tfcli::Explanation e = tfcli::ExplainThroughModule(*rig.host, rig.instance);
    ASSERT_GE(e.points.size(), 100u);
    EXPECT_NEAR(e.points.front().first, -5.0, 1e-6);
    EXPECT_NEAR(e.points.back().first, 5.0, 1e-6);
    EXPECT_NEAR(OutputAt(e, c.x), c.y, 0.1) << c.shape;
    EXPECT_NE(e.x_label.find("(V)"), std::string::npos);
  }
}

TEST(PanelExplain, EnvelopeHasTheModulesStageValues)
{
  // The default shape: attack 0.3003, decay 1, sustain 0.5, release 0.5776 (stream values), so in volts the
  // attack ends at 3.003 V, the decay 10 V later at the sustain level of 5 V.
  Rig rig = Make("envelograph", "(-5.0,-5.0)(-4.0,4.0)(-0.0,-0.0)(3.0,0.0)(5.0,-5.0)");
  ASSERT_NE(rig.instance, nullptr);
  const tfcli::Explanation e = tfcli::ExplainThroughModule(*rig.host, rig.instance);
  ASSERT_EQ(e.points.size(), 5u);
  EXPECT_NEAR(e.points[1].first, 3.003, 1e-3);
  EXPECT_NEAR(e.points[1].second, 10.0, 1e-9);
  EXPECT_NEAR(e.points[2].first - e.points[1].first, 10.0, 1e-4);
  EXPECT_NEAR(e.points[2].second, 5.0, 1e-4);
  EXPECT_NEAR(e.points[4].first - e.points[3].first, 5.776, 1e-3);
  EXPECT_EQ(e.points[4].second, 0.0);
}

TEST(PanelExplain, PictureThroughTheProgram)
{
  const std::string folder = tftest::WorkFolder("panel_explain");
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::pair<int, int> size;
  };
  const Case kCases[] = {
      {{"bendcurve", "--drag", "100,100:140,60", "--explain"}, 0, {720, 360}},
      {{"envelograph", "--size", "300x300", "--explain"}, 0, {980, 380}},
      {{"bendcurve"}, 0, {200, 200}},  // without --explain, the painting alone
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"panel", "--plugins", TF_PLUGIN_DIR, "-o", folder + "/p.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Tfhost(args);
    ASSERT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(tftest::PngSize(folder + "/p.png"), c.size) << c.args.front();
  }
  const std::string probe = std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("panel_probe");
  const Result unknown = Tfhost({"panel", probe, "-o", folder + "/q.png", "--explain"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("--explain knows"), std::string::npos) << unknown.err;
  EXPECT_FALSE(tftest::fs::exists(folder + "/q.png"));
}

}  // namespace
