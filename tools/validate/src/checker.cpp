// The checking host observer: every process call of the watched instances against the rules, and the
// judge of when outputs must be finite.
#include "tfvalidate/checker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "words.h"

namespace tfvalidate {

namespace {
// The rule index of an output pin beyond the descriptions: the host's own, which the module need not write.
constexpr int kExtraPin = -2;
}  // namespace

// Also valid while recovering: the state falls back to bad, and a later BackInRange sets a new
// recovery point.
void Judge::BadBegins(uint64_t)
{
  m_state = State::kBad;
}

// Has an effect only in the bad state, so repeated calls do not push the recovery point further
// out.
void Judge::BackInRange(uint64_t clock)
{
  if (m_state != State::kBad) return;
  m_state = State::kRecovering;
  m_back = clock;
}

// Decides for a single sample clock. With inputs back at clock 1000 and a block of 256, a NaN at
// 1255 is still excused and one at 1256 is a fault.
bool Judge::NonFiniteIsFault(uint64_t clock, int block_size)
{
  switch (m_state) {
    case State::kInRange:
      return true;
    case State::kBad:
      return false;
    case State::kRecovering:
    default:
      // Once every input is back in range the output is finite from the next block on, however long the
      // bad values lasted and wherever the module kept them (a delay line, a ring, a filter's history).
      return clock >= m_back + static_cast<uint64_t>(block_size);
  }
}

Checker::Checker(const Rules& rules, uint64_t seed) : m_rules(rules), m_random(seed) {}

// Returns null for an instance that is not watched, which callers take as a reason to skip their
// checks. The entries are held by unique_ptr, so a returned pointer survives growth of the list
// but not Forget.
Checker::Watched* Checker::Find(tfhost::Instance* instance)
{
  for (auto& w : m_watched)
    if (w->instance == instance) return w.get();
  return nullptr;
}

Judge* Checker::JudgeOf(tfhost::Instance* instance)
{
  Watched* w = Find(instance);
  return w == nullptr ? nullptr : &w->judge;
}

// Null and already watched instances are ignored. The vectors about outputs run in parallel, one
// entry per audio output, so every path through the loop that adds an output must fill them all.
// Buffers are sized from the block size at this moment, and later calls copy that many samples.
void Checker::Watch(tfhost::Instance* instance)
{
  if (instance == nullptr || Find(instance) != nullptr) return;
  auto w = std::make_unique<Watched>();
  w->instance = instance;
  const size_t block = static_cast<size_t>(instance->GetHost().Config().block_size);
  for (int i = 0; i < instance->PinCount(); ++i) {
    const tfhost::Pin& pin = instance->PinAt(i);
    if (!pin.IsAudio()) continue;
    if (pin.IsInput()) {
      w->audio_inputs.push_back(i);
      continue;
    }
    w->outputs.push_back(i);
    const std::string& label = pin.Description().label;
    w->read_back.push_back(std::find(m_rules.read_back.begin(), m_rules.read_back.end(), label) !=
                           m_rules.read_back.end());
    int rule = -1;
    // The search does not stop at a match, so the last fitting rule wins and a specific rule must
    // stand after a "*" rule to override it.
    for (size_t r = 0; r < m_rules.unwritten.size(); ++r)
      if (m_rules.unwritten[r].output == "*" || m_rules.unwritten[r].output == label) rule = static_cast<int>(r);
    // Pins beyond the descriptions are the host's own; the module need not know them.
    if (pin.Description().description_index < 0) rule = kExtraPin;
    w->unwritten_rule.push_back(rule);
    // Stays -1 when the rule has no condition. CheckProcess looks at the rule's when_list first,
    // so an unconditional rule is not confused with a list pin that was not found.
    w->unwritten_pin.push_back(rule >= 0 && !m_rules.unwritten[rule].when_list.empty()
                                   ? instance->FindPin(m_rules.unwritten[rule].when_list)
                                   : -1);
  }
  w->previous.assign(w->outputs.size(), std::vector<float>(block));
  w->prefilled.assign(w->outputs.size(), 0);
  w->inputs_before.assign(w->audio_inputs.size(), std::vector<float>(block));
  m_watched.push_back(std::move(w));
}

// Pointers from Find and JudgeOf for this instance are dead afterwards.
void Checker::Forget(tfhost::Instance* instance)
{
  m_watched.erase(
      std::remove_if(m_watched.begin(), m_watched.end(), [&](const auto& w) { return w->instance == instance; }),
      m_watched.end());
}

// Every fault is counted, but only the first 12 different texts are kept, so the count can exceed
// the list. The text is printed before aborting, since nothing after that would report it.
void Checker::Fault(const std::string& what)
{
  ++m_fault_count;
  const std::string text = m_context.empty() ? what : m_context + ": " + what;
  if (m_faults.size() < 12 && std::find(m_faults.begin(), m_faults.end(), text) == m_faults.end())
    m_faults.push_back(text);
  if (m_abort_on_fault) {
    std::fprintf(stderr, "tfvalidate: %s\n", text.c_str());
    std::abort();
  }
}

// Prepares the evidence CheckProcess needs: the old output samples, a marker in their place and a
// copy of the inputs. The real-time counters are armed last, so that this work is not charged to
// the module.
void Checker::BeforeCall(tfhost::Instance& instance, const tfhost::CallInfo& call)
{
  ++m_depth;
  if (call.kind == tfhost::ModuleCall::kProcess) {
    ++m_counts.process_calls;
    if (call.sample_frames == 0) ++m_counts.empty_calls;
    m_counts.samples += static_cast<uint64_t>(std::max(0, call.sample_frames));
    if (Watched* w = Find(&instance)) {
      const int block = instance.GetHost().Config().block_size;
      // The call's range is cut to the block so the loops stay inside the buffers: offset 60 with
      // 10 frames in a block of 64 becomes 60 to 64.
      const int from = std::clamp(call.buffer_offset, 0, block);
      const int to = std::clamp(call.buffer_offset + call.sample_frames, from, block);
      for (size_t o = 0; o < w->outputs.size(); ++o) {
        float* buffer = instance.Buffer(w->outputs[o]);
        // Saved before the marker overwrites it, because CheckProcess puts these samples back
        // wherever the module wrote nothing.
        std::copy(buffer, buffer + block, w->previous[o].begin());
        // A module that reads back its output buffer sees the host's marker only now and then, so that
        // what it does with its own previous values is exercised as well.
        const bool inside = !w->read_back[o] || (Hash64(call.clock * 131u + static_cast<uint64_t>(from)) & 1u) != 0;
        // Remembered for CheckProcess, which can recognise an unwritten sample only where the
        // marker was placed. The choice hangs on clock and offset, so a repeated run makes the
        // same one.
        w->prefilled[o] = inside;
        for (int i = 0; i < block; ++i)
          if (inside || i < from || i >= to) buffer[i] = kUnwritten;
      }
      for (size_t n = 0; n < w->audio_inputs.size(); ++n) {
        const float* buffer = instance.Buffer(w->audio_inputs[n]);
        std::copy(buffer, buffer + block, w->inputs_before[n].begin());
      }
    }
    // Arm hands back the previous counters; AfterCall passes them in again to restore them.
    m_paused = rt::Arm(&m_counts.realtime);
    m_process_start = std::chrono::steady_clock::now();
    m_call_clock.Start();
  } else if (call.kind == tfhost::ModuleCall::kEvent) {
    ++m_counts.events;
    m_paused = rt::Arm(&m_counts.realtime);
    m_call_clock.Start();
  } else if (call.opcode == MO_QUEUE_EVENT || call.opcode == MO_NOTIFY) {
    if (call.opcode == MO_QUEUE_EVENT) ++m_counts.events;  // a legacy object's events arrive this way
    // Queueing and notification have a counter set of their own, apart from process and event
    // calls.
    m_paused = rt::Arm(&m_counts.queueing);
  }
}

// Undoes the arming first, since the checks below build strings and would otherwise be counted as
// the module's allocations. The elapsed time is read before any checking for the same reason.
void Checker::AfterCall(tfhost::Instance& instance, const tfhost::CallInfo& call)
{
  --m_depth;
  // Must select the same calls that BeforeCall armed; otherwise a stale m_paused would be
  // installed or the counters left armed.
  const bool armed =
      call.kind != tfhost::ModuleCall::kDispatch || call.opcode == MO_QUEUE_EVENT || call.opcode == MO_NOTIFY;
  if (armed) rt::Arm(m_paused);
  if (call.kind != tfhost::ModuleCall::kDispatch) CheckDeadline(instance, call, m_call_clock.Elapsed());
  if (call.kind != tfhost::ModuleCall::kProcess) return;
  m_process_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - m_process_start).count();
  if (Watched* w = Find(&instance)) CheckProcess(*w, call);
}

