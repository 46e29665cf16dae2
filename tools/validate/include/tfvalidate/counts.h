// The counts the validator keeps for one group or one deliverable, and the one list of them that adding,
// the text a child hands its parent and the JSON all go through, so that no count is lost on the way.
#pragma once

#include <cstdint>

#include "tfvalidate/realtime.h"

namespace tfvalidate {

struct Counts {
  uint64_t load_cycles = 0;
  uint64_t instance_cycles = 0;
  uint64_t process_calls = 0;  // host process calls, zero-length ones included
  uint64_t empty_calls = 0;
  uint64_t samples = 0;
  uint64_t events = 0;
  uint64_t nan = 0, inf = 0, subnormal = 0;  // among the output samples the module wrote
  uint64_t nonfinite_where_finite = 0;       // NaN or Inf where the outputs must be finite
  uint64_t subnormal_settled = 0;            // subnormal output while the inputs are in range
  uint64_t outside_writes = 0;               // output samples written outside the call's range
  uint64_t unwritten = 0;                    // output samples in range that the module left
  uint64_t input_writes = 0;                 // input samples the module changed
  uint64_t guard_violations = 0;
  uint64_t mismatches = 0;  // determinism: outputs that differ
  uint64_t bad_stimuli = 0;
  uint64_t late_calls = 0;  // calls over their share of the block's real-time budget, confirmed by repeats
  rt::Tally realtime;       // inside process and event calls
  rt::Tally queueing;       // inside the legacy MO_QUEUE_EVENT and MO_NOTIFY
  void Add(const Counts& other);
};

// Calls f(name, field) for every count, in a fixed order; field(counts) is that count of any Counts,
// const or not.
template <typename F>
void ForEachCount(F&& f)
{
  f(
      "load_cycles", [](auto& c) -> auto& { return c.load_cycles; });
  f(
      "instance_cycles", [](auto& c) -> auto& { return c.instance_cycles; });
  f(
      "process_calls", [](auto& c) -> auto& { return c.process_calls; });
  f(
      "empty_calls", [](auto& c) -> auto& { return c.empty_calls; });
  f(
      "samples", [](auto& c) -> auto& { return c.samples; });
  f(
      "events", [](auto& c) -> auto& { return c.events; });
  f(
      "nan", [](auto& c) -> auto& { return c.nan; });
  f(
      "inf", [](auto& c) -> auto& { return c.inf; });
  f(
      "subnormal", [](auto& c) -> auto& { return c.subnormal; });
  f(
      "subnormal_settled", [](auto& c) -> auto& { return c.subnormal_settled; });
  f(
      "nonfinite_where_finite", [](auto& c) -> auto& { return c.nonfinite_where_finite; });
  f(
      "outside_writes", [](auto& c) -> auto& { return c.outside_writes; });
  f(
      "unwritten", [](auto& c) -> auto& { return c.unwritten; });
  f(
      "input_writes", [](auto& c) -> auto& { return c.input_writes; });
  f(
      "guard_violations", [](auto& c) -> auto& { return c.guard_violations; });
  f(
      "mismatches", [](auto& c) -> auto& { return c.mismatches; });
  f(
      "bad_stimuli", [](auto& c) -> auto& { return c.bad_stimuli; });
  f(
      "late_calls", [](auto& c) -> auto& { return c.late_calls; });
  f(
      "rt_alloc", [](auto& c) -> auto& { return c.realtime.count[rt::kAlloc]; });
  f(
      "rt_lock", [](auto& c) -> auto& { return c.realtime.count[rt::kLock]; });
  f(
      "rt_sleep", [](auto& c) -> auto& { return c.realtime.count[rt::kSleep]; });
  f(
      "rt_file_io", [](auto& c) -> auto& { return c.realtime.count[rt::kFileIo]; });
  f(
      "queue_alloc", [](auto& c) -> auto& { return c.queueing.count[rt::kAlloc]; });
  f(
      "queue_lock", [](auto& c) -> auto& { return c.queueing.count[rt::kLock]; });
  f(
      "queue_sleep", [](auto& c) -> auto& { return c.queueing.count[rt::kSleep]; });
  f(
      "queue_file_io", [](auto& c) -> auto& { return c.queueing.count[rt::kFileIo]; });
}

}  // namespace tfvalidate
