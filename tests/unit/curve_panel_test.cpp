// CurvePanel: construction, Reload and its echo rule, picking, dragging and releasing, through the
// descriptor as the host calls them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_panel_host.h"
#include "modframe/curve_panel.h"

namespace {

// Drives a three-point curve panel through a fake host that keeps the pin texts and records the
// panel's callbacks, so a test can check both the panel's state and what it asked of the host. The
// fixture builds the panel, Show loads a text, and Press, Move and Release send mouse positions in
// pixels, scaled by `info`. A text pair (x,y) stands for the point (50 + 10x, 50 − 10y), with Y
// growing downwards. A hit leaves `host.captured` set, so tests that press again reset it first.
constexpr const char* kDefault = "(-4.0,4.0)(0.0,0.0)(4.0,-4.0)";  // (10, 10), (50, 50), (90, 90)

// Three points with the base drag rule; records the module hooks. With `follow` set, point 2 keeps the
// vertical distance to point 0 that it had when the drag began (a coupling step).
class ThreePointPanel final : public CurvePanel<3> {
 public:
  // The 4 is the pick radius in pixels: a point's square runs from its pixel − 4 up to, but not
  // including, its pixel + 4.
  ThreePointPanel(HostCallback callback, void* host_data) : CurvePanel(callback, host_data, kDefault, 4) {}

  // x and y come by reference, so forwarding to the base lets the standard rule change them.
  void LimitDrag(int n, float& x, float& y) override
  {
    hooks.push_back("limit " + std::to_string(n));
    CurvePanel::LimitDrag(n, x, y);
  }
  // n is -1 when the mouse is captured but no point is selected, so an override must check n
  // before using it as an index.
  void CouplePoints(int n) override
  {
    hooks.push_back("couple " + std::to_string(n));
    // Sets a fixed gap of 40 whatever the gap was before: in the coupling test point 2 starts 80
    // below point 0 and ends at 20 + 40 = 60.
    if (follow && n == 0) m_points[2].Y = m_points[0].Y + 40.0f;
  }
  // Also runs with -1 when a press hits nothing.
  void OnPicked(int n) override { hooks.push_back("picked " + std::to_string(n)); }

  using CurvePanel::m_last_x;
  using CurvePanel::m_last_y;
  using CurvePanel::m_selected;
  using CurvePanel::m_writing;

  std::vector<std::string> hooks;
  bool follow = false;
};

class CurvePanelTest : public ::testing::Test {
 protected:
  // The constructor already calls back into the host, while Dispatch needs the descriptor, which
  // exists only once the panel is built.
  void SetUp() override
  {
    panel = new ThreePointPanel(&FakePanelHost::Callback, nullptr);
    host.panel = panel->Descriptor();
  }
  // The fixture holds a raw pointer and has no delete, so what becomes of the panel is up to its
  // answer to GO_CLOSE.
  void TearDown() override { host.Dispatch(GO_CLOSE); }

  // Puts a text on pin 0 and lets the panel read it, as after GO_OPEN.
  void Show(const char* text)
  {
    host.pins[0] = text;
    host.Dispatch(GO_OPEN, 1);
    // Drops what opening caused, so a test sees the effects of its own calls alone.
    host.calls.clear();
    panel->hooks.clear();
  }
  void Press(int x, int y) { host.Dispatch(GO_MOUSE_DOWN, x, y, &info); }
  void Move(int x, int y) { host.Dispatch(GO_MOUSE_MOVE, x, y, &info); }
  void Release(int x, int y) { host.Dispatch(GO_MOUSE_UP, x, y, &info); }

  std::vector<std::string> TextsWritten() const
  {
    std::vector<std::string> texts;
    for (const auto& c : host.calls)
      if (c.opcode == GH_SET_PIN_TEXT) texts.push_back(c.text);
    return texts;
  }

