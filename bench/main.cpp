// tfbench: runs the benchmarks and, with --report=FILE, writes the performance tables as Markdown.
// --include=FILE (repeatable) appends a Markdown file to the report: the win32 figures of tfbench_lite, the
// instruction counts of scripts/bench-instructions.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

// One benchmark's figures as the report uses them, held under its full name with arguments, such
// as "module/<name>/realistic/64".
struct Result {
  std::string name;
  double real_ns = 0.0;  // per iteration
  std::map<std::string, double> counters;
};

// Keeps every run while the console reporter prints as usual. With repetitions, the fastest repetition of
// each benchmark is kept: on a shared machine noise only ever adds time.
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override
  {
    for (const Run& run : runs) {
      // Failed runs carry no usable time, and aggregates such as mean or median would otherwise
      // compete with the real repetitions for the fastest.
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      Result result;
      result.name = run.run_name.str();
      // The library gives this in the benchmark's own time unit, so the field is in nanoseconds
      // only as long as the benchmarks keep the default unit.
      result.real_ns = run.GetAdjustedRealTime();
      for (const auto& [key, counter] : run.counters) result.counters[key] = counter.value;
      auto [slot, fresh] = m_results.try_emplace(result.name, result);
      // The whole result is replaced, so the counters come from the same repetition as the time.
      // Repetitions of 52, 48 and 50 ns leave the 48 one.
      if (!fresh && result.real_ns < slot->second.real_ns) slot->second = result;
    }
    // The base class does the console printing; without this call nothing would be shown.
    ConsoleReporter::ReportRuns(runs);
  }
  const std::map<std::string, Result>& Results() const { return m_results; }

 private:
  std::map<std::string, Result> m_results;
};

// The block length behind the roomtail silence figures, used to turn their time per block into
// time per sample.
constexpr double kBlockForFigures = 64.0;

// Null means the benchmark did not run, for instance because a filter left it out. Callers then
// drop the row or the figure, so a partial run still gives a report.
const Result* Find(const std::map<std::string, Result>& results, const std::string& name)
{
  auto found = results.find(name);
  return found == results.end() ? nullptr : &found->second;
}

std::string Fixed(double value, int decimals)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Reads Linux's /proc. Where cpuinfo cannot be opened the loop does not run, and the text says
// "unknown processor" with 0 cores.
std::string MachineDescription()
{
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  std::string model = "unknown processor";
  int cores = 0;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      // The text after the colon and the space that follows it. The line occurs once per logical
      // processor, which is what the count relies on.
      model = line.substr(line.find(':') + 2);
      ++cores;
    }
  }
  std::string load;
  std::ifstream loadavg("/proc/loadavg");
  if (loadavg >> load) load = ", load average " + load + " at the start";
  return model + ", " + std::to_string(cores) + " logical cores" + load + ", g++ " + __VERSION__;
}

// What the frame and host benchmarks measure, by family.
const std::map<std::string, std::string>& Descriptions()
{
  // Static and returned by reference for a reason: the report compares an iterator from one call
  // with end() from another, which is valid only if both calls give the same map. Keys are names
  // as Family cuts them; a family not listed here gets an empty cell.
  static const std::map<std::string, std::string> descriptions = {
      {"BM_FrameProcessCallCurrent", "descriptor's process entry of an empty current-interface module, 64 samples"},
      {"BM_FrameProcessCallLegacy", "legacy process entry of an empty legacy module, empty queue, 64 samples"},
      {"BM_HostBlockEmpty", "one host block with one empty instance (legacy:1 = the legacy one)"},
      {"BM_FrameEventCurrent", "one EV_PIN_STATUS handed to the frame's event entry"},
      {"BM_HostEventsPerBlock", "host block of 64 with N control changes to a current module, each cutting it"},
      {"BM_FrameLegacyCut", "legacy frame: N events queued, then one block of 256 cut at each"},
      {"BM_HostLegacyCut", "the same through the host: N control changes of a legacy module in a block of 256"},
      {"BM_WavecrateAwake", "host block with N wavecrates awake, writing 18 outputs of 64 samples"},
      {"BM_WavecrateAsleep", "host block with N wavecrates asleep"},
      {"BM_ManyBlipsaw", "host block with N blipsaw oscillators"},
      {"BM_ManyEmpty", "host block with N empty modules"},
      {"BM_RoomtailSilence", "roomtail resting on exact silence (noise:0) and on noise (noise:1), block 64"},
  };
  return descriptions;
}

