/*
 * Drives a module through a simulated host and judges what each call does to its buffers, its
 * timing and its numbers. A Rig creates instances, fills their audio inputs from programs that
 * depend only on pin and clock, and asks the host to run calls. The host reports to the Checker
 * around those calls: it marks and snapshots the buffers beforehand, then compares and restores
 * them afterwards. One Judge per watched instance carries the link between the two sides: the Rig
 * tells it when inputs turn bad or good, and the Checker asks it whether a non-finite output
 * counts as a fault.
 */
#include "tfvalidate/harness.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tfhost/pin_text.h"

namespace tfvalidate {

namespace {

// What the host puts into an output before each call, and into an input outside the call's range: quiet
// NaNs that no module computes, different from the host's own guard marker.
constexpr uint32_t kUnwrittenBits = 0x7FC0BEEFu;
constexpr uint32_t kPoisonBits = 0x7FC0F00Du;

// Copies the bytes instead of converting the number; reading through a cast pointer would break
// the aliasing rules.
float FromBits(uint32_t bits)
{
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Comparing floats through their bits is what makes the markers usable, since a NaN never equals
// itself under ==. It also tells -0.0 from 0.0.
uint32_t Bits(float value)
{
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

const float kUnwritten = FromBits(kUnwrittenBits);
// Stands apart from -1, which means no rule applies, and from 0 upwards, which index the rules for
// unwritten outputs.
constexpr int kExtraPin = -2;
const float kPoison = FromBits(kPoisonBits);

// Each xor-shift and each multiplication by an odd constant can be inverted, so two different
// inputs never give the same result. Zero maps to zero.
uint64_t Hash64(uint64_t x)
{
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// FNV-1a over 32-bit words; every NaN counts as one pattern, since targets may differ in NaN payloads.
uint64_t Fnv(uint64_t hash, uint32_t word)
{
  // Takes the low byte first by shifting, so the hash does not depend on the byte order of the
  // machine.
  for (int i = 0; i < 4; ++i) {
    hash ^= (word >> (8 * i)) & 0xFFu;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Only NaNs are merged; -0.0 and 0.0 keep different patterns and so count as different output.
uint32_t CanonicalBits(float value)
{
  return std::isnan(value) ? 0x7FC00000u : Bits(value);
}

}  // namespace

// Derives a repeatable seed for a named purpose: the seed sets the start value, the text is folded
// in byte by byte, and a last mix spreads the result over all bits. Reading the text as unsigned
// char keeps bytes above 127 from being sign-extended on some platforms only.
uint64_t MixSeed(uint64_t seed, const std::string& text)
{
  uint64_t hash = 0xcbf29ce484222325ull ^ Hash64(seed);
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return Hash64(hash);
}

// The visitor hands over an accessor that is applied to both objects, so a count takes part in the
// sum only if ForEachCount visits it.
void Counts::Add(const Counts& o)
{
  ForEachCount([&](const char*, auto field) { field(*this) += field(o); });
}

// ---------------------------------------------------------------------------------------------------------
// The module as the validator sees it
// ---------------------------------------------------------------------------------------------------------

ModuleModel ModelOf(const tfhost::Instance& instance)
{
  // Entries keep the index of the pin within the instance, not their position among the inputs,
  // because buffers and programs are looked up by that index.
  ModuleModel model;
  for (int i = 0; i < instance.PinCount(); ++i) {
    const tfhost::Pin& pin = instance.PinAt(i);
    const tfhost::PinDescription& d = pin.Description();
    if (!pin.IsInput()) {
      if (pin.IsAudio()) model.audio_outputs.push_back(i);
      continue;
    }
    InputModel in;
    in.pin = i;
    in.data_type = d.data_type;
    in.label = d.label;
    in.default_text = d.default_text;
    // Text that does not start with a number gives 0. An audio default of "5" becomes 0.5 after
    // scaling, and a text that parses as infinity or NaN ends as 0.0 below.
    const double number = d.has_default ? std::strtod(d.default_text.c_str(), nullptr) : 0.0;
    const double scale = d.data_type == DT_FSAMPLE ? 0.1 : 1.0;  // audio texts are volts
    in.normal = std::isfinite(number) ? number * scale : 0.0;
    if (d.data_type == DT_ENUM) {
      for (const tfhost::ListEntry& entry : tfhost::ParseListText(d.range_text)) in.list.push_back(entry.value);
      // The smallest and largest entry are dereferenced next, which needs at least one element.
      if (in.list.empty()) in.list.push_back(0);
      in.lo = *std::min_element(in.list.begin(), in.list.end());
      in.hi = *std::max_element(in.list.begin(), in.list.end());
      // A default that is no entry of the list is replaced by the first entry, so normal is a
      // value the list really holds. The values between lo and hi need not be.
      if (std::find(in.list.begin(), in.list.end(), static_cast<int>(in.normal)) == in.list.end())
        in.normal = in.list.front();
    } else if (d.data_type == DT_BOOL) {
      in.lo = 0.0;
      in.hi = 1.0;
    } else if (auto range = tfhost::ParseRangeText(d.range_text); range && d.has_range) {
      // The two bounds may come in either order: 10 and -10 on an audio pin give lo = -1.0 and hi
      // = 1.0.
      in.lo = std::min(range->lower, range->upper) * scale;
      in.hi = std::max(range->lower, range->upper) * scale;
    } else {
      // No range text: a signal of ±1.0, or as far as the default reaches.
      in.lo = std::min(-1.0, in.normal);
      in.hi = std::max(1.0, in.normal);
    }
    model.inputs.push_back(in);
  }
  return model;
}

// ---------------------------------------------------------------------------------------------------------
// Judge
// ---------------------------------------------------------------------------------------------------------

void Judge::BadBegins(uint64_t)
{
  // This also applies during a recovery: a new bad value cancels it, and the grace period starts
  // over at the next BackInRange.
  m_state = State::kBad;
}

// Acts only after BadBegins, so a call while the inputs were fine opens no grace period, and a
// repeated call does not move its start.
void Judge::BackInRange(uint64_t clock)
{
  if (m_state != State::kBad) return;
  m_state = State::kRecovering;
  m_back = clock;
}

// With m_back = 1000 and blocks of 64, non-finite output is excused for clocks 1000 to 1063 and is
// a fault from 1064 on. The state then stays kRecovering, which from that clock answers just like
// kInRange.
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

// ---------------------------------------------------------------------------------------------------------
// Checker
// ---------------------------------------------------------------------------------------------------------

Checker::Checker(const Rules& rules, uint64_t seed) : m_rules(rules), m_random(seed) {}

// The pointer belongs to m_watched and holds until Forget. Entries are allocated one by one, so it
// survives growth of the vector.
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

// Prepares everything the per-call checks need, in vectors that run parallel to outputs or
// audio_inputs. Null and an instance already watched are ignored, so its Judge keeps its state.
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
    // The loop does not stop at a match, so the last matching rule wins: a rule for one label
    // placed after "*" overrides it for that output.
    for (size_t r = 0; r < m_rules.unwritten.size(); ++r)
      if (m_rules.unwritten[r].output == "*" || m_rules.unwritten[r].output == label) rule = static_cast<int>(r);
    // Pins beyond the descriptions are the host's own; the module need not know them.
    if (pin.Description().description_index < 0) rule = kExtraPin;
    w->unwritten_rule.push_back(rule);
    w->unwritten_pin.push_back(rule >= 0 && !m_rules.unwritten[rule].when_list.empty()
                                   ? instance->FindPin(m_rules.unwritten[rule].when_list)
                                   : -1);
  }
  // Sized here once; BeforeCall copies whole blocks into these vectors without resizing them, so
  // the block size must stay the same while the instance is watched.
  w->previous.assign(w->outputs.size(), std::vector<float>(block));
  w->prefilled.assign(w->outputs.size(), 0);
  w->inputs_before.assign(w->audio_inputs.size(), std::vector<float>(block));
  m_watched.push_back(std::move(w));
}

void Checker::Forget(tfhost::Instance* instance)
{
  m_watched.erase(
      std::remove_if(m_watched.begin(), m_watched.end(), [&](const auto& w) { return w->instance == instance; }),
      m_watched.end());
}

// Every fault raises the count, but the list keeps at most 12 distinct texts, so the count can be
// far larger than the list. The text is recorded before a possible abort.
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

void Checker::BeforeCall(tfhost::Instance& instance, const tfhost::CallInfo& call)
{
  ++m_depth;
  if (call.kind == tfhost::ModuleCall::kProcess) {
    ++m_counts.process_calls;
    if (call.sample_frames == 0) ++m_counts.empty_calls;
    // A negative length would turn into a huge number when cast to unsigned.
    m_counts.samples += static_cast<uint64_t>(std::max(0, call.sample_frames));
    if (Watched* w = Find(&instance)) {
      const int block = instance.GetHost().Config().block_size;
      // The range is cut to the block, so that buffer indices stay valid whatever the call asks
      // for: offset 60 with 10 frames in a block of 64 gives 60 to 64. CheckProcess must compute
      // the same range.
      const int from = std::clamp(call.buffer_offset, 0, block);
      const int to = std::clamp(call.buffer_offset + call.sample_frames, from, block);
      for (size_t o = 0; o < w->outputs.size(); ++o) {
        // The old contents are saved before the marker replaces them; CheckProcess puts them back
        // wherever the module wrote nothing.
        float* buffer = instance.Buffer(w->outputs[o]);
        std::copy(buffer, buffer + block, w->previous[o].begin());
        // A module that reads back its output buffer sees the host's marker only now and then, so that
        // what it does with its own previous values is exercised as well.
        const bool inside = !w->read_back[o] || (Hash64(call.clock * 131u + static_cast<uint64_t>(from)) & 1u) != 0;
        // CheckProcess needs to know whether the range was marked, as otherwise an untouched
        // sample cannot be told from a written one. The choice hangs on clock and offset alone, so
        // a run can be repeated exactly.
        w->prefilled[o] = inside;
        for (int i = 0; i < block; ++i)
          if (inside || i < from || i >= to) buffer[i] = kUnwritten;
      }
      for (size_t n = 0; n < w->audio_inputs.size(); ++n) {
        // The whole block is kept, not just the range of the call, because a write to an input
        // counts wherever it lands.
        const float* buffer = instance.Buffer(w->audio_inputs[n]);
        std::copy(buffer, buffer + block, w->inputs_before[n].begin());
      }
    }
    // Arming and starting the clocks come last, so that the copying above is charged neither to
    // the module's realtime count nor to its time.
    m_paused = rt::Arm(&m_counts.realtime);
    m_process_start = std::chrono::steady_clock::now();
    m_call_clock.Start();
  } else if (call.kind == tfhost::ModuleCall::kEvent) {
    ++m_counts.events;
    m_paused = rt::Arm(&m_counts.realtime);
    m_call_clock.Start();
  } else if (call.opcode == MO_QUEUE_EVENT || call.opcode == MO_NOTIFY) {
    if (call.opcode == MO_QUEUE_EVENT) ++m_counts.events;  // a legacy object's events arrive this way
    // Dispatch calls are counted but not timed, so no clock is started here.
    m_paused = rt::Arm(&m_counts.queueing);
  }
}

void Checker::AfterCall(tfhost::Instance& instance, const tfhost::CallInfo& call)
{
  --m_depth;
  // Must name the same calls that BeforeCall arms. For any other call m_paused holds a value from
  // elsewhere, and handing that to rt::Arm would disturb the current state.
  const bool armed =
      call.kind != tfhost::ModuleCall::kDispatch || call.opcode == MO_QUEUE_EVENT || call.opcode == MO_NOTIFY;
  // Comes before the checks, which build strings and would otherwise run while the module's
  // counter is still armed.
  if (armed) rt::Arm(m_paused);
  if (call.kind != tfhost::ModuleCall::kDispatch) CheckDeadline(instance, call, m_call_clock.Elapsed());
  if (call.kind != tfhost::ModuleCall::kProcess) return;
  m_process_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - m_process_start).count();
  if (Watched* w = Find(&instance)) CheckProcess(*w, call);
}

// The budget is the playing time of one full block, even for a shorter call: 64 samples at 48000
// Hz give about 1333 us. Calls that are exempt from judgement leave m_judged_calls alone, so they
// do not dilute the share of late calls.
void Checker::CheckDeadline(tfhost::Instance& instance, const tfhost::CallInfo& call, double seconds)
{
  Watched* w = Find(&instance);
  const tfhost::HostConfig& config = instance.GetHost().Config();
  // Bad inputs, and the block after them, may cost what they cost.
  if (w == nullptr || !w->judge.Settled(call.clock, config.block_size)) return;
  const double budget = static_cast<double>(config.block_size) / static_cast<double>(config.sample_rate);
  // Written as a negated comparison so that a NaN budget is turned away too.
  if (!(budget >= kShortestJudgedBudget)) return;
  if (m_rules.deadline_up_to_rate > 0.0 && config.sample_rate > m_rules.deadline_up_to_rate) return;
  ++m_judged_calls;
  const double share = seconds / budget;
  // The slowest call is remembered even when it stays within its deadline, so there is always a
  // worst case to report once a call has been judged with a share above the initial one.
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

// Without thread time, late calls stand only if they are both numerous and frequent; falling short
// of either limit sets the count to zero. Run it after the last judged call, because it weighs the
// totals. The divisor is at least 1 for a run without judged calls.
void Checker::SettleDeadline()
{
  if (ThreadTimeKnown()) return;
  const double share =
      static_cast<double>(m_counts.late_calls) / static_cast<double>(std::max<uint64_t>(1, m_judged_calls));
  if (m_counts.late_calls < kFewestLateCalls || share < kLateShareOfCalls) m_counts.late_calls = 0;
}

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
      if (Bits(buffer[i]) != kUnwrittenBits) {
        // Only the first stray index of each output is put into words; the rest go into the count,
        // which keeps one bad loop from flooding the report.
        if (outside == 0) {
          std::snprintf(text, sizeof text, "%s wrote index %d outside its call (%d, %d) at clock %llu", label.c_str(),
                        i, call.buffer_offset, call.sample_frames, static_cast<unsigned long long>(call.clock));
          Fault(text);
        }
        ++outside;
      }
      // Restored whether or not the module wrote here, so neither a stray write nor the marker is
      // left for later readers of the buffer.
      buffer[i] = w.previous[o][static_cast<size_t>(i)];
    }
    m_counts.outside_writes += outside;

    // The bounds of a conditional rule belong to the range that must be written: with written_from
    // 1 and written_to 3, the value 0 lets the output stay unwritten, while 1, 2 and 3 do not. If
    // the deciding pin was not found, the output must be written.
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
      // The marker proves an unwritten sample only if it was placed inside the range before this
      // call. Such a sample gets its old value back and skips the checksum and number checks
      // below.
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
        buffer[i] = w.previous[o][static_cast<size_t>(i)];
        continue;
      }
      // The call's clock belongs to the first sample of its range, not to index 0: with offset 16
      // and clock 1000, index 20 is at clock 1004.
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
            if (m_counts.nonfinite_where_finite == 0) Fault(text);
          }
          // Each such sample is counted, but only the first since the count was zero is raised as
          // a fault.
          ++m_counts.nonfinite_where_finite;
        }
      } else if (v != 0.0f && std::fpclassify(v) == FP_SUBNORMAL) {
        ++m_counts.subnormal;
        // Subnormals get a longer wait than NaNs, as a decaying module may pass through them. A
        // memory of 2 seconds at 48000 Hz means 96000 samples, and never less than one block. The
        // cap at 1e9 keeps the cast to int in range.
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
      // Compared as bits because the samples outside the range are NaNs, which would seem changed
      // under a plain !=.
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
      m_counts.guard_violations += guards.size();
      Fault("wrote into the guard zone of " + guards.front() + " in call (" + std::to_string(call.buffer_offset) +
            ", " + std::to_string(call.sample_frames) + ")");
    }
  }
}

