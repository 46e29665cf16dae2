// Every deliverable rendered through the host with seeded signals, control sweeps and mode changes, and the
// bits of every output sample folded into one FNV-1a hash per scenario. The hashes were taken from the
// modules as first written; any change that moves one bit of any output (a reordered sum, a fused
// multiply-add, a coefficient computed in another precision, an event delivered a sample late) changes a
// hash. Speed work on a module must leave this table as it is.
//
// TF_PRINT_CHECKSUMS=1 prints each scenario's hash as a table row, for a module that is new to the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "deliverables.h"
#include "plugin_path.h"
#include "tfhost/host.h"

namespace {

using tfhost::Host;
using tfhost::Instance;
using tfhost::Library;

// Deterministic noise in [-amplitude, amplitude] (the same generator on every target).
class Noise {
 public:
  // The seed is the whole state, so two objects built with the same seed give the same sequence;
  // each scenario has its own seed and therefore its own noise.
  explicit Noise(uint32_t seed) : m_state(seed) {}
  float Next(float amplitude)
  {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so this linear congruential step gives
    // the same state on every compiler.
    m_state = m_state * 1664525u + 1013904223u;
    // The low bits of such a generator are its weakest, so the top 24 are used. An integer below
    // 2^24 fits a float exactly, and so do the scaling by 2/2^24 and the subtraction of 1; only
    // the multiplication by the amplitude can round. A shifted value of 8388608 gives exactly 0.
    return amplitude * (static_cast<float>(m_state >> 8) * (2.0f / 16777216.0f) - 1.0f);
  }

 private:
  uint32_t m_state;
};

// 64-bit FNV-1a, fed one 32-bit word at a time. The result depends on the order of the words, so
// the order in which Render visits blocks, pins and samples is part of each expected hash.
class Fnv1a {
 public:
  // The bytes are taken by shifting, lowest first, so the hash does not depend on the byte order
  // of the machine.
  void Add(uint32_t word)
  {
    for (int i = 0; i < 4; ++i) {
      // The exclusive-or comes before the multiplication; swapping the two lines would give FNV-1
      // and change every hash in the table.
      m_hash ^= (word >> (8 * i)) & 0xFFu;
      m_hash *= 0x100000001b3ull;
    }
  }
  // Hashes the bit pattern, not the value: 0.0f and -0.0f compare equal but hash differently, and
  // NaNs are told apart by their payload. The copy through memcpy avoids the undefined behaviour
  // of a pointer cast.
  void Add(float sample)
  {
    uint32_t bits;
    std::memcpy(&bits, &sample, sizeof bits);
    Add(bits);
  }
  uint64_t Value() const { return m_hash; }

