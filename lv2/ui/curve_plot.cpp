/*
 * Draws a measured curve as a finished chart into any X drawable. DrawCurvePlot clears the area,
 * takes margins from the font height, finds the data's ranges and maps values to pixels with px
 * and py; grid, frame, labels and curve follow in that order, so the curve lies on top. TickStep
 * and Label give the round tick values and their texts. Nothing is kept between calls, but the GC
 * is shared with the caller, so its line attributes are set back at the end.
 */
#include "curve_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace tflv2ui {

namespace {

constexpr unsigned long kPaper = 0xFFFFFF;
constexpr unsigned long kInk = 0x000000;
constexpr unsigned long kGrid = 0xD8D8D8;
constexpr unsigned long kLine = 0x1F6FB4;

struct Range {
  double low = 0.0;
  double high = 1.0;
};

// A step of 1, 2 or 5 times a power of ten giving about `count` ticks over the range.
double TickStep(const Range& range, int count)
{
  const double raw = (range.high - range.low) / std::max(1, count);
  // Written as a negation so that NaN is caught together with zero and negative steps; log10 below
  // needs a positive, finite value.
  if (!(raw > 0.0) || !std::isfinite(raw)) return 1.0;
  // From -5 to 5 with 4 ticks, raw is 2.5 and power is 1, so the step is 5. A raw of 7 passes 5
  // and gives 10. Rounding up keeps the labels from crowding.
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0})
    if (raw <= m * power) return m * power;
  return 10.0 * power;
}

std::string Label(double value)
{
  char text[32];
  // Repeated adding can leave a tick at something like 1e-17 instead of zero, and %g would print
  // that in full; it also avoids "-0".
  std::snprintf(text, sizeof text, "%g", std::fabs(value) < 1e-9 ? 0.0 : value);
  return text;
}

int TextWidth(const XFontStruct* font, const std::string& text)
{
  return font == nullptr ? 0 : XTextWidth(const_cast<XFontStruct*>(font), text.c_str(), static_cast<int>(text.size()));
}

void Text(Display* display, Drawable drawable, GC gc, const XFontStruct* font, int x, int y, const std::string& text)
{
  if (font != nullptr) XDrawString(display, drawable, gc, x, y, text.c_str(), static_cast<int>(text.size()));
}

}  // namespace

void DrawCurvePlot(Display* display, Drawable drawable, GC gc, const XFontStruct* font, const PlotArea& area,
                   const MeasuredCurve& curve)
{
  XSetForeground(display, gc, kPaper);
  // Clamped before the cast: a negative size would turn into a huge unsigned one.
  XFillRectangle(display, drawable, gc, area.x, area.y, static_cast<unsigned>(std::max(0, area.width)),
                 static_cast<unsigned>(std::max(0, area.height)));
  // With a line of 13 pixels and an area of 400 by 240 at the origin, the frame runs from left 44
  // to right 390 and from top 36 to bottom 200. Without a font the line height is 0 and the text
  // strips shrink.
  const int line = font != nullptr ? font->ascent + font->descent : 0;
  // Room for the title and the y label above, the tick labels and the x label below, the tick labels left.
  const int left = area.x + 8 + 6 * std::max(6, line / 2);
  const int top = area.y + 6 + 2 * line + 4;
  const int right = area.x + area.width - 10;
  const int bottom = area.y + area.height - 8 - 2 * line - 6;
  // The empty test also guards front() below.
  if (right - left < 20 || bottom - top < 20 || curve.points.empty()) return;

  // The y range starts at zero, so the zero level is in view whatever the curve's values; the x
  // range starts at the first point.
  Range xr{curve.points.front().first, curve.points.front().first}, yr{0.0, 0.0};
  for (const auto& [x, y] : curve.points) {
    xr.low = std::min(xr.low, x);
    xr.high = std::max(xr.high, x);
    yr.low = std::min(yr.low, y);
    yr.high = std::max(yr.high, y);
  }
  // A curve with a single x value would otherwise make px divide by zero.
  if (xr.high <= xr.low) xr.high = xr.low + 1.0;
  // At least 0.5 on each side, so even a curve flat at zero gets a range of -0.5 to 0.5 and py can
  // divide by it.
  const double margin = std::max(0.5, (yr.high - yr.low) * 0.05);
  yr.low -= margin;
  yr.high += margin;
  auto px = [&](double x) {
    return left + static_cast<int>(std::lround((x - xr.low) / (xr.high - xr.low) * (right - left)));
  };
  // Window y grows downwards, so heights are taken off the bottom edge: with -5.5 to 5.5 between
  // 200 and 36, the value 0 lands on 118.
  auto py = [&](double y) {
    return bottom - static_cast<int>(std::lround((y - yr.low) / (yr.high - yr.low) * (bottom - top)));
  };

  // Grid and ticks at round values.
  const double xs = TickStep(xr, std::max(2, (right - left) / 70)), ys = TickStep(yr, std::max(2, (bottom - top) / 40));
  // Starts at the first multiple of the step inside the range. The small tolerance keeps the last
  // tick when the added steps end slightly above the range.
  for (double v = std::ceil(xr.low / xs) * xs; v <= xr.high + xs * 1e-9; v += xs) {
    XSetForeground(display, gc, kGrid);
    XDrawLine(display, drawable, gc, px(v), top, px(v), bottom);
    XSetForeground(display, gc, kInk);
    const std::string label = Label(v);
    Text(display, drawable, gc, font, px(v) - TextWidth(font, label) / 2, bottom + 4 + line, label);
  }
  for (double v = std::ceil(yr.low / ys) * ys; v <= yr.high + ys * 1e-9; v += ys) {
    XSetForeground(display, gc, kGrid);
    XDrawLine(display, drawable, gc, left, py(v), right, py(v));
    XSetForeground(display, gc, kInk);
    const std::string label = Label(v);
    Text(display, drawable, gc, font, left - 4 - TextWidth(font, label), py(v) + line / 3, label);
  }
  XSetForeground(display, gc, kInk);
  XDrawRectangle(display, drawable, gc, left, top, static_cast<unsigned>(right - left),
                 static_cast<unsigned>(bottom - top));
  Text(display, drawable, gc, font, (left + right - TextWidth(font, curve.title)) / 2, area.y + 6 + line - 2,
       curve.title);
  Text(display, drawable, gc, font, (left + right - TextWidth(font, curve.x_label)) / 2, bottom + 6 + 2 * line,
       curve.x_label);
  // The y label above the axis: Xlib draws no rotated text.
  Text(display, drawable, gc, font, area.x + 4, area.y + 6 + 2 * line - 2, curve.y_label);

  std::vector<XPoint> points;
  points.reserve(curve.points.size());
  for (const auto& [x, y] : curve.points) points.push_back({static_cast<short>(px(x)), static_cast<short>(py(y))});
  XSetForeground(display, gc, kLine);
  XSetLineAttributes(display, gc, 2, LineSolid, CapRound, JoinRound);
  XDrawLines(display, drawable, gc, points.data(), static_cast<int>(points.size()), CoordModeOrigin);
  // Back to thin lines, or the next grid drawn with this GC would be two pixels wide.
  XSetLineAttributes(display, gc, 0, LineSolid, CapButt, JoinMiter);
}

}  // namespace tflv2ui