// Work the host does inside a callback must not be charged to the module, so counting is paused.
// Only the outermost callback saves the armed counter and AfterCallback restores it at the same
// depth; a nested one would save the paused state instead.
void Checker::BeforeCallback(tfhost::Instance&, int32_t)
{
  if (m_callback_depth++ == 0) m_paused_callback = rt::Arm(nullptr);
}

void Checker::AfterCallback(tfhost::Instance&, int32_t)
{
  if (--m_callback_depth == 0) rt::Arm(m_paused_callback);
}

// ---------------------------------------------------------------------------------------------------------
// Rig
// ---------------------------------------------------------------------------------------------------------

Rig::Rig(const tfhost::Library& library, const RigConfig& config, Checker& checker, uint64_t seed)
    : m_library(library), m_config(config), m_checker(checker), m_random(seed)
{
  // The host keeps a pointer to the checker, which must therefore outlive the Rig.
  m_host = std::make_unique<tfhost::Host>(
      tfhost::HostConfig{.sample_rate = config.sample_rate, .block_size = config.block_size, .observer = &checker});
  m_host->SetSharedMemoryAvailable(config.shared_memory);
  m_host->SetTimeInfoAvailable(config.time_info);
}

// Close removes the instance from the list, which ends the loop. It also makes the checker drop
// its pointers while the host still exists.
Rig::~Rig()
{
  while (!m_instances.empty()) Close(m_instances.back());
}

