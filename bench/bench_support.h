// Shared pieces of the benchmarks: loading deliverables once, signals, and the registry of per-module
// benchmarks with their roofline kernels.
#pragma once

#include <benchmark/benchmark.h>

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

// A loaded library, kept for the whole run (loading is not what we measure).
const tfhost::Library& LoadDeliverable(const std::string& name);
const tfhost::Library& LoadFile(const std::string& path);

// Deterministic white noise in [-amplitude, amplitude].
class Noise {
 public:
  explicit Noise(uint32_t seed = 1) : m_state(seed) {}
  float Next(float amplitude)
  {
    m_state = m_state * 1664525u + 1013904223u;
    return amplitude * (static_cast<float>(m_state >> 8) * (2.0f / 16777216.0f) - 1.0f);
  }
  void Fill(float* buffer, int frames, float amplitude)
  {
    for (int i = 0; i < frames; ++i) buffer[i] = Next(amplitude);
  }

 private:
  uint32_t m_state;
};

// How one deliverable is benchmarked. `prepare` runs once after Open (set values, announce streaming
// inputs); `feed` runs before every block (write the signal into the inputs the benchmark drives).
// `worst` is the worst realistic case: control inputs streaming and changing every block; null when the
// module recomputes nothing. `roofline` runs the module's bare per-sample arithmetic for one block.
struct ModuleBench {
  std::string deliverable;
  std::function<void(tfhost::Host&, tfhost::Instance&)> prepare;
  std::function<void(tfhost::Instance&, int frames, uint64_t block)> feed;
  std::function<void(tfhost::Instance&, int frames, uint64_t block)> worst;
  std::function<void(benchmark::State&, int block)> roofline;
  std::string note;  // where the time goes, for the report
};

// Registers the module's benchmarks (module/<name>/realistic|worst/<block>, roofline/<name>/<block>).
bool RegisterModuleBench(ModuleBench bench);
const std::deque<ModuleBench>& ModuleBenches();

}  // namespace tfbench
