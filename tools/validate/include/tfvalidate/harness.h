// The checking side of the validator: a host observer that checks every process call of the instances it
// watches, and a rig that drives instances of one library with programmed inputs. The groups of the
// validator and the fuzz target are built on these.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tfhost/host.h"
#include "tfhost/library.h"
#include "tfvalidate/call_clock.h"
#include "tfvalidate/counts.h"
#include "tfvalidate/realtime.h"
#include "tfvalidate/rules.h"

namespace tfvalidate {

// A small, fast generator with a fixed definition, so that every target draws the same numbers.
class Random {
 public:
  explicit Random(uint64_t seed) : m_state(seed) {}
  uint64_t Next()
  {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 <= result < n (n > 0).
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  // Uniform in [0, 1), 24 bits.
  float Unit() { return static_cast<float>(Next() >> 40) * (1.0f / 16777216.0f); }
  double Between(double lo, double hi) { return lo + (hi - lo) * static_cast<double>(Next() >> 11) * 0x1p-53; }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

 private:
  uint64_t m_state;
};

uint64_t MixSeed(uint64_t seed, const std::string& text);

// What the validator knows of one input pin.
struct InputModel {
  int pin = 0;
  int data_type = 0;
  std::string label;
  double lo = -1.0, hi = 1.0;  // the documented range; stream units for audio pins
  double normal = 0.0;         // the default value (stream units for audio pins)
  std::vector<int> list;       // list values of a DT_ENUM pin
  std::string default_text;
};

struct ModuleModel {
  std::vector<InputModel> inputs;  // every input and parameter pin
  std::vector<int> audio_outputs;
};

ModuleModel ModelOf(const tfhost::Instance& instance);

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

// An input program: what one audio input carries, sample by sample.
struct Program {
  enum Kind { kHold, kUniform, kAlternate, kDenormal, kSilence } kind = kHold;
  double a = 0.0, b = 0.0;
  bool in_range = true;
  uint64_t seed = 0;
};

struct RigConfig {
  float sample_rate = 44100.0f;
  int block_size = 256;
  bool shared_memory = true;
  bool time_info = true;
};

// Instances of one library in one host, fed with programmed inputs; every instance gets the same inputs.
class Rig {
 public:
  Rig(const tfhost::Library& library, const RigConfig& config, Checker& checker, uint64_t seed);
  ~Rig();

  tfhost::Instance* Add(int pin_count = -1);
  void Open();
  void Close(tfhost::Instance* instance);
  tfhost::Host& GetHost() { return *m_host; }
  const std::vector<tfhost::Instance*>& Instances() const { return m_instances; }
  const ModuleModel& Model() const { return m_model; }
  int BlockSize() const { return m_config.block_size; }
  Random& Rng() { return m_random; }

  // Programs of audio inputs; a program out of range marks the inputs bad from the next call on.
  void SetProgram(int pin, const Program& program);
  // An in-range program: a held value, uniform noise or a per-sample change, chosen at random.
  Program RandomInRange(const InputModel& input);
  void ProgramAllInRange();
  // A control value for every instance, at `clock`; `bad` marks it out of range.
  void SetValue(int pin, double value, uint64_t clock, bool bad);
  void SetText(int pin, const std::string& text, uint64_t clock, bool bad);
  void SetStatus(int pin, int status, uint64_t clock);
  void PostEvent(const ModuleEvent& event, uint64_t clock);
  // Marks the host's time record bad or good from `clock` on.
  void SetHostBad(bool bad, uint64_t clock);

  // One block of `frames` samples at buffer index `offset`.
  void Run(int frames, int offset = 0);
  void RunEmpty(int offset);
  // A random call: a fifth of one sample, the rest of any length up to the block size, at a random window;
  // a zero-length call now and then.
  void RunRandomCall();
  // Compares the outputs of the first instance with those of every other one (same inputs), counting
  // mismatches; answers whether all matched.
  bool CompareInstances();
  // A hash of every audio output buffer of the first instance, as the host sees them now.
  uint64_t OutputHash() const;

 private:
  void MarkBad(int key, bool bad, uint64_t clock);
  float ValueAt(const Program& program, int pin, uint64_t clock) const;
  void Fill(int offset, int frames);

  const tfhost::Library& m_library;
  RigConfig m_config;
  Checker& m_checker;
  Random m_random;
  std::unique_ptr<tfhost::Host> m_host;
  std::vector<tfhost::Instance*> m_instances;
  ModuleModel m_model;
  std::vector<Program> m_programs;  // by pin index
  std::set<int> m_bad;              // pins (and -1, the host) now out of range
  struct Latest {
    bool valid = false;
    uint64_t clock = 0;
    bool bad = false;
  };
  std::map<int, Latest> m_latest;  // per pin: the value with the latest clock
  uint64_t m_back = 0;             // when the last bad pin's good value arrives
};

}  // namespace tfvalidate
