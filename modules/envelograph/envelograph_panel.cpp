// Envelograph's panel: the shape as four segments, with a square around each point that may be dragged,
// and the drag rules that keep the points a valid envelope.
#include "envelograph.h"

#include "modframe/gdi.h"

namespace envelograph {

namespace {

constexpr int kPickHalfSize = 3;  // a press within 3 pixels of a point picks it
constexpr COLORREF kPenColour = RGB(0x00, 0xFF, 0x00);
constexpr float kSquareHalf = 3.0f;
constexpr int kSquareSide = 6;

enum Point { kStart = 0, kPeak = 1, kDecayEnd = 2, kSustainEnd = 3, kEnd = 4 };

// Limits of the drag rules, in panel units.
constexpr float kNeighbourGap = 1.0f;    // a point stays this far right of its left neighbour, left of its right one
constexpr float kLongestStage = 33.0f;   // attack and decay reach at most a third of the panel
constexpr float kShortestDecay = 2.0f;   // P2 stays this far right of P1
constexpr float kPeakHeight = 3.0f;      // P1 lies on this line; P2 stays below it
constexpr float kLowestSustain = 95.0f;  // and above this one
constexpr float kLatestRelease = 98.0f;  // P3 stays within these
constexpr float kEarliestRelease = 66.3f;

}  // namespace

EnvelographPanel::EnvelographPanel(HostCallback callback, void* host_data)
    : CurvePanel(callback, host_data, kDefaultText, kPickHalfSize)
{
}

void EnvelographPanel::LimitDrag(int n, float& x, float& y)
{
  // Between the neighbours; P0 stays at the left edge and P4 at the right one.
  float lo = n > kStart ? m_points[n - 1].X + kNeighbourGap : 0.0f;
  float hi = n < kEnd ? m_points[n + 1].X - kNeighbourGap : 100.0f;
  if (n == kStart) hi = 0.0f;
  if (n == kEnd) lo = 100.0f;
  if (x <= lo) x = lo;
  if (x >= hi) x = hi;

  if (y <= 0.0f) {
    y = 0.0f;
  } else if (y >= 100.0f) {
    y = 100.0f;
  }

  switch (n) {
    case kStart:
      x = 0.0f;
      y = 100.0f;
      break;
    case kPeak:
      if (x >= kLongestStage) {
        x = kLongestStage;
      } else if (x <= 0.0f) {
        x = 0.0f;
      }
      y = kPeakHeight;
      break;
    case kDecayEnd: {
      const float peak = m_points[kPeak].X;
      if (x >= peak + kLongestStage) x = peak + kLongestStage;
      if (x <= peak + kShortestDecay) x = peak + kShortestDecay;
      if (y <= kPeakHeight) {
        y = kPeakHeight;
      } else if (y >= kLowestSustain) {
        y = kLowestSustain;
      }
      break;
    }
    case kSustainEnd:
      if (x >= kLatestRelease) {
        x = kLatestRelease;
      } else if (x <= kEarliestRelease) {
        x = kEarliestRelease;
      }
      break;
    case kEnd:
      if (x >= 100.0f) x = 100.0f;
      y = 100.0f;
      break;
    default:
      break;
  }
}

// The sustain stays level, and the decay keeps its length while the attack changes.
void EnvelographPanel::CouplePoints(int n)
{
  m_points[kSustainEnd].Y = m_points[kDecayEnd].Y;
  if (n == kPeak) m_points[kDecayEnd].X = m_points[kPeak].X + m_decay_offset;
}

void EnvelographPanel::OnPicked(int n)
{
  if (n == kPeak) m_decay_offset = m_points[kDecayEnd].X - m_points[kPeak].X;
}

void EnvelographPanel::Paint(HDC dc, PanelInfo* info)
{
  if (info == nullptr) return;
  const modframe::PanelScale s = modframe::ScaleOf(info);
  auto x_of = [&](const CurvePoint& p) { return modframe::LimitPixel(modframe::RoundPixel(s.w * p.X)); };
  auto y_of = [&](const CurvePoint& p) { return modframe::LimitPixel(modframe::RoundPixel(s.h * p.Y)); };

  HPEN pen = CreatePen(PS_SOLID, 1, kPenColour);
  HGDIOBJ previous_pen = SelectObject(dc, pen);

  // From the end back to the start.
  MoveToEx(dc, x_of(m_points[kEnd]), y_of(m_points[kEnd]), nullptr);
  for (int n = kSustainEnd; n >= kStart; --n) LineTo(dc, x_of(m_points[n]), y_of(m_points[n]));

  // A square outline around each point that moves; P0 and P4 have none.
  for (int n : {kSustainEnd, kDecayEnd, kPeak}) {
    const CurvePoint& p = m_points[n];
    const int left = modframe::LimitPixel(modframe::TruncToInt(s.w * p.X - kSquareHalf + 0.5f));
    const int top = modframe::LimitPixel(modframe::TruncToInt(s.h * p.Y - kSquareHalf + 0.5f));
    const POINT corners[5] = {{left, top},
                              {left + kSquareSide, top},
                              {left + kSquareSide, top + kSquareSide},
                              {left, top + kSquareSide},
                              {left, top}};
    Polyline(dc, corners, 5);
  }

  SelectObject(dc, previous_pen);
  DeleteObject(pen);
}

}  // namespace envelograph
