// The GDI stand-in: device contexts on RGBA canvases, pens and brushes in one handle table.
//
// Handles are small integers in pointer types. A device context is its table slot plus one (1 to
// kMaxCanvases), so it fits the 32-bit word of GO_PAINT. A pen or brush carries its kind, a generation
// count and its slot, so that a handle kept after DeleteObject is recognised as stale rather than reaching
// the object that took its slot. Every call may come from any thread.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tfgdi/canvas.h"

namespace {

constexpr int kMaxCanvases = 256;
// GDI's own default limit of objects per process.
constexpr int kMaxObjects = 10000;
constexpr int kMaxSide = 16384;

enum Kind : uint32_t { kNone = 0, kPen = 1, kBrush = 2 };

constexpr uint32_t kKindShift = 28;
constexpr uint32_t kGenerationShift = 16;
constexpr uint32_t kGenerationMask = 0xFFF;
constexpr uint32_t kSlotMask = 0xFFFF;

// Slots 0 and 1 hold the objects every device context starts with; they are never freed or counted.
constexpr int kStockPen = 0;
constexpr int kStockBrush = 1;

struct Object {
  Kind kind;
  bool alive;
  bool delete_pending;  // DeleteObject came while it was selected
  bool draws;           // false for PS_NULL
  uint32_t generation;
  COLORREF color;
  int selections;  // device contexts that have it selected
};

struct Canvas {
  bool used;
  int width;
  int height;
  uint8_t* pixels;
  LONG x;  // current position
  LONG y;
  int pen;  // selected object slots
  int brush;
};

Object g_objects[kMaxObjects] = {
    {kPen, true, false, true, 0, RGB(0, 0, 0), 0},
    {kBrush, true, false, true, 0, RGB(255, 255, 255), 0},
};
Canvas g_canvases[kMaxCanvases];
int g_misuse = 0;
// The tables above are the process's, as GDI's are: panels of several instances may paint on several threads
// at once, so every call below takes its turn. Painting is never on the audio path.
std::mutex g_lock;

bool IsStock(int slot)
{
  return slot == kStockPen || slot == kStockBrush;
}

HGDIOBJ HandleOf(int slot)
{
  const Object& o = g_objects[slot];
  const uintptr_t value = (static_cast<uintptr_t>(o.kind) << kKindShift) |
                          (static_cast<uintptr_t>(o.generation & kGenerationMask) << kGenerationShift) |
                          static_cast<uintptr_t>(slot);
  return reinterpret_cast<HGDIOBJ>(value);
}

// The slot of a live object, or -1 (counted as misuse) for anything else.
int SlotOf(HGDIOBJ handle)
{
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  const uint32_t kind = static_cast<uint32_t>(value >> kKindShift);
  const uint32_t generation = static_cast<uint32_t>(value >> kGenerationShift) & kGenerationMask;
  const uint32_t slot = static_cast<uint32_t>(value) & kSlotMask;
  if (value >> 32 != 0 || slot >= static_cast<uint32_t>(kMaxObjects) || kind == kNone) {
    ++g_misuse;
    return -1;
  }
  const Object& o = g_objects[slot];
  if (!o.alive || o.delete_pending || o.kind != kind || (o.generation & kGenerationMask) != generation) {
    ++g_misuse;
    return -1;
  }
  return static_cast<int>(slot);
}

Canvas* CanvasOf(HDC dc)
{
  const uintptr_t value = reinterpret_cast<uintptr_t>(dc);
  if (value == 0 || value > static_cast<uintptr_t>(kMaxCanvases) || !g_canvases[value - 1].used) {
    ++g_misuse;
    return nullptr;
  }
  return &g_canvases[value - 1];
}

int NewObject(Kind kind, COLORREF color, bool draws)
{
  for (int slot = kStockBrush + 1; slot < kMaxObjects; ++slot) {
    Object& o = g_objects[slot];
    if (o.alive) continue;
    o.kind = kind;
    o.alive = true;
    o.delete_pending = false;
    o.draws = draws;
    o.generation = (o.generation + 1) & kGenerationMask;
    o.color = color & 0x00FFFFFF;
    o.selections = 0;
    return slot;
  }
  return -1;
}

void Deselect(int slot)
{
  Object& o = g_objects[slot];
  --o.selections;
  if (o.selections == 0 && o.delete_pending) {
    o.alive = false;
    o.delete_pending = false;
  }
}

void Plot(Canvas& c, int64_t x, int64_t y, COLORREF color)
{
  if (x < 0 || y < 0 || x >= c.width || y >= c.height) return;
  uint8_t* p = c.pixels + (static_cast<size_t>(y) * static_cast<size_t>(c.width) + static_cast<size_t>(x)) * 4;
  p[0] = GetRValue(color);
  p[1] = GetGValue(color);
  p[2] = GetBValue(color);
  p[3] = 255;
}

// A 1-pixel line from (x0, y0) to (x1, y1) without its end pixel, by Bresenham's stepping along the major
// axis. At every step the minor coordinate is the one nearest to the exact line; where two are equally
// near, the smaller coordinate wins (what GDI draws). Only the steps that fall inside the canvas are
// walked, so far-away end points cost nothing.
void DrawSegment(Canvas& c, COLORREF color, int x0, int y0, int x1, int y1)
{
  const int64_t dx = static_cast<int64_t>(x1) - x0;
  const int64_t dy = static_cast<int64_t>(y1) - y0;
  if (dx == 0 && dy == 0) return;
  const bool x_major = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  const int64_t major0 = x_major ? x0 : y0;
  const int64_t minor0 = x_major ? y0 : x0;
  const int64_t dmajor = x_major ? dx : dy;
  const int64_t dminor = x_major ? dy : dx;
  const int64_t length = dmajor < 0 ? -dmajor : dmajor;  // D
  const int64_t rise = dminor < 0 ? -dminor : dminor;    // A, at most D
  const int64_t step = dmajor < 0 ? -1 : 1;
  const int64_t minor_step = dminor < 0 ? -1 : 1;
  const int64_t major_size = x_major ? c.width : c.height;

  int64_t first = 0;
  int64_t last = length;  // steps [first, last)
  if (step > 0) {
    if (-major0 > first) first = -major0;
    if (major_size - major0 < last) last = major_size - major0;
  } else {
    if (major0 - major_size + 1 > first) first = major0 - major_size + 1;
    if (major0 + 1 < last) last = major0 + 1;
  }
  if (first >= last) return;

  // Offset k along the minor axis (in minor_step units) and the error e = 2·i·A − 2·k·D, kept within
  // [−D + tie, D + tie). A tie moves towards the smaller coordinate: the smaller k when the minor axis
  // runs forwards, the larger k when it runs backwards.
  const int64_t tie = minor_step > 0 ? 1 : 0;
  const __int128 twice_rise = static_cast<__int128>(2) * first * rise;
  int64_t k = static_cast<int64_t>((twice_rise + length - tie) / (2 * static_cast<__int128>(length)));
  int64_t e = static_cast<int64_t>(twice_rise - static_cast<__int128>(2) * k * length);
  for (int64_t i = first; i < last; ++i) {
    const int64_t major = major0 + step * i;
    const int64_t minor = minor0 + minor_step * k;
    if (x_major) {
      Plot(c, major, minor, color);
    } else {
      Plot(c, minor, major, color);
    }
    e += 2 * rise;
    if (e >= length + tie) {
      ++k;
      e -= 2 * length;
    }
  }
}

// One axis of a filled rectangle: [lo, hi), or for an inverted one [hi + 1, lo + 1), as GDI fills it.
void FillSpan(LONG a, LONG b, int size, int64_t* begin, int64_t* end)
{
  int64_t lo = a;
  int64_t hi = b;
  if (hi < lo) {
    lo = static_cast<int64_t>(b) + 1;
    hi = static_cast<int64_t>(a) + 1;
  }
  *begin = lo < 0 ? 0 : lo;
  *end = hi > size ? size : hi;
}

}  // namespace

