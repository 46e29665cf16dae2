// The GDI and USER calls of panel code, the same source on both targets: the real <windows.h> on Windows,
// our stand-in (a software canvas) elsewhere. Panels include this header and nothing else for drawing.
#pragma once

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include "tfgdi/gdi.h"
#endif
