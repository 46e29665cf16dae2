// tfbench_lite: the module benchmarks of bench_module.h and a few frame and host figures, timed by a plain
// loop, for the win32 build (run under Wine), where Google Benchmark is not available. Each figure is the
// best of five runs of about 20 ms. --report=FILE writes a Markdown section for docs/performance.md;
// --filter=TEXT runs only the modules whose name contains TEXT.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench_module.h"

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds per call of `step`: the best of five runs of about 20 ms each.
double Time(const std::function<void()>& step)
{
  // The callers build their instance or kernel just before, so eight untimed calls get the first
  // blocks out of the way.
  for (int i = 0; i < 8; ++i) step();
  long iterations = 1;
  for (;;) {
    const auto start = Clock::now();
    for (long i = 0; i < iterations; ++i) step();
    const double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    // Quadruples the count until one run lasts more than 2 ms, long enough to extrapolate from.
    // 4096 calls in 3 ms, for example, scale to 4096 * 20 / 3 = 27306 calls for 20 ms. The second
    // condition ends the growth at 2^30, the last power of four that a 32-bit long holds.
    if (elapsed > 2e6 || iterations > (1L << 28)) {
      // A single step of 50 ms would scale to 0.4 and truncate to zero calls; the maximum keeps it
      // at one, which the division by the count below relies on.
      iterations = std::max(1L, static_cast<long>(static_cast<double>(iterations) * 2e7 / elapsed));
      break;
    }
    iterations *= 4;
  }
  double best = 1e300;
  for (int repeat = 0; repeat < 5; ++repeat) {
    const auto start = Clock::now();
    for (long i = 0; i < iterations; ++i) step();
    const double elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    // The minimum is kept, not the mean, because other load on the machine lengthens a run. Each
    // figure includes the cost of one std::function call per step.
    best = std::min(best, elapsed / static_cast<double>(iterations));
  }
  return best;
}

std::string Fixed(double value, int decimals)
{
  char text[64];
  // Text beyond 63 characters would be cut off, not written past the buffer.
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Nanoseconds per sample: the time of one whole block, host work included, divided by its length.
// Returns -1 when the instance cannot be created. With worst set, bench.worst must hold a
// function, because ModuleRun::Step calls it without a test.
double ModuleNs(const tfbench::ModuleBench& bench, int block, bool worst)
{
  tfbench::ModuleRun run(bench, block);
  if (!run.Ok()) return -1.0;
  return Time([&] { run.Step(worst); }) / block;
}

double KernelNs(const std::function<std::unique_ptr<tfbench::Kernel>(int block)>& make, int block)
{
  std::unique_ptr<tfbench::Kernel> kernel = make(block);
  // Captured by reference, so the count runs on through the settling calls, the calibration and
  // all five runs.
  uint64_t index = 0;
  return Time([&] {
           kernel->Block(block, index++);
           tfbench::Escape(kernel->Output());
         }) /
         block;
}

// Host block with one wavecrate, awake (no status change ever reaches it) or asleep.
double WavecrateBlockNs(bool asleep)
{
  // One flag picks both the reports and the wanted state: the awake case gets neither initial
  // reports nor a new value, the asleep case gets both.
  tfhost::Host host({.sample_rate = tfbench::kSampleRate, .block_size = 64, .initial_status_reports = asleep});
  tfhost::Instance* crate = host.Add(tfbench::LoadDeliverable("wavecrate"));
  host.Open();
  if (asleep) host.SetValue(crate, 0, 5);
  for (int i = 0; i < 4; ++i) host.RunBlock();
  // The four blocks above let the instance reach its state. If it is in the other one, -1 comes
  // back instead of a time for the wrong case.
  if (crate->IsSleeping() != asleep) return -1.0;
  // This is per block of 64 samples, not per sample as in ModuleNs.
  return Time([&] { host.RunBlock(); });
}

double EmptyProcessCallNs(bool legacy)
{
  tfhost::Host host({.sample_rate = tfbench::kSampleRate, .block_size = 64});
  tfhost::Instance* instance =
      host.Add(tfbench::LoadFile(tfbench::BenchFixture(legacy ? "bench_empty_legacy" : "bench_empty")));
  host.Open();
  // One full block through the host first, so that the initial reports do not fall into the timed
  // calls, which go straight to the descriptor and bypass the host.
  host.RunBlock();
  if (legacy) {
    LegacyDescriptor* d = instance->Legacy();
    return Time([&] {
      // The legacy entry takes the descriptor itself as its first argument, whereas the current
      // one below takes the descriptor's object pointer.
      d->process(d, 0, 64);
      tfbench::Escape(d);
    });
  }
  ModuleDescriptor* d = instance->Current();
  return Time([&] {
    d->process(d->object, 0, 64);
    tfbench::Escape(d);
  });
}

// One host block with one empty instance: the host's own work per instance and block, and the frame's entry.
double EmptyHostBlockNs(bool legacy)
{
  tfhost::Host host({.sample_rate = tfbench::kSampleRate, .block_size = 64});
  host.Add(tfbench::LoadFile(tfbench::BenchFixture(legacy ? "bench_empty_legacy" : "bench_empty")));
  host.Open();
  host.RunBlock();
  return Time([&] { host.RunBlock(); });
}

}  // namespace

