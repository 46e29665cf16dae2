#include "modframe/curve_panel.h"

#include <cstdint>

namespace modframe {

CurvePanelCore::CurvePanelCore(HostCallback callback, void* host_data, CurvePoint* points, int count,
                               const char* default_text, int pick_half_size)
    : TFGUI_base(callback, host_data),
      m_points_of(points),
      m_count(count),
      m_default_text(default_text != nullptr ? default_text : ""),
      m_pick_half_size(pick_half_size)
{
}

void CurvePanelCore::Open(bool flag)
{
  TFGUI_base::Open(flag);
  Reload();
}

void CurvePanelCore::OnPinChanged(GuiPin*)
{
  Reload();
}

void CurvePanelCore::Reload()
{
  const GuiPin pin = GetGuiPin(0);
  OwnedText text = pin.GetText();
  // Out of memory for the copy: keep what is shown rather than take the pin for empty.
  if (!text.ok()) return;
  if (text.empty()) {
    // The points stay as they are; they take the default positions when the host reports the new text.
    pin.SetText(m_default_text);
    return;
  }
  // The echo of the panel's own write.
  if (m_writing) return;
  text = pin.GetText();
  if (!text.ok()) return;
  ParseCurve(text.view(), m_points_of, m_count, m_default_text);
  Invalidate();
}

void CurvePanelCore::OnMouseDown(PanelInfo* info, uint32_t, POINT at)
{
  if (info == nullptr) return;
  const PanelScale scale = ScaleOf(info);
  m_selected = -1;
  // A panel without area shows nothing to pick (and would give no finite drag distance).
  if (scale.w > 0.0f && scale.h > 0.0f) {
    const float r = static_cast<float>(m_pick_half_size);
    // From the last point down, so that where squares overlap the higher index wins.
    for (int n = m_count - 1; n >= 0; --n) {
      const CurvePoint& p = m_points_of[n];
      const RECT square{TruncToInt(scale.w * p.X - r), TruncToInt(scale.h * p.Y - r), TruncToInt(scale.w * p.X + r),
                        TruncToInt(scale.h * p.Y + r)};
      if (PtInRect(&square, at)) {
        m_last_x = at.x;
        m_last_y = at.y;
        m_selected = n;
        CaptureMouse(info);
        break;
      }
    }
  }
  OnPicked(m_selected);
}

void CurvePanelCore::OnMouseMove(PanelInfo* info, uint32_t, POINT at)
{
  if (info == nullptr || !IsMouseCaptured(info)) return;
  if (m_selected < 0 || m_selected >= m_count) {
    CouplePoints(-1);
    return;
  }
  const PanelScale scale = ScaleOf(info);
  CurvePoint& p = m_points_of[m_selected];
  // The travel in 64 bits: the host's coordinates are any 32-bit values.
  float x = p.X + static_cast<float>(static_cast<int64_t>(at.x) - m_last_x) / scale.w;
  float y = p.Y + static_cast<float>(static_cast<int64_t>(at.y) - m_last_y) / scale.h;
  LimitDrag(m_selected, x, y);
  p.X = x;
  p.Y = y;
  m_last_x = at.x;
  m_last_y = at.y;
  CouplePoints(m_selected);
  const OwnedText text = FormatCurve(m_points_of, m_count);
  // Out of memory for the text: an empty write would make the pin fall back to the default curve.
  if (text.ok()) {
    m_writing = true;
    GetGuiPin(0).SetText(text);
    m_writing = false;
  }
  Invalidate();
}

void CurvePanelCore::OnMouseUp(PanelInfo* info, uint32_t, POINT)
{
  if (info == nullptr || !IsMouseCaptured(info)) return;
  ReleaseMouse(info);
  m_selected = -1;
  Invalidate();
}

void CurvePanelCore::LimitDrag(int, float& x, float& y)
{
  LimitToPanel(x);
  LimitToPanel(y);
}

void CurvePanelCore::CouplePoints(int) {}
void CurvePanelCore::OnPicked(int) {}

void CurvePanelCore::LimitToPanel(float& value)
{
  if (value <= 0.0f) {
    value = 0.0f;
  } else if (value >= 100.0f) {
    value = 100.0f;
  }
}

}  // namespace modframe