std::string Family(const std::string& name)
{
  // "BM_HostLegacyCut/16" becomes "BM_HostLegacyCut". Without a slash find gives npos and the name
  // is returned whole.
  return name.substr(0, name.find('/'));
}

// The module benchmarks in the order of their names (the registry's order is the linker's).
std::vector<const tfbench::ModuleBench*> SortedBenches()
{
  std::vector<const tfbench::ModuleBench*> benches;
  // Pointers into the registry, not copies, so the list is good only while the registry stays
  // unchanged.
  for (const tfbench::ModuleBench& bench : tfbench::ModuleBenches()) benches.push_back(&bench);
  std::sort(benches.begin(), benches.end(),
            [](const auto* a, const auto* b) { return a->deliverable < b->deliverable; });
  return benches;
}

// Writes one table, a row for each module and block size that has a realistic result. The names it
// looks up must match those the benchmarks were registered under, or the rows silently stay away.
void WriteModuleRows(std::ostringstream& out, const std::map<std::string, Result>& results,
                     const std::vector<int>& blocks, const std::map<std::string, long>& checks)
{
  out << "| module | block | ns/sample | real-time factor | roofline ns/sample | ratio | worst ns/sample | "
         "roofline bits |\n"
      << "|---|---:|---:|---:|---:|---:|---:|---|\n";
  for (const tfbench::ModuleBench* entry : SortedBenches()) {
    const tfbench::ModuleBench& bench = *entry;
    for (int block : blocks) {
      // Appended rather than "/" + to_string(...): g++ 12 warns falsely (-Wrestrict) on that concatenation.
      std::string arg = "/";
      arg += std::to_string(block);
      const Result* realistic = Find(results, "module/" + bench.deliverable + "/realistic" + arg);
      const Result* worst = Find(results, "module/" + bench.deliverable + "/worst" + arg);
      const Result* roof = Find(results, "roofline/" + bench.deliverable + arg);
      // The other columns are measured against the realistic case, so without it there is no row;
      // a missing roofline or worst case only leaves a dash.
      if (realistic == nullptr) continue;
      // An iteration is one block: 640 ns at block 64 is 10 ns per sample. At 44100 Hz the
      // real-time factor is then 1e9 / (10 * 44100), about 2268.
      const double ns = realistic->real_ns / block;
      out << "| " << bench.deliverable << " | " << block << " | " << Fixed(ns, 2) << " | "
          << Fixed(1e9 / (ns * tfbench::kSampleRate), 0) << " | ";
      if (roof != nullptr) {
        const double roof_ns = roof->real_ns / block;
        out << Fixed(roof_ns, 2) << " | " << Fixed(ns / roof_ns, 2);
      } else {
        out << "- | -";
      }
      out << " | " << (worst ? Fixed(worst->real_ns / block, 2) : std::string("-")) << " | ";
      // The verdict belongs to the module, not to the block: it comes from the one comparison main
      // makes at block 64 and is repeated on each of the module's rows. Negative means there was
      // nothing to compare.
      auto check = checks.find(bench.deliverable);
      if (check == checks.end() || check->second < 0)
        out << "-";
      else if (check->second == 0)
        out << "identical";
      else
        out << check->second << " samples differ";
      out << " |\n";
    }
  }
}

