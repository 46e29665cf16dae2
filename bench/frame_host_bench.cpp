// What the frame and the host cost: a process call of an empty module, a host block, an event, a sleeping
// instance, many instances in one patch.
#include <malloc.h>

#include "bench_support.h"

namespace {

using tfbench::LoadDeliverable;
using tfbench::LoadFile;

const tfhost::Library& Empty()
{
  return LoadFile(std::string(TF_BENCH_FIXTURE_DIR) + "/bench_empty.so");
}
const tfhost::Library& Probe()
{
  return LoadFile(std::string(TF_TEST_FIXTURE_DIR) + "/frame_probe.so");
}

// The descriptor's process entry called directly: the frame's trampoline into the member routine.
void BM_ProcessCallEmptyCurrent(benchmark::State& state)
{
  tfhost::Host host({.sample_rate = 44100.0f, .block_size = 64});
  tfhost::Instance* instance = host.Add(Empty());
  host.Open();
  ModuleDescriptor* descriptor = instance->Current();
  for (auto _ : state) {
    descriptor->process(descriptor->object, 0, 64);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ProcessCallEmptyCurrent);

// One host block with one empty instance: the host's own work per instance and block.
void BM_HostBlockEmptyCurrent(benchmark::State& state)
{
  tfhost::Host host({.sample_rate = 44100.0f, .block_size = 64});
  host.Add(Empty());
  host.Open();
  for (auto _ : state) host.RunBlock();
}
BENCHMARK(BM_HostBlockEmptyCurrent);

// A block of 64 samples with `events` control changes, each cutting the block.
void BM_EventsPerBlock(benchmark::State& state)
{
  const int events = static_cast<int>(state.range(0));
  tfhost::Host host({.sample_rate = 44100.0f, .block_size = 64});
  tfhost::Instance* probe = host.Add(Probe());
  host.Open();
  host.RunBlock();
  double gain = 1.0;
  for (auto _ : state) {
    for (int e = 0; e < events; ++e) {
      gain = gain == 1.0 ? 0.5 : 1.0;
      host.SetValue(probe, 2, gain, host.Clock() + static_cast<uint64_t>(e * 64 / std::max(events, 1)));
    }
    host.RunBlock();
  }
  state.counters["events"] = events;
}
BENCHMARK(BM_EventsPerBlock)->Arg(0)->Arg(1)->Arg(16);

// The same instance awake (passing 64 samples) and asleep.
void BM_ProbeAwakeOrAsleep(benchmark::State& state)
{
  const bool asleep = state.range(0) != 0;
  tfhost::Host host({.sample_rate = 44100.0f, .block_size = 64});
  tfhost::Instance* probe = host.Add(Probe());
  host.Open();
  host.SetInputStatus(probe, 0, PS_STREAMING);
  if (asleep) host.SetValue(probe, 3, 1.0);
  for (int i = 0; i < 4; ++i) host.RunBlock();
  if (probe->IsSleeping() != asleep) {
    state.SkipWithError("the probe is not in the wanted state");
    return;
  }
  for (auto _ : state) host.RunBlock();
}
BENCHMARK(BM_ProbeAwakeOrAsleep)->ArgName("asleep")->Arg(0)->Arg(1);

// Many instances of one module in one patch: cost per instance and block, and memory per instance.
void BM_ManyInstances(benchmark::State& state)
{
  const int count = static_cast<int>(state.range(0));
  const size_t before = mallinfo2().uordblks;
  tfhost::Host host({.sample_rate = 44100.0f, .block_size = 64});
  for (int i = 0; i < count; ++i) host.Add(Probe());
  host.Open();
  const size_t after = mallinfo2().uordblks;
  for (int i = 0; i < 2; ++i) host.RunBlock();
  for (auto _ : state) host.RunBlock();
  state.counters["ns_per_instance_block"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_instance"] = static_cast<double>(after - before) / count;
}
BENCHMARK(BM_ManyInstances)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
