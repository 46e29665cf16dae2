// CurvePanel: a panel that shows N control points in the panel square and lets the user drag them. The
// points travel to the processing object as the curve text of panel pin 0 (modframe/curve.h).
//
// A module's panel derives from CurvePanel<N>, passes its default text and pick size R to the constructor,
// and supplies what is its own:
//   - Paint (dc, info): the drawing, with ScaleOf(info) and RoundPixel for positions;
//   - LimitDrag (n, x, y): where a dragged point may go (the default keeps it within [0, 100]);
//   - CouplePoints (n): how other points follow point n after it moved (default: none; also called with
//     n = −1 when the panel holds the mouse without a selected point);
//   - OnPicked (n): a step after each press's search, n = −1 when nothing was hit (default: none).
//
//   class ShaperPanel final : public CurvePanel<1> {
//    public:
//     ShaperPanel(HostCallback callback, void* host_data) : CurvePanel(callback, host_data, "(0.0,0.0)", 10) {}
//     void Paint(HDC dc, PanelInfo* info) override { ... }
//   };
#pragma once

#include "modframe/curve.h"
#include "modframe/gui_base.h"

namespace modframe {

// The steps of CurvePanel that do not depend on N.
class CurvePanelCore : public TFGUI_base {
 public:
  CurvePanelCore(HostCallback callback, void* host_data, CurvePoint* points, int count, const char* default_text,
                 int pick_half_size);

  void Open(bool flag) override;
  void OnPinChanged(GuiPin* pin) override;
  void OnMouseDown(PanelInfo* info, uint32_t flags, POINT at) override;
  void OnMouseUp(PanelInfo* info, uint32_t flags, POINT at) override;
  void OnMouseMove(PanelInfo* info, uint32_t flags, POINT at) override;

  // Brings the points up to date with panel pin 0.
  void Reload();

 protected:
  virtual void LimitDrag(int n, float& x, float& y);
  virtual void CouplePoints(int n);
  virtual void OnPicked(int n);

  // Keeps a coordinate within [0, 100]: at or below 0 it becomes 0, otherwise at or above 100 it becomes 100.
  static void LimitToPanel(float& value);

 private:
  CurvePoint* m_points_of;  // the derived CurvePanel<N>'s m_points
  int m_count;
  const char* m_default_text;
  int m_pick_half_size;  // R

 protected:
  int m_selected = -1;  // index of the point being dragged, −1 for none
  int m_last_x = 0;     // mouse position at the last press or move handled
  int m_last_y = 0;
  bool m_writing = false;  // true only while the panel itself writes the pin text
};

}  // namespace modframe

template <int N>
class CurvePanel : public modframe::CurvePanelCore {
  static_assert(N > 0, "a curve has at least one point");

 public:
  static constexpr int kPointCount = N;

  // default_text: the curve text used when the pin holds none; pick_half_size: R, half the side of the
  // square (pixels) in which a press picks a point.
  CurvePanel(HostCallback callback, void* host_data, const char* default_text, int pick_half_size)
      : CurvePanelCore(callback, host_data, m_points, N, default_text, pick_half_size)
  {
    // Once every member has its initial value.
    CallHost(GH_SET_SIZE, 100, 100, nullptr, 0.0f);
    CallHost(GH_SET_STYLE, 1, 0, nullptr, 0.0f);
  }

  CurvePoint m_points[N] = {};
};
