// Watches the processor a real-time test runs on for stalls of the machine itself: a thread of the highest
// real-time priority that asks to wake every 200 µs and notes each time it woke more than half a millisecond
// late. Nothing in the programs under test can hold it up (it outranks them all), so a late wake-up is the
// machine's doing: a virtual machine's processor paused by its host, an interrupt, a deep idle state.
// An xrun at such a moment says nothing about the program that played through it.
#pragma once

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tftest {

class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;

  // At most `capacity` stalls are noted; the watch ends with the object.
  explicit StallWatch(size_t capacity = 4096) : m_stalls(capacity)
  {
    m_thread = std::thread([this] { Run(); });
  }
  ~StallWatch()
  {
    m_stop = true;
    m_thread.join();
  }
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // Whether the thread got its real-time priority (root, or a user allowed real-time scheduling): without
  // it, the other threads delay it as much as a stall would, and it watches nothing.
  bool Realtime() const { return m_realtime.load(); }

  // Whether the machine stalled within `margin` of the time point.
  bool StalledNear(Clock::time_point at, std::chrono::duration<double> margin) const
  {
    const size_t count = std::min(m_count.load(), m_stalls.size());
    for (size_t i = 0; i < count; ++i) {
      const double apart = std::chrono::duration<double>(m_stalls[i].woke - at).count();
      // The stall is the time between the wake-up asked for and the one that came.
      const double began = apart - m_stalls[i].late_seconds;
      if (apart >= -margin.count() && began <= margin.count()) return true;
    }
    return false;
  }
  size_t Stalls() const { return m_count.load(); }

 private:
  struct Stall {
    Clock::time_point woke;
    double late_seconds = 0;
  };

  void Run()
  {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_FIFO);
    m_realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    constexpr long kPeriodNs = 200'000;
    constexpr long kLateNs = 500'000;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!m_stop.load(std::memory_order_relaxed)) {
      next.tv_nsec += kPeriodNs;
      if (next.tv_nsec >= 1'000'000'000) {
        next.tv_nsec -= 1'000'000'000;
        ++next.tv_sec;
      }
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const long late = (now.tv_sec - next.tv_sec) * 1'000'000'000L + (now.tv_nsec - next.tv_nsec);
      if (late <= kLateNs) continue;
      const size_t index = m_count.load();
      if (index < m_stalls.size()) m_stalls[index] = {Clock::now(), late * 1e-9};
      m_count = index + 1;
      next = now;  // a new start after a stall, instead of a burst of wake-ups to make up for it
    }
  }

  std::vector<Stall> m_stalls;
  std::atomic<size_t> m_count{0};
  std::atomic<bool> m_stop{false};
  std::atomic<bool> m_realtime{false};
  std::thread m_thread;
};

}  // namespace tftest