tfhost::Instance* Rig::Add(int pin_count)
{
  std::string error;
  tfhost::Instance* instance = m_host->Add(m_library, {.pin_count = pin_count}, &error);
  if (instance == nullptr) {
    m_checker.Fault("could not create an instance: " + error);
    return nullptr;
  }
  // The first instance fixes the model and the programs for the whole Rig. Later ones share them
  // and may have fewer pins, hence the checks against PinCount. Each audio input starts by holding
  // its default.
  if (m_instances.empty()) {
    m_model = ModelOf(*instance);
    m_programs.assign(static_cast<size_t>(instance->PinCount()), Program{});
    for (const InputModel& in : m_model.inputs) {
      if (in.data_type != DT_FSAMPLE) continue;
      Program& p = m_programs[static_cast<size_t>(in.pin)];
      p.kind = Program::kHold;
      p.a = in.normal;
    }
  }
  // Has to precede the loop over m_bad, since JudgeOf returns null for an instance that is not
  // watched.
  m_checker.Watch(instance);
  // Every audio input is announced as streaming, as a connected signal would be.
  for (const InputModel& in : m_model.inputs)
    if (in.data_type == DT_FSAMPLE && in.pin < instance->PinCount())
      m_host->SetInputStatus(instance, in.pin, PS_STREAMING);
  // An instance added while some input is bad must start with a judge that knows it, or its first
  // non-finite output would be called a fault.
  for (const int bad : m_bad)
    if (Judge* j = m_checker.JudgeOf(instance)) j->BadBegins(m_host->Clock()), (void)bad;
  m_instances.push_back(instance);
  return instance;
}

