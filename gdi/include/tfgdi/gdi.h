/* The GDI and USER calls that panel objects make, for Linux builds.
 *
 * On Windows panels call the real gdi32 and user32 (modframe/gdi.h includes <windows.h> there). This header
 * gives Linux builds the same names, types and semantics for the small part of GDI that panels use:
 * 1-pixel solid pens, solid brushes, lines, polylines, filled rectangles and hit tests, drawn into device
 * contexts that are software canvases (tfgdi/canvas.h creates them).
 *
 * Semantics follow GDI: a line covers its start pixel but not its end pixel; a rectangle covers its left and
 * top edges but not its right and bottom edges; each device context starts with a black pen and a white
 * brush selected, and SelectObject answers the object it replaces. Handles are small integers carried in
 * pointer types, so a device context fits the 32-bit word in which the host passes it to a panel.
 *
 * Not thread-safe: one thread at a time, as the host calls panels. */
#ifndef TFGDI_GDI_H
#define TFGDI_GDI_H

#include <stdint.h>

#if defined(TFGDI_BUILDING)
#define TFGDI_API __attribute__((visibility("default")))
#else
#define TFGDI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;

/* 0x00BBGGRR */
typedef DWORD COLORREF;
#define RGB(r, g, b) ((COLORREF)(((DWORD)(BYTE)(r)) | (((DWORD)(BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)((c)&0xFF))
#define GetGValue(c) ((BYTE)(((c) >> 8) & 0xFF))
#define GetBValue(c) ((BYTE)(((c) >> 16) & 0xFF))
/* GetPixel's answer outside the canvas. */
#define CLR_INVALID ((COLORREF)0xFFFFFFFF)

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *LPPOINT;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;  /* outside */
  LONG bottom; /* outside */
} RECT, *LPRECT;

typedef struct TfgdiDC_* HDC;
typedef struct TfgdiPen_* HPEN;
typedef struct TfgdiBrush_* HBRUSH;
typedef void* HGDIOBJ;

/* Pen styles the stand-in draws. */
#define PS_SOLID 0
#define PS_NULL 5

/* A pen of PS_SOLID or PS_NULL with width 0 or 1 (both draw 1-pixel lines). Wider or patterned pens answer
   NULL: the stand-in cannot draw them as GDI would. */
TFGDI_API HPEN CreatePen(int style, int width, COLORREF color);
TFGDI_API HBRUSH CreateSolidBrush(COLORREF color);
/* Selects a pen or a brush; answers the object of that kind selected before, or NULL for an invalid
   device context or object. */
TFGDI_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
/* Deletes a pen or brush. One that is still selected is deleted once it is deselected, as GDI does. */
TFGDI_API BOOL DeleteObject(HGDIOBJ object);
TFGDI_API BOOL MoveToEx(HDC dc, int x, int y, LPPOINT previous);
/* From the current position to (x, y), without the pixel at (x, y); (x, y) becomes the current position. */
TFGDI_API BOOL LineTo(HDC dc, int x, int y);
/* Segments between consecutive points, each without its last pixel; the current position is not used. */
TFGDI_API BOOL Polyline(HDC dc, const POINT* points, int count);
TFGDI_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
TFGDI_API COLORREF GetPixel(HDC dc, int x, int y);
TFGDI_API BOOL PtInRect(const RECT* rect, POINT point);

#ifdef __cplusplus
}
#endif

#endif /* TFGDI_GDI_H */
