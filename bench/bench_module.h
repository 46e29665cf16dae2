// What every per-module benchmark is made of, independent of the timing library: the signals, the roofline
// kernel interface and the registry. The native tfbench drives these with Google Benchmark; the win32
// tfbench_lite drives the same definitions with a plain timing loop.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tfhost/host.h"
#include "tfhost/library.h"

namespace tfbench {

constexpr float kSampleRate = 44100.0f;
inline const std::vector<int> kBlockSizes = {16, 64, 256, 1024};

// Keeps the compiler from dropping stores into memory that nothing reads afterwards.
inline void Escape(const void* p)
{
  asm volatile("" : : "g"(p) : "memory");
}

// A loaded library, kept for the whole run (loading is not what we measure).
const tfhost::Library& LoadDeliverable(const std::string& name);
const tfhost::Library& LoadFile(const std::string& path);
// Where the bench's own fixture libraries and the test fixtures are, per target.
std::string BenchFixture(const std::string& name);
std::string TestFixture(const std::string& name);

// Deterministic white noise in [-amplitude, amplitude].
class Noise {
 public:
  explicit Noise(uint32_t seed = 1) : m_state(seed) {}
  float Next(float amplitude)
  {
    m_state = m_state * 1664525u + 1013904223u;
    return amplitude * (static_cast<float>(m_state >> 8) * (2.0f / 16777216.0f) - 1.0f);
  }

 private:
  uint32_t m_state;
};

// A long precomputed signal that a benchmark hands out block by block, so that generating it costs nothing
// in the timed loop, and a module and its roofline see the very same samples.
class Signal {
 public:
  static Signal WhiteNoise(uint32_t seed, float amplitude);
  static Signal Tone(double period, float amplitude, float noise = 0.0f);
  static Signal Constant(float value);

  // `frames` consecutive samples for block number `block` of `frames` samples.
  const float* At(uint64_t block, int frames) const
  {
    return m_samples.data() + (block * static_cast<uint64_t>(frames)) % kLength;
  }
  void CopyTo(float* destination, uint64_t block, int frames) const;

 private:
  static constexpr uint64_t kLength = 1u << 16;
  std::vector<float> m_samples;  // kLength samples and a copy of the first 1024 behind them
};

// A roofline kernel: the fastest way known to the module's output bits for the realistic case (the same
// operations per sample and order of every sum, in any loop order, layout or vector), no frame and no host.
// Output() is the first output's last block, compared bit for bit with the module's.
class Kernel {
 public:
  virtual ~Kernel() = default;
  virtual void Block(int frames, uint64_t block) = 0;
  virtual const float* Output() const = 0;
};

// How one deliverable is benchmarked. `prepare` runs once after Open (set values, announce streaming
// inputs); `feed` runs before every block (copy the signal into the inputs the benchmark drives). `worst` is
// the worst realistic case, control inputs streaming and changing every block; null when the module
// recomputes nothing. `roofline` builds the kernel for a block size; `checked_pin` is the output whose bits
// the kernel reproduces.
struct ModuleBench {
  std::string deliverable;
  std::function<void(tfhost::Host&, tfhost::Instance&)> prepare;
  std::function<void(tfhost::Instance&, int frames, uint64_t block)> feed;
  std::function<void(tfhost::Instance&, int frames, uint64_t block)> worst;
  std::function<std::unique_ptr<Kernel>(int block)> roofline;
  int checked_pin = -1;
  bool initial_reports = true;  // false: the host sends no initial status reports (a module stays awake)
  std::string note;             // where the time goes, for the report
  // A yardstick that need not give the module's bits: the same job done the usual way (say, on the C
  // library's functions), timed beside the module and named in the report; null for most modules.
  std::function<std::unique_ptr<Kernel>(int block)> reference;
  std::string reference_name;
  // The roofline this one replaced, run from the same DSP type (its scalar path): timed beside the roofline
  // as previous/<name>/<block>, so that a faster kernel shows its gain in the same run; null for most.
  std::function<std::unique_ptr<Kernel>(int block)> previous;
  // The floor: the module's one loop-carried dependency chain (or the unit whose throughput bounds it) run
  // alone, timed as floor/<name>/<block> and named in the report; its output means nothing.
  std::function<std::unique_ptr<Kernel>(int block)> floor;
  std::string floor_name;
};

// The feedback chain of a direct-form-I section alone: y = (p − b1·y1) − b2·y2 per sample, p given (the
// feed-forward part, which does not wait for y). A multiplication and two subtractions per sample that
// nothing can overlap: the floor of every kernel that has to run such a section.
class FeedbackChainKernel final : public Kernel {
 public:
  explicit FeedbackChainKernel(int block) : m_out(static_cast<size_t>(block)) {}
  void Block(int frames, uint64_t block) override
  {
    const float* p = Signal().At(block, frames);
    float* out = m_out.data();
    float y1 = m_y1, y2 = m_y2;
    for (int i = 0; i < frames; ++i) {
      const float y = p[i] - m_b1 * y1 - m_b2 * y2;
      y2 = y1;
      y1 = y;
      out[i] = y;
    }
    m_y1 = y1, m_y2 = y2;
  }
  const float* Output() const override { return m_out.data(); }

 private:
  static const tfbench::Signal& Signal()
  {
    static const tfbench::Signal signal = tfbench::Signal::WhiteNoise(3, 0.1f);
    return signal;
  }
  std::vector<float> m_out;
  volatile float m_b1_source = -1.5f, m_b2_source = 0.6f;
  float m_b1 = m_b1_source, m_b2 = m_b2_source;
  float m_y1 = 0.0f, m_y2 = 0.0f;
};

bool RegisterModuleBench(ModuleBench bench);
const std::deque<ModuleBench>& ModuleBenches();

// One instance of a benchmarked deliverable in a host of its own, opened, prepared and settled.
class ModuleRun {
 public:
  ModuleRun(const ModuleBench& bench, int block);
  bool Ok() const { return m_instance != nullptr; }
  // One block: feed (realistic or worst) and the host's block.
  void Step(bool worst)
  {
    if (worst)
      m_bench.worst(*m_instance, m_block, m_index);
    else if (m_bench.feed)
      m_bench.feed(*m_instance, m_block, m_index);
    m_host.RunBlock();
    ++m_index;
  }
  tfhost::Host& Host() { return m_host; }
  tfhost::Instance& Instance() { return *m_instance; }

 private:
  const ModuleBench& m_bench;
  int m_block;
  tfhost::Host m_host;
  tfhost::Instance* m_instance = nullptr;
  uint64_t m_index = 0;
};

// Runs the module (realistic feed) and its roofline side by side from the start for `blocks` blocks and
// counts the output samples whose bits differ; -1 when the bench has no kernel to compare.
long CompareWithRoofline(const ModuleBench& bench, int block, int blocks);

}  // namespace tfbench
