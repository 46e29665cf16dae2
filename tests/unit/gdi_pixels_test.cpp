// The GDI calls of panels, drawn for real and compared with what GDI's rules say: on Windows this is
// real GDI (proving the rules), on Linux our stand-in (proving it draws the same pixels).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gdi_reference.h"
#include "modframe/gdi.h"
#include "tfhost/panel.h"

#if !defined(_WIN32)
#include "tfgdi/canvas.h"
#endif

namespace {

using tftest::Pixel;
using tftest::ReferencePicture;

constexpr uint32_t kBackground = RGB(255, 255, 255);
constexpr COLORREF kPen = RGB(200, 10, 30);
constexpr COLORREF kBrush = RGB(5, 100, 250);

// On failure this records the reason and returns null without ending the test, so callers must
// check the pointer before they use it.
std::unique_ptr<tfhost::Canvas> NewCanvas(int width, int height)
{
  std::string error;
  auto canvas = tfhost::Canvas::Create(width, height, kBackground, &error);
  EXPECT_NE(nullptr, canvas) << error;
  return canvas;
}

HDC DcOf(const tfhost::Canvas& canvas)
{
  return reinterpret_cast<HDC>(canvas.DeviceContext());
}

std::string Describe(const std::vector<Pixel>& differences)
{
  std::string text;
  // Twelve positions are enough to see a pattern; the caller's message gives the full number.
  for (size_t i = 0; i < differences.size() && i < 12; ++i)
    text += " (" + std::to_string(differences[i].first) + "," + std::to_string(differences[i].second) + ")";
  return text;
}

// Draws with a solid 1-pixel pen selected, and puts everything back afterwards.
template <class Draw>
tfhost::Image DrawWithPen(int width, int height, Draw draw)
{
  auto canvas = NewCanvas(width, height);
  if (canvas == nullptr) return {};
  HDC dc = DcOf(*canvas);
  HPEN pen = CreatePen(PS_SOLID, 1, kPen);
  HGDIOBJ previous = SelectObject(dc, pen);
  draw(dc);
  SelectObject(dc, previous);
  DeleteObject(pen);
  // Also catches a drawing function that selected an object of its own and didn't restore the
  // previous one.
  EXPECT_EQ(0, canvas->ForeignSelections());
  return canvas->Read();
}

void ExpectPicture(const ReferencePicture& expected, const tfhost::Image& image, const std::string& what)
{
  const auto differences = tftest::Differences(expected, [&](int x, int y) { return image.Pixel(x, y); });
  EXPECT_TRUE(differences.empty()) << what << ": " << differences.size() << " pixels differ:" << Describe(differences);
}

TEST(GdiPixels, LinesInEveryDirection)
{
  // End points on two square rings around the centre: every octant, and with even lengths many steps
  // where two pixels are equally near the line.
  const int size = 40;
  const int c = 20;
  std::vector<Pixel> ends;
  // For radius r the loop makes 8r different end points: t stops before r, so each corner belongs
  // to one side only. The radii give 128, 48 and 8 ends, and the last ring is the centre's direct
  // neighbours.
  for (int r : {16, 6, 1})
    for (int t = -r; t < r; ++t) {
      ends.push_back({c + t, c - r});
      ends.push_back({c + r, c + t});
      ends.push_back({c - t, c + r});
      ends.push_back({c - r, c - t});
    }
  for (const Pixel& end : ends) {
    // Each line gets a fresh canvas, so a wrong pixel can't be hidden by another line.
    const tfhost::Image image = DrawWithPen(size, size, [&](HDC dc) {
      MoveToEx(dc, c, c, nullptr);
      LineTo(dc, static_cast<int>(end.first), static_cast<int>(end.second));
    });
    ReferencePicture expected(size, size, kBackground);
    expected.Paint(tftest::ReferenceLine(c, c, end.first, end.second), kPen);
    ExpectPicture(expected, image, "line to " + std::to_string(end.first) + "," + std::to_string(end.second));
  }
}

TEST(GdiPixels, LinesThatLeaveTheCanvas)
{
  const struct {
    int x0, y0, x1, y1;
  } lines[] = {{-30, -10, 120, 70}, {90, -5, -7, 99}, {3, 3, 3, 3}, {-50, 20, 400, 21}, {20, -300, 27, 500}};
  for (const auto& l : lines) {
    const tfhost::Image image = DrawWithPen(48, 48, [&](HDC dc) {
      MoveToEx(dc, l.x0, l.y0, nullptr);
      LineTo(dc, l.x1, l.y1);
    });
    ReferencePicture expected(48, 48, kBackground);
    expected.Paint(tftest::ReferenceLine(l.x0, l.y0, l.x1, l.y1), kPen);
    ExpectPicture(expected, image, "line " + std::to_string(l.x0) + "," + std::to_string(l.y0));
  }
}

TEST(GdiPixels, LineToContinuesFromTheCurrentPosition)
{
  POINT before{-1, -1};
  POINT after_lines{-1, -1};
  const tfhost::Image image = DrawWithPen(32, 32, [&](HDC dc) {
    MoveToEx(dc, 4, 5, &before);
    LineTo(dc, 20, 9);
    LineTo(dc, 12, 28);
    // MoveToEx hands back the position it replaces, which is how the test reads where the second
    // LineTo ended.
    MoveToEx(dc, 30, 30, &after_lines);
  });
  EXPECT_EQ(12, after_lines.x);
  EXPECT_EQ(28, after_lines.y);
  ReferencePicture expected(32, 32, kBackground);
  expected.Paint(tftest::ReferencePolyline({{4, 5}, {20, 9}, {12, 28}}), kPen);
  ExpectPicture(expected, image, "two LineTo calls");
}

TEST(GdiPixels, Polylines)
{
  const std::vector<std::vector<Pixel>> shapes = {
      {{10, 10}, {30, 17}, {22, 40}, {5, 33}, {10, 10}},   // closed, the end pixel drawn as the start
      {{20, 20}, {26, 20}, {26, 26}, {20, 26}, {20, 20}},  // a 6-pixel square outline
      {{3, 3}, {3, 3}, {9, 6}, {9, 6}, {2, 40}},           // repeated points
      {{40, 2}, {2, 3}},
  };
  for (const auto& shape : shapes) {
    std::vector<POINT> points;
    for (const Pixel& p : shape) points.push_back({static_cast<LONG>(p.first), static_cast<LONG>(p.second)});
    // Starts as the opposite of the expected answer, so the check passes only if Polyline really
    // returned success. The one-point case below starts from TRUE for the same reason.
    BOOL drawn = FALSE;
    const tfhost::Image image =
        DrawWithPen(48, 48, [&](HDC dc) { drawn = Polyline(dc, points.data(), static_cast<int>(points.size())); });
    EXPECT_TRUE(drawn);
    ReferencePicture expected(48, 48, kBackground);
    expected.Paint(tftest::ReferencePolyline(shape), kPen);
    ExpectPicture(expected, image, "polyline of " + std::to_string(shape.size()) + " points");
  }

  const POINT one{5, 5};
  BOOL drawn = TRUE;
  const tfhost::Image image = DrawWithPen(16, 16, [&](HDC dc) { drawn = Polyline(dc, &one, 1); });
  EXPECT_FALSE(drawn) << "a polyline needs two points";
  // The refused call must leave the canvas untouched as well.
  ExpectPicture(ReferencePicture(16, 16, kBackground), image, "one-point polyline");
}

TEST(GdiPixels, FilledRectangles)
{
  const RECT rects[] = {
      {10, 10, 20, 15},   // right and bottom edges outside
      {20, 15, 10, 10},   // inverted
      {20, 10, 10, 15},   // inverted across only
      {-5, -5, 3, 2},     // clipped at the top left
      {40, 40, 200, 90},  // clipped at the bottom right
      {10, 10, 10, 20},   // empty
  };
  for (const RECT& r : rects) {
    auto canvas = NewCanvas(48, 48);
    ASSERT_NE(nullptr, canvas);
    HBRUSH brush = CreateSolidBrush(kBrush);
    // The brush is passed in, not selected, so it can be deleted right after the call. Success is
    // expected for the empty and the inverted rectangles too.
    EXPECT_NE(0, FillRect(DcOf(*canvas), &r, brush));
    DeleteObject(brush);
    ReferencePicture expected(48, 48, kBackground);
    expected.Paint(tftest::ReferenceFill(r.left, r.top, r.right, r.bottom), kBrush);
    ExpectPicture(expected, canvas->Read(),
                  "rectangle " + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
                      "," + std::to_string(r.bottom));
  }
}

TEST(GdiPixels, PtInRectTakesLeftAndTopEdgesOnly)
{
  const RECT r{10, 20, 30, 25};
  // The same corners swapped. Such a rectangle contains no point, not even 20,22, which lies
  // between its edges.
  const RECT inverted{30, 25, 10, 20};
  const struct {
    // Inside means x from 10 to 29 and y from 20 to 24, so 29,24 is the last point in, while 30,22
    // and 15,25 lie on the excluded edges.
    POINT p;
    BOOL inside;
  } cases[] = {{{10, 20}, TRUE}, {{29, 24}, TRUE},  {{30, 22}, FALSE}, {{15, 25}, FALSE},
               {{9, 22}, FALSE}, {{15, 19}, FALSE}, {{20, 22}, TRUE}};
  for (const auto& c : cases) {
    // Comparing with FALSE first reduces the answer to 0 or 1, since a BOOL may be any nonzero
    // number for true.
    EXPECT_EQ(c.inside, PtInRect(&r, c.p) != FALSE) << c.p.x << "," << c.p.y;
    EXPECT_FALSE(PtInRect(&inverted, c.p)) << c.p.x << "," << c.p.y;
  }
}

TEST(GdiPixels, SelectObjectAnswersWhatItReplaced)
{
  auto canvas = NewCanvas(8, 8);
  ASSERT_NE(nullptr, canvas);
  HDC dc = DcOf(*canvas);
  HPEN red = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
  HPEN blue = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
  HBRUSH brush = CreateSolidBrush(RGB(0, 255, 0));
  // The canvas starts with a pen and a brush of its own, and both handles are kept so they can be
  // put back.
  const HGDIOBJ original_pen = SelectObject(dc, red);
  ASSERT_NE(nullptr, original_pen);
  EXPECT_EQ(static_cast<HGDIOBJ>(red), SelectObject(dc, blue));
  // Pens and brushes are selected independently: this returns the earlier brush, not the blue pen.
  const HGDIOBJ original_brush = SelectObject(dc, brush);
  ASSERT_NE(nullptr, original_brush);
  EXPECT_NE(original_pen, original_brush);
  // One pen and one brush are foreign now. The red pen no longer counts, because the blue one
  // replaced it.
  EXPECT_EQ(2, canvas->ForeignSelections());
  EXPECT_EQ(static_cast<HGDIOBJ>(blue), SelectObject(dc, original_pen));
  EXPECT_EQ(static_cast<HGDIOBJ>(brush), SelectObject(dc, original_brush));
  EXPECT_EQ(0, canvas->ForeignSelections());
  EXPECT_TRUE(DeleteObject(red));
  EXPECT_TRUE(DeleteObject(blue));
  EXPECT_TRUE(DeleteObject(brush));
  EXPECT_FALSE(DeleteObject(brush)) << "a deleted object is gone";
}

#if !defined(_WIN32)

// The stand-in's bookkeeping, which lets the host prove that a panel leaks nothing.
TEST(GdiStandIn, CountsWhatIsCreatedAndNotDeleted)
{
  // The counters cover the whole process, so the test compares against their values at the start
  // and not against zero.
  const int live = TfgdiLiveObjectCount();
  const int misuse = TfgdiMisuseCount();
  HPEN pen = CreatePen(PS_SOLID, 1, 0);
  HBRUSH brush = CreateSolidBrush(0);
  EXPECT_EQ(live + 2, TfgdiLiveObjectCount());
  DeleteObject(pen);
  DeleteObject(brush);
  EXPECT_EQ(live, TfgdiLiveObjectCount());
  EXPECT_EQ(misuse, TfgdiMisuseCount());
}

TEST(GdiStandIn, AStaleHandleReachesNothing)
{
  auto canvas = NewCanvas(4, 4);
  ASSERT_NE(nullptr, canvas);
  const int misuse = TfgdiMisuseCount();
  HPEN old_pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
  DeleteObject(old_pen);
  HPEN new_pen = CreatePen(PS_SOLID, 1, RGB(4, 5, 6));  // may take the freed slot
  // The old handle must be refused even if the new pen now occupies its slot; otherwise a stale
  // handle would select or delete somebody else's object.
  EXPECT_EQ(nullptr, SelectObject(DcOf(*canvas), old_pen));
  EXPECT_FALSE(DeleteObject(old_pen));
  // One misuse for the select and one for the delete.
  EXPECT_EQ(misuse + 2, TfgdiMisuseCount());
  EXPECT_TRUE(DeleteObject(new_pen));
}

TEST(GdiStandIn, DeletingASelectedObjectWaitsForItsDeselection)
{
  auto canvas = NewCanvas(4, 4);
  ASSERT_NE(nullptr, canvas);
  HDC dc = DcOf(*canvas);
  // Taken after the canvas exists, so that the pen alone changes the count.
  const int live = TfgdiLiveObjectCount();
  const int misuse = TfgdiMisuseCount();
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(9, 9, 9));
  const HGDIOBJ previous = SelectObject(dc, pen);
  // The call succeeds, but the pen lives on until it is deselected.
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_EQ(misuse + 1, TfgdiMisuseCount()) << "counted as misuse";
  MoveToEx(dc, 0, 0, nullptr);
  // The line covers x = 0 to 2, as the end pixel is left out, so the pixel read at x = 1 lies on
  // it.
  LineTo(dc, 3, 0);
  EXPECT_EQ(RGB(9, 9, 9), GetPixel(dc, 1, 0)) << "still draws while selected";
  // Deselecting completes the delayed deletion, which brings the live count back and makes the
  // handle stale.
  SelectObject(dc, previous);
  EXPECT_EQ(live, TfgdiLiveObjectCount());
  EXPECT_FALSE(DeleteObject(pen));
}

