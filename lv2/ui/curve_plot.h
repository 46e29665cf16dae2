// The measured curve drawn with plain Xlib: axes in the pin's units with round ticks, a grid, the title and
// the axis labels, the curve as a line (what `tfhost panel --explain` draws with gnuplot, here without it).
#pragma once

#include <X11/Xlib.h>

#include "measured_curve.h"

namespace tflv2ui {

struct PlotArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Draws into `drawable` with `gc` (whose foreground it changes); `font` may be null (no text then).
void DrawCurvePlot(Display* display, Drawable drawable, GC gc, const XFontStruct* font, const PlotArea& area,
                   const MeasuredCurve& curve);

}  // namespace tflv2ui