void Rig::Open()
{
  m_host->Open();
}

// The checker forgets the instance first, so it never holds a pointer to one that the host has
// closed.
void Rig::Close(tfhost::Instance* instance)
{
  m_checker.Forget(instance);
  m_host->Close(instance);
  m_instances.erase(std::remove(m_instances.begin(), m_instances.end(), instance), m_instances.end());
}

void Rig::MarkBad(int key, bool bad, uint64_t clock)
{
  // Values reach the module in the order of their clocks: a pin ends with the value of its latest clock,
  // and is bad from a bad value's scheduling until a good value is the latest.
  Latest& latest = m_latest[key];
  // On equal clocks the later call wins. After a bad value at clock 100, a good one at 50 changes
  // nothing, but a good one at 200 clears the key and sets m_back to 200.
  if (!latest.valid || clock >= latest.clock) latest = {true, clock, bad};
  const bool was_bad = !m_bad.empty();
  if (bad) {
    ++m_checker.GetCounts().bad_stimuli;
    m_bad.insert(key);
    for (tfhost::Instance* instance : m_instances)
      if (Judge* judge = m_checker.JudgeOf(instance)) judge->BadBegins(clock);  // its showing is awaited anew
    m_back = 0;
  }
  // Recovery counts from the last input to turn good. A bad value scheduled before an already
  // known good one is inserted above and erased here at once, yet the judges still see a bad phase
  // that ends at the good value's clock.
  if (!latest.bad && m_bad.erase(key) != 0) m_back = std::max(m_back, latest.clock);
  // The judges are told only when the last bad key goes, and never with a clock that already lies
  // in the past.
  if ((was_bad || bad) && m_bad.empty()) {
    for (tfhost::Instance* instance : m_instances)
      if (Judge* judge = m_checker.JudgeOf(instance)) judge->BackInRange(std::max(m_back, m_host->Clock()));
  }
}