extern "C" {

HPEN CreatePen(int style, int width, COLORREF color)
{
  const std::lock_guard<std::mutex> lock(g_lock);
  if ((style != PS_SOLID && style != PS_NULL) || width < 0 || width > 1) return nullptr;
  const int slot = NewObject(kPen, color, style == PS_SOLID);
  return slot < 0 ? nullptr : static_cast<HPEN>(HandleOf(slot));
}

HBRUSH CreateSolidBrush(COLORREF color)
{
  const std::lock_guard<std::mutex> lock(g_lock);
  const int slot = NewObject(kBrush, color, true);
  return slot < 0 ? nullptr : static_cast<HBRUSH>(HandleOf(slot));
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
  const std::lock_guard<std::mutex> lock(g_lock);
  Canvas* c = CanvasOf(dc);
  if (c == nullptr) return nullptr;
  const int slot = SlotOf(object);
  if (slot < 0) return nullptr;
  int& selected = g_objects[slot].kind == kPen ? c->pen : c->brush;
  const int previous = selected;
  if (previous == slot) return HandleOf(previous);
  ++g_objects[slot].selections;
  selected = slot;
  const HGDIOBJ answer = HandleOf(previous);
  Deselect(previous);
  return answer;
}

BOOL DeleteObject(HGDIOBJ object)
{
  const std::lock_guard<std::mutex> lock(g_lock);
  const int slot = SlotOf(object);
  if (slot < 0) return FALSE;
  if (IsStock(slot)) return TRUE;
  Object& o = g_objects[slot];
  if (o.selections > 0) {
    ++g_misuse;
    o.delete_pending = true;
    return TRUE;
  }
  o.alive = false;
  return TRUE;
}

BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous)
{
  const std::lock_guard<std::mutex> lock(g_lock);
  Canvas* c = CanvasOf(dc);
  if (c == nullptr) return FALSE;
  if (previous != nullptr) {
    previous->x = c->x;
    previous->y = c->y;
  }
  c->x = x;
  c->y = y;
  return TRUE;
}

