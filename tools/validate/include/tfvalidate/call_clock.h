// Time spent inside one module call, for the deadline: wall time, and on Linux the calling thread's CPU
// time as well, so that a call the scheduler preempted on a busy machine does not count as a slow module.
#pragma once

#include <cstdint>

namespace tfvalidate {

// The share of a block's real-time budget (block frames / sample rate) that one process or event call may
// take on inputs in range. A host runs many modules and its own work in each block, so a module that takes
// a quarter of the block alone already leaves too little for the rest.
constexpr double kDeadlineShare = 0.25;
// Blocks shorter than this (a block of one sample at 44.1 kHz lasts 23 us, one of 256 at 768 kHz 333 us)
// are not judged: there the cost of a call itself, the host's routing and the checks around it, is what
// the clock would measure, and a host that runs such blocks does not expect real time from them.
constexpr double kShortestJudgedBudget = 1.0e-3;

// Runs of a group with late calls before they count.
constexpr int kDeadlineRuns = 3;

// Where only wall time is known, a run counts its late calls only when they are at least this many and
// this share of the calls judged: a preempted call here and there is the machine, not the module.
constexpr uint64_t kFewestLateCalls = 3;
constexpr double kLateShareOfCalls = 0.01;

class CallClock {
 public:
  void Start();
  // Seconds since Start: the smaller of wall and thread CPU time where both are known, else wall time.
  double Elapsed() const;

 private:
  double m_wall = 0.0;
  double m_cpu = 0.0;
};

// True where Elapsed knows the thread's CPU time.
bool ThreadTimeKnown();

// False where the timing says nothing about the module (the sanitizer build runs several times slower).
bool DeadlineMeasured();

}  // namespace tfvalidate