  FakePanelHost host;
  ThreePointPanel* panel = nullptr;
  PanelInfo info{200, 100};  // 2 pixels per unit across, 1 down
};

TEST_F(CurvePanelTest, ConstructionSetsSizeThenStyle)
{
  // Exactly two calls: the constructor asks for no pin text, which is why the points are still
  // zero and not those of the default.
  ASSERT_EQ(2u, host.calls.size());
  EXPECT_EQ(GH_SET_SIZE, host.calls[0].opcode);
  EXPECT_EQ(100, host.calls[0].index);
  EXPECT_EQ(100, host.calls[0].value);
  EXPECT_EQ(GH_SET_STYLE, host.calls[1].opcode);
  EXPECT_EQ(1, host.calls[1].index);
  EXPECT_EQ(-1, panel->m_selected);
  EXPECT_FALSE(panel->m_writing);
  for (const CurvePoint& p : panel->m_points) {
    EXPECT_EQ(0.0f, p.X);
    EXPECT_EQ(0.0f, p.Y);
  }
}

TEST_F(CurvePanelTest, OpenReadsThePinAndInvalidates)
{
  host.pins[0] = "(1.0,1.0)(2.0,2.0)(3.0,3.0)";
  host.calls.clear();
  host.Dispatch(GO_OPEN, 0);
  EXPECT_EQ(60.0f, panel->m_points[0].X);
  EXPECT_EQ(20.0f, panel->m_points[2].Y);
  const std::vector<int32_t> expected = {GH_GET_PIN_TEXT, GH_GET_PIN_TEXT, GH_INVALIDATE};
  EXPECT_EQ(expected, host.Opcodes());
}

TEST_F(CurvePanelTest, EmptyPinGetsTheDefaultTextAndThePointsWait)
{
  host.calls.clear();
  host.Dispatch(GO_OPEN, 1);
  EXPECT_EQ(std::vector<std::string>{kDefault}, TextsWritten());
  EXPECT_EQ(0, host.Count(GH_INVALIDATE));
  EXPECT_EQ(0.0f, panel->m_points[1].X) << "the points stay until the host reports the new text";

  host.Dispatch(GO_PIN_CHANGED, 0);
  EXPECT_EQ(10.0f, panel->m_points[0].X);
  EXPECT_EQ(50.0f, panel->m_points[1].X);
  EXPECT_EQ(90.0f, panel->m_points[2].Y);
}

TEST_F(CurvePanelTest, NoTextFromTheHostCountsAsEmpty)
{
  host.answer_null_text = true;
  host.Dispatch(GO_OPEN, 1);
  EXPECT_EQ(std::vector<std::string>{kDefault}, TextsWritten());
}

TEST_F(CurvePanelTest, AnyPinChangeReloads)
{
  Show(kDefault);
  host.pins[0] = "(5.0,5.0)";
  // Index 3 is not the pin that holds the text, yet pin 0 is read again: (5.0,5.0) gives X = 50 +
  // 50 and Y = 50 − 50.
  host.Dispatch(GO_PIN_CHANGED, 3);
  EXPECT_EQ(100.0f, panel->m_points[0].X);
  EXPECT_EQ(0.0f, panel->m_points[0].Y);
  EXPECT_EQ(50.0f, panel->m_points[1].X) << "points beyond the text keep their values";
}

TEST_F(CurvePanelTest, PressPicksWithinTheTruncatedSquare)
{
  // Point 1 at (50.3, 50.6) is pixel (100.6, 50.6): with R = 4 its square is [96, 104) × [46, 54) by
  // truncation, although rounding would give [97, 105) × [47, 55).
  Show("(-4.0,4.0)(0.03,-0.06)(4.0,-4.0)");
  // Tries both sides of each edge of point 1's square: 96 and 103 hit across while 95 and 104
  // miss, 46 and 53 hit down while 45 and 54 miss.
  const struct {
    int x, y;
    int selected;
  } cases[] = {
      {96, 46, 1},   {103, 53, 1},  {100, 50, 1}, {104, 50, -1}, {95, 50, -1},
      {100, 54, -1}, {100, 45, -1}, {17, 7, 0},   {183, 93, 2},  {184, 90, -1},
  };
  for (const auto& c : cases) {
    host.captured = false;
    host.calls.clear();
    panel->hooks.clear();
    Press(c.x, c.y);
    EXPECT_EQ(c.selected, panel->m_selected) << c.x << "," << c.y;
    EXPECT_EQ(std::vector<std::string>{"picked " + std::to_string(c.selected)}, panel->hooks);
    if (c.selected >= 0) {
      ASSERT_EQ(1u, host.calls.size());
      EXPECT_EQ(GH_CAPTURE_MOUSE, host.calls[0].opcode);
      EXPECT_EQ(&info, host.calls[0].ptr);
      EXPECT_EQ(c.x, panel->m_last_x);
      EXPECT_EQ(c.y, panel->m_last_y);
    } else {
      EXPECT_TRUE(host.calls.empty());
    }
  }
}

TEST_F(CurvePanelTest, OverlappingSquaresPickTheHigherIndex)
{
  Show("(0.0,0.0)(0.1,0.0)(0.0,0.1)");  // all three squares cover pixel (100, 50)
  Press(100, 50);
  EXPECT_EQ(2, panel->m_selected);
  host.captured = false;
  Press(104, 53);  // outside point 2's square [96, 104) × [45, 53), inside point 1's
  EXPECT_EQ(1, panel->m_selected);
}

TEST_F(CurvePanelTest, PanelWithoutAreaPicksNothing)
{
  Show("(0.0,0.0)(0.0,0.0)(0.0,0.0)");
  // With a width of 0 the points scale to pixel column 0, where squares from −4 to 4 would contain
  // (0, 50), so the miss shows that an empty panel is ruled out separately.
  info = PanelInfo{0, 100};
  Press(0, 50);
  EXPECT_EQ(-1, panel->m_selected);
  EXPECT_FALSE(host.captured);
}

TEST_F(CurvePanelTest, DragMovesByTheMouseTravelAndWritesTheText)
{
  Show(kDefault);
  // Pressing 1 pixel right of the point and 2 below shows that a drag adds the travel; putting the
  // point under the mouse would give (55.5, 48) after the first move.
  Press(101, 52);  // point 1 at pixel (100, 50)
  host.calls.clear();
  panel->hooks.clear();
  Move(111, 48);  // +10 pixels = +5 units across, −4 pixels = −4 units down
  EXPECT_EQ(55.0f, panel->m_points[1].X);
  EXPECT_EQ(46.0f, panel->m_points[1].Y);
  EXPECT_EQ(111, panel->m_last_x);
  EXPECT_EQ(48, panel->m_last_y);
  Move(112, 48);
  // Travel counts from the last mouse position, not from the press: one more pixel is half a unit,
  // and 0.55 is written as 0.6.
  EXPECT_EQ(55.5f, panel->m_points[1].X);
  EXPECT_EQ((std::vector<std::string>{"(-4.0,4.0)(0.5,0.4)(4.0,-4.0)", "(-4.0,4.0)(0.6,0.4)(4.0,-4.0)"}),
            TextsWritten());
  EXPECT_EQ(2, host.Count(GH_INVALIDATE));
  EXPECT_EQ((std::vector<std::string>{"limit 1", "couple 1", "limit 1", "couple 1"}), panel->hooks);
}

TEST_F(CurvePanelTest, TheTextIsRoundedWhileThePanelKeepsItsPosition)
{
  Show(kDefault);
  Press(100, 50);
  // Holds more digits than the text can: (73.26 − 50) / 10 = 2.326 is written as 2.3.
  panel->m_points[1] = CurvePoint{73.26f, 12.0f};
  Move(100, 50);  // no travel: the point stays, the text is written
  EXPECT_EQ(std::vector<std::string>{"(-4.0,4.0)(2.3,3.8)(4.0,-4.0)"}, TextsWritten());
  EXPECT_EQ(73.26f, panel->m_points[1].X);
  EXPECT_EQ(12.0f, panel->m_points[1].Y);
}

TEST_F(CurvePanelTest, TheEchoOfItsOwnWriteIsNotReadBack)
{
  Show(kDefault);
  host.echo_set_text = true;  // the host reports the change while the panel is still writing
  Press(100, 50);
  Move(103, 50);  // +1.5 units: the text rounds 51.5 to "(0.2,...)", which would read back as 52
  EXPECT_EQ(51.5f, panel->m_points[1].X);
  EXPECT_EQ("(-4.0,4.0)(0.2,0.0)(4.0,-4.0)", host.pins[0]);
  EXPECT_FALSE(panel->m_writing);

  // A change from anywhere else is read.
  host.Dispatch(GO_PIN_CHANGED, 0);
  // 0.2 has no exact binary form, so the value read back is compared with a tolerance.
  EXPECT_FLOAT_EQ(52.0f, panel->m_points[1].X);
}

TEST_F(CurvePanelTest, DragStopsAtThePanelEdges)
{
  Show(kDefault);
  Press(180, 90);  // point 2
  // +220 pixels are +110 units across and −390 pixels are −390 units down, so X passes its upper
  // limit and Y its lower one.
  Move(400, -300);
  EXPECT_EQ(100.0f, panel->m_points[2].X);
  EXPECT_EQ(0.0f, panel->m_points[2].Y);
  // Close to the ends of a 32-bit int, yet the travel from the last position, −2000000400 and
  // 2000000300, still fits in one.
  Move(-2000000000, 2000000000);
  EXPECT_EQ(0.0f, panel->m_points[2].X);
  EXPECT_EQ(100.0f, panel->m_points[2].Y);
  EXPECT_EQ("(-4.0,4.0)(0.0,0.0)(-5.0,-5.0)", TextsWritten().back());
}

TEST_F(CurvePanelTest, CouplingRunsBeforeTheTextIsBuilt)
{
  Show(kDefault);
  panel->follow = true;
  Press(20, 10);  // point 0
  Move(20, 20);
  EXPECT_EQ(20.0f, panel->m_points[0].Y);
  EXPECT_EQ(60.0f, panel->m_points[2].Y);
  EXPECT_EQ("(-4.0,3.0)(0.0,0.0)(4.0,-1.0)", TextsWritten().back());
}

TEST_F(CurvePanelTest, MovesWithoutCaptureOrSelection)
{
  Show(kDefault);
  Move(100, 50);  // not captured: nothing at all
  EXPECT_TRUE(panel->hooks.empty());
  EXPECT_EQ((std::vector<int32_t>{GH_IS_MOUSE_CAPTURED}), host.Opcodes());

  host.calls.clear();
  host.captured = true;  // the panel holds the mouse but the press hit nothing
  Move(120, 60);
  // Coupling still runs without a selected point, but the drag limit does not, and nothing is
  // written or redrawn.
  EXPECT_EQ(std::vector<std::string>{"couple -1"}, panel->hooks);
  EXPECT_EQ((std::vector<int32_t>{GH_IS_MOUSE_CAPTURED}), host.Opcodes());
  EXPECT_EQ(50.0f, panel->m_points[1].X);
}

TEST_F(CurvePanelTest, ReleaseEndsTheDragOnlyWhileCaptured)
{
  Show(kDefault);
  Release(0, 0);
  EXPECT_EQ((std::vector<int32_t>{GH_IS_MOUSE_CAPTURED}), host.Opcodes());

  Press(100, 50);
  host.calls.clear();
  Release(100, 50);
  EXPECT_EQ((std::vector<int32_t>{GH_IS_MOUSE_CAPTURED, GH_RELEASE_MOUSE, GH_INVALIDATE}), host.Opcodes());
  EXPECT_EQ(&info, host.calls[1].ptr);
  EXPECT_EQ(-1, panel->m_selected);
  EXPECT_FALSE(host.captured);

  host.calls.clear();
  Move(130, 50);
  EXPECT_TRUE(TextsWritten().empty()) << "moves after the release drag nothing";
}

TEST_F(CurvePanelTest, MouseCallsWithoutPanelInfoAreIgnored)
{
  Show(kDefault);
  // With capture set, only the null PanelInfo can stop the move and the release; not even the
  // capture question reaches the host.
  host.captured = true;
  host.Dispatch(GO_MOUSE_DOWN, 100, 50, nullptr);
  host.Dispatch(GO_MOUSE_MOVE, 110, 50, nullptr);
  host.Dispatch(GO_MOUSE_UP, 110, 50, nullptr);
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(50.0f, panel->m_points[1].X);
}

}  // namespace
