// The system's millisecond tick count, which seeds the random generator: GetTickCount on Windows, and on
// Linux a stand-in of our own with the same meaning (milliseconds of a monotonic clock, wrapping at 2^32).
// A host may fix the Linux stand-in's count with the environment variable TF_TICK_COUNT (a whole number),
// so that offline renders come out the same every time; tfhost does.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <stdlib.h>
#include <time.h>
#endif

namespace stochet {

inline uint32_t TickCount()
{
#if defined(_WIN32)
  return static_cast<uint32_t>(GetTickCount());
#else
  if (const char* fixed = getenv("TF_TICK_COUNT"); fixed != nullptr && *fixed != '\0') {
    char* end = nullptr;
    const unsigned long long value = strtoull(fixed, &end, 10);
    if (end != nullptr && *end == '\0') return static_cast<uint32_t>(value);
  }
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
#endif
}

}  // namespace stochet
