// Preconditions that only a programming error can break. Debug builds stop with the expression text;
// release builds compile the check away (the frame guards host-supplied indices separately).
#pragma once

#ifndef TF_DEBUG_CHECKS
#ifdef NDEBUG
#define TF_DEBUG_CHECKS 0
#else
#define TF_DEBUG_CHECKS 1
#endif
#endif

namespace modframe {
[[noreturn]] void PreconditionFailed(const char* expression, const char* file, int line);
}

#if TF_DEBUG_CHECKS
#define TF_PRECONDITION(expr) \
  ((expr) ? static_cast<void>(0) : ::modframe::PreconditionFailed(#expr, __FILE__, __LINE__))
#else
#define TF_PRECONDITION(expr) static_cast<void>(0)
#endif