BOOL LineTo(HDC dc, int x, int y)
{
  const std::lock_guard<std::mutex> lock(g_lock);
  Canvas* c = CanvasOf(dc);
  if (c == nullptr) return FALSE;
  const Object& pen = g_objects[c->pen];
  if (pen.draws) DrawSegment(*c, pen.color, c->x, c->y, x, y);
  c->x = x;
  c->y = y;
  return TRUE;
}

BOOL Polyline(HDC dc, const POINT* points, int count)
{
  const std::lock_guard<std::mutex> lock(g_lock);
  Canvas* c = CanvasOf(dc);
  if (c == nullptr || points == nullptr || count < 2) return FALSE;
  const Object& pen = g_objects[c->pen];
  if (!pen.draws) return TRUE;
  for (int i = 1; i < count; ++i)
    DrawSegment(*c, pen.color, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
  return TRUE;
}

int FillRect(HDC dc, const RECT* rect, HBRUSH brush)
{
  const std::lock_guard<std::mutex> lock(g_lock);
  Canvas* c = CanvasOf(dc);
  if (c == nullptr || rect == nullptr) return 0;
  const int slot = SlotOf(brush);
  if (slot < 0) return 0;
  if (g_objects[slot].kind != kBrush) {
    ++g_misuse;
    return 0;
  }
  int64_t x0, x1, y0, y1;
  FillSpan(rect->left, rect->right, c->width, &x0, &x1);
  FillSpan(rect->top, rect->bottom, c->height, &y0, &y1);
  for (int64_t y = y0; y < y1; ++y)
    for (int64_t x = x0; x < x1; ++x) Plot(*c, x, y, g_objects[slot].color);
  return 1;
}

COLORREF GetPixel(HDC dc, int x, int y)
{
  const std::lock_guard<std::mutex> lock(g_lock);
  Canvas* c = CanvasOf(dc);
  if (c == nullptr || x < 0 || y < 0 || x >= c->width || y >= c->height) return CLR_INVALID;
  const uint8_t* p = c->pixels + (static_cast<size_t>(y) * static_cast<size_t>(c->width) + static_cast<size_t>(x)) * 4;
  return RGB(p[0], p[1], p[2]);
}

BOOL PtInRect(const RECT* rect, POINT point)
{
  if (rect == nullptr) return FALSE;
  return point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom;
}

HDC TfgdiCreateCanvas(int width, int height, COLORREF background)
{
  const std::lock_guard<std::mutex> lock(g_lock);
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  for (int i = 0; i < kMaxCanvases; ++i) {
    Canvas& c = g_canvases[i];
    if (c.used) continue;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    auto* pixels = static_cast<uint8_t*>(std::malloc(count * 4));
    if (pixels == nullptr) return nullptr;
    for (size_t p = 0; p < count; ++p) {
      pixels[p * 4 + 0] = GetRValue(background);
      pixels[p * 4 + 1] = GetGValue(background);
      pixels[p * 4 + 2] = GetBValue(background);
      pixels[p * 4 + 3] = 255;
    }
    c = Canvas{true, width, height, pixels, 0, 0, kStockPen, kStockBrush};
    ++g_objects[kStockPen].selections;
    ++g_objects[kStockBrush].selections;
    return reinterpret_cast<HDC>(static_cast<uintptr_t>(i + 1));
  }
  return nullptr;
}

void TfgdiDestroyCanvas(HDC dc)
{
  const std::lock_guard<std::mutex> lock(g_lock);
  Canvas* c = CanvasOf(dc);
  if (c == nullptr) return;
  Deselect(c->pen);
  Deselect(c->brush);
  std::free(c->pixels);
  *c = Canvas{};
}

BOOL TfgdiCanvasSize(HDC dc, int* width, int* height)
{
  const std::lock_guard<std::mutex> lock(g_lock);
  Canvas* c = CanvasOf(dc);
  if (c == nullptr) return FALSE;
  if (width != nullptr) *width = c->width;
  if (height != nullptr) *height = c->height;
  return TRUE;
}

const uint8_t* TfgdiCanvasPixels(HDC dc)
{
  const std::lock_guard<std::mutex> lock(g_lock);
  Canvas* c = CanvasOf(dc);
  return c == nullptr ? nullptr : c->pixels;
}

int TfgdiLiveObjectCount(void)
{
  const std::lock_guard<std::mutex> lock(g_lock);
  int count = 0;
  for (int slot = kStockBrush + 1; slot < kMaxObjects; ++slot)
    if (g_objects[slot].alive && !g_objects[slot].delete_pending) ++count;
  return count;
}

int TfgdiForeignSelectionCount(HDC dc)
{
  const std::lock_guard<std::mutex> lock(g_lock);
  Canvas* c = CanvasOf(dc);
  if (c == nullptr) return 0;
  return (c->pen != kStockPen ? 1 : 0) + (c->brush != kStockBrush ? 1 : 0);
}

int TfgdiMisuseCount(void)
{
  const std::lock_guard<std::mutex> lock(g_lock);
  return g_misuse;
}

}  // extern "C"