 private:
  // The standard 64-bit FNV offset basis, which is also the hash of no input at all.
  uint64_t m_hash = 0xcbf29ce484222325ull;
};

// Loads a deliverable on first request and keeps it until the process ends, so all scenarios and
// both parameterized tests share one loaded library. The returned reference stays valid while
// others are added, since the library is held by pointer in the map.
const Library& Load(const std::string& deliverable)
{
  static std::map<std::string, std::unique_ptr<Library>> loaded;
  // operator[] creates an empty pointer for a name not seen before, and the reference lets the
  // load below fill that same entry.
  auto& slot = loaded[deliverable];
  if (!slot) {
    std::string error;
    slot = Library::Load(tftest::PluginPath(deliverable), &error);
    if (!slot) ADD_FAILURE() << error;
  }
  return *slot;
}

// What one scenario drives. `setup` runs after Add and before Open (connections, statuses, first values);
// `feed` runs before every block with the block's index and fills the inputs the scenario drives.
struct Scenario {
  // Together with the deliverable's name this is the key into kExpected, so renaming a scenario
  // means renaming its row. The scenarios are written as positional aggregates: a field inserted
  // among these would shift the values in every list below.
  std::string name;
  // The block size the host is configured with; RunBlock may be asked for fewer frames than this,
  // as in the scenario with 217 frames in blocks of 300.
  int block = 64;
  int blocks = 64;
  int frames = -1;  // frames per RunBlock; -1 = the block size
  // May be empty, as may `feed`; Render tests both before calling them.
  std::function<void(Host&, Instance&)> setup;
  // Often a mutable lambda that owns its noise generator or phase, so calling it changes the
  // scenario even through a const reference. A Scenario can therefore be rendered only once from
  // its starting state; a second render needs a newly built one.
  std::function<void(Host&, Instance&, int block_index, int frames)> feed;
  float sample_rate = 44100.0f;
  // What is hashed of each output sample; null: its bits. For a module seeded from the clock, a digest of
  // what the seed does not decide.
  uint32_t (*digest)(float sample, float previous) = nullptr;
};

// Renders one scenario and hashes every output pin of the instance, block by block, pin by pin.
uint64_t Render(const std::string& deliverable, const Scenario& scenario)
{
  // Each render gets a host of its own, so no clock, tempo or pin state carries over from one
  // scenario to the next.
  Host host({.sample_rate = scenario.sample_rate, .block_size = scenario.block});
  host.SetTransportRunning(true);
  Instance* instance = host.Add(Load(deliverable));
  if (instance == nullptr) {
    ADD_FAILURE() << deliverable << ": cannot create an instance";
    // The failure is already recorded; 0 is only a placeholder for the caller to compare.
    return 0;
  }
  if (scenario.setup) scenario.setup(host, *instance);
  host.Open();
  const int frames = scenario.frames < 0 ? scenario.block : scenario.frames;
  // One running hash covers all audio outputs of the instance, so a mismatch names the scenario
  // but not the pin or the block.
  Fnv1a hash;
  // A scenario whose outputs never move would pin nothing: count the samples that differ from the first.
  bool have_first = false;
  // A single reference for all outputs: the very first sample of the first audio output, not one
  // per pin.
  float first = 0.0f;
  long moving = 0;
  // Indexed by pin number, so input pins have unused entries too. Only a digest reads it.
  std::vector<float> previous;  // each output's last sample of the previous block
  for (int b = 0; b < scenario.blocks; ++b) {
    // The inputs must be written before RunBlock, and events are scheduled here against the clock
    // as it stands before the block.
    if (scenario.feed) scenario.feed(host, *instance, b, frames);
    host.RunBlock(frames);
    for (int pin = 0; pin < instance->PinCount(); ++pin) {
      // Only audio outputs are hashed; a module's other outputs are not pinned by this table.
      if (instance->PinAt(pin).IsInput() || !instance->PinAt(pin).IsAudio()) continue;
      const float* out = instance->Buffer(pin);
      // Takes effect once, on the first audio output met; the zeros it fills in are what a digest
      // sees as the sample before the first one.
      if (previous.size() < static_cast<size_t>(instance->PinCount())) previous.resize(instance->PinCount(), 0.0f);
      for (int i = 0; i < frames; ++i) {
        if (scenario.digest != nullptr) {
          // At the start of a block the preceding sample comes from the block before, so a digest
          // sees one unbroken stream whatever the block size.
          hash.Add(scenario.digest(out[i], i > 0 ? out[i - 1] : previous[pin]));
        } else {
          hash.Add(out[i]);
        }
        if (!have_first) {
          first = out[i];
          have_first = true;
        }
        // A comparison by value: -0.0f counts as equal to 0.0f here although the hash tells them
        // apart, and a NaN always counts as moving.
        moving += out[i] != first ? 1 : 0;
      }
      // Runs after the sample loop, which still needs the old value for its first sample. The test
      // keeps a run of zero frames from reading before the buffer.
      if (frames > 0) previous[pin] = out[frames - 1];
    }
  }
  // Asks for more than one differing sample per block on average, summed over all audio outputs: a
  // scenario of 64 blocks needs at least 65. Output that changes once and then stays put only
  // passes if it stays away from the first value long enough.
  EXPECT_GT(moving, scenario.blocks) << deliverable << "/" << scenario.name << ": the outputs hardly move";
  EXPECT_TRUE(host.GuardViolations().empty()) << deliverable << "/" << scenario.name;
  return hash.Value();
}

// Helpers for the inputs a scenario feeds.
void FillNoise(Instance& instance, int pin, Noise& noise, float amplitude, int frames)
{
  // The generator is passed by reference, so the sequence runs on from block to block instead of
  // repeating in each.
  float* in = instance.OwnBuffer(pin);
  for (int i = 0; i < frames; ++i) in[i] = noise.Next(amplitude);
}

// Writes the buffer only; whether the pin counts as streaming is set separately, through Stream or
// SetInputStatus.
void FillConstant(Instance& instance, int pin, float value, int frames)
{
  float* in = instance.OwnBuffer(pin);
  for (int i = 0; i < frames; ++i) in[i] = value;
}

// A sine of `period` samples, phase carried in *phase.
void FillTone(Instance& instance, int pin, double period, float amplitude, double* phase, int frames)
{
  // The phase is never wrapped; it grows through the whole scenario. Wrapping it would round
  // differently and change the inputs, and with them the hashes.
  float* in = instance.OwnBuffer(pin);
  for (int i = 0; i < frames; ++i) {
    // The product is formed in double and rounded to float once. Moving the arithmetic to float
    // would alter the low bits of the input.
    in[i] = static_cast<float>(amplitude * std::sin(*phase));
    *phase += 6.283185307179586 / period;
  }
}

// A ramp from `from` to `to` over the block, one value per sample.
void FillRamp(Instance& instance, int pin, float from, float to, int frames)
{
  float* in = instance.OwnBuffer(pin);
  // The last sample stops one step short of `to`: from 0 to 1.2 over 100 frames ends at 1.2 * 99 /
  // 100 = 1.188. A following ramp that starts at `to` therefore joins without a repeated value.
  // The multiplication is done before the division, and that order is part of the input's exact
  // bits.
  for (int i = 0; i < frames; ++i) in[i] = from + (to - from) * static_cast<float>(i) / static_cast<float>(frames);
}

// Marks the pins as streaming without giving a time, unlike the scenarios that pass a clock value
// to land a status change within a block.
void Stream(Host& host, Instance& instance, std::initializer_list<int> pins)
{
  for (int pin : pins) host.SetInputStatus(&instance, pin, PS_STREAMING);
}

// One row of the table; both strings are literals, so the table can be constexpr.
struct Expected {
  const char* deliverable;
  const char* scenario;
  uint64_t hash;
};

// ---------------------------------------------------------------------------------------------------------
// Scenarios per deliverable
// ---------------------------------------------------------------------------------------------------------

std::vector<Scenario> ResynthonScenarios()
{
  // Pin numbers of the module, here and in the enums of the other scenario functions. They must
  // match the order of the module's pins: a wrong one would silently drive another pin.
  enum { kIn = 0, kMinIn = 1, kTrans = 2, kWave = 3, kDepth = 4, kRatio = 5, kOffRatio = 9 };
  std::vector<Scenario> list;
  // A tone in bursts (attack, sustain, release, idle again), square wave, static controls.
  list.push_back({"square-bursts", 64, 160, -1, [](Host& host, Instance& i) { Stream(host, i, {kIn}); },
                  [phase = 0.0](Host&, Instance& i, int b, int frames) mutable {
                    // Blocks 0 to 39 sound, 40 to 79 are silent, 80 to 119 sound and 120 to 159
                    // are silent. The phase advances through the silence too, so the second burst
                    // starts at a different point of the sine.
                    const float level = (b / 40) % 2 == 0 ? 0.4f : 0.0f;
                    FillTone(i, kIn, 100.3, level, &phase, frames);
                  }});
  // Sine with phase modulation, "Trans" moving every block, noise on the tone.
  list.push_back({"sine-pm-trans-sweep", 256, 48, -1,
                  [](Host& host, Instance& i) {
                    Stream(host, i, {kIn, kTrans, kDepth, kRatio});
                    host.SetValue(&i, kWave, 1);
                  },
                  [phase = 0.0, noise = Noise(7)](Host&, Instance& i, int b, int frames) mutable {
                    // The period steps through 73 to 77 samples while the phase carries on, so the
                    // frequency jumps but the waveform does not.
                    FillTone(i, kIn, 73.0 + (b % 5), 0.5f, &phase, frames);
                    float* in = i.OwnBuffer(kIn);
                    // Added on top of the tone, so it has to follow FillTone, which overwrites the
                    // buffer.
                    for (int k = 0; k < frames; ++k) in[k] += noise.Next(0.02f);
                    // Climbs from -0.12 to 0.12 in 25 steps, crossing zero, then drops back.
                    FillConstant(i, kTrans, -0.12f + 0.01f * static_cast<float>(b % 25), frames);
                    // Restarts in every block, so the depth falls from just under 0.6 to 0 at each
                    // block boundary.
                    FillRamp(i, kDepth, 0.0f, 0.6f, frames);
                    FillConstant(i, kRatio, b % 2 == 0 ? 0.2f : 0.35f, frames);
                  }});
  // Triangle, then the wave switched through every value (and one the module does not know), odd blocks.
  list.push_back({"triangle-wave-changes", 300, 40, 217,
                  [](Host& host, Instance& i) {
                    Stream(host, i, {kIn});
                    host.SetValue(&i, kWave, 2);
                    host.SetValue(&i, kOffRatio, 0.3);
                  },
                  [phase = 0.0](Host& host, Instance& i, int b, int frames) mutable {
                    // Happens in blocks 7, 15, 23, 31 and 39 with the values 0, 1, 2, 3 and 0. The
                    // offset of 50 is below the 217 frames of a block, so the change falls among
                    // the samples and not on a block boundary.
                    if (b % 8 == 7) host.SetValue(&i, kWave, (b / 8) % 4, host.Clock() + 50);
                    FillTone(i, kIn, 211.7, b < 30 ? 0.3f : 0.05f, &phase, frames);
                    // This pin is filled in every block but is not in the Stream call above, so
                    // its status is left as the host set it.
                    FillConstant(i, kMinIn, 0.02f, frames);
                  }});
  return list;
}

std::vector<Scenario> TapweaveScenarios()
{
  // kL1 and kMix1 are the first of a run of pins; the later ones are reached as kL1 + 1, kL1 + 2
  // and kMix1 + 1.
  enum { kIn = 0, kL1 = 1, kMix1 = 4, kFeedback = 7, kDamping = 8, kPolarity = 10, kMode = 11, kScale = 12 };
  std::vector<Scenario> list;
  list.push_back(
      {"multitap-defaults-noise", 64, 200, -1, [](Host& host, Instance& i) { Stream(host, i, {kIn}); },
       [noise = Noise(11)](Host&, Instance& i, int, int frames) mutable { FillNoise(i, kIn, noise, 0.5f, frames); }});
  list.push_back({"independent-ms-damped-length-sweep", 256, 80, -1,
                  [](Host& host, Instance& i) {
                    Stream(host, i, {kIn, kL1, kL1 + 1, kL1 + 2, kDamping, kFeedback});
                    host.SetValue(&i, kMode, 1);
                    host.SetValue(&i, kScale, 1);
                  },
                  [noise = Noise(12)](Host&, Instance& i, int b, int frames) mutable {
                    FillNoise(i, kIn, noise, 0.5f, frames);
                    // Runs from 0.5 to 0.708 in 17 steps while the next pin runs from 0.9 down to
                    // 0.648 in 13. The two cycles share no factor, so the pair would first repeat
                    // after 221 blocks and does not within these 80.
                    FillConstant(i, kL1, 0.5f + 0.013f * static_cast<float>(b % 17), frames);
                    FillConstant(i, kL1 + 1, 0.9f - 0.021f * static_cast<float>(b % 13), frames);
                    FillRamp(i, kL1 + 2, 0.1f, 0.3f, frames);
                    FillConstant(i, kDamping, b < 40 ? 0.5f : 0.25f, frames);
                    FillConstant(i, kFeedback, 0.08f, frames);
                  }});
  list.push_back({"polarity-mode-switch-damping-ramp", 128, 120, 100,
                  [](Host& host, Instance& i) {
                    Stream(host, i, {kIn, kDamping, kMix1 + 1});
                    host.SetValue(&i, kPolarity, 1);
                  },
                  [noise = Noise(13)](Host& host, Instance& i, int b, int frames) mutable {
                    // Mode 1 holds from block 30 to block 70, with both switches at offsets inside
                    // the 100 frames; the polarity change in block 90 comes without a time.
                    if (b == 30) host.SetValue(&i, kMode, 1, host.Clock() + 33);
                    if (b == 70) host.SetValue(&i, kMode, 0, host.Clock() + 5);
                    if (b == 90) host.SetValue(&i, kPolarity, 0);
                    FillNoise(i, kIn, noise, 0.3f, frames);
                    // Ends at 1.188 and falls back to 0 at each block boundary, so the damping
                    // sees values above 1 as well as a jump.
                    FillRamp(i, kDamping, 0.0f, 1.2f, frames);
                    FillConstant(i, kMix1 + 1, b % 3 == 0 ? 0.0f : 1.0f, frames);
                  }});
  return list;
}

std::vector<Scenario> BlipsawScenarios()
{
  enum { kPitch = 0, kD01 = 1, kFreq = 17, kRes = 18, kMode = 19 };
  std::vector<Scenario> list;
  list.push_back({"defaults-pitch-4v", 64, 200, -1, [](Host& host, Instance& i) { Stream(host, i, {kPitch}); },
                  [](Host&, Instance& i, int, int frames) { FillConstant(i, kPitch, 0.4f, frames); }});
  list.push_back({"hp-sweeps", 256, 80, -1,
                  [](Host& host, Instance& i) {
                    Stream(host, i, {kPitch, kFreq, kRes});
                    host.SetValue(&i, kMode, 2);
                  },
                  [](Host&, Instance& i, int b, int frames) {
                    // Rises by 0.01 per block from 0.2 to 0.99 and never restarts, while the two
                    // below wrap after 60 and 22 blocks, at 1.18 and 1.05. The three sweeps thus
                    // meet in changing combinations.
                    FillConstant(i, kPitch, 0.2f + 0.01f * static_cast<float>(b), frames);
                    FillConstant(i, kFreq, 0.02f * static_cast<float>(b % 60), frames);
                    FillConstant(i, kRes, 0.05f * static_cast<float>(b % 22), frames);
                  }});
  list.push_back({"streaming-step-mode-switch", 64, 150, 37,
                  [](Host& host, Instance& i) {
                    Stream(host, i, {kPitch, kD01 + 4});
                  },
                  [noise = Noise(21)](Host& host, Instance& i, int b, int frames) mutable {
                    // One switch lands 10 into a block of 37 frames, the other has no time given,
                    // so both ways of delivering a change are covered.
                    if (b == 50) host.SetValue(&i, kMode, 2, host.Clock() + 10);
                    if (b == 100) host.SetValue(&i, kMode, 3);
                    FillConstant(i, kPitch, 0.75f, frames);
                    FillNoise(i, kD01 + 4, noise, 0.5f, frames);
                  }});
  return list;
}

std::vector<Scenario> WavecrateScenarios()
{
  std::vector<Scenario> list;
  list.push_back({"every-wave-then-sleep", 64, 120, -1, nullptr, [](Host& host, Instance& i, int b, int) {
                    // Twelve changes, in blocks 3, 13 and so on to 113, giving the values 1 to 12
                    // once each. The gap of ten blocks leaves time for the output to settle before
                    // the next.
                    if (b % 10 == 3) host.SetValue(&i, 0, 1 + (b / 10) % 12, host.Clock() + 17);
                  }});
  list.push_back({"short-blocks", 1024, 60, 256, nullptr, [](Host& host, Instance& i, int b, int) {
                    // Blocks 0, 9 and so on to 54 select 11 down to 5. The first change is made
                    // before any block has run.
                    if (b % 9 == 0) host.SetValue(&i, 0, 11 - (b / 9) % 11);
                  }});
  return list;
}

std::vector<Scenario> OscimixScenarios()
{
  enum : int { kPitch = 0, kPhase = 1, kDrive = 2 };
  std::vector<Scenario> list;
  list.push_back({"defaults-440", 64, 150, -1, [](Host& host, Instance& i) { Stream(host, i, {kPitch}); },
                  [](Host&, Instance& i, int, int frames) { FillConstant(i, kPitch, 0.5f, frames); }});
  list.push_back({"phase-drive-streaming-pitch-steps", 256, 60, 200,
                  [](Host& host, Instance& i) {
                    Stream(host, i, {kPitch, kPhase, kDrive});
                  },
                  [noise = Noise(31)](Host&, Instance& i, int b, int frames) mutable {
                    FillConstant(i, kPitch, 0.3f + 0.02f * static_cast<float>(b % 9), frames);
                    // Goes from 0.2 to 2.986 and jumps back in every block, so the phase input
                    // passes well beyond 1.
                    FillRamp(i, kPhase, 0.2f, 3.0f, frames);
                    FillNoise(i, kDrive, noise, 0.6f, frames);
                  }});
  return list;
}

std::vector<Scenario> QuintiqScenarios()
{
  enum : int { kIn = 0, kLowCut = 1, kMidGain = 9, kHiGain = 15 };
  std::vector<Scenario> list;
  list.push_back({"noise-boosts", 64, 150, -1, [](Host& host, Instance& i) { Stream(host, i, {kIn}); },
                  [noise = Noise(41)](Host&, Instance& i, int, int frames) mutable {
                    FillNoise(i, kIn, noise, 0.5f, frames);
                    // The two gains are filled but not marked as streaming, unlike in the scenario
                    // below.
                    FillConstant(i, kMidGain, 0.6f, frames);
                    FillConstant(i, kHiGain, -0.3f, frames);
                  }});
  list.push_back(
      {"every-parameter-moving", 256, 60, 100,
       [](Host& host, Instance& i) {
         Stream(host, i, {kIn});
         for (int p = 1; p <= 15; ++p) host.SetInputStatus(&i, p, PS_STREAMING);
       },
       [noise = Noise(42)](Host&, Instance& i, int b, int frames) mutable {
         FillNoise(i, kIn, noise, 0.5f, frames);
         for (int p = 1; p <= 15; ++p) {
           // Runs from 0 to 0.12 in 13 steps; adding the pin number gives neighbouring pins
           // different points of the cycle, so they do not jump back together.
           const float wobble = 0.01f * static_cast<float>((b + p) % 13);
           const int k = (p - 1) % 3;
           // The 15 pins come in groups of three with a range for each place: 0.2 to 0.56, 0.1 to
           // 0.7 and -1.2 to 1.2. Pins 9 and 15, the gains named above, fall in the third place:
           // (9 - 1) % 3 = 2.
           FillConstant(i, p, k == 0 ? 0.2f + 3 * wobble : k == 1 ? 0.1f + 5 * wobble : 20 * wobble - 1.2f, frames);
         }
       }});
  return list;
}

std::vector<Scenario> FormantaScenarios()
{
  enum : int { kIn = 0, kVowel = 1 };
  std::vector<Scenario> list;
  list.push_back(
      {"noise-vowel-a", 64, 150, -1, [](Host& host, Instance& i) { Stream(host, i, {kIn}); },
       [noise = Noise(51)](Host&, Instance& i, int, int frames) mutable { FillNoise(i, kIn, noise, 0.3f, frames); }});
  list.push_back({"vowels-switched-inside-blocks", 128, 100, 111,
                  [](Host& host, Instance& i) { Stream(host, i, {kIn}); },
                  [phase = 0.0](Host& host, Instance& i, int b, int frames) mutable {
                    // Ten changes, in blocks 4, 14 and so on to 94: 0 to 5 in order, then 0 to 3
                    // again. Offset 40 lies within the 111 frames.
                    if (b % 10 == 4) host.SetValue(&i, kVowel, (b / 10) % 6, host.Clock() + 40);
                    FillTone(i, kIn, 180.5, 0.3f, &phase, frames);
                  }});
  return list;
}

std::vector<Scenario> BeatspanScenarios()
{
  enum : int { kBpm = 0, kQuantize = 1, kDotted = 2 };
  std::vector<Scenario> list;
  list.push_back({"tempo-ramp-streaming", 64, 100, -1, [](Host& host, Instance& i) { Stream(host, i, {kBpm}); },
                  [](Host&, Instance& i, int b, int frames) {
                    // Each block starts where the one before was heading, so the 100 blocks form
                    // one continuous ramp from 6 towards 16.
                    FillRamp(i, kBpm, 6.0f + 0.1f * static_cast<float>(b), 6.1f + 0.1f * static_cast<float>(b), frames);
                  }});
  list.push_back({"note-values-dotted-changes", 256, 60, 100, nullptr, [](Host& host, Instance& i, int b, int) {
                    // Starts in block 1 and comes every six blocks, giving 0 to 6 and then 0, 1,
                    // 2. The cycles of 6, 11 and 13 blocks keep the three kinds of change from
                    // falling into a fixed pattern.
                    if (b % 6 == 1) host.SetValue(&i, kQuantize, (b / 6) % 7, host.Clock() + 30);
                    if (b % 11 == 5) host.SetValue(&i, kDotted, (b / 11) % 2);
                    if (b % 13 == 7) host.SetInputStatus(&i, kBpm, PS_ONE_CHANGE, host.Clock() + 3);
                    // Fills the whole configured block of 256 rather than the 100 frames rendered.
                    // The value steps every block, but a status change is sent only in blocks 7,
                    // 20, 33, 46 and 59.
                    FillConstant(i, kBpm, 9.0f + 0.5f * static_cast<float>(b % 7), host.Config().block_size);
                  }});
  return list;
}

// The generator is seeded from the tick count at open: what is hashed is what the seed does not decide,
// where the output is 0 and whether each value is one of the generator's 32768 values r / 32767 - 0.5.
uint32_t ZeroAndDraw(float sample, float)
{
  // Inverts r / 32767 - 0.5 and rounds to the nearest integer, which gives the only r the sample
  // could have come from.
  const double r = std::floor((static_cast<double>(sample) + 0.5) * 32767.0 + 0.5);
  // Rebuilds the sample from r and demands exact equality. 0.5 gives r = 32767 and passes; 0.6
  // gives an r above the range and fails; a NaN fails every comparison.
  const bool draw = r >= 0.0 && r <= 32767.0 && static_cast<float>(r / 32767.0 - 0.5) == sample;
  // The two bits exclude each other. A sample of 0 gives r = 16384, which rebuilds to about
  // 0.000015 and not 0, so an exact zero yields 1, a generator value 2 and anything else 0.
  return (sample == 0.0f ? 1u : 0u) | (draw ? 2u : 0u);
}

std::vector<Scenario> StochetScenarios()
{
  enum : int { kGate = 0, kMode = 2 };
  std::vector<Scenario> list;
  Scenario continuous{"continuous", 64, 50, -1, nullptr, nullptr};
  // Set by name because the field comes after the sample rate, which keeps its default.
  continuous.digest = ZeroAndDraw;
  list.push_back(continuous);
  Scenario gated{"gated-pulses",
                 64,
                 120,
                 50,
                 [](Host& host, Instance& i) {
                   host.SetValue(&i, kMode, 1);
                   Stream(host, i, {kGate});
                 },
                 [](Host& host, Instance& i, int b, int frames) {
                   // Three blocks on and three off, so each half of the pulse lasts 150 samples.
                   FillConstant(i, kGate, (b / 3) % 2 == 0 ? 0.5f : 0.0f, frames);
                   if (b % 7 == 3) host.SetInputStatus(&i, kGate, PS_STREAMING, host.Clock() + 20);
                 }};
  gated.digest = ZeroAndDraw;
  list.push_back(gated);
  return list;
}

std::vector<Scenario> TempulseScenarios()
{
  enum : int { kDivide = 4 };
  std::vector<Scenario> list;
  // Nothing is set or fed: the output is driven by the transport alone, which Render starts before
  // the instance is added.
  list.push_back({"120-bpm-running", 64, 400, -1, nullptr, nullptr});
  list.push_back({"tempo-divide-position-changes", 256, 200, 173, nullptr, [](Host& host, Instance& i, int b, int) {
                    // Every 20 blocks the tempo rises by 7, from 90 in block 0 to 153 in block
                    // 180.
                    if (b % 20 == 0) host.SetTempo(90.0 + 7.0 * (b / 20));
                    // Alternates between 3 (blocks 10, 70, 130, 190) and 16 (blocks 40, 100, 160).
                    if (b % 30 == 10) host.SetValue(&i, kDivide, b % 60 == 10 ? 3 : 16);
                    if (b == 77) host.SetPosition(13.25);
                    // The transport rests for 30 blocks. The tempo change due in block 140 and the
                    // divide change in block 130 fall in that rest, so they are made while it is
                    // stopped.
                    if (b == 120) host.SetTransportRunning(false);
                    if (b == 150) host.SetTransportRunning(true);
                  }});
  return list;
}

std::vector<Scenario> BendcurveScenarios()
{
  enum : int { kShape = 0, kIn = 1 };
  std::vector<Scenario> list;
  list.push_back(
      {"noise-through-bent-curve", 64, 120, -1,
       [](Host& host, Instance& i) {
         host.SetText(&i, kShape, "(1.3,-2.7)");
         Stream(host, i, {kIn});
       },
       [noise = Noise(61)](Host&, Instance& i, int, int frames) mutable { FillNoise(i, kIn, noise, 0.6f, frames); }});
  list.push_back({"curve-dragged-held-input", 128, 100, 90, [](Host& host, Instance& i) { Stream(host, i, {kIn}); },
                  [phase = 0.0](Host& host, Instance& i, int b, int frames) mutable {
                    if (b % 12 == 6) {
                      char text[32];
                      // Eight points, from (-4.0,3.0) in block 6 to (0.9,-1.2) in block 90. One
                      // decimal keeps the text short, well within the 32 bytes.
                      std::snprintf(text, sizeof text, "(%3.1f,%3.1f)", -4.0 + 0.7 * (b / 12), 3.0 - 0.6 * (b / 12));
                      host.SetText(&i, kShape, text, host.Clock() + 17);
                    }
                    // From here until block 80 the pin is marked static although the tone below is
                    // still written to its buffer in every block.
                    if (b == 60) host.SetInputStatus(&i, kIn, PS_STATIC, host.Clock() + 5);
                    if (b == 80) host.SetInputStatus(&i, kIn, PS_STREAMING);
                    FillTone(i, kIn, 97.3, 0.7f, &phase, frames);
                  }});
  return list;
}

std::vector<Scenario> EnvelographScenarios()
{
  enum : int { kShape = 0 };
  std::vector<Scenario> list;
  list.push_back({"shapes-drawn", 64, 100, -1, nullptr, [](Host& host, Instance& i, int b, int) {
                    if (b % 10 == 2) {
                      char text[96];
                      const double t = 0.37 * (b / 10);
                      // Block 2 gives (-5.0,-5.0)(-4.5,4.0)(-2.0,1.0)(3.0,0.5)(5.0,-5.0). By block
                      // 92, with t = 3.33, the middle points are (-1.2,4.0)(1.3,-2.3)(3.0,-2.8).
                      // The horizontal positions stay in ascending order throughout; a larger step
                      // for t could push the third point past the fixed 3.0.
                      std::snprintf(text, sizeof text, "(-5.0,-5.0)(%3.1f,4.0)(%3.1f,%3.1f)(3.0,%3.1f)(5.0,-5.0)",
                                    -4.5 + t, -2.0 + t, 1.0 - t, 0.5 - t);
                      host.SetText(&i, kShape, text, host.Clock() + 9);
                    }
                  }});
  return list;
}

std::vector<Scenario> TonaliftScenarios()
{
  enum : int { kIn = 0, kPitch = 1, kSize = 2 };
  std::vector<Scenario> list;
  list.push_back({"up-a-fifth", 64, 150, -1, [](Host& host, Instance& i) { Stream(host, i, {kIn}); },
                  [noise = Noise(71), phase = 0.0](Host&, Instance& i, int, int frames) mutable {
                    FillTone(i, kIn, 150.0, 0.4f, &phase, frames);
                    float* in = i.OwnBuffer(kIn);
                    for (int k = 0; k < frames; ++k) in[k] += noise.Next(0.05f);
                    FillConstant(i, kPitch, 0.5583f, frames);
                  }});
  // NaNs and infinities now and then in the input, which the ring takes as silence.
  list.push_back({"non-finite-input", 64, 120, 60, [](Host& host, Instance& i) { Stream(host, i, {kIn}); },
                  [noise = Noise(73)](Host&, Instance& i, int b, int frames) mutable {
                    FillNoise(i, kIn, noise, 0.5f, frames);
                    FillConstant(i, kPitch, 0.47f, frames);
                    float* in = i.OwnBuffer(kIn);
                    // These overwrite samples of the noise written above, so they must come after
                    // it. The positions wander with the block number: the NaN is at index 3 in
                    // block 3 and at 66 % 60 = 6 in block 66, and the last line always hits the
                    // final frame.
                    if (b % 7 == 3) in[b % frames] = std::numeric_limits<float>::quiet_NaN();
                    if (b % 11 == 5) in[(3 * b) % frames] = -std::numeric_limits<float>::infinity();
                    if (b % 13 == 8) in[frames - 1] = std::numeric_limits<float>::infinity();
                  }});
  list.push_back({"pitch-and-size-moving", 256, 80, 201,
                  [](Host& host, Instance& i) {
                    Stream(host, i, {kIn, kPitch});
                  },
                  [noise = Noise(72)](Host& host, Instance& i, int b, int frames) mutable {
                    // Alternates between the two sizes in blocks 8, 24, 40, 56 and 72, starting
                    // and ending with 3600.
                    if (b % 16 == 8) host.SetValue(&i, kSize, b % 32 == 8 ? 3600 : 225);
                    FillNoise(i, kIn, noise, 0.5f, frames);
                    FillConstant(i, kPitch, 0.35f + 0.03f * static_cast<float>(b % 11), frames);
                  }});
  return list;
}

std::vector<Scenario> RoomtailScenarios()
{
  enum : int { kIn = 0, kSize = 1, kDamp = 2 };
  std::vector<Scenario> list;
  // Bursts of noise with exact silence between them: the tail, and the rest once it has died to 0.
  list.push_back({"bursts-and-silence", 64, 600, -1, [](Host& host, Instance& i) { Stream(host, i, {kIn}); },
                  [noise = Noise(81)](Host&, Instance& i, int b, int frames) mutable {
                    // Noise fills blocks 0 to 19 and 300 to 319, each followed by 280 blocks of
                    // zeros, or 17920 samples. The generator stands still in the silence, so the
                    // second burst continues the sequence of the first.
                    if (b % 300 < 20)
                      FillNoise(i, kIn, noise, 0.5f, frames);
                    else
                      FillConstant(i, kIn, 0.0f, frames);
                  }});
  // Resting and waking: silence from the start, a lone impulse, negative zeros, a short burst with a fast
  // decay (g = 0.1) that dies to exact 0 and rests again; blocks of 100, so rests do not line up with any
  // grouping of samples.
  list.push_back({"rest-impulse-negative-zero", 100, 400, -1,
                  [](Host& host, Instance& i) {
                    Stream(host, i, {kIn});
                    // Written once, over the full block of 100, before the host opens; feed never
                    // refills this pin.
                    FillConstant(i, kSize, -3.5f, 100);
                  },
                  [noise = Noise(83)](Host&, Instance& i, int b, int frames) mutable {
                    float* in = i.OwnBuffer(kIn);
                    // Every third sample is a negative zero, and the block number shifts the
                    // pattern. The bits vary while each value still compares equal to 0.
                    for (int k = 0; k < frames; ++k) in[k] = (b + k) % 3 == 0 ? -0.0f : 0.0f;
                    // Sample 537 of the run, in the middle of a block; the second impulse, in
                    // block 300, sits on the last frame of its block.
                    if (b == 5) in[37] = 0.25f;
                    if (b >= 40 && b < 43)
                      for (int k = 0; k < frames; ++k) in[k] = noise.Next(0.5f);
                    if (b == 300) in[99] = -0.5f;
                  }});
  list.push_back({"size-damp-moving", 256, 80, 150,
                  [](Host& host, Instance& i) {
                    Stream(host, i, {kIn, kSize, kDamp});
                  },
                  [noise = Noise(82)](Host&, Instance& i, int b, int frames) mutable {
                    FillNoise(i, kIn, noise, 0.3f, frames);
                    FillConstant(i, kSize, 0.2f + 0.08f * static_cast<float>(b % 10), frames);
                    FillConstant(i, kDamp, 0.1f * static_cast<float>(b % 23), frames);
                  }});
  return list;
}

// Maps each deliverable to the function that builds its scenarios, not to the scenarios
// themselves: every call yields fresh ones with their generators and phases at the start.
const std::map<std::string, std::function<std::vector<Scenario>()>>& AllScenarios()
{
  static const std::map<std::string, std::function<std::vector<Scenario>()>> all = {
      {"beatspan", BeatspanScenarios},       {"bendcurve", BendcurveScenarios}, {"blipsaw", BlipsawScenarios},
      {"envelograph", EnvelographScenarios}, {"oscimix", OscimixScenarios},     {"resynthon", ResynthonScenarios},
      {"roomtail", RoomtailScenarios},       {"tapweave", TapweaveScenarios},   {"tempulse", TempulseScenarios},
      {"tf_formanta", FormantaScenarios},    {"tf_quintiq5", QuintiqScenarios}, {"tf_stochet", StochetScenarios},
      {"tonalift", TonaliftScenarios},       {"wavecrate", WavecrateScenarios},
  };
  return all;
}

// The hashes of the modules as first written (with the host as it was then).
constexpr Expected kExpected[] = {
    {"beatspan", "note-values-dotted-changes", 0x16d7fbe113462fd9ull},
    {"beatspan", "tempo-ramp-streaming", 0x16cdd5230404619eull},
    {"bendcurve", "curve-dragged-held-input", 0xde9dddfb174dfbd5ull},
    {"bendcurve", "noise-through-bent-curve", 0x24f5366aeb96131dull},
    {"blipsaw", "defaults-pitch-4v", 0x6ca118f7b9d4a9e6ull},
    {"blipsaw", "hp-sweeps", 0xfc26cc65399d7852ull},
    {"blipsaw", "streaming-step-mode-switch", 0x0e0b74dae9efe467ull},
    {"envelograph", "shapes-drawn", 0xe0b58510af95666bull},
    {"oscimix", "defaults-440", 0x6dd5ff96cfd43fbcull},
    {"oscimix", "phase-drive-streaming-pitch-steps", 0x6bc93a88f1d8b0ecull},
    {"resynthon", "sine-pm-trans-sweep", 0x3d22c591e2d2c77eull},
    {"resynthon", "square-bursts", 0xf352e293dcf0f052ull},
    {"resynthon", "triangle-wave-changes", 0xf69491a318b5cbd2ull},
    {"roomtail", "bursts-and-silence", 0x725869603c64338eull},
    {"roomtail", "rest-impulse-negative-zero", 0xd1ecce0a4961aa83ull},
    {"roomtail", "size-damp-moving", 0xd3d5ddd05cf7a20eull},
    {"tapweave", "independent-ms-damped-length-sweep", 0xdd05b7787fae44d9ull},
    {"tapweave", "multitap-defaults-noise", 0x43c77949d78ca8c3ull},
    {"tapweave", "polarity-mode-switch-damping-ramp", 0xd2a4f2032a1e4a7aull},
    {"tempulse", "120-bpm-running", 0xd17395ea020408a5ull},
    {"tempulse", "tempo-divide-position-changes", 0xfee927bdbdfb6e7aull},
    {"tf_formanta", "noise-vowel-a", 0xa0e5a24b3b905308ull},
    {"tf_formanta", "vowels-switched-inside-blocks", 0xa8df7ed2f2622180ull},
    {"tf_quintiq5", "every-parameter-moving", 0x69bf34133c6ac00bull},
    {"tf_quintiq5", "noise-boosts", 0xc2e32367d2c33f36ull},
    {"tf_stochet", "continuous", 0xd73875a4e6fa1325ull},
    {"tf_stochet", "gated-pulses", 0x2fd0056be0292de5ull},
    {"tonalift", "non-finite-input", 0x00914699ba93ad1full},
    {"tonalift", "pitch-and-size-moving", 0xe2bbd616837b43feull},
    {"tonalift", "up-a-fifth", 0x29fe58023e998f11ull},
    {"wavecrate", "every-wave-then-sleep", 0x282b8ade3e306a01ull},
    {"wavecrate", "short-blocks", 0x928361d793d51d25ull},
};

// A linear search, ample for a table this small. `found` tells a missing row from a row whose hash
// happens to be 0.
uint64_t ExpectedHash(const std::string& deliverable, const std::string& scenario, bool* found)
{
  for (const Expected& e : kExpected) {
    if (deliverable == e.deliverable && scenario == e.scenario) {
      *found = true;
      return e.hash;
    }
  }
  *found = false;
  return 0;
}

class OutputChecksums : public testing::TestWithParam<std::string> {};

// Runs once per deliverable. A mismatch does not stop the loop, so one run reports, and on request
// prints, every scenario of the module.
TEST_P(OutputChecksums, EveryOutputBitAsFirstWritten)
{
  const std::string& deliverable = GetParam();
  // Fatal on purpose: at() below would throw for a name that is not in the map.
  ASSERT_EQ(AllScenarios().count(deliverable), 1u) << deliverable << " has no scenarios: every deliverable needs them";
  // Only the presence of the variable counts, not its value. The rows are printed in the form of
  // the kExpected entries, ready to be pasted in.
  const bool print = std::getenv("TF_PRINT_CHECKSUMS") != nullptr;
  for (const Scenario& scenario : AllScenarios().at(deliverable)()) {
    const uint64_t hash = Render(deliverable, scenario);
    if (print)
      std::printf("    {\"%s\", \"%s\", 0x%016llxull},\n", deliverable.c_str(), scenario.name.c_str(),
                  static_cast<unsigned long long>(hash));
    bool found = false;
    // A missing row returns 0, so a new scenario normally fails both checks below until its row is
    // added.
    const uint64_t expected = ExpectedHash(deliverable, scenario.name, &found);
    EXPECT_TRUE(found) << deliverable << "/" << scenario.name << " has no expected hash";
    EXPECT_EQ(hash, expected) << deliverable << "/" << scenario.name;
  }
}

// Rendering twice gives the same bits: the hashes depend on the inputs only.
TEST_P(OutputChecksums, RenderingIsRepeatable)
{
  const std::string& deliverable = GetParam();
  ASSERT_EQ(AllScenarios().count(deliverable), 1u) << deliverable << " has no scenarios";
  const std::vector<Scenario> first = AllScenarios().at(deliverable)();
  // Built a second time rather than rendering `first` twice: feed advances the noise and phase
  // held in its lambda, so a second render of the same object would get different input.
  const std::vector<Scenario> second = AllScenarios().at(deliverable)();
  for (size_t s = 0; s < first.size(); ++s)
    EXPECT_EQ(Render(deliverable, first[s]), Render(deliverable, second[s])) << first[s].name;
}

// Every deliverable the build lists, so that one without scenarios fails here.
std::vector<std::string> Deliverables()
{
  // Copied into a vector of strings because the parameterized suite and the check below both need
  // that type.
  return std::vector<std::string>(std::begin(tftest::kDeliverables), std::end(tftest::kDeliverables));
}

// No scenarios for a module the build does not have: a renamed or removed folder leaves none behind.
TEST(OutputChecksumScenarios, BelongToDeliverablesOfTheBuild)
{
  // The reverse of the check at the start of the parameterized tests: there each deliverable must
  // have scenarios, here each set of scenarios must have its deliverable.
  const std::vector<std::string> deliverables = Deliverables();
  for (const auto& [name, scenarios] : AllScenarios())
    EXPECT_NE(std::find(deliverables.begin(), deliverables.end(), name), deliverables.end()) << name;
}

// The deliverable's name becomes the test's suffix, so one module can be picked with a filter.
// GoogleTest accepts only letters, digits and underscores there, and the names must be unique.
INSTANTIATE_TEST_SUITE_P(Deliverables, OutputChecksums, testing::ValuesIn(Deliverables()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