// Compares the call's time with the duration of one whole block, even for a shorter call: a block
// of 64 at 48000 Hz allows about 1333 us. Unwatched instances are not judged.
void Checker::CheckDeadline(tfhost::Instance& instance, const tfhost::CallInfo& call, double seconds)
{
  Watched* w = Find(&instance);
  const tfhost::HostConfig& config = instance.GetHost().Config();
  // Bad inputs, and the block after them, may cost what they cost.
  if (w == nullptr || !w->judge.Settled(call.clock, config.block_size)) return;
  const double budget = static_cast<double>(config.block_size) / static_cast<double>(config.sample_rate);
  // The negated comparison also leaves when the budget is NaN.
  if (!(budget >= std::max(kShortestJudgedBudget, m_rules.deadline_shortest_block))) return;
  // A limit of zero means that no rate is too high to judge.
  if (m_rules.deadline_up_to_rate > 0.0 && config.sample_rate > m_rules.deadline_up_to_rate) return;
  ++m_judged_calls;
  const double share = seconds / budget;
  // The worst call is recorded even if it is in time, or if the build does not count late calls,
  // so there is a figure to report either way.
  if (share > m_worst_share) {
    m_worst_share = share;
    char text[200];
    if (call.kind == tfhost::ModuleCall::kProcess)
      std::snprintf(text, sizeof text, "process call (%d, %d) at clock %llu, block %d at %g Hz: %.1f us of %.1f us",
                    call.buffer_offset, call.sample_frames, static_cast<unsigned long long>(call.clock),
                    config.block_size, static_cast<double>(config.sample_rate), seconds * 1e6, budget * 1e6);
    else
      std::snprintf(text, sizeof text, "event call (type %d) at clock %llu, block %d at %g Hz: %.1f us of %.1f us",
                    call.opcode, static_cast<unsigned long long>(call.clock), config.block_size,
                    static_cast<double>(config.sample_rate), seconds * 1e6, budget * 1e6);
    m_worst_call = m_context.empty() ? text : m_context + ": " + text;
  }
  if (share > kDeadlineShare && DeadlineMeasured()) ++m_counts.late_calls;
}

