#include "bench_support.h"

#include <cstdio>
#include <cstdlib>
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
  static std::deque<ModuleBench> registry;
  return registry;
}

void RunModule(benchmark::State& state, const ModuleBench& bench, bool worst)
{
  const int block = static_cast<int>(state.range(0));
  tfhost::Host host({.sample_rate = kSampleRate, .block_size = block});
  tfhost::Instance* instance = host.Add(LoadDeliverable(bench.deliverable));
  if (instance == nullptr) {
    state.SkipWithError("cannot create the instance");
    return;
  }
  host.Open();
  if (bench.prepare) bench.prepare(host, *instance);
  uint64_t index = 0;
  // Settle: the initial reports and the first blocks are not the steady state.
  for (int i = 0; i < 8; ++i, ++index) {
    if (bench.feed) bench.feed(*instance, block, index);
    host.RunBlock();
  }
  for (auto _ : state) {
    if (worst)
      bench.worst(*instance, block, index);
    else if (bench.feed)
      bench.feed(*instance, block, index);
    host.RunBlock();
    ++index;
  }
  state.SetItemsProcessed(state.iterations() * block);
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * block),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

const tfhost::Library& LoadFile(const std::string& path)
{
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
  return LoadFile(std::string(TF_PLUGIN_DIR) + "/" + tfhost::LibraryFileName(name));
}

bool RegisterModuleBench(ModuleBench bench)
{
  Registry().push_back(bench);
  const ModuleBench& stored = Registry().back();
  const std::string& name = stored.deliverable;
  for (int block : kBlockSizes) {
    benchmark::RegisterBenchmark(("module/" + name + "/realistic").c_str(), [&stored](benchmark::State& s) {
      RunModule(s, stored, false);
    })->Arg(block);
    if (stored.worst)
      benchmark::RegisterBenchmark(("module/" + name + "/worst").c_str(), [&stored](benchmark::State& s) {
        RunModule(s, stored, true);
      })->Arg(block);
    if (stored.roofline)
      benchmark::RegisterBenchmark(("roofline/" + name).c_str(), [&stored](benchmark::State& s) {
        const int n = static_cast<int>(s.range(0));
        stored.roofline(s, n);
        s.SetItemsProcessed(s.iterations() * n);
        s.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(s.iterations() * n),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
      })->Arg(block);
  }
  return true;
}

const std::deque<ModuleBench>& ModuleBenches()
{
  return Registry();
}

}  // namespace tfbench
