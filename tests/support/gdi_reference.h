// What GDI draws, worked out from its rules rather than by drawing: the pixels of 1-pixel lines, polylines
// and filled rectangles, and a picture built from them to compare painted panels with.
//
// Rules: a line covers one pixel per step along its longer axis, from its start up to but not including
// its end; at each step the pixel across is the one whose centre lies nearest to the exact line, and of
// two equally near the one with the smaller coordinate. A filled rectangle covers its left and top edges
// and not its right and bottom ones; an inverted side (right < left) covers right + 1 up to left.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

namespace tftest {

using Pixel = std::pair<int64_t, int64_t>;  // x, y

inline std::set<Pixel> ReferenceLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1)
{
  std::set<Pixel> pixels;
  const int64_t dx = x1 - x0;
  const int64_t dy = y1 - y0;
  const bool x_major = std::llabs(dx) >= std::llabs(dy);
  const int64_t steps = x_major ? std::llabs(dx) : std::llabs(dy);
  for (int64_t i = 0; i < steps; ++i) {
    // Exact position across, times `steps`: start × steps + delta × i.
    const int64_t across0 = x_major ? y0 : x0;
    const int64_t delta = x_major ? dy : dx;
    const int64_t exact = across0 * steps + delta * i;
    // Candidates: the two integers around exact / steps; keep the nearer, the smaller on a tie.
    int64_t low = exact >= 0 ? exact / steps : -((-exact + steps - 1) / steps);
    const int64_t to_low = exact - low * steps;
    const int64_t to_high = (low + 1) * steps - exact;
    const int64_t across = to_high < to_low ? low + 1 : low;
    const int64_t along = (x_major ? x0 : y0) + (x_major ? (dx > 0 ? i : -i) : (dy > 0 ? i : -i));
    pixels.insert(x_major ? Pixel{along, across} : Pixel{across, along});
  }
  return pixels;
}

inline std::set<Pixel> ReferencePolyline(const std::vector<Pixel>& points)
{
  std::set<Pixel> pixels;
  for (size_t i = 1; i < points.size(); ++i) {
    const std::set<Pixel> segment =
        ReferenceLine(points[i - 1].first, points[i - 1].second, points[i].first, points[i].second);
    pixels.insert(segment.begin(), segment.end());
  }
  return pixels;
}

inline std::set<Pixel> ReferenceFill(int64_t left, int64_t top, int64_t right, int64_t bottom)
{
  auto span = [](int64_t a, int64_t b) { return b < a ? std::pair<int64_t, int64_t>{b + 1, a + 1} : std::pair{a, b}; };
  const auto [x0, x1] = span(left, right);
  const auto [y0, y1] = span(top, bottom);
  std::set<Pixel> pixels;
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) pixels.insert({x, y});
  return pixels;
}

// A picture of COLORREF values (0x00BBGGRR) with pixel sets painted over a background.
class ReferencePicture {
 public:
  ReferencePicture(int width, int height, uint32_t background)
      : m_width(width), m_height(height), m_pixels(static_cast<size_t>(width) * height, background)
  {
  }

  void Paint(const std::set<Pixel>& pixels, uint32_t color)
  {
    for (const Pixel& p : pixels)
      if (p.first >= 0 && p.second >= 0 && p.first < m_width && p.second < m_height)
        m_pixels[static_cast<size_t>(p.second) * m_width + static_cast<size_t>(p.first)] = color;
  }

  uint32_t At(int x, int y) const { return m_pixels[static_cast<size_t>(y) * m_width + static_cast<size_t>(x)]; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }

 private:
  int m_width;
  int m_height;
  std::vector<uint32_t> m_pixels;
};

// The pixels where a picture read back (through `pixel_of(x, y)`) differs from the reference.
template <class PixelOf>
std::vector<Pixel> Differences(const ReferencePicture& expected, PixelOf pixel_of)
{
  std::vector<Pixel> differences;
  for (int y = 0; y < expected.Height(); ++y)
    for (int x = 0; x < expected.Width(); ++x)
      if (pixel_of(x, y) != expected.At(x, y)) differences.push_back({x, y});
  return differences;
}

}  // namespace tftest
