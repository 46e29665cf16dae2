// tfbench: runs the benchmarks and, with --report=FILE, writes the performance table as Markdown.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

struct Result {
  std::string name;
  double real_ns = 0.0;  // per iteration
  std::map<std::string, double> counters;
};

// Keeps every run while the console reporter prints as usual.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override
  {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      Result result;
      result.name = run.benchmark_name();
      result.real_ns = run.GetAdjustedRealTime();
      for (const auto& [key, counter] : run.counters) result.counters[key] = counter.value;
      m_results.push_back(result);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const std::vector<Result>& Results() const { return m_results; }

 private:
  std::vector<Result> m_results;
};

const Result* Find(const std::vector<Result>& results, const std::string& name)
{
  for (const Result& result : results)
    if (result.name == name) return &result;
  return nullptr;
}

std::string Fixed(double value, int decimals)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string MachineDescription()
{
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  std::string model = "unknown processor";
  int cores = 0;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      ++cores;
    }
  }
  return model + ", " + std::to_string(cores) + " logical cores";
}

void WriteReport(const std::string& path, const std::vector<Result>& results)
{
  std::ostringstream out;
  out << "# Performance\n\n"
      << "Written by `make bench` (`build/native/bench/tfbench --report=docs/performance.md`) on "
      << MachineDescription() << ". Times are wall-clock on a shared machine: compare ratios within one run.\n\n"
      << "## Modules\n\n"
      << "Each module runs through the host stand-in from its library file at 44100 Hz; *realistic* feeds a "
         "signal with the control inputs static, *worst* streams changing control values every block. The "
         "roofline is the module's bare per-sample arithmetic (same precision, same order) with no frame and "
         "no host. Real-time factor = audio time / compute time.\n\n"
      << "| module | block | ns/sample | real-time factor | roofline ns/sample | ratio | worst ns/sample |\n"
      << "|---|---:|---:|---:|---:|---:|---:|\n";
  for (const tfbench::ModuleBench& bench : tfbench::ModuleBenches()) {
    for (int block : tfbench::kBlockSizes) {
      const std::string arg = "/" + std::to_string(block);
      const Result* realistic = Find(results, "module/" + bench.deliverable + "/realistic" + arg);
      const Result* worst = Find(results, "module/" + bench.deliverable + "/worst" + arg);
      const Result* roof = Find(results, "roofline/" + bench.deliverable + arg);
      if (realistic == nullptr) continue;
      const double ns = realistic->real_ns / block;
      out << "| " << bench.deliverable << " | " << block << " | " << Fixed(ns, 2) << " | "
          << Fixed(1e9 / (ns * tfbench::kSampleRate), 0) << " | ";
      if (roof != nullptr) {
        const double roof_ns = roof->real_ns / block;
        out << Fixed(roof_ns, 2) << " | " << Fixed(ns / roof_ns, 2);
      } else {
        out << "- | -";
      }
      out << " | " << (worst ? Fixed(worst->real_ns / block, 2) : std::string("-")) << " |\n";
    }
  }
  out << "\n";
  for (const tfbench::ModuleBench& bench : tfbench::ModuleBenches())
    if (!bench.note.empty()) out << "- **" << bench.deliverable << "**: " << bench.note << "\n";

  out << "\n## Frame and host\n\n| benchmark | ns per iteration | notes |\n|---|---:|---|\n";
  for (const Result& result : results) {
    if (result.name.rfind("module/", 0) == 0 || result.name.rfind("roofline/", 0) == 0) continue;
    out << "| " << result.name << " | " << Fixed(result.real_ns, 1) << " | ";
    bool first = true;
    for (const auto& [key, value] : result.counters) {
      out << (first ? "" : ", ") << key << " = " << Fixed(value, value < 100 ? 2 : 0);
      first = false;
    }
    out << " |\n";
  }
  std::ofstream(path) << out.str();
  std::printf("tfbench: wrote %s\n", path.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
  std::string report;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--report=", 9) == 0)
      report = argv[i] + 9;
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!report.empty()) WriteReport(report, reporter.Results());
  return 0;
}