// Meant for after the last call. Where thread time is known, the late calls stand. Elsewhere wall
// time includes moments when the thread was not running, so late calls count only if they reach
// both the fewest number and the smallest share; otherwise they are cleared.
void Checker::SettleDeadline()
{
  if (ThreadTimeKnown()) return;
  const double share =
      static_cast<double>(m_counts.late_calls) / static_cast<double>(std::max<uint64_t>(1, m_judged_calls));
  if (m_counts.late_calls < kFewestLateCalls || share < kLateShareOfCalls) m_counts.late_calls = 0;
}

// Goes through outputs, inputs and guard zones in turn. Each kind of damage is reported once per
// buffer at its first index but counted in full. It also removes the markers, so the buffers again
// hold what a host without checks would show.
void Checker::CheckProcess(Watched& w, const tfhost::CallInfo& call)
{
  tfhost::Instance& instance = *w.instance;
  const int block = instance.GetHost().Config().block_size;
  const int from = std::clamp(call.buffer_offset, 0, block);
  const int to = std::clamp(call.buffer_offset + call.sample_frames, from, block);
  char text[256];
  for (size_t o = 0; o < w.outputs.size(); ++o) {
    float* buffer = instance.Buffer(w.outputs[o]);
    const std::string& label = instance.PinAt(w.outputs[o]).Description().label;
    // Outside the range: the host's marker must still be there.
    uint64_t outside = 0;
    for (int i = 0; i < block; ++i) {
      if (i >= from && i < to) continue;
      // Bits are compared because a NaN never equals itself as a float.
      if (Bits(buffer[i]) != kUnwrittenBits) {
        if (outside == 0) {
          std::snprintf(text, sizeof text, "%s wrote index %d outside its call (%d, %d) at clock %llu", label.c_str(),
                        i, call.buffer_offset, call.sample_frames, static_cast<unsigned long long>(call.clock));
          Fault(text);
        }
        ++outside;
      }
      // Restored whether or not the module touched it, so a stray write does not carry on into
      // later calls.
      buffer[i] = w.previous[o][static_cast<size_t>(i)];
    }
    m_counts.outside_writes += outside;

    // Without a rule every sample must be written. A conditional rule lets samples stay only while
    // its list pin is outside written_from to written_to: with 1 to 2, a value of 0 permits it. If
    // that pin was not found, writing is required.
    bool may_stay = false;
    const int rule = w.unwritten_rule[o];
    if (rule == kExtraPin) {
      may_stay = true;
    } else if (rule >= 0) {
      const Unwritten& u = m_rules.unwritten[static_cast<size_t>(rule)];
      if (u.when_list.empty()) {
        may_stay = true;
      } else if (w.unwritten_pin[o] >= 0) {
        const double value = instance.NumberValue(w.unwritten_pin[o]);
        may_stay = value < u.written_from || value > u.written_to;
      }
    }
    uint64_t unwritten = 0;
    for (int i = from; i < to; ++i) {
      float v = buffer[i];
      if (w.prefilled[o] && Bits(v) == kUnwrittenBits) {
        if (!may_stay) {
          if (unwritten == 0) {
            std::snprintf(text, sizeof text, "%s left index %d of its call (%d, %d) unwritten at clock %llu",
                          label.c_str(), i, call.buffer_offset, call.sample_frames,
                          static_cast<unsigned long long>(call.clock));
            Fault(text);
          }
          ++unwritten;
        }
        // The old sample returns in place of the marker, and the rest is skipped, so unwritten
        // samples reach neither the checksum nor the finiteness test.
        buffer[i] = w.previous[o][static_cast<size_t>(i)];
        continue;
      }
      // The call's clock belongs to its first sample, not to the start of the buffer: clock 1000
      // with offset 16 puts index 20 at 1004.
      const uint64_t clock = call.clock + static_cast<uint64_t>(i - from);
      if (m_checksumming && !m_rules.nondeterministic) m_checksum = Fnv(m_checksum, CanonicalBits(v));
      if (std::isnan(v) || std::isinf(v)) {
        if (std::isnan(v))
          ++m_counts.nan;
        else
          ++m_counts.inf;
        if (w.judge.NonFiniteIsFault(clock, block)) {
          if (m_counts.nonfinite_where_finite == 0 || m_fault_count < 12) {
            std::snprintf(text, sizeof text, "%s is %s at clock %llu where it must be finite%s", label.c_str(),
                          std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf"), static_cast<unsigned long long>(clock),
                          w.judge.Bad() ? "" : " (inputs in range)");
            // Only the first such sample becomes a fault; later ones just raise the counter, as
            // one NaN in a feedback path can fill every following block.
            if (m_counts.nonfinite_where_finite == 0) Fault(text);
          }
          ++m_counts.nonfinite_where_finite;
        }
      } else if (v != 0.0f && std::fpclassify(v) == FP_SUBNORMAL) {
        ++m_counts.subnormal;
        // Decaying memory may pass through subnormals for a while, so the settled count waits for
        // the longer of one block and the module's memory: 0.5 s at 48000 Hz is 24000 samples. The
        // cap keeps the conversion to int in range.
        const double memory = m_rules.memory_seconds * instance.GetHost().Config().sample_rate;
        if (w.judge.Settled(clock, std::max(block, static_cast<int>(std::min(memory, 1e9)))))
          ++m_counts.subnormal_settled;
      }
    }
    m_counts.unwritten += unwritten;
  }

  for (size_t n = 0; n < w.audio_inputs.size(); ++n) {
    const float* buffer = instance.Buffer(w.audio_inputs[n]);
    uint64_t changed = 0;
    for (int i = 0; i < block; ++i) {
      // The whole block is compared, not just the call's range. Using bits keeps an untouched NaN
      // from looking like a change.
      if (Bits(buffer[i]) != Bits(w.inputs_before[n][static_cast<size_t>(i)])) {
        if (changed == 0) {
          std::snprintf(text, sizeof text, "changed its input %s at index %d in call (%d, %d)",
                        instance.PinAt(w.audio_inputs[n]).Description().label.c_str(), i, call.buffer_offset,
                        call.sample_frames);
          Fault(text);
        }
        ++changed;
      }
    }
    m_counts.input_writes += changed;
  }

  // The host's guard zones stay marked once written, so the first violation is the one reported.
  if (!m_guard_reported) {
    const std::vector<std::string> guards = instance.GetHost().GuardViolations();
    if (!guards.empty()) {
      m_guard_reported = true;
      // All zones found at this point are counted, though the text names only the first.
      m_counts.guard_violations += guards.size();
      Fault("wrote into the guard zone of " + guards.front() + " in call (" + std::to_string(call.buffer_offset) +
            ", " + std::to_string(call.sample_frames) + ")");
    }
  }
}

// Disarms the counters while the module is calling back into the host, so the host's own work is
// not charged to it. Callbacks can nest, and only the outermost saves the state; an inner one
// would save the disarmed state over it.
void Checker::BeforeCallback(tfhost::Instance&, int32_t)
{
  if (m_callback_depth++ == 0) m_paused_callback = rt::Arm(nullptr);
}

void Checker::AfterCallback(tfhost::Instance&, int32_t)
{
  // Restores on leaving the outermost callback, so the module is watched again for the rest of its
  // call.
  if (--m_callback_depth == 0) rt::Arm(m_paused_callback);
}

}  // namespace tfvalidate
