/*
 * Shows the painting and the curve in an X window of its own inside the host's, over its own
 * display connection. Show converts the painting once and stores it with the curve; Draw rebuilds
 * the window from these stored copies, so exposes and size changes need nothing from the module.
 * Pump must be called regularly, as it is what reads events; it passes button 1 to the listener in
 * panel pixels. Once m_closed is set, Draw and the destructor leave the window id alone.
 */
#include "x11_window.h"

// After the host library's headers: Xlib's macros (Status, Bool) would change them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "curve_plot.h"

namespace tflv2ui {

namespace {

constexpr unsigned long kSurround = 0x303030;  // below the painting, when the window is taller than it

// Errors of the server while the window is made (a parent that is gone) are answered here instead of ending
// the host's process, as Xlib's own handler would. The handler is the process's: it is put back at once.
int g_errors = 0;
// Returning lets Xlib carry on; Open reads the count afterwards.
int CountError(Display*, XErrorEvent*)
{
  ++g_errors;
  return 0;
}

// Position of a colour mask's lowest set bit: 0xFF0000 gives 16, 0x00FF00 gives 8. A mask of 0
// gives 0 instead of looping for ever.
int ShiftOf(unsigned long mask)
{
  int shift = 0;
  while (mask != 0 && (mask & 1u) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

// What Open has acquired so far. Null or 0 means not made, which lets the destructor clean up
// after an Open that stopped halfway. The visual belongs to the display and is not freed.
struct X11Window::Native {
  Display* display = nullptr;
  Window window = 0;
  GC gc = nullptr;
  XFontStruct* font = nullptr;
  Visual* visual = nullptr;
  int depth = 0;
  XImage* panel = nullptr;  // the painting, in the window's pixel format, scaled
};

unsigned long X11Window::Id() const
{
  return m_native->window;
}

std::unique_ptr<X11Window> X11Window::Open(unsigned long parent, int width, int height, int scale, std::string* error)
{
  std::unique_ptr<X11Window> window(new X11Window());
  window->m_native = std::make_unique<Native>();
  Native& n = *window->m_native;
  n.display = XOpenDisplay(nullptr);
  if (n.display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    *error = std::string("cannot open the X display \"") + (name != nullptr ? name : "") + "\"";
    return nullptr;
  }
  Display* display = n.display;
  const int screen = DefaultScreen(display);
  n.visual = DefaultVisual(display, screen);
  n.depth = DefaultDepth(display, screen);
  // Pixels are composed from the visual's colour masks, which only has meaning for true colour;
  // other classes use the pixel as an index into a colour table.
  if (n.visual->c_class != TrueColor || n.depth < 15) {
    *error = "the X display has no true colour visual";
    return nullptr;
  }
  window->m_width = width;
  window->m_height = height;
  window->m_scale = std::max(1, scale);

  // X errors arrive later than the requests that cause them. This sync lets earlier ones reach the
  // previous handler, and the one after XCreateWindow brings in its errors before that handler is
  // put back.
  XSync(display, False);
  g_errors = 0;
  XErrorHandler previous = XSetErrorHandler(CountError);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = kSurround;
  // Motion is asked for only while button 1 is down; StructureNotifyMask brings the size changes
  // and the window's destruction.
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | Button1MotionMask | StructureNotifyMask;
  n.window = XCreateWindow(display, parent != 0 ? parent : RootWindow(display, screen), 0, 0,
                           static_cast<unsigned>(width), static_cast<unsigned>(height), 0, CopyFromParent, InputOutput,
                           CopyFromParent, CWBackPixel | CWEventMask, &attributes);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (g_errors != 0 || n.window == 0) {
    // Xlib hands out the id itself, so it is set even when the server refused the window. Cleared
    // here, or the destructor would destroy a window that does not exist.
    n.window = 0;
    *error = "cannot make a window in the host's window";
    return nullptr;
  }
  // The size as hints too: hosts that embed the window size their socket by them.
  XSizeHints* hints = XAllocSizeHints();
  if (hints != nullptr) {
    hints->flags = PMinSize | PBaseSize;
    hints->min_width = hints->base_width = width;
    hints->min_height = hints->base_height = height;
    XSetWMNormalHints(display, n.window, hints);
    XFree(hints);
  }
  XStoreName(display, n.window, "Tonfield panel");
  n.gc = XCreateGC(display, n.window, 0, nullptr);
  // May be null when the server lacks the font; the plot is then drawn without text.
  n.font = XLoadQueryFont(display, "fixed");
  XMapRaised(display, n.window);
  XFlush(display);
  return window;
}

X11Window::~X11Window()
{
  if (m_native == nullptr || m_native->display == nullptr) return;
  Native& n = *m_native;
  if (n.panel != nullptr) XDestroyImage(n.panel);  // frees the pixels too
  if (n.font != nullptr) XFreeFont(n.display, n.font);
  if (n.gc != nullptr) XFreeGC(n.display, n.gc);
  // A window already destroyed, for instance along with its parent, must not be destroyed again:
  // the X error would go to the process's handler.
  if (n.window != 0 && !m_closed) XDestroyWindow(n.display, n.window);
  // Last, because every release above goes through this connection.
  XCloseDisplay(n.display);
}

void X11Window::Resize(int width, int height)
{
  Native& n = *m_native;
  if (width <= 0 || height <= 0 || (width == m_width && height == m_height)) return;
  // Stored before the server answers, so the ConfigureNotify for this size finds nothing changed
  // in Pump and causes no second draw.
  m_width = width;
  m_height = height;
  XResizeWindow(n.display, n.window, static_cast<unsigned>(width), static_cast<unsigned>(height));
  Draw();
}

// Replaces the stored image with the painting enlarged by the whole-number scale. When the
// painting is empty or memory runs out, the image stays null and Draw leaves it out.
void X11Window::MakePanelImage(const tfhost::Image& panel)
{
  Native& n = *m_native;
  if (n.panel != nullptr) XDestroyImage(n.panel);
  n.panel = nullptr;
  const int s = m_scale, width = panel.width * s, height = panel.height * s;
  if (width <= 0 || height <= 0) return;
  // Must come from the malloc family, because XDestroyImage releases it with free. A 200 by 200
  // painting at scale 2 takes 400 * 400 * 4 = 640000 bytes.
  auto* pixels = static_cast<char*>(std::calloc(static_cast<size_t>(width) * static_cast<size_t>(height), 4));
  if (pixels == nullptr) return;
  n.panel = XCreateImage(n.display, n.visual, static_cast<unsigned>(n.depth), ZPixmap, 0, pixels,
                         static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (n.panel == nullptr) {
    // No image took ownership of the pixels, so they are freed by hand.
    std::free(pixels);
    return;
  }
  const int r = ShiftOf(n.visual->red_mask), g = ShiftOf(n.visual->green_mask), b = ShiftOf(n.visual->blue_mask);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Each source pixel fills a square of s by s. At scale 2 with a painting 200 wide, x = 5 and
      // y = 3 read source pixel (2, 1), at byte (1 * 200 + 2) * 4 = 808.
      const uint8_t* p =
          &panel.rgba[(static_cast<size_t>(y / s) * static_cast<size_t>(panel.width) + static_cast<size_t>(x / s)) * 4];
      // With masks 0xFF0000, 0x00FF00 and 0x0000FF, the bytes 0x12, 0x34, 0x56 become 0x123456.
      // The fourth byte, alpha, is not used.
      const unsigned long pixel = ((static_cast<unsigned long>(p[0]) << r) & n.visual->red_mask) |
                                  ((static_cast<unsigned long>(p[1]) << g) & n.visual->green_mask) |
                                  ((static_cast<unsigned long>(p[2]) << b) & n.visual->blue_mask);
      XPutPixel(n.panel, x, y, pixel);
    }
  }
}

void X11Window::Show(const tfhost::Image& panel, const MeasuredCurve& curve)
{
  MakePanelImage(panel);
  m_curve = curve;
  Draw();
}

void X11Window::Draw()
{
  Native& n = *m_native;
  if (m_closed || m_width <= 0 || m_height <= 0) return;
  // Drawn off screen first, then shown at once: a drag repaints without flicker.
  const Pixmap back = XCreatePixmap(n.display, n.window, static_cast<unsigned>(m_width),
                                    static_cast<unsigned>(m_height), static_cast<unsigned>(n.depth));
  XSetForeground(n.display, n.gc, kSurround);
  XFillRectangle(n.display, back, n.gc, 0, 0, static_cast<unsigned>(m_width), static_cast<unsigned>(m_height));
  const int panel_width = n.panel != nullptr ? n.panel->width : 0;
  if (n.panel != nullptr)
    XPutImage(n.display, back, n.gc, n.panel, 0, 0, 0, 0, static_cast<unsigned>(n.panel->width),
              static_cast<unsigned>(n.panel->height));
  // The plot takes the width the painting leaves: a 1200 wide window with a 400 wide image gives
  // it 800. Without an image it gets the whole window.
  DrawCurvePlot(n.display, back, n.gc, n.font, {panel_width, 0, m_width - panel_width, m_height}, m_curve);
  XCopyArea(n.display, back, n.window, n.gc, 0, 0, static_cast<unsigned>(m_width), static_cast<unsigned>(m_height), 0,
            0);
  XFreePixmap(n.display, back);
  // Sends the requests now instead of at the next Pump.
  XFlush(n.display);
}

// Handles what is queued and returns without waiting for more, so it can be called from the host's
// idle.
bool X11Window::Pump(Listener& listener)
{
  Native& n = *m_native;
  if (m_closed) return false;
  const int s = m_scale;
  while (XPending(n.display) > 0) {
    XEvent event;
    XNextEvent(n.display, &event);
    switch (event.type) {
      case Expose:
        // Exposes come in runs, and count tells how many still follow. Draw repaints the whole
        // window, so only the last one needs an answer.
        if (event.xexpose.count == 0) Draw();
        break;
      case ButtonPress:
        if (event.xbutton.button != Button1) break;
        m_pressed = true;
        // Whole-number division undoes the scale: window x 5 at scale 2 is panel x 2.
        listener.Press(event.xbutton.x / s, event.xbutton.y / s);
        break;
      case MotionNotify: {
        if (!m_pressed) break;
        // X keeps sending motion to this window while the button is held, so a drag may report
        // negative positions or ones beyond the painting; they are passed on unclamped.
        listener.Drag(event.xmotion.x / s, event.xmotion.y / s);
        break;
      }
      case ButtonRelease:
        // A release counts only after a press seen here, so the listener gets them in pairs.
        if (event.xbutton.button != Button1 || !m_pressed) break;
        m_pressed = false;
        listener.Release(event.xbutton.x / s, event.xbutton.y / s);
        break;
      case ConfigureNotify:
        // A move alone also sends this event; only a new size needs a redraw.
        if (event.xconfigure.width != m_width || event.xconfigure.height != m_height) {
          m_width = event.xconfigure.width;
          m_height = event.xconfigure.height;
          Draw();
        }
        break;
      case DestroyNotify:
        if (event.xdestroywindow.window == n.window) m_closed = true;
        break;
      default:
        break;
    }
  }
  return !m_closed;
}

}  // namespace tflv2ui