TEST(GdiStandIn, RefusesWhatItCannotDrawLikeGdi)
{
  // A wider pen and another line style are refused with null at creation, so a panel can't draw
  // pixels that would differ from GDI.
  EXPECT_EQ(nullptr, CreatePen(PS_SOLID, 3, 0));
  EXPECT_EQ(nullptr, CreatePen(2, 1, 0));
  HPEN hidden = CreatePen(PS_NULL, 1, RGB(1, 1, 1));
  ASSERT_NE(nullptr, hidden);
  const tfhost::Image image = DrawWithPen(8, 8, [&](HDC dc) {
    const HGDIOBJ previous = SelectObject(dc, hidden);
    MoveToEx(dc, 0, 0, nullptr);
    LineTo(dc, 7, 7);
    // DrawWithPen expects its own pen to be selected again when the drawing returns; it deletes
    // that pen and checks that nothing foreign is left.
    SelectObject(dc, previous);
  });
  ExpectPicture(ReferencePicture(8, 8, kBackground), image, "null pen");
  DeleteObject(hidden);
  // A canvas without width isn't created, and reading a pixel without a device context answers
  // CLR_INVALID, which is no valid colour.
  EXPECT_EQ(nullptr, TfgdiCreateCanvas(0, 10, 0));
  EXPECT_EQ(CLR_INVALID, GetPixel(nullptr, 0, 0));
}

#endif

}  // namespace