// Takes effect with the next Fill, so its good or bad state is dated to the host's present clock.
// Pins outside the table are ignored.
void Rig::SetProgram(int pin, const Program& program)
{
  if (pin < 0 || static_cast<size_t>(pin) >= m_programs.size()) return;
  m_programs[static_cast<size_t>(pin)] = program;
  MarkBad(pin, !program.in_range, m_host->Clock());
}

Program Rig::RandomInRange(const InputModel& in)
{
  Program p;
  p.seed = m_random.Next();
  // Out of eight draws, three hold a random value, one holds the default, one sits on an end of
  // the range, two give noise over the full range and one alternates between two values.
  switch (m_random.Below(8)) {
    case 0:
    case 1:
    case 2:
      p.kind = Program::kHold;
      p.a = m_random.Between(in.lo, in.hi);
      break;
    case 3:
      p.kind = Program::kHold;
      p.a = in.normal;
      break;
    case 4:
      p.kind = Program::kHold;
      p.a = m_random.OneIn(2) ? in.lo : in.hi;
      break;
    case 5:
    case 6:
      p.kind = Program::kUniform;
      p.a = in.lo;
      p.b = in.hi;
      break;
    default:
      p.kind = Program::kAlternate;
      p.a = m_random.Between(in.lo, in.hi);
      p.b = m_random.Between(in.lo, in.hi);
      break;
  }
  // The stream carries floats: keep the rounded value inside the range.
  const auto inside = [&](double v) {
    // Rounding to float can cross a bound by less than one step: 0.1 becomes about 0.1000000015,
    // so with hi = 0.1 the next float below is taken.
    float f = static_cast<float>(v);
    if (static_cast<double>(f) < in.lo) f = std::nextafter(f, INFINITY);
    if (static_cast<double>(f) > in.hi) f = std::nextafter(f, -INFINITY);
    return static_cast<double>(f);
  };
  p.a = inside(p.a);
  p.b = inside(p.b);
  p.in_range = true;
  return p;
}

