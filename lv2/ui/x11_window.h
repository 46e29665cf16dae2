// The UI's window: a plain Xlib window on a display connection of its own, a child of the host's window
// (ui:parent) or a top-level one. It shows the panel's painting at its pixel size (times an integer scale for
// HiDPI, pixel for pixel at scale 1) in the top left corner and the measured curve beside it, and reports the
// left button's press, drags and release in panel pixels. Xlib's names stay in the .cpp file (its macros
// would clash with the host library's).
#pragma once

#include <memory>
#include <string>

#include "measured_curve.h"
#include "tfhost/panel.h"

namespace tflv2ui {

class X11Window {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void Press(int x, int y) = 0;
    virtual void Drag(int x, int y) = 0;
    virtual void Release(int x, int y) = 0;
  };

  // Null, with the reason, when the display cannot be opened or the parent window does not exist: the host
  // goes on without this UI. `parent` 0 makes a top-level window.
  static std::unique_ptr<X11Window> Open(unsigned long parent, int width, int height, int scale, std::string* error);
  ~X11Window();
  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;

  unsigned long Id() const;
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  void Resize(int width, int height);

  // What to show; drawn now and again whenever the server asks.
  void Show(const tfhost::Image& panel, const MeasuredCurve& curve);

  // Handles every event waiting; answers false once the window is gone.
  bool Pump(Listener& listener);

 private:
  X11Window() = default;
  void Draw();
  void MakePanelImage(const tfhost::Image& panel);

  struct Native;
  std::unique_ptr<Native> m_native;
  int m_width = 0;
  int m_height = 0;
  int m_scale = 1;
  MeasuredCurve m_curve;
  bool m_pressed = false;
  bool m_closed = false;
};

}  // namespace tflv2ui