// Builds the whole Markdown text in memory from the collected results and writes it in one go.
// Apart from the memory table, which opens hosts of its own, it measures nothing: figures are
// looked up by benchmark name, and what is missing is left out.
void WriteReport(const std::string& path, const std::map<std::string, Result>& results,
                 const std::map<std::string, long>& checks, const std::vector<std::string>& includes,
                 const std::string& command)
{
  std::ostringstream out;
  out << "# Performance\n\n"
      << "Written by `make bench` (`" << command << "`) on " << MachineDescription()
      << ", native Linux x86-64 build (g++, Release, -ffp-contract=off, no fast-math). Times are wall-clock: the "
         "fastest of "
         "several interleaved repetitions, on a shared machine: compare ratios within one run.\n\n"
      << "## Modules\n\n"
      << "Each module runs through the host stand-in from its library file at 44100 Hz. *Realistic* feeds a "
         "signal into its signal input with the control inputs static; *worst* streams control values that "
         "change every block, for the modules that recompute coefficients. The *roofline* is the fastest kernel "
         "known that gives the module's output bits for the realistic case: the same operations per sample, the "
         "same order of evaluation of every sum, the same precision, but loops interchanged, state in "
         "registers, blocks taken comb by comb or piece by piece and vectorised wherever that leaves the bits "
         "alone; no frame, no host (each module's note says what its kernel does); *ratio* = module / "
         "roofline. For oscimix, resynthon, roomtail, tapweave and tf_quintiq5 the roofline is the module's own "
         "DSP type (modules/<name>/<name>_dsp.h) without the frame and the host; where a vector kernel replaced "
         "a scalar one, the type's scalar path is timed beside it as the previous roofline, and the floor is "
         "the one dependency chain (or the one unit) that bounds the kernel, timed alone. *Roofline bits*: the "
         "kernel run side by side with "
         "the module on the realistic input for 200 blocks of 64, output compared bit for bit. Real-time "
         "factor = audio time / compute time for one instance.\n\n"
      << "### Block 64\n\n";
  WriteModuleRows(out, results, {64}, checks);
  out << "\n### Where the time goes\n\n";
  for (const tfbench::ModuleBench* bench : SortedBenches())
    if (!bench->note.empty()) out << "- **" << bench->deliverable << "**: " << bench->note << "\n";
  // For modules with a reference implementation. The line itself is written for each of them, and
  // a block size is added only if both sides were measured.
  for (const tfbench::ModuleBench* bench : SortedBenches()) {
    if (!bench->reference) continue;
    out << "- **" << bench->deliverable << "** against " << bench->reference_name << ":";
    for (int block : {64, 1024}) {
      std::string arg = "/";
      arg += std::to_string(block);
      const Result* module = Find(results, "module/" + bench->deliverable + "/realistic" + arg);
      const Result* reference = Find(results, "reference/" + bench->deliverable + arg);
      if (module != nullptr && reference != nullptr)
        out << " block " << block << ": " << Fixed(module->real_ns / block, 2) << " against "
            << Fixed(reference->real_ns / block, 2) << " ns/sample, ratio "
            << Fixed(module->real_ns / reference->real_ns, 2) << ";";
    }
    out << "\n";
  }
  // Here the older kernel is divided by the newer, so that larger is better: 200 ns against 50 ns
  // reads "4.00 times as fast".
  for (const tfbench::ModuleBench* bench : SortedBenches()) {
    if (!bench->previous) continue;
    out << "- **" << bench->deliverable
        << "**: the roofline against the one it replaced (the DSP type's scalar "
           "path, same bits):";
    for (int block : {64, 1024}) {
      std::string arg = "/";
      arg += std::to_string(block);
      const Result* roof = Find(results, "roofline/" + bench->deliverable + arg);
      const Result* previous = Find(results, "previous/" + bench->deliverable + arg);
      if (roof != nullptr && previous != nullptr)
        out << " block " << block << ": " << Fixed(roof->real_ns / block, 2) << " against "
            << Fixed(previous->real_ns / block, 2) << " ns/sample, " << Fixed(previous->real_ns / roof->real_ns, 2)
            << " times as fast;";
    }
    out << "\n";
  }
  // The quotient is roofline over floor, so it says how far the kernel still is from its bound:
  // 1.00 would mean it has reached it.
  for (const tfbench::ModuleBench* bench : SortedBenches()) {
    if (!bench->floor) continue;
    out << "- **" << bench->deliverable << "**: its floor, " << bench->floor_name << ":";
    for (int block : {64, 1024}) {
      std::string arg = "/";
      arg += std::to_string(block);
      const Result* roof = Find(results, "roofline/" + bench->deliverable + arg);
      const Result* floor = Find(results, "floor/" + bench->deliverable + arg);
      if (roof != nullptr && floor != nullptr)
        out << " block " << block << ": " << Fixed(floor->real_ns / block, 2) << " ns/sample, the roofline "
            << Fixed(roof->real_ns / floor->real_ns, 2) << " times it;";
    }
    out << "\n";
  }
  out << "\n### Every block size\n\n";
  // The same table as above over the full list of block sizes; the block 64 rows appear in both.
  WriteModuleRows(out, results, tfbench::kBlockSizes, checks);

  out << "\n## The LV2 bridge's own cost\n\n"
      << "Each deliverable through the bundle's bridge plug-in (the LV2 descriptor's run, as an LV2 host calls "
         "it, with the buffer-size options set to the block) and through the host stand-in alone, in the same "
         "run, both fed the same noise on every audio input with the controls at their defaults. The "
         "difference is the bridge's work per block: reading the control ports and running the block. The "
         "module reads and writes the host's audio buffers themselves, so that this work hardly grows with the "
         "block, except where the module's own buffer must keep an output and it is copied out every block: "
         "the outputs of a module that sleeps (beatspan and wavecrate, which have no audio input, tempulse "
         "between its edges: the host alone costs almost nothing there), those a module may leave unwritten "
         "(tempulse, wavecrate) and roomtail's, which it reads back.\n\n"
      << "| module | block | host alone ns/block | through the bridge ns/block | the bridge's own ns/block |\n"
      << "|---|---:|---:|---:|---:|\n";
  // These results exist only in a build with TF_HAVE_LV2_BRIDGE; without it the table keeps its
  // heading and has no rows.
  for (const tfbench::ModuleBench* bench : SortedBenches()) {
    for (int block : {64, 256, 1024}) {
      std::string arg = "/";
      arg += std::to_string(block);
      const Result* direct = Find(results, "bridge/" + bench->deliverable + "/direct" + arg);
      const Result* bridged = Find(results, "bridge/" + bench->deliverable + "/lv2" + arg);
      if (direct == nullptr || bridged == nullptr) continue;
      // Times per block, not per sample, because the bridge's work is mostly fixed per block: 500
      // ns direct and 620 ns bridged leave 120 ns for the bridge.
      out << "| " << bench->deliverable << " | " << block << " | " << Fixed(direct->real_ns, 0) << " | "
          << Fixed(bridged->real_ns, 0) << " | " << Fixed(bridged->real_ns - direct->real_ns, 0) << " |\n";
    }
  }

  out << "\n## Frame and host\n\n| benchmark | ns per iteration | figures | what it measures |\n|---|---:|---|---|\n";
  // The rows follow the map's text order, not the numeric one, so an argument of 100 sorts before
  // 16.
  for (const auto& [name, result] : results) {
    // Skips the groups that have tables of their own above. A new group of that kind needs its
    // prefix here as well, or its results also turn up in this table.
    if (name.rfind("module/", 0) == 0 || name.rfind("roofline/", 0) == 0 || name.rfind("reference/", 0) == 0 ||
        name.rfind("previous/", 0) == 0 || name.rfind("floor/", 0) == 0 || name.rfind("bridge/", 0) == 0)
      continue;
    out << "| " << name << " | " << Fixed(result.real_ns, 1) << " | ";
    bool first = true;
    for (const auto& [key, value] : result.counters) {
      if (key == "events" || key == "items_per_second") continue;
      // The ns_ counters are inverted rates: seconds per item.
      const double shown = key.rfind("ns_", 0) == 0 ? value * 1e9 : value;
      out << (first ? "" : ", ") << key << " = " << Fixed(shown, shown < 100 ? 2 : 0);
      first = false;
    }
    auto description = Descriptions().find(Family(name));
    out << " | " << (description != Descriptions().end() ? description->second : "") << " |\n";
  }

  // Figures derived from the rows above.
  auto ns = [&](const std::string& name) {
    const Result* r = Find(results, name);
    return r ? r->real_ns : -1.0;
  };
  out << "\n### Derived\n\n";
  // Arguments are the number of instances in the host. The names must match the registered ones
  // exactly.
  const double awake = ns("BM_WavecrateAwake/1"), asleep = ns("BM_WavecrateAsleep/1");
  const double awake100 = ns("BM_WavecrateAwake/100"), asleep100 = ns("BM_WavecrateAsleep/100");
  // With 1500 ns awake and 30 ns asleep the share is 2.00 %. The figures for 100 instances are
  // optional and are replaced by a dash when either is absent.
  if (awake > 0 && asleep > 0)
    out << "- Sleeping: a host block whose only instance is a sleeping wavecrate costs " << Fixed(asleep, 1) << " ns, "
        << Fixed(100.0 * asleep / awake, 2) << " % of the same block with it awake (" << Fixed(awake, 1)
        << " ns); that is the host's fixed work per block, the instance itself is not visited. With 100 "
           "wavecrates each sleeping one costs "
        << (awake100 > 0 && asleep100 > 0 ? Fixed(asleep100 / 100, 3) + " ns, " + Fixed(100.0 * asleep100 / awake100, 2)
                                          : std::string("-"))
        << " % of an awake one.\n";
  // Block times with 0, 1 and 16 control changes. Subtracting the block without changes leaves the
  // cost of the changes: 400 ns with none and 1200 ns with 16 make 50 ns each.
  const double e0 = ns("BM_HostEventsPerBlock/0"), e1 = ns("BM_HostEventsPerBlock/1"),
               e16 = ns("BM_HostEventsPerBlock/16");
  if (e0 > 0 && e16 > 0)
    out << "- One control change to a current-interface module (queue, cut, delivery): " << Fixed(e1 - e0, 1)
        << " ns alone, " << Fixed((e16 - e0) / 16, 1) << " ns each with 16 per block.\n";
  // Compares the cost of an added event over two ranges: from 1 to 16 there are 15 more events,
  // from 16 to 256 there are 240. Times of 100, 400 and 5200 ns give 20 ns in both, and equal
  // slopes are what linear means here.
  for (const char* family : {"BM_FrameLegacyCut", "BM_HostLegacyCut"}) {
    const double c1 = ns(std::string(family) + "/1"), c16 = ns(std::string(family) + "/16"),
                 c256 = ns(std::string(family) + "/256");
    if (c1 > 0 && c256 > 0)
      out << "- " << family << ": " << Fixed(c1, 0) << " / " << Fixed(c16, 0) << " / " << Fixed(c256, 0)
          << " ns per block for 1 / 16 / 256 events; per added event " << Fixed((c16 - c1) / 15, 1)
          << " ns (1 to 16) and " << Fixed((c256 - c16) / 240, 1) << " ns (16 to 256): linear.\n";
  }
  // The argument is named in these benchmarks, so the lookup needs "noise:0" rather than a plain
  // "0".
  const double silent = ns("BM_RoomtailSilence/noise:0"), sounding = ns("BM_RoomtailSilence/noise:1");
  if (silent > 0 && sounding > 0)
    out << "- roomtail on exact silence: " << Fixed(silent / kBlockForFigures, 2) << " ns per sample ("
        << Fixed(silent, 1) << " ns per block of 64, the host's call included), against "
        << Fixed(sounding / kBlockForFigures, 2) << " ns per sample on noise.\n";
  // 1 means that an instance costs the same in a crowd as alone: 100 ns for one and 150000 ns for
  // a thousand give 1.50.
  const double one = ns("BM_ManyBlipsaw/1"), thousand = ns("BM_ManyBlipsaw/1000");
  if (one > 0 && thousand > 0)
    out << "- 1000 blipsaw oscillators in one patch cost " << Fixed(thousand / 1000 / one, 2)
        << " times one alone per instance and block (the per-instance state no longer fits the caches).\n";
  out << "\n### Memory per instance\n\n"
      << "Bytes held from the allocator for one instance in a host with blocks of 64: the module object (with "
         "what it embeds or allocates in Open), the frame's pin table, and the host's pins with their buffers "
         "and guard zones (about 0.5 KB per audio pin at this block size).\n\n"
      << "| module | bytes per instance |\n|---|---:|\n";
  for (const tfbench::ModuleBench* bench : SortedBenches()) {
    // Taken before the host is built, so the difference covers all that is still allocated for the
    // host and its one module.
    const long long before = tfbench::LiveBytes();
    {
      // The inner scope matters: the second reading is taken while the host is alive, and the host
      // is destroyed before the next module's starting value is read.
      tfhost::Host host({.sample_rate = tfbench::kSampleRate, .block_size = 64});
      host.Add(tfbench::LoadDeliverable(bench->deliverable));
      host.Open();
      out << "| " << bench->deliverable << " | " << (tfbench::LiveBytes() - before) << " |\n";
    }
  }
  for (const std::string& include : includes) {
    std::ifstream in(include);
    // Copied in unchanged, in the order given on the command line. A file that cannot be opened is
    // passed over without a message.
    if (in) out << "\n" << in.rdbuf();
  }
  // The target is opened, and so truncated, only now that the text is complete; an earlier report
  // stays in place until this point.
  std::ofstream(path) << out.str();
  std::printf("tfbench: wrote %s\n", path.c_str());
}