void Rig::ProgramAllInRange()
{
  for (const InputModel& in : m_model.inputs)
    if (in.data_type == DT_FSAMPLE) SetProgram(in.pin, RandomInRange(in));
}

// Every instance gets the same value at the same clock, which is what CompareInstances relies on.
// The same holds for texts, statuses and events.
void Rig::SetValue(int pin, double value, uint64_t clock, bool bad)
{
  for (tfhost::Instance* instance : m_instances) m_host->SetValue(instance, pin, value, clock);
  MarkBad(pin, bad, clock);
}

void Rig::SetText(int pin, const std::string& text, uint64_t clock, bool bad)
{
  for (tfhost::Instance* instance : m_instances) m_host->SetText(instance, pin, text, clock);
  MarkBad(pin, bad, clock);
}

void Rig::SetStatus(int pin, int status, uint64_t clock)
{
  for (tfhost::Instance* instance : m_instances) m_host->SetInputStatus(instance, pin, status, clock);
}

void Rig::PostEvent(const ModuleEvent& event, uint64_t clock)
{
  for (tfhost::Instance* instance : m_instances) m_host->PostEvent(instance, event, clock);
}

// Pins are numbered from 0, so -1 is a free key for conditions that come from the host. This only
// informs the judges; changing the host is left to the caller.
void Rig::SetHostBad(bool bad, uint64_t clock)
{
  MarkBad(-1, bad, clock);
}

// Depends on nothing but the program, pin and clock, so the signal is the same however the run is
// cut into calls, and the same for each instance.
float Rig::ValueAt(const Program& p, int pin, uint64_t clock) const
{
  switch (p.kind) {
    case Program::kHold:
      return static_cast<float>(p.a);
    case Program::kSilence:
      return 0.0f;
    case Program::kAlternate:
      return static_cast<float>((clock & 1u) == 0 ? p.a : p.b);
    case Program::kUniform: {
      const uint64_t h = Hash64(p.seed ^ Hash64(clock * 31u + static_cast<uint64_t>(pin)));
      // The top 53 bits fit a double exactly, and scaling by 2^-53 gives a number from 0 up to but
      // not including 1.
      const double u = static_cast<double>(h >> 11) * 0x1p-53;
      return static_cast<float>(p.a + (p.b - p.a) * u);
    }
    case Program::kDenormal: {
      const uint64_t h = Hash64(p.seed ^ Hash64(clock * 37u + static_cast<uint64_t>(pin)));
      // With the exponent bits at zero and the lowest mantissa bit set, the value is subnormal and
      // never zero. Bit 40 of the hash, which the mantissa does not use, picks the sign.
      const uint32_t mantissa = static_cast<uint32_t>(h & 0x7FFFFFu) | 1u;
      return FromBits(mantissa | ((h >> 40) & 1u ? 0x80000000u : 0u));
    }
  }
  return 0.0f;
}