int main(int argc, char** argv)
{
  std::string report;
  std::string filter;
  for (int i = 1; i < argc; ++i) {
    // Acts as soon as the argument is reached and leaves the program: later arguments are not
    // read, and a filter given earlier has no effect on the check.
    if (std::strcmp(argv[i], "--check_rooflines") == 0) {
      // Every roofline against its module, bit for bit, at blocks 16, 64 and 1024 (a test runs it).
      int failures = 0;
      int passes = 0;
      for (const tfbench::ModuleBench& bench : tfbench::ModuleBenches()) {
        for (int block : {16, 64, 1024}) {
          // The block count shrinks as the block grows, to compare about the same number of
          // samples: 800 blocks of 16, 200 of 64, and 12 of 1024, which is 12288 samples after the
          // integer division.
          const long differing = tfbench::CompareWithRoofline(bench, block, 12800 / block);
          // A bench without a kernel yields -1 and counts as neither passed nor failed.
          if (differing == 0) ++passes;
          if (differing > 0) {
            std::printf("%s, block %d: the roofline differs from the module\n", bench.deliverable.c_str(), block);
            ++failures;
          }
        }
      }
      std::printf("%d passed, %d failed\n", passes, failures);
      return failures == 0 ? 0 : 1;
    }
    // Both prefixes are nine characters long, so the value starts at offset 9. If an option is
    // repeated, the last one counts; an empty --report= prints to stdout.
    if (std::strncmp(argv[i], "--report=", 9) == 0) report = argv[i] + 9;
    if (std::strncmp(argv[i], "--filter=", 9) == 0) filter = argv[i] + 9;
  }
  // The section is collected in memory and written at the end, so a run broken off during the
  // timing leaves an existing report file untouched.
  std::ostringstream out;
  out << "## win32 (i686, mingw-w64, under Wine)\n\n"
      << "The same module benchmarks built for the win32 target and timed by `tfbench_lite.exe` (a plain loop, "
         "best of five runs of about 20 ms) under Wine on the same machine. Wine only loads the code: the "
         "arithmetic runs natively, in 32-bit x87-free SSE2 code.\n\n"
      << "| module | block | ns/sample | roofline ns/sample | ratio | worst ns/sample | roofline bits |\n"
      << "|---|---:|---:|---:|---:|---:|---|\n";
  // The registry's order is the order of static initialisation, which differs between linkers.
  std::vector<const tfbench::ModuleBench*> benches;
  // Pointers are sorted because the registry is const; they also avoid copying the entries with
  // all their functions.
  for (const tfbench::ModuleBench& bench : tfbench::ModuleBenches()) benches.push_back(&bench);
  std::sort(benches.begin(), benches.end(),
            [](const auto* a, const auto* b) { return a->deliverable < b->deliverable; });
  for (const tfbench::ModuleBench* entry : benches) {
    const tfbench::ModuleBench& bench = *entry;
    if (!filter.empty() && bench.deliverable.find(filter) == std::string::npos) continue;
    // Compared once, at block 64 over 12800 samples, so the last column is the same in all three
    // rows of a module.
    const long differing = tfbench::CompareWithRoofline(bench, 64, 200);
    for (int block : {16, 64, 1024}) {
      const double ns = ModuleNs(bench, block, false);
      // A negative time stands for a case the bench does not have and appears as "-" in the table.
      const double roof = bench.roofline ? KernelNs(bench.roofline, block) : -1.0;
      const double worst = bench.worst ? ModuleNs(bench, block, true) : -1.0;
      // The ratio is module time over roofline time: 3.00 against 2.00 ns gives 1.50, and 1.00
      // would mean the module reaches its roofline.
      out << "| " << bench.deliverable << " | " << block << " | " << Fixed(ns, 2) << " | "
          << (roof > 0 ? Fixed(roof, 2) : "-") << " | " << (roof > 0 ? Fixed(ns / roof, 2) : "-") << " | "
          << (worst > 0 ? Fixed(worst, 2) : "-") << " | "
          << (differing < 0    ? "-"
              : differing == 0 ? "identical"
                               : std::to_string(differing) + " differ")
          << " |\n";
      // Progress goes to stderr, which keeps stdout pure Markdown when no report file is named.
      std::fprintf(stderr, "%s/%d: %.2f ns/sample, roofline %.2f\n", bench.deliverable.c_str(), block, ns, roof);
    }
  }
  for (const tfbench::ModuleBench* entry : benches) {
    const tfbench::ModuleBench& bench = *entry;
    if (!bench.reference || (!filter.empty() && bench.deliverable.find(filter) == std::string::npos)) continue;
    const double ns = ModuleNs(bench, 64, false), reference = KernelNs(bench.reference, 64);
    out << "\n"
        << bench.deliverable << " against " << bench.reference_name << ", block 64: " << Fixed(ns, 2) << " against "
        << Fixed(reference, 2) << " ns/sample, ratio " << Fixed(ns / reference, 2) << ".\n";
  }
  for (const tfbench::ModuleBench* entry : benches) {
    const tfbench::ModuleBench& bench = *entry;
    if (!bench.previous || (!filter.empty() && bench.deliverable.find(filter) == std::string::npos)) continue;
    out << "\n" << bench.deliverable << ": the roofline against the one it replaced (the DSP type's scalar path):";
    for (int block : {64, 1024}) {
      // Both kernels are timed here one after the other, not taken from the table. A bench that
      // sets previous must set roofline too, since calling an empty std::function throws. The
      // factor printed is old over new: 3.00 against 1.50 ns reads 2.00 times as fast.
      const double roof = KernelNs(bench.roofline, block), previous = KernelNs(bench.previous, block);
      out << " block " << block << ": " << Fixed(roof, 2) << " against " << Fixed(previous, 2) << " ns/sample, "
          << Fixed(previous / roof, 2) << " times as fast;";
    }
    out << "\n";
  }
  for (const tfbench::ModuleBench* entry : benches) {
    const tfbench::ModuleBench& bench = *entry;
    if (!bench.floor || (!filter.empty() && bench.deliverable.find(filter) == std::string::npos)) continue;
    out << "\n" << bench.deliverable << ": its floor, " << bench.floor_name << ":";
    for (int block : {64, 1024}) {
      // The roofline is required here as well. This quotient has the floor below the line, so 1.00
      // means the roofline has come down to its floor.
      const double roof = KernelNs(bench.roofline, block), floor = KernelNs(bench.floor, block);
      out << " block " << block << ": " << Fixed(floor, 2) << " ns/sample, the roofline " << Fixed(roof / floor, 2)
          << " times it;";
    }
    out << "\n";
  }
  // These figures belong to no selected module, so a filtered run leaves them out.
  if (filter.empty()) {
    // Both are measured before the table is written because its last row needs the two together: 5
    // ns asleep against 200 ns awake prints 2.50 %.
    const double awake = WavecrateBlockNs(false);
    const double asleep = WavecrateBlockNs(true);
    out << "\n| frame and host, block 64 | ns |\n|---|---:|\n"
        << "| process call, empty current-interface module | " << Fixed(EmptyProcessCallNs(false), 1) << " |\n"
        << "| process call, empty legacy module | " << Fixed(EmptyProcessCallNs(true), 1) << " |\n"
        << "| host block, one empty current-interface module | " << Fixed(EmptyHostBlockNs(false), 1) << " |\n"
        << "| host block, one empty legacy module | " << Fixed(EmptyHostBlockNs(true), 1) << " |\n"
        << "| host block, one wavecrate awake | " << Fixed(awake, 1) << " |\n"
        << "| host block, one wavecrate asleep | " << Fixed(asleep, 1) << " (" << Fixed(100.0 * asleep / awake, 2)
        << " % of awake) |\n";
  }
  if (report.empty()) {
    std::fputs(out.str().c_str(), stdout);
  } else {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the message below is printed.
    std::ofstream(report) << out.str();
    std::fprintf(stderr, "tfbench_lite: wrote %s\n", report.c_str());
  }
  return 0;
}
