// The checking side of the validator: a host observer that checks every process call of the instances it
// watches, and the judge of when their outputs must be finite.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tfhost/host.h"
#include "tfvalidate/call_clock.h"
#include "tfvalidate/counts.h"
#include "tfvalidate/random.h"
#include "tfvalidate/realtime.h"
#include "tfvalidate/rules.h"

namespace tfvalidate {

// Outputs must be finite while every input is in range; after a bad input they may be anything until the
// inputs are back, and for one block of samples more.
class Judge {
 public:
  void BadBegins(uint64_t clock);
  void BackInRange(uint64_t clock);
  // A non-finite output sample at `clock`: true when that is a fault.
  bool NonFiniteIsFault(uint64_t clock, int block_size);
  bool Bad() const { return m_state == State::kBad; }
  // The inputs are in range and have been for `settle` samples.
  bool Settled(uint64_t clock, int settle) const
  {
    return m_state == State::kInRange ||
           (m_state == State::kRecovering && clock >= m_back + static_cast<uint64_t>(settle));
  }

 private:
  enum class State { kInRange, kBad, kRecovering };
  State m_state = State::kInRange;
  uint64_t m_back = 0;
};

// The host observer: checks each process call of the watched instances.
class Checker final : public tfhost::CallObserver {
 public:
  Checker(const Rules& rules, uint64_t seed);

  void Watch(tfhost::Instance* instance);
  void Forget(tfhost::Instance* instance);
  Judge* JudgeOf(tfhost::Instance* instance);

  void BeforeCall(tfhost::Instance& instance, const tfhost::CallInfo& call) override;
  void AfterCall(tfhost::Instance& instance, const tfhost::CallInfo& call) override;
  void BeforeCallback(tfhost::Instance& instance, int32_t opcode) override;
  void AfterCallback(tfhost::Instance& instance, int32_t opcode) override;

  void Fault(const std::string& what);
  // Faults found so far (the first few described), and their number.
  const std::vector<std::string>& Faults() const { return m_faults; }
  uint64_t FaultCount() const { return m_fault_count; }
  Counts& GetCounts() { return m_counts; }
  uint64_t Checksum() const { return m_checksum; }
  // Time spent inside the watched instances' process calls.
  double ProcessSeconds() const { return m_process_seconds; }
  // The slowest process or event call on inputs in range in a block long enough to judge, as a share of its block's
  // real-time budget, and what it was.
  double WorstCallShare() const { return m_worst_share; }
  const std::string& WorstCall() const { return m_worst_call; }
  // At the end of a run: where only wall time is known, a few late calls among many are the machine's.
  void SettleDeadline();
  void SetChecksumming(bool on) { m_checksumming = on; }
  // The group's context, prefixed to fault texts.
  void SetContext(std::string context) { m_context = std::move(context); }
  // Ends the run at the first fault (the fuzz target).
  void SetAbortOnFault(bool on) { m_abort_on_fault = on; }

 private:
  struct Watched {
    tfhost::Instance* instance = nullptr;
    std::vector<int> outputs;
    std::vector<int> audio_inputs;
    std::vector<uint8_t> read_back;
    std::vector<int> unwritten_rule;  // per output: index into m_rules.unwritten, or -1
    std::vector<int> unwritten_pin;   // per output: the list pin the rule reads, or -1
    std::vector<std::vector<float>> previous;
    std::vector<std::vector<float>> inputs_before;
    std::vector<uint8_t> prefilled;  // per output: pre-filled inside the range in this call
    Judge judge;
  };
  Watched* Find(tfhost::Instance* instance);
  void CheckProcess(Watched& w, const tfhost::CallInfo& call);
  void CheckDeadline(tfhost::Instance& instance, const tfhost::CallInfo& call, double seconds);

  Rules m_rules;
  Random m_random;
  std::vector<std::unique_ptr<Watched>> m_watched;
  Counts m_counts;
  std::vector<std::string> m_faults;
  uint64_t m_fault_count = 0;
  uint64_t m_checksum = 0xcbf29ce484222325ull;
  bool m_checksumming = true;
  bool m_abort_on_fault = false;
  std::string m_context;
  rt::Tally* m_paused = nullptr;
  rt::Tally* m_paused_callback = nullptr;
  bool m_guard_reported = false;
  double m_process_seconds = 0.0;
  std::chrono::steady_clock::time_point m_process_start;
  CallClock m_call_clock;
  double m_worst_share = 0.0;
  uint64_t m_judged_calls = 0;
  std::string m_worst_call;
  int m_depth = 0;
  int m_callback_depth = 0;
};

}  // namespace tfvalidate
