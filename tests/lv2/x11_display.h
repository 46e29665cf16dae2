// An X server of the test's own (Xvfb, ended with the test program whatever happens), pictures of its
// windows, PNG files read back, and xdotool for the pointer: what the UI tests need to see and drag a UI.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "programs.h"

namespace tflv2test {

// An RGB picture, top row first.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
  bool Empty() const { return width <= 0 || height <= 0; }
  // The part at (x, y) of this size; empty when it does not lie inside.
  Picture Crop(int x, int y, int w, int h) const
  {
    Picture part;
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > width || y + h > height) return part;
    part.width = w;
    part.height = h;
    for (int row = 0; row < h; ++row) {
      const auto from = rgb.begin() + (static_cast<ptrdiff_t>(y + row) * width + x) * 3;
      part.rgb.insert(part.rgb.end(), from, from + static_cast<ptrdiff_t>(w) * 3);
    }
    return part;
  }
  bool operator==(const Picture& other) const = default;
};

// How many pixels differ, or -1 when the sizes differ.
inline long DifferingPixels(const Picture& a, const Picture& b)
{
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return -1;
  long count = 0;
  for (size_t i = 0; i < a.rgb.size(); i += 3)
    if (std::memcmp(&a.rgb[i], &b.rgb[i], 3) != 0) ++count;
  return count;
}

inline Picture ReadPng(const std::string& path)
{
  Picture picture;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return picture;
  png.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
  if (png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr) == 0) return picture;
  picture.width = static_cast<int>(png.width);
  picture.height = static_cast<int>(png.height);
  picture.rgb = std::move(rgb);
  return picture;
}

class XServer {
 public:
  // Starts Xvfb on a free display number, which it writes to its log; empty Name() when it did not start.
  explicit XServer(const std::string& log)
  {
    m_server =
        std::make_unique<Program>(std::vector<std::string>{"setpriv", "--pdeathsig", "TERM", "Xvfb", "-displayfd", "1",
                                                           "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                                  std::vector<std::string>{}, log);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_server->Running() && std::chrono::steady_clock::now() < deadline) {
      const std::string text = m_server->Log();
      const size_t digits = text.find_first_of("0123456789");
      const size_t end = digits == std::string::npos ? digits : text.find('\n', digits);
      if (end != std::string::npos) {
        m_name = ":";
        m_name.append(text, digits, end - digits);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!m_name.empty()) m_display = XOpenDisplay(m_name.c_str());
  }
  ~XServer()
  {
    if (m_display != nullptr) XCloseDisplay(m_display);
    if (m_server) m_server->Stop(SIGTERM);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& Name() const { return m_name; }
  Display* Connection() const { return m_display; }
  std::string Log() const { return m_server->Log(); }

  // A top-level window of the test's own, mapped: the parent a host gives a UI.
  Window MakeWindow(int width, int height)
  {
    const Window window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0,
                                              static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0, 0);
    XMapWindow(m_display, window);
    XSync(m_display, False);
    return window;
  }

  // What the window shows now (its whole area).
  Picture Grab(Window window)
  {
    Picture picture;
    XSync(m_display, False);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(m_display, window, &attributes) == 0) return picture;
    XImage* image = XGetImage(m_display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return picture;
    picture.width = attributes.width;
    picture.height = attributes.height;
    picture.rgb.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height) * 3);
    const Visual* visual = attributes.visual;
    auto channel = [](unsigned long pixel, unsigned long mask) {
      int shift = 0;
      while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        ++shift;
      }
      return static_cast<uint8_t>((pixel >> shift) & mask);
    };
    for (int y = 0; y < picture.height; ++y)
      for (int x = 0; x < picture.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        uint8_t* out = &picture.rgb[(static_cast<size_t>(y) * static_cast<size_t>(picture.width) + x) * 3];
        out[0] = channel(pixel, visual->red_mask);
        out[1] = channel(pixel, visual->green_mask);
        out[2] = channel(pixel, visual->blue_mask);
      }
    XDestroyImage(image);
    return picture;
  }

  // Press the left button at the first point of `path` (window pixels), move through the others, release at
  // the last: xdotool, through the server's test extension, as a user's pointer.
  bool Drag(Window window, const std::vector<std::pair<int, int>>& path, const std::string& log)
  {
    const std::string id = std::to_string(window);
    const std::vector<std::string> env = {"DISPLAY=" + m_name};
    auto run = [&](std::vector<std::string> argv) { return RunProgram(argv, log, env, 20.0).exit_code == 0; };
    bool ok = run({"xdotool", "mousemove", "--sync", "--window", id, std::to_string(path.front().first),
                   std::to_string(path.front().second)});
    ok = ok && run({"xdotool", "mousedown", "1"});
    for (size_t i = 1; ok && i < path.size(); ++i)
      ok = run({"xdotool", "mousemove", "--sync", "--window", id, std::to_string(path[i].first),
                std::to_string(path[i].second)});
    return ok && run({"xdotool", "mouseup", "1"});
  }

 private:
  std::unique_ptr<Program> m_server;
  std::string m_name;
  Display* m_display = nullptr;
};

}  // namespace tflv2test