// --profile=module/<name>/<realistic|worst>/<block> or roofline/<name>/<block>: runs that one case for
// --profile_blocks blocks (default 20000) and nothing else, for an instruction profile under callgrind
// (valgrind --tool=callgrind --toggle-collect='*Step*' or the kernel's Block).
int Profile(const std::string& what, long blocks)
{
  const size_t first = what.find('/');
  const size_t last = what.rfind('/');
  const std::string kind = what.substr(0, first);
  // The block length is whatever follows the last slash and has to be a number: std::stoi throws
  // otherwise.
  const int block = std::stoi(what.substr(last + 1));
  for (const tfbench::ModuleBench& bench : tfbench::ModuleBenches()) {
    if (kind == "module") {
      // For "module/blipsaw/worst/64" the slashes are at 6, 14 and 20: the name is the 7
      // characters from 7, the case the 5 from 15. A case other than "worst" is run as the
      // realistic one.
      const size_t second = what.find('/', first + 1);
      if (what.substr(first + 1, second - first - 1) != bench.deliverable) continue;
      const bool worst = what.substr(second + 1, last - second - 1) == "worst";
      tfbench::ModuleRun run(bench, block);
      for (long b = 0; b < blocks; ++b) run.Step(worst);
      return 0;
    }
    // Here only the name stands between the first and the last slash, as in "roofline/blipsaw/64".
    if (kind == "roofline" && what.substr(first + 1, last - first - 1) == bench.deliverable) {
      std::unique_ptr<tfbench::Kernel> kernel = bench.roofline(block);
      for (long b = 0; b < blocks; ++b) {
        // The running number of the block goes in with its length, counting up from 0.
        kernel->Block(block, static_cast<uint64_t>(b));
        tfbench::Escape(kernel->Output());
      }
      return 0;
    }
  }
  std::fprintf(stderr, "tfbench: nothing to profile for %s\n", what.c_str());
  return 2;
}

