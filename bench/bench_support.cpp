/*
 * Turns the registry's ModuleBench entries into Google Benchmark cases. RegisterModuleBenchmarks
 * walks the registry and registers closures that hold a pointer to their entry. When the library
 * later calls one, RunModule builds a fresh ModuleRun, or RunKernel a fresh kernel, so no state
 * passes between cases. Both run eight untimed blocks first and then time one block per iteration.
 * The registry has to be filled before the registration, since entries added later get no case.
 */
#include "bench_support.h"

namespace tfbench {

namespace {

void RunModule(benchmark::State& state, const ModuleBench& bench, bool worst)
{
  const int block = static_cast<int>(state.range(0));
  ModuleRun run(bench, block);
  if (!run.Ok()) {
    state.SkipWithError("cannot create the instance");
    return;
  }
  // Settle: the initial reports and the first blocks are not the steady state.
  for (int i = 0; i < 8; ++i) run.Step(worst);
  for (auto _ : state) run.Step(worst);
  CountSamples(state, block);
}

void RunKernel(benchmark::State& state, const std::function<std::unique_ptr<Kernel>(int block)>& make)
{
  const int block = static_cast<int>(state.range(0));
  std::unique_ptr<Kernel> kernel = make(block);
  // The index runs on from the settling blocks into the timed loop, so the kernel gets consecutive
  // block numbers throughout.
  uint64_t index = 0;
  for (int i = 0; i < 8; ++i) kernel->Block(block, index++);
  for (auto _ : state) {
    kernel->Block(block, index++);
    Escape(kernel->Output());
  }
  CountSamples(state, block);
}

}  // namespace

void CountSamples(benchmark::State& state, int frames)
{
  state.SetItemsProcessed(state.iterations() * frames);
  // The rate flag divides the samples by the elapsed seconds and the invert flag turns that over,
  // which leaves seconds per sample: 1000 iterations of 64 frames in 128 µs give 2e-9, shown with
  // the suffix n.
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * frames,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RegisterModuleBenchmarks()
{
  for (const ModuleBench& bench : ModuleBenches()) {
    const ModuleBench* stored = &bench;  // the registry is a deque: addresses stay valid
    const std::string& name = bench.deliverable;
    for (int block : kBlockSizes) {
      // Arg appends the block size to the name, so the four registrations stay distinct, as in
      // module/<name>/realistic/64.
      benchmark::RegisterBenchmark(("module/" + name + "/realistic").c_str(), [stored](benchmark::State& s) {
        RunModule(s, *stored, false);
      })->Arg(block);
      if (bench.worst)
        benchmark::RegisterBenchmark(("module/" + name + "/worst").c_str(), [stored](benchmark::State& s) {
          RunModule(s, *stored, true);
        })->Arg(block);
      if (bench.roofline)
        benchmark::RegisterBenchmark(("roofline/" + name).c_str(), [stored](benchmark::State& s) {
          RunKernel(s, stored->roofline);
        })->Arg(block);
      if (bench.reference)
        benchmark::RegisterBenchmark(("reference/" + name).c_str(), [stored](benchmark::State& s) {
          RunKernel(s, stored->reference);
        })->Arg(block);
      if (bench.floor)
        benchmark::RegisterBenchmark(("floor/" + name).c_str(), [stored](benchmark::State& s) {
          RunKernel(s, stored->floor);
        })->Arg(block);
      if (bench.previous)
        benchmark::RegisterBenchmark(("previous/" + name).c_str(), [stored](benchmark::State& s) {
          RunKernel(s, stored->previous);
        })->Arg(block);
    }
  }
}

}  // namespace tfbench
