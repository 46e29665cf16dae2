/* The host's side of the GDI stand-in: canvases that panels paint on, their pixels, and the counters that
 * show whether a panel released what it created. */
#ifndef TFGDI_CANVAS_H
#define TFGDI_CANVAS_H

#include "tfgdi/gdi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A device context on a width × height canvas filled with `background`; NULL if the size is not positive,
   too large or the tables are full. Starts with the black pen and the white brush selected. */
TFGDI_API HDC TfgdiCreateCanvas(int width, int height, COLORREF background);
/* Frees the canvas. Objects still selected in it stay alive until deleted. */
TFGDI_API void TfgdiDestroyCanvas(HDC dc);
TFGDI_API BOOL TfgdiCanvasSize(HDC dc, int* width, int* height);
/* Row-major RGBA bytes, four per pixel (alpha 255), top row first; NULL for an invalid device context.
   Valid until the canvas is destroyed. */
TFGDI_API const uint8_t* TfgdiCanvasPixels(HDC dc);

/* Pens and brushes created and not yet deleted, over all canvases. */
TFGDI_API int TfgdiLiveObjectCount(void);
/* How many of the device context's selections (pen, brush) differ from those it was created with: nonzero
   after a paint call that did not put back what it replaced. */
TFGDI_API int TfgdiForeignSelectionCount(HDC dc);
/* Calls with an invalid or deleted handle, and deletions of objects that were still selected, since the
   library was loaded. */
TFGDI_API int TfgdiMisuseCount(void);

#ifdef __cplusplus
}
#endif

#endif /* TFGDI_CANVAS_H */
