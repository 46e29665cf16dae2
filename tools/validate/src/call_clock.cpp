#include "tfvalidate/call_clock.h"

#include <algorithm>
#include <chrono>

#if !defined(_WIN32)
#include <time.h>
#endif

namespace tfvalidate {

namespace {

double WallNow()
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Windows keeps thread times in scheduler ticks of about 15 ms, far too coarse for one call: 0 there.
double CpuNow()
{
#if defined(_WIN32)
  return 0.0;
#else
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
#endif
}

}  // namespace

void CallClock::Start()
{
  m_cpu = CpuNow();
  m_wall = WallNow();
}

double CallClock::Elapsed() const
{
  const double wall = WallNow() - m_wall;
#if defined(_WIN32)
  return wall;
#else
  return std::min(wall, CpuNow() - m_cpu);
#endif
}

bool ThreadTimeKnown()
{
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

bool DeadlineMeasured()
{
#if defined(TF_VALIDATE_SANITIZED)
  return false;
#else
  return true;
#endif
}

}  // namespace tfvalidate
