// Canvases for painting panels: the GDI stand-in on Linux, real GDI on Windows.
#include "tfhost/panel.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include "tfgdi/canvas.h"
#endif

#include <cstring>

namespace tfhost {

// Gives 0x00BBGGRR with alpha dropped: red 0x10, green 0x20, blue 0x30 come back as 0x302010.
// Outside the image the answer is 0xFFFFFFFF, which no pixel can equal because the top byte of a
// real one is 0.
uint32_t Image::Pixel(int x, int y) const
{
  if (x < 0 || y < 0 || x >= width || y >= height) return 0xFFFFFFFFu;
  const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4;
  return static_cast<uint32_t>(rgba[at]) | (static_cast<uint32_t>(rgba[at + 1]) << 8) |
         (static_cast<uint32_t>(rgba[at + 2]) << 16);
}

#if defined(_WIN32)

// The canvas owns the device context and the bitmap; bits points into the bitmap's memory and is
// gone once the bitmap is deleted.
struct Canvas::Native {
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous_bitmap = nullptr;
  uint32_t* bits = nullptr;  // top-down rows of 0x00RRGGBB
  HGDIOBJ pen = nullptr;     // the selections the device context started with
  HGDIOBJ brush = nullptr;
};

std::unique_ptr<Canvas> Canvas::Create(int width, int height, uint32_t background, std::string* error)
{
  if (width <= 0 || height <= 0) {
    if (error != nullptr) *error = "a canvas needs a positive size";
    return nullptr;
  }
  // The canvas is made before any GDI object, so an early return lets its destructor release
  // whatever was obtained by then.
  std::unique_ptr<Canvas> canvas(new Canvas());
  canvas->m_native = new Native();
  canvas->m_width = width;
  canvas->m_height = height;
  Native& n = *canvas->m_native;
  n.dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info;
  std::memset(&info, 0, sizeof info);
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  if (n.dc != nullptr) n.bitmap = CreateDIBSection(n.dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (n.bitmap == nullptr || bits == nullptr) {
    if (error != nullptr) *error = "GDI refused a memory device context";
    return nullptr;
  }
  n.bits = static_cast<uint32_t*>(bits);
  // The bitmap that was selected before is kept because GDI does not delete a bitmap still
  // selected into a device context; the destructor puts the old one back first.
  n.previous_bitmap = SelectObject(n.dc, n.bitmap);
  // The background has red in its low byte while the bitmap has blue there, so the outer bytes
  // swap: 0x302010 is stored as 0x102030.
  const uint32_t pixel = ((background & 0xFF) << 16) | (background & 0xFF00) | ((background >> 16) & 0xFF);
  for (size_t i = 0; i < static_cast<size_t>(width) * static_cast<size_t>(height); ++i) n.bits[i] = pixel;
  // Taken before any painting, these are what ForeignSelections compares with.
  n.pen = GetCurrentObject(n.dc, OBJ_PEN);
  n.brush = GetCurrentObject(n.dc, OBJ_BRUSH);
  return canvas;
}

Canvas::~Canvas()
{
  if (m_native == nullptr) return;
  if (m_native->dc != nullptr) {
    // The order matters: deselect the bitmap, delete the context, then delete the bitmap.
    if (m_native->previous_bitmap != nullptr) SelectObject(m_native->dc, m_native->previous_bitmap);
    DeleteDC(m_native->dc);
  }
  if (m_native->bitmap != nullptr) DeleteObject(m_native->bitmap);
  delete m_native;
}

tf_word Canvas::DeviceContext() const
{
  return reinterpret_cast<tf_word>(m_native->dc);
}

Image Canvas::Read() const
{
  // GDI may batch drawing calls; without the flush the memory could still lack the last of them.
  GdiFlush();
  Image image{m_width, m_height, std::vector<uint8_t>(static_cast<size_t>(m_width) * m_height * 4)};
  for (size_t i = 0; i < static_cast<size_t>(m_width) * m_height; ++i) {
    const uint32_t p = m_native->bits[i];
    image.rgba[i * 4 + 0] = static_cast<uint8_t>(p >> 16);
    image.rgba[i * 4 + 1] = static_cast<uint8_t>(p >> 8);
    image.rgba[i * 4 + 2] = static_cast<uint8_t>(p);
    // GDI drawing does not keep a meaningful alpha in the fourth byte, so each pixel is made
    // opaque: 0x102030 becomes the bytes 10 20 30 FF.
    image.rgba[i * 4 + 3] = 255;
  }
  return image;
}

// Compares the pen and the brush, so the result is 0 to 2; other kinds of selection, such as
// fonts, are not counted.
int Canvas::ForeignSelections() const
{
  return (GetCurrentObject(m_native->dc, OBJ_PEN) != m_native->pen ? 1 : 0) +
         (GetCurrentObject(m_native->dc, OBJ_BRUSH) != m_native->brush ? 1 : 0);
}

// No count is offered here; Paint takes the negative value as unknown.
int LiveGdiObjects()
{
  return -1;
}

#else

struct Canvas::Native {
  HDC dc = nullptr;
};

std::unique_ptr<Canvas> Canvas::Create(int width, int height, uint32_t background, std::string* error)
{
  HDC dc = TfgdiCreateCanvas(width, height, background);
  if (dc == nullptr) {
    if (error != nullptr)
      *error = "the GDI stand-in refused a canvas of " + std::to_string(width) + " x " + std::to_string(height);
    return nullptr;
  }
  std::unique_ptr<Canvas> canvas(new Canvas());
  canvas->m_native = new Native{dc};
  canvas->m_width = width;
  canvas->m_height = height;
  return canvas;
}

Canvas::~Canvas()
{
  if (m_native == nullptr) return;
  TfgdiDestroyCanvas(m_native->dc);
  delete m_native;
}

tf_word Canvas::DeviceContext() const
{
  return reinterpret_cast<tf_word>(m_native->dc);
}

Image Canvas::Read() const
{
  const uint8_t* pixels = TfgdiCanvasPixels(m_native->dc);
  const size_t size = static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 4;
  // The bytes are taken over in the order they have, four to a pixel, and copied, so the image
  // outlives the canvas.
  return Image{m_width, m_height, std::vector<uint8_t>(pixels, pixels + size)};
}

int Canvas::ForeignSelections() const
{
  return TfgdiForeignSelectionCount(m_native->dc);
}

// A running total, of use as a difference between two moments, as Paint does.
int LiveGdiObjects()
{
  return TfgdiLiveObjectCount();
}

#endif

}  // namespace tfhost
