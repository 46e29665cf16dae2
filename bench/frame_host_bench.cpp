// What the frame and the host cost: a process call of an empty module (current and legacy), a host block,
// delivering an event, a legacy block cut by queued events, a sleeping instance against the same instance
// awake, many instances in one patch and the memory each takes.
#include <algorithm>

#include "bench_support.h"

namespace {

using tfbench::BenchFixture;
using tfbench::LoadDeliverable;
using tfbench::LoadFile;
using tfbench::TestFixture;

constexpr int kBlock = 64;

const tfhost::Library& Empty()
{
  return LoadFile(BenchFixture("bench_empty"));
}
const tfhost::Library& EmptyLegacy()
{
  return LoadFile(BenchFixture("bench_empty_legacy"));
}
const tfhost::Library& Probe()
{
  return LoadFile(TestFixture("frame_probe"));
}

tfhost::HostConfig Config(int block = kBlock, bool initial_reports = true)
{
  return {.sample_rate = tfbench::kSampleRate, .block_size = block, .initial_status_reports = initial_reports};
}

// The descriptor's process entry called directly: the frame's trampoline into the member routine.
void BM_FrameProcessCallCurrent(benchmark::State& state)
{
  tfhost::Host host(Config());
  tfhost::Instance* instance = host.Add(Empty());
  host.Open();
  ModuleDescriptor* descriptor = instance->Current();
  for (auto _ : state) {
    descriptor->process(descriptor->object, 0, kBlock);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrameProcessCallCurrent);

// The legacy descriptor's process entry with an empty queue: ProcessBlock and the routine.
void BM_FrameProcessCallLegacy(benchmark::State& state)
{
  tfhost::Host host(Config());
  tfhost::Instance* instance = host.Add(EmptyLegacy());
  host.Open();
  host.RunBlock();  // the initial reports are handled
  LegacyDescriptor* descriptor = instance->Legacy();
  for (auto _ : state) {
    descriptor->process(descriptor, 0, kBlock);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrameProcessCallLegacy);

// One host block with one empty instance: the host's own work per instance and block.
void BM_HostBlockEmpty(benchmark::State& state)
{
  const bool legacy = state.range(0) != 0;
  tfhost::Host host(Config());
  host.Add(legacy ? EmptyLegacy() : Empty());
  host.Open();
  host.RunBlock();
  for (auto _ : state) host.RunBlock();
}
BENCHMARK(BM_HostBlockEmpty)->ArgName("legacy")->Arg(0)->Arg(1);

// One EV_PIN_STATUS handed straight to the frame's event entry: pin lookup, status, the module's
// OnPinStatusChange (empty here).
void BM_FrameEventCurrent(benchmark::State& state)
{
  tfhost::Host host(Config());
  tfhost::Instance* instance = host.Add(Empty());
  host.Open();
  host.RunBlock();
  ModuleDescriptor* descriptor = instance->Current();
  ModuleEvent event{};
  event.time_stamp = static_cast<uint32_t>(host.Clock());
  event.event_type = EV_PIN_STATUS;
  event.int_value = PS_STATIC;
  event.ptr_value = nullptr;  // pin 0
  for (auto _ : state) {
    descriptor->event(descriptor->object, &event);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_FrameEventCurrent);

// A host block of 64 samples with `events` control changes to a current-interface module, each cutting the
// block: queueing in the host, cutting, delivery, the value written into the module.
void BM_HostEventsPerBlock(benchmark::State& state)
{
  const int events = static_cast<int>(state.range(0));
  tfhost::Host host(Config());
  tfhost::Instance* probe = host.Add(Probe());
  host.Open();
  host.RunBlock();
  double gain = 1.0;
  for (auto _ : state) {
    for (int e = 0; e < events; ++e) {
      gain = gain == 1.0 ? 0.5 : 1.0;
      host.SetValue(probe, 2, gain, host.Clock() + static_cast<uint64_t>(e * kBlock / std::max(events, 1)));
    }
    host.RunBlock();
  }
  state.counters["events"] = events;
}
BENCHMARK(BM_HostEventsPerBlock)->Arg(0)->Arg(1)->Arg(16);

// The legacy frame alone: `events` events queued with MO_QUEUE_EVENT at distinct times inside a block of
// 256 samples, then the block, which the frame cuts at every one of them.
void BM_FrameLegacyCut(benchmark::State& state)
{
  const int events = static_cast<int>(state.range(0));
  constexpr int kCutBlock = 256;
  tfhost::Host host(Config(kCutBlock));
  tfhost::Instance* instance = host.Add(EmptyLegacy());
  host.Open();
  host.RunBlock();
  LegacyDescriptor* descriptor = instance->Legacy();
  uint32_t clock = static_cast<uint32_t>(host.Clock());
  ModuleEvent event{};
  event.event_type = EV_PIN_STATUS;
  event.int_value = PS_ONE_CHANGE;
  event.ptr_value = reinterpret_cast<void*>(static_cast<tf_word>(1));
  for (auto _ : state) {
    for (int e = 0; e < events; ++e) {
      event.time_stamp = clock + static_cast<uint32_t>(e * kCutBlock / events);
      event.int_value2 = e;
      descriptor->dispatch(descriptor, MO_QUEUE_EVENT, 0, 0, &event, 0.0f);
    }
    descriptor->process(descriptor, 0, kCutBlock);
    clock += kCutBlock;
  }
  state.counters["events"] = events;
  state.counters["ns_per_event"] = benchmark::Counter(static_cast<double>(state.iterations()) * events,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FrameLegacyCut)->Arg(1)->Arg(16)->Arg(256);

// The same through the host: `events` control changes of a legacy module in one block of 256 samples (the
// host queues them in the object in advance, the object cuts the block).
void BM_HostLegacyCut(benchmark::State& state)
{
  const int events = static_cast<int>(state.range(0));
  constexpr int kCutBlock = 256;
  tfhost::Host host(Config(kCutBlock));
  tfhost::Instance* instance = host.Add(EmptyLegacy());
  host.Open();
  host.RunBlock();
  for (auto _ : state) {
    for (int e = 0; e < events; ++e)
      host.SetValue(instance, 1, e, host.Clock() + static_cast<uint64_t>(e * kCutBlock / events));
    host.RunBlock();
  }
  state.counters["events"] = events;
  state.counters["ns_per_event"] = benchmark::Counter(static_cast<double>(state.iterations()) * events,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostLegacyCut)->Arg(1)->Arg(16)->Arg(256);

// Wavecrate awake (writing its eighteen outputs every block) against asleep, `count` instances.
void SleepOrWake(benchmark::State& state, bool asleep)
{
  const int count = static_cast<int>(state.range(0));
  // Without initial reports nothing changes a pin, and the point bank writes on without ever sleeping.
  tfhost::Host host(Config(kBlock, asleep));
  std::vector<tfhost::Instance*> crates;
  for (int i = 0; i < count; ++i) crates.push_back(host.Add(LoadDeliverable("wavecrate")));
  host.Open();
  if (asleep)
    for (tfhost::Instance* crate : crates) host.SetValue(crate, 0, 5);
  for (int i = 0; i < 4; ++i) host.RunBlock();
  for (tfhost::Instance* crate : crates) {
    if (crate->IsSleeping() != asleep) {
      state.SkipWithError("wavecrate is not in the wanted state");
      return;
    }
  }
  for (auto _ : state) host.RunBlock();
  state.counters["ns_per_instance"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_WavecrateAwake(benchmark::State& state)
{
  SleepOrWake(state, false);
}
void BM_WavecrateAsleep(benchmark::State& state)
{
  SleepOrWake(state, true);
}
BENCHMARK(BM_WavecrateAwake)->Arg(1)->Arg(100);
BENCHMARK(BM_WavecrateAsleep)->Arg(1)->Arg(100);

// roomtail on exact digital silence (input and output buffer 0 at every sample: the module rests, two
// compares per sample) against the same instance on noise.
void BM_RoomtailSilence(benchmark::State& state)
{
  const bool noise = state.range(0) != 0;
  tfhost::Host host(Config());
  tfhost::Instance* reverb = host.Add(LoadDeliverable("roomtail"));
  host.Open();
  host.SetInputStatus(reverb, 0, PS_STREAMING);
  float* in = reverb->OwnBuffer(0);
  tfbench::Noise generator(17);
  for (int i = 0; i < kBlock; ++i) in[i] = noise ? generator.Next(0.3f) : 0.0f;
  for (int i = 0; i < 4; ++i) host.RunBlock();
  if (!noise && reverb->Buffer(3)[kBlock - 1] != 0.0f) {
    state.SkipWithError("roomtail is not resting");
    return;
  }
  for (auto _ : state) host.RunBlock();
  tfbench::CountSamples(state, kBlock);
}
BENCHMARK(BM_RoomtailSilence)->ArgName("noise")->Arg(0)->Arg(1);

// Many instances of one module in one patch: cost per instance and block, and memory per instance (module
// object, frame pin table, host pins and buffers, as the allocator counts them).
void ManyInstances(benchmark::State& state, const tfhost::Library& library, bool streaming_input)
{
  const int count = static_cast<int>(state.range(0));
  const long long before = tfbench::LiveBytes();
  auto host = std::make_unique<tfhost::Host>(Config());
  std::vector<tfhost::Instance*> instances;
  for (int i = 0; i < count; ++i) instances.push_back(host->Add(library));
  host->Open();
  const long long after = tfbench::LiveBytes();
  if (streaming_input)
    for (tfhost::Instance* instance : instances) host->SetInputStatus(instance, 0, PS_STREAMING);
  for (int i = 0; i < 4; ++i) host->RunBlock();
  for (auto _ : state) host->RunBlock();
  state.counters["ns_per_instance"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_instance"] = static_cast<double>(after - before) / count;
}
void BM_ManyBlipsaw(benchmark::State& state)
{
  ManyInstances(state, LoadDeliverable("blipsaw"), true);
}
void BM_ManyEmpty(benchmark::State& state)
{
  ManyInstances(state, Empty(), false);
}
// Setting up a patch of n instances (no connections): grows with n, not n^2.
void BM_HostAddInstances(benchmark::State& state)
{
  for (auto _ : state) {
    tfhost::Host host(Config());
    for (int i = 0; i < state.range(0); ++i) host.Add(Empty());
    benchmark::DoNotOptimize(host.Instances().size());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HostAddInstances)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

// A chain of probes, each feeding the next, connected one by one and opened: the order is sorted once.
void BM_HostConnectChain(benchmark::State& state)
{
  constexpr int kIn = 0;
  constexpr int kOut = 1;
  for (auto _ : state) {
    tfhost::Host host(Config());
    std::vector<tfhost::Instance*> chain;
    for (int i = 0; i < state.range(0); ++i) chain.push_back(host.Add(Probe()));
    for (size_t i = 1; i < chain.size(); ++i) host.Connect(chain[i - 1], kOut, chain[i], kIn);
    host.Open();
    benchmark::DoNotOptimize(chain.back()->Buffer(kIn));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HostConnectChain)->Arg(100)->Arg(1000)->Arg(10000)->Complexity();

BENCHMARK(BM_ManyBlipsaw)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_ManyEmpty)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