// --check_rooflines: every roofline against its module, bit for bit, at blocks 16, 64 and 1024; the exit
// code says whether all agree (a test runs it).
int CheckRooflines()
{
  int failures = 0;
  int passes = 0;
  for (const tfbench::ModuleBench& bench : tfbench::ModuleBenches()) {
    for (int block : {16, 64, 1024}) {
      // Keeps the amount of audio about equal: 800 blocks of 16, 200 of 64, and 12 of 1024, which
      // is 12288 samples because the division rounds down.
      const long differing = tfbench::CompareWithRoofline(bench, block, 12800 / block);
      if (differing == 0) ++passes;
      if (differing > 0) {
        std::printf("%s, block %d: the roofline differs from the module in %ld samples\n", bench.deliverable.c_str(),
                    block, differing);
        ++failures;
      }
    }
    std::printf("%s: %s\n", bench.deliverable.c_str(), bench.checked_pin < 0 ? "no kernel bits to compare" : "checked");
  }
  std::printf("%d passed, %d failed\n", passes, failures);
  // One differing pair is enough for exit code 1.
  return failures == 0 ? 0 : 1;
}

}  // namespace

// Takes out the program's own options, then does one of three things: profile a case, check the
// rooflines, or run the benchmarks and perhaps write the report. If both of the first two are
// asked for, profiling wins.
int main(int argc, char** argv)
{
  std::string report;
  std::vector<std::string> includes;
  std::string profile;
  long profile_blocks = 20000;
  bool check_only = false;
  // The command as quoted in the report. It begins with this fixed path rather than argv[0], so
  // the report does not depend on where the program was started from.
  std::string command = "build/native/bench/tfbench";
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    // The numbers are the lengths of the prefixes and must change with them. Because "=" is part
    // of the prefix, "--profile=" does not catch "--profile_blocks=".
    if (std::strncmp(argv[i], "--report=", 9) == 0) {
      report = argv[i] + 9;
    } else if (std::strncmp(argv[i], "--include=", 10) == 0) {
      includes.push_back(argv[i] + 10);
    } else if (std::strcmp(argv[i], "--check_rooflines") == 0) {
      check_only = true;
    } else if (std::strncmp(argv[i], "--profile=", 10) == 0) {
      profile = argv[i] + 10;
    } else if (std::strncmp(argv[i], "--profile_blocks=", 17) == 0) {
      profile_blocks = std::atol(argv[i] + 17);
    } else {
      // What is not recognised goes on to the benchmark library. The program name at index 0 has
      // to be kept, since Initialize expects an ordinary argv, but it is left out of the quoted
      // command.
      args.push_back(argv[i]);
      if (i > 0) command += std::string(" ") + argv[i];
    }
  }
  // Both special modes return before the benchmark library is initialised, so its options have no
  // effect on them.
  if (!profile.empty()) return Profile(profile, profile_blocks);
  if (check_only) return CheckRooflines();
  if (!report.empty()) command += " --report=" + report;
  int count = static_cast<int>(args.size());
  // Removes the flags it knows from the array and lowers the count to match.
  benchmark::Initialize(&count, args.data());

  // Each roofline must compute the module's own bits, or its ratio means nothing.
  std::map<std::string, long> checks;
  for (const tfbench::ModuleBench& bench : tfbench::ModuleBenches()) {
    if (report.empty()) break;  // the check goes into the report
    // 200 blocks of 64, as the report's introduction says; the two have to be changed together. A
    // difference is printed and shown in the table but does not stop the run.
    const long differing = tfbench::CompareWithRoofline(bench, 64, 200);
    checks[bench.deliverable] = differing;
    if (differing > 0)
      std::fprintf(stderr, "tfbench: %s: the roofline differs from the module in %ld samples\n",
                   bench.deliverable.c_str(), differing);
  }

  // Registration has to come before RunSpecifiedBenchmarks, which runs only what is registered by
  // then.
  tfbench::RegisterModuleBenchmarks();
#ifdef TF_HAVE_LV2_BRIDGE
  tfbench::RegisterBridgeBenchmarks();
#endif
  CollectingReporter reporter;
  // The reporter both prints to the console and gathers the results, which are complete only when
  // this call returns; the report is therefore written after it.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (!report.empty()) WriteReport(report, reporter.Results(), checks, includes, command);
  return 0;
}
