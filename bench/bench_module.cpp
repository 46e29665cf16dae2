/*
 * Supplies what the timed benchmarks and the bit comparison run on: libraries loaded once per
 * path, signals computed ahead into a buffer that wraps, and the registry of bench definitions. A
 * ModuleRun takes its library from that cache, adds an instance to its own host, opens the host
 * and then runs the bench's prepare step, in that order. CompareWithRoofline steps such a run and
 * a kernel through the same block numbers and counts the output samples that disagree.
 */
#include "bench_module.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace tfbench {

namespace {

std::map<std::string, std::unique_ptr<tfhost::Library>>& Loaded()
{
  static std::map<std::string, std::unique_ptr<tfhost::Library>> loaded;
  return loaded;
}

std::deque<ModuleBench>& Registry()  // references stay valid as modules register
{
  // Built on first use, so a bench that registers during static initialisation finds the deque
  // ready whatever the link order.
  static std::deque<ModuleBench> registry;
  return registry;
}

std::string Directory(const char* path)
{
#if defined(_WIN32)
  return std::string("Z:") + path;  // Wine maps the Unix root to drive Z:
#else
  return path;
#endif
}

}  // namespace

const tfhost::Library& LoadFile(const std::string& path)
{
  // A new path gets an empty slot here; map nodes do not move, so references handed out earlier
  // survive later loads.
  auto& slot = Loaded()[path];
  if (!slot) {
    std::string error;
    slot = tfhost::Library::Load(path, &error);
    if (!slot) {
      std::fprintf(stderr, "tfbench: %s\n", error.c_str());
      std::exit(2);
    }
  }
  return *slot;
}

const tfhost::Library& LoadDeliverable(const std::string& name)
{
  return LoadFile(Directory(TF_PLUGIN_DIR) + "/" + tfhost::LibraryFileName(name));
}

std::string BenchFixture(const std::string& name)
{
  return Directory(TF_BENCH_FIXTURE_DIR) + "/" + tfhost::LibraryFileName(name);
}

std::string TestFixture(const std::string& name)
{
  return Directory(TF_TEST_FIXTURE_DIR) + "/" + tfhost::LibraryFileName(name);
}

Signal Signal::WhiteNoise(uint32_t seed, float amplitude)
{
  Signal signal;
  Noise noise(seed);
  // At() may start a block anywhere below kLength, so the tail keeps it contiguous for up to 1024
  // frames: block 655 of 100 frames starts at 65500 and ends 64 samples into the tail.
  signal.m_samples.resize(kLength + 1024);
  for (uint64_t i = 0; i < kLength; ++i) signal.m_samples[i] = noise.Next(amplitude);
  std::memcpy(&signal.m_samples[kLength], signal.m_samples.data(), 1024 * sizeof(float));
  return signal;
}

Signal Signal::Tone(double period, float amplitude, float noise_amplitude)
{
  Signal signal;
  Noise noise(99);
  signal.m_samples.resize(kLength + 1024);
  for (uint64_t i = 0; i < kLength; ++i)
    signal.m_samples[i] =
        static_cast<float>(amplitude * std::sin(6.283185307179586 * static_cast<double>(i) / period)) +
        noise.Next(noise_amplitude);
  std::memcpy(&signal.m_samples[kLength], signal.m_samples.data(), 1024 * sizeof(float));
  return signal;
}

Signal Signal::Constant(float value)
{
  Signal signal;
  signal.m_samples.assign(kLength + 1024, value);
  return signal;
}

void Signal::CopyTo(float* destination, uint64_t block, int frames) const
{
  std::memcpy(destination, At(block, frames), static_cast<size_t>(frames) * sizeof(float));
}

bool RegisterModuleBench(ModuleBench bench)
{
  Registry().push_back(std::move(bench));
  return true;
}

const std::deque<ModuleBench>& ModuleBenches()
{
  return Registry();
}

ModuleRun::ModuleRun(const ModuleBench& bench, int block)
    : m_bench(bench),
      m_block(block),
      m_host({.sample_rate = kSampleRate, .block_size = block, .initial_status_reports = bench.initial_reports})
{
  m_instance = m_host.Add(LoadDeliverable(bench.deliverable));
  // A failed Add leaves the host unopened; callers must test Ok() before Step or Instance, which
  // dereference the pointer.
  if (m_instance == nullptr) return;
  m_host.Open();
  if (bench.prepare) bench.prepare(m_host, *m_instance);
}

long CompareWithRoofline(const ModuleBench& bench, int block, int blocks)
{
  if (!bench.roofline || bench.checked_pin < 0) return -1;
  ModuleRun run(bench, block);
  if (!run.Ok()) return -1;
  std::unique_ptr<Kernel> kernel = bench.roofline(block);
  long differing = 0;
  for (int b = 0; b < blocks; ++b) {
    // Step counts its blocks from 0 as b does, so both sides are at the same place in the signal.
    run.Step(false);
    kernel->Block(block, static_cast<uint64_t>(b));
    const float* module_out = run.Instance().Buffer(bench.checked_pin);
    const float* kernel_out = kernel->Output();
    // Comparing bytes tells 0.0 from -0.0, which == would treat as equal.
    for (int i = 0; i < block; ++i) differing += std::memcmp(&module_out[i], &kernel_out[i], sizeof(float)) != 0;
  }
  return differing;
}

}  // namespace tfbench
