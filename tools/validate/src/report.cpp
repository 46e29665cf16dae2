// Results: their pass rules, the text a child hands its parent, and the tables and JSON a run prints.
#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "report.h"
#include "tfvalidate/validate.h"

namespace tfvalidate {

bool GroupResult::Passed(bool strict) const
{
  if (!reported || !ending.empty() || fault_count != 0) return false;
  const Counts& c = counts;
  if (c.nonfinite_where_finite || c.outside_writes || c.unwritten || c.input_writes || c.guard_violations ||
      c.mismatches || c.realtime.Total())
    return false;
  if (strict && c.subnormal_settled != 0) return false;
  return true;
}

bool LibraryResult::Passed(bool strict) const
{
  if (!load_error.empty()) return false;
  for (const GroupResult& g : groups)
    if (!g.Passed(strict)) return false;
  return !groups.empty();
}

namespace {

// Fields in a fixed order: name, then the value.
template <typename F>
void ForEachCount(Counts& c, F&& f)
{
  f("load_cycles", c.load_cycles);
  f("instance_cycles", c.instance_cycles);
  f("process_calls", c.process_calls);
  f("empty_calls", c.empty_calls);
  f("samples", c.samples);
  f("events", c.events);
  f("nan", c.nan);
  f("inf", c.inf);
  f("subnormal", c.subnormal);
  f("subnormal_settled", c.subnormal_settled);
  f("nonfinite_where_finite", c.nonfinite_where_finite);
  f("outside_writes", c.outside_writes);
  f("unwritten", c.unwritten);
  f("input_writes", c.input_writes);
  f("guard_violations", c.guard_violations);
  f("mismatches", c.mismatches);
  f("bad_stimuli", c.bad_stimuli);
  f("rt_alloc", c.realtime.count[rt::kAlloc]);
  f("rt_lock", c.realtime.count[rt::kLock]);
  f("rt_sleep", c.realtime.count[rt::kSleep]);
  f("rt_file_io", c.realtime.count[rt::kFileIo]);
  f("queue_alloc", c.queueing.count[rt::kAlloc]);
  f("queue_other", c.queueing.count[rt::kLock]);
}

std::string OneLine(const std::string& text)
{
  std::string line;
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

std::string JsonString(const std::string& text)
{
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

std::string RatioText(double ratio)
{
  if (ratio < 0.0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ratio);
  return text;
}

std::string EncodeResult(const GroupResult& r)
{
  std::ostringstream out;
  GroupResult copy = r;
  out << "group " << r.group << "\n";
  ForEachCount(copy.counts, [&](const char* name, uint64_t& v) { out << name << " " << v << "\n"; });
  char number[64];
  std::snprintf(number, sizeof number, "%016" PRIx64, r.checksum);
  out << "checksum " << (r.has_checksum ? number : "-") << "\n";
  std::snprintf(number, sizeof number, "%.6f", r.seconds);
  out << "seconds " << number << "\n";
  std::snprintf(number, sizeof number, "%.6f", r.process_seconds);
  out << "process_seconds " << number << "\n";
  std::snprintf(number, sizeof number, "%.4f", r.denormal_ratio);
  out << "denormal_ratio " << number << "\n";
  out << "rates_tried " << r.rates_tried << "\n";
  out << "sizes_tried " << r.sizes_tried << "\n";
  out << "fault_count " << r.fault_count << "\n";
  for (const std::string& f : r.faults) out << "fault " << OneLine(f) << "\n";
  for (const std::string& n : r.notes) out << "note " << OneLine(n) << "\n";
  out << "end\n";
  return out.str();
}

bool DecodeResult(const std::string& text, GroupResult* r)
{
  std::istringstream in(text);
  std::string line;
  bool ended = false;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
    if (key == "end") {
      ended = true;
      break;
    }
    if (key == "group")
      r->group = value;
    else if (key == "checksum") {
      r->has_checksum = value != "-";
      r->checksum = r->has_checksum ? std::strtoull(value.c_str(), nullptr, 16) : 0;
    } else if (key == "seconds")
      r->seconds = std::strtod(value.c_str(), nullptr);
    else if (key == "process_seconds")
      r->process_seconds = std::strtod(value.c_str(), nullptr);
    else if (key == "denormal_ratio")
      r->denormal_ratio = std::strtod(value.c_str(), nullptr);
    else if (key == "rates_tried")
      r->rates_tried = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "sizes_tried")
      r->sizes_tried = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "fault_count")
      r->fault_count = std::strtoull(value.c_str(), nullptr, 10);
    else if (key == "fault")
      r->faults.push_back(value);
    else if (key == "note")
      r->notes.push_back(value);
    else
      ForEachCount(r->counts, [&](const char* name, uint64_t& v) {
        if (key == name) v = std::strtoull(value.c_str(), nullptr, 10);
      });
  }
  r->reported = ended;
  return ended;
}

Counts Total(const LibraryResult& library)
{
  Counts total;
  for (const GroupResult& g : library.groups) total.Add(g.counts);
  return total;
}

void PrintLibrary(const LibraryResult& library, const Options& options)
{
  std::printf("\n== %s  %s\n", library.deliverable.c_str(), library.identity.c_str());
  if (!library.load_error.empty()) {
    std::printf("   FAIL  cannot load: %s\n", library.load_error.c_str());
    return;
  }
  std::printf("   %-12s %-6s %8s %10s %7s %7s %7s %9s %8s %5s %6s  %-16s\n", "group", "result", "calls", "samples",
              "events", "NaN", "Inf", "subnormal", "bad-out", "rt", "secs", "checksum");
  for (const GroupResult& g : library.groups) {
    const Counts& c = g.counts;
    char checksum[24];
    if (g.has_checksum)
      std::snprintf(checksum, sizeof checksum, "%016" PRIx64, g.checksum);
    else
      std::snprintf(checksum, sizeof checksum, "-");
    const std::string rt_text = rt::Measured() || c.realtime.Total() ? std::to_string(c.realtime.Total()) : "n/m";
    std::printf("   %-12s %-6s %8" PRIu64 " %10" PRIu64 " %7" PRIu64 " %7" PRIu64 " %7" PRIu64 " %9" PRIu64 " %8" PRIu64
                " %5s %6.2f  %-16s\n",
                g.group.c_str(), g.Passed(options.strict) ? "pass" : "FAIL", c.process_calls, c.samples, c.events,
                c.nan, c.inf, c.subnormal, c.nonfinite_where_finite, rt_text.c_str(), g.seconds, checksum);
  }
  for (const GroupResult& g : library.groups) {
    if (!g.ending.empty())
      std::printf("   %s: %s (seed %" PRIu64 ", rerun with --group %s)\n", g.group.c_str(), g.ending.c_str(),
                  options.seed, g.group.c_str());
    for (const std::string& f : g.faults) std::printf("   %s: fault: %s\n", g.group.c_str(), f.c_str());
    if (g.fault_count > g.faults.size())
      std::printf("   %s: ... %" PRIu64 " faults in all\n", g.group.c_str(), g.fault_count);
    const Counts& c = g.counts;
    if (c.outside_writes || c.unwritten || c.input_writes || c.guard_violations || c.mismatches)
      std::printf("   %s: samples written outside the call %" PRIu64 ", left unwritten %" PRIu64
                  ", inputs changed %" PRIu64 ", guard zones %" PRIu64 ", determinism mismatches %" PRIu64 "\n",
                  g.group.c_str(), c.outside_writes, c.unwritten, c.input_writes, c.guard_violations, c.mismatches);
    if (c.realtime.Total())
      std::printf("   %s: inside process/event: %" PRIu64 " allocation, %" PRIu64 " lock, %" PRIu64 " sleep, %" PRIu64
                  " file I/O calls\n",
                  g.group.c_str(), c.realtime.count[rt::kAlloc], c.realtime.count[rt::kLock],
                  c.realtime.count[rt::kSleep], c.realtime.count[rt::kFileIo]);
  }
  const Counts t = Total(library);
  uint64_t rates = 0, sizes = 0;
  double ratio = -1.0;
  for (const GroupResult& g : library.groups) {
    rates += g.rates_tried;
    sizes += g.sizes_tried;
    if (g.group == "denormals") ratio = g.denormal_ratio;
  }
  std::printf("   figures: %" PRIu64 " load cycles, %" PRIu64 " instance cycles, %" PRIu64 " blocks (%" PRIu64
              " of zero length), %" PRIu64 " rates, %" PRIu64 " block sizes, %" PRIu64
              " bad inputs, legacy queue growth %" PRIu64 " allocations, denormal time ratio %.2f\n",
              t.load_cycles, t.instance_cycles, t.process_calls, t.empty_calls, rates, sizes, t.bad_stimuli,
              t.queueing.count[rt::kAlloc], ratio);
  for (const GroupResult& g : library.groups)
    for (const std::string& n : g.notes) std::printf("   %s: %s\n", g.group.c_str(), n.c_str());
  if (!rt::Measured())
    std::printf("   real-time calls (allocation, locks, sleep, file I/O): not measured on this build\n");
  std::printf("   %s\n", library.Passed(options.strict) ? "PASS" : "FAIL");
}

void PrintSummary(const std::vector<LibraryResult>& libraries, const Options& options)
{
  std::printf("\n== summary (seed %" PRIu64 "%s)\n", options.seed, options.strict ? ", strict" : "");
  std::printf(
      "| deliverable | result | load cycles | instance cycles | blocks | rates | block sizes | bad inputs | "
      "survived | NaN/Inf where finite | NaN | Inf | subnormal | rt calls | denormal ratio |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const LibraryResult& library : libraries) {
    const Counts t = Total(library);
    uint64_t rates = 0, sizes = 0, survived = 0;
    double ratio = -1.0;
    for (const GroupResult& g : library.groups) {
      rates += g.rates_tried;
      sizes += g.sizes_tried;
      if (g.reported && g.ending.empty()) survived += g.counts.bad_stimuli;
      if (g.group == "denormals") ratio = g.denormal_ratio;
    }
    const std::string rt_text = rt::Measured() ? std::to_string(t.realtime.Total()) : "not measured";
    std::printf("| %s | %s | %" PRIu64 " | %" PRIu64 " | %" PRIu64 " | %" PRIu64 " | %" PRIu64 " | %" PRIu64
                " | %" PRIu64 " | %" PRIu64 " | %" PRIu64 " | %" PRIu64 " | %" PRIu64 " | %s | %s |\n",
                library.deliverable.c_str(), library.Passed(options.strict) ? "pass" : "FAIL", t.load_cycles,
                t.instance_cycles, t.process_calls, rates, sizes, t.bad_stimuli, survived, t.nonfinite_where_finite,
                t.nan, t.inf, t.subnormal, rt_text.c_str(), RatioText(ratio).c_str());
  }
}

void PrintJson(const std::vector<LibraryResult>& libraries, const Options& options)
{
  std::printf("{\"seed\": %" PRIu64 ", \"strict\": %s, \"realtime_measured\": %s, \"libraries\": [", options.seed,
              options.strict ? "true" : "false", rt::Measured() ? "true" : "false");
  for (size_t l = 0; l < libraries.size(); ++l) {
    const LibraryResult& library = libraries[l];
    std::printf(
        "%s\n {\"deliverable\": %s, \"path\": %s, \"identity\": %s, \"passed\": %s, \"load_error\": %s, "
        "\"groups\": [",
        l ? "," : "", JsonString(library.deliverable).c_str(), JsonString(library.path).c_str(),
        JsonString(library.identity).c_str(), library.Passed(options.strict) ? "true" : "false",
        JsonString(library.load_error).c_str());
    for (size_t i = 0; i < library.groups.size(); ++i) {
      GroupResult g = library.groups[i];
      std::printf("%s\n  {\"group\": %s, \"passed\": %s, \"ending\": %s, \"seconds\": %.3f", i ? "," : "",
                  JsonString(g.group).c_str(), g.Passed(options.strict) ? "true" : "false",
                  JsonString(g.ending).c_str(), g.seconds);
      ForEachCount(g.counts, [&](const char* name, uint64_t& v) { std::printf(", \"%s\": %" PRIu64, name, v); });
      if (g.has_checksum) std::printf(", \"checksum\": \"%016" PRIx64 "\"", g.checksum);
      std::printf(", \"denormal_ratio\": %.4f, \"rates_tried\": %" PRIu64 ", \"sizes_tried\": %" PRIu64
                  ", \"fault_count\": %" PRIu64 ", \"faults\": [",
                  g.denormal_ratio, g.rates_tried, g.sizes_tried, g.fault_count);
      for (size_t f = 0; f < g.faults.size(); ++f) std::printf("%s%s", f ? ", " : "", JsonString(g.faults[f]).c_str());
      std::printf("], \"notes\": [");
      for (size_t n = 0; n < g.notes.size(); ++n) std::printf("%s%s", n ? ", " : "", JsonString(g.notes[n]).c_str());
      std::printf("]}");
    }
    std::printf("]}");
  }
  std::printf("\n]}\n");
}

void PrintChecksums(const std::vector<LibraryResult>& libraries)
{
  for (const LibraryResult& library : libraries)
    for (const GroupResult& g : library.groups)
      std::printf("%s %s %s\n", library.deliverable.c_str(), g.group.c_str(),
                  !g.reported || !g.ending.empty()
                      ? "failed"
                      : (g.has_checksum ? [&] {
                          static char text[24];
                          std::snprintf(text, sizeof text, "%016" PRIx64, g.checksum);
                          return static_cast<const char*>(text);
                        }()
                                        : "-"));
}

}  // namespace tfvalidate