void Rig::Fill(int offset, int frames)
{
  const int block = m_config.block_size;
  const uint64_t clock = m_host->Clock();
  for (tfhost::Instance* instance : m_instances) {
    for (const InputModel& in : m_model.inputs) {
      if (in.data_type != DT_FSAMPLE || in.pin >= instance->PinCount()) continue;
      float* buffer = instance->OwnBuffer(in.pin);
      if (buffer == nullptr) continue;
      const Program& p = m_programs[static_cast<size_t>(in.pin)];
      for (int i = 0; i < block; ++i) {
        // A module that reads outside its range picks up the poison NaN, which can then surface in
        // its output and be caught by the finite check.
        if (i >= offset && i < offset + frames)
          buffer[i] = ValueAt(p, in.pin, clock + static_cast<uint64_t>(i - offset));
        else
          buffer[i] = kPoison;
      }
      // A zero-length call may still read its first sample's value, as a block-rate control does.
      if (frames == 0 && offset < block) buffer[offset] = ValueAt(p, in.pin, clock);
    }
  }
}

void Rig::Run(int frames, int offset)
{
  const int block = m_config.block_size;
  // Clamped so that the call fits the block: offset 60 with 100 frames in a block of 64 runs 4
  // frames. An offset at the very end leaves none and becomes an empty call.
  offset = std::clamp(offset, 0, block);
  frames = std::clamp(frames, 0, block - offset);
  if (frames == 0) {
    RunEmpty(offset);
    return;
  }
  Fill(offset, frames);
  m_host->RunBlock(frames, offset);
}

void Rig::RunEmpty(int offset)
{
  // Stops at the last index, not at the block size, so that Fill has a sample to provide at the
  // offset.
  offset = std::clamp(offset, 0, m_config.block_size - 1);
  Fill(offset, 0);
  m_host->RunEmptyCall(offset);
}

void Rig::RunRandomCall()
{
  const int block = m_config.block_size;
  if (m_random.OneIn(50)) {
    RunEmpty(static_cast<int>(m_random.Below(static_cast<uint32_t>(block))));
    return;
  }
  const int frames = m_random.OneIn(5) ? 1 : 1 + static_cast<int>(m_random.Below(static_cast<uint32_t>(block)));
  // The offset is drawn after the length and from the positions that still fit: 60 frames in a
  // block of 64 allow the offsets 0 to 4.
  const int offset =
      m_random.OneIn(2) ? 0 : static_cast<int>(m_random.Below(static_cast<uint32_t>(block - frames + 1)));
  Run(frames, offset);
}

// Compares whole blocks against the first instance. Only the first difference in this comparison
// is raised as a fault, while each one adds to mismatches. With fewer than two instances there is
// nothing to differ, so the result is true.
bool Rig::CompareInstances()
{
  if (m_instances.size() < 2) return true;
  const int block = m_config.block_size;
  bool same = true;
  tfhost::Instance* first = m_instances.front();
  for (size_t n = 1; n < m_instances.size(); ++n) {
    for (int pin : m_model.audio_outputs) {
      const float* a = first->Buffer(pin);
      const float* b = m_instances[n]->Buffer(pin);
      if (a == nullptr || b == nullptr) continue;
      for (int i = 0; i < block; ++i) {
        if (CanonicalBits(a[i]) == CanonicalBits(b[i])) continue;
        if (same) {
          m_checker.Fault("two instances given the same inputs differ on " + first->PinAt(pin).Description().label +
                          " at index " + std::to_string(i) + ", clock " + std::to_string(m_host->Clock()));
        }
        same = false;
        ++m_checker.GetCounts().mismatches;
      }
    }
  }
  return same;
}

// Covers the full block of the first instance, including samples the last call did not touch.
// Without instances the plain start value comes back, and an output without a buffer adds nothing.
uint64_t Rig::OutputHash() const
{
  uint64_t hash = 0xcbf29ce484222325ull;
  if (m_instances.empty()) return hash;
  tfhost::Instance* first = m_instances.front();
  for (int pin : m_model.audio_outputs) {
    const float* a = first->Buffer(pin);
    for (int i = 0; a != nullptr && i < m_config.block_size; ++i) hash = Fnv(hash, CanonicalBits(a[i]));
  }
  return hash;
}

}  // namespace tfvalidate
