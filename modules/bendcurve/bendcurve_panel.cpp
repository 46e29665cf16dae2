// Bendcurve's panel: the point P as a small filled square, dragged within the panel.
#include "bendcurve.h"

#include "modframe/gdi.h"

namespace bendcurve {

namespace {

constexpr int kPickHalfSize = 10;  // a press within 10 pixels of P picks it
constexpr COLORREF kPenColour = RGB(0x00, 0xFF, 0x00);
constexpr COLORREF kSquareColour = RGB(0xE6, 0xE6, 0x00);
// The square lies to the upper left of P, its lower right corner at P.
constexpr float kSquareOffset = 10.0f;
constexpr int kSquareSide = 10;

}  // namespace

// The drag rule is the frame's: each coordinate stops at 0 and 100.
BendcurvePanel::BendcurvePanel(HostCallback callback, void* host_data)
    : CurvePanel(callback, host_data, kDefaultText, kPickHalfSize)
{
}

void BendcurvePanel::Paint(HDC dc, PanelInfo* info)
{
  if (info == nullptr) return;
  const modframe::PanelScale s = modframe::ScaleOf(info);
  const CurvePoint& p = m_points[0];

  HPEN pen = CreatePen(PS_SOLID, 1, kPenColour);
  HGDIOBJ previous_pen = SelectObject(dc, pen);
  MoveToEx(dc, modframe::LimitPixel(modframe::RoundPixel(s.w * p.X)),
           modframe::LimitPixel(modframe::RoundPixel(s.h * p.Y)), nullptr);

  int left = modframe::LimitPixel(modframe::TruncToInt(s.w * p.X - kSquareOffset + 0.5f));
  int top = modframe::LimitPixel(modframe::TruncToInt(s.h * p.Y - kSquareOffset + 0.5f));
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  const RECT square = {left, top, left + kSquareSide, top + kSquareSide};
  HBRUSH brush = CreateSolidBrush(kSquareColour);
  FillRect(dc, &square, brush);
  DeleteObject(brush);

  SelectObject(dc, previous_pen);
  DeleteObject(pen);
}

}  // namespace bendcurve
