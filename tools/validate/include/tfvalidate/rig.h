// The driving side of the validator: what it knows of a module from its pin descriptions, and a rig of
// instances of one library in one host, fed with programmed inputs and watched by a Checker.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tfhost/host.h"
#include "tfhost/library.h"
#include "tfvalidate/checker.h"
#include "tfvalidate/random.h"

namespace tfvalidate {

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
