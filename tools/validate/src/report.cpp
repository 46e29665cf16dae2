// Results: their pass rules, the text a child hands its parent, and the tables and JSON a run prints.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "report.h"
#include "tfvalidate/validate.h"

namespace tfvalidate {

// Judges results, carries them from a child to its parent as text, and prints them to stdout as
// tables, JSON or checksum lines. FailureReasons turns a group's counters and ending into
// sentences, which the table and JSON printers show beside the verdict. EncodeResult writes one
// "key value" line per field in the child and DecodeResult reads them in the parent, so a key
// changed in one must change in the other; ForEachCount supplies the counter names to both. Total
// adds up the groups of a library for the figures and the summary.
std::vector<std::string> GroupResult::FailureReasons(bool strict) const
{
  std::vector<std::string> reasons;
  // Zero adds nothing, so the list grows by real findings alone: 3 with "faults" gives "3 faults".
  const auto count = [&](uint64_t n, const char* what) {
    if (n != 0) reasons.push_back(std::to_string(n) + " " + what);
  };
  // This line and the next exclude each other through "reported", so an ending is listed once: as
  // the cause of a missing report, or as a bad end after a complete one.
  if (!reported) reasons.push_back("no report: " + (ending.empty() ? std::string("the group did not end") : ending));
  if (reported && !ending.empty()) reasons.push_back(ending);
  // The counter is used and not the length of the faults list, because the list can hold fewer
  // texts than there were faults.
  count(fault_count, "faults");
  const Counts& c = counts;
  count(c.nonfinite_where_finite, "NaN or Inf output samples where the outputs must be finite");
  count(c.outside_writes, "output samples written outside the call");
  count(c.unwritten, "output samples left unwritten");
  count(c.input_writes, "input samples changed");
  count(c.guard_violations, "guard zones written");
  count(c.mismatches, "determinism mismatches");
  // Late calls need several figures in one sentence, so they do not go through count. The share is
  // a fraction: 0.5 would print as 50%. snprintf cuts the text at 399 characters, which bounds a
  // long description of the worst call.
  if (c.late_calls != 0) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "%llu calls over %.0f%% of their block's real-time budget in each of %d runs; the worst took %.2f of "
                  "it: %s",
                  static_cast<unsigned long long>(c.late_calls), 100.0 * kDeadlineShare, runs, worst_call_share,
                  worst_call.c_str());
    reasons.push_back(text);
  }
  // Each kind gets a reason of its own, such as "2 lock calls inside process or event calls". A
  // kind added to the enumeration is covered here without a change, but needs a name in KindName.
  for (int k = 0; k < rt::kKindCount; ++k) {
    const std::string kind = rt::KindName(static_cast<rt::Kind>(k));
    count(c.realtime.count[k], (kind + " calls inside process or event calls").c_str());
  }
  // A legacy object's queue may grow (allocation) and guard itself (a lock) when the host queues an event,
  // but sleeping or file access there holds up the host's own thread.
  count(c.queueing.count[rt::kSleep], "sleep calls inside the legacy queueing calls");
  count(c.queueing.count[rt::kFileIo], "file I/O calls inside the legacy queueing calls");
  // Without --strict, subnormal output shows up in the tables but is no reason to fail.
  if (strict) count(c.subnormal_settled, "subnormal output samples while the inputs are in range (--strict)");
  return reasons;
}

// A load error decides at once, and one failed group fails the library. A library without group
// results does not pass either, because nothing was tested.
bool LibraryResult::Passed(bool strict) const
{
  if (!load_error.empty()) return false;
  for (const GroupResult& g : groups)
    if (!g.Passed(strict)) return false;
  return !groups.empty();
}

namespace {

// The result text is read line by line. A line break inside a fault would make its remainder look
// like a new key, and a remainder of "end" would stop DecodeResult early.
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

// A negative ratio means that none was measured; PrintSummary starts from -1.0 for this reason. A
// ratio of 1.5 gives "1.50".
std::string RatioText(double ratio)
{
  if (ratio < 0.0) return "n/a";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", ratio);
  return text;
}

// Free text passes through OneLine, so one field is one line. The order of the lines does not
// matter to DecodeResult, apart from "end", which must come last.
std::string EncodeResult(const GroupResult& r)
{
  std::ostringstream out;
  out << "group " << r.group << "\n";
  ForEachCount([&](const char* name, auto field) { out << name << " " << field(r.counts) << "\n"; });
  char number[64];
  std::snprintf(number, sizeof number, "%016" PRIx64, r.checksum);
  // The dash keeps "no checksum" apart from a checksum that happens to be 0, which is written as
  // sixteen zeros.
  out << "checksum " << (r.has_checksum ? number : "-") << "\n";
  // The same buffer serves every number from here on, so each one must be streamed out before the
  // next is formatted.
  std::snprintf(number, sizeof number, "%.6f", r.seconds);
  out << "seconds " << number << "\n";
  std::snprintf(number, sizeof number, "%.6f", r.process_seconds);
  out << "process_seconds " << number << "\n";
  std::snprintf(number, sizeof number, "%.4f", r.denormal_ratio);
  out << "denormal_ratio " << number << "\n";
  std::snprintf(number, sizeof number, "%.6f", r.worst_call_share);
  out << "worst_call_share " << number << "\n";
  out << "worst_call " << OneLine(r.worst_call) << "\n";
  out << "runs " << r.runs << "\n";
  out << "rates_tried " << r.rates_tried << "\n";
  out << "sizes_tried " << r.sizes_tried << "\n";
  out << "fault_count " << r.fault_count << "\n";
  // Faults and notes repeat their key, one line for each entry, and the reader appends them in the
  // same order.
  for (const std::string& f : r.faults) out << "fault " << OneLine(f) << "\n";
  for (const std::string& n : r.notes) out << "note " << OneLine(n) << "\n";
  // Proof that the text is whole: a child that dies while writing leaves no such line.
  out << "end\n";
  return out.str();
}

// Returns true when the "end" line was found. Fields are stored as they are read, so after false
// *r may be partly filled. Faults and notes are appended and absent keys leave their fields alone,
// so the caller should pass a fresh result.
bool DecodeResult(const std::string& text, GroupResult* r)
{
  std::istringstream in(text);
  std::string line;
  bool ended = false;
  while (std::getline(in, line)) {
    // The split is at the first space, so values may contain spaces: "fault NaN at 3" gives the
    // key "fault" and the value "NaN at 3". A line without a space is a key with an empty value,
    // as "end" is.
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
      // Base 16 matches the digits EncodeResult writes. For the dash the checksum is set to 0 and
      // has_checksum tells that it means nothing.
      r->checksum = r->has_checksum ? std::strtoull(value.c_str(), nullptr, 16) : 0;
    } else if (key == "seconds")
      r->seconds = std::strtod(value.c_str(), nullptr);
    else if (key == "process_seconds")
      r->process_seconds = std::strtod(value.c_str(), nullptr);
    else if (key == "denormal_ratio")
      r->denormal_ratio = std::strtod(value.c_str(), nullptr);
    else if (key == "worst_call_share")
      r->worst_call_share = std::strtod(value.c_str(), nullptr);
    else if (key == "worst_call")
      r->worst_call = value;
    else if (key == "runs")
      r->runs = std::atoi(value.c_str());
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
      ForEachCount([&](const char* name, auto field) {
        // A key not named above is looked up among the counters. The accessor yields the counter
        // itself, so it can be assigned. A key that matches no counter changes nothing.
        if (key == name) field(r->counts) = std::strtoull(value.c_str(), nullptr, 10);
      });
  }
  r->reported = ended;
  return ended;
}

// Covers the counters in Counts alone; rates, sizes and the denormal ratio lie outside it, so the
// printers gather them separately.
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
    // Without a loaded library there are no groups, so neither the table nor the figures would
    // have anything to show.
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
    // "n/m" stands for not measured. Calls that were counted are shown even when measurement was
    // not declared, so a finding is not hidden behind it.
    const std::string rt_text = rt::Measured() || c.realtime.Total() ? std::to_string(c.realtime.Total()) : "n/m";
    std::printf("   %-12s %-6s %8" PRIu64 " %10" PRIu64 " %7" PRIu64 " %7" PRIu64 " %7" PRIu64 " %9" PRIu64 " %8" PRIu64
                " %5s %6.2f  %-16s\n",
                g.group.c_str(), g.Passed(options.strict) ? "pass" : "FAIL", c.process_calls, c.samples, c.events,
                c.nan, c.inf, c.subnormal, c.nonfinite_where_finite, rt_text.c_str(), g.seconds, checksum);
  }
  // The details follow in a second pass, so that the table above stays in one piece.
  for (const GroupResult& g : library.groups) {
    // The seed and group are printed with the ending because together they repeat the run that
    // broke.
    if (!g.ending.empty())
      std::printf("   %s: %s (seed %" PRIu64 ", rerun with --group %s)\n", g.group.c_str(), g.ending.c_str(),
                  options.seed, g.group.c_str());
    for (const std::string& f : g.faults) std::printf("   %s: fault: %s\n", g.group.c_str(), f.c_str());
    for (const std::string& reason : g.FailureReasons(options.strict))
      std::printf("   %s: fails: %s\n", g.group.c_str(), reason.c_str());
    // Tells the reader that the list above is cut short: with 40 faults counted and 10 texts kept,
    // it ends with "... 40 faults in all".
    if (g.fault_count > g.faults.size())
      std::printf("   %s: ... %" PRIu64 " faults in all\n", g.group.c_str(), g.fault_count);
    const Counts& c = g.counts;
    // One non-zero counter prints all five, so the zeros beside it show what was not affected.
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
  // Rates and sizes are summed over the groups, while the ratio comes from the "denormals" group
  // alone.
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
  for (const GroupResult& g : library.groups) {
    for (const std::string& n : g.notes) std::printf("   %s: %s\n", g.group.c_str(), n.c_str());
    if (!g.worst_call.empty())
      std::printf("   %s: slowest call on inputs in range: %.3f of its block's budget (%s)\n", g.group.c_str(),
                  g.worst_call_share, g.worst_call.c_str());
  }
  if (!DeadlineMeasured()) std::printf("   deadline: call times are reported, not judged, on this build\n");
  if (!rt::Measured())
    std::printf("   real-time calls (allocation, locks, sleep, file I/O): not measured on this build\n");
  std::printf("   %s\n", library.Passed(options.strict) ? "PASS" : "FAIL");
}

// Prints a Markdown table with one row per library. The heading, the dashes below it and the row
// format must keep the same number of columns in the same order.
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
      // Bad inputs count as survived when their group both reported and ended well. A group that
      // reported 100 of them and then ended badly adds 100 to the bad inputs and nothing to this
      // column.
      if (g.reported && g.ending.empty()) survived += g.counts.bad_stimuli;
      if (g.group == "denormals") ratio = g.denormal_ratio;
    }
    // A plain 0 would claim that no such calls were made.
    const std::string rt_text = rt::Measured() ? std::to_string(t.realtime.Total()) : "not measured";
    std::printf("| %s | %s | %" PRIu64 " | %" PRIu64 " | %" PRIu64 " | %" PRIu64 " | %" PRIu64 " | %" PRIu64
                " | %" PRIu64 " | %" PRIu64 " | %" PRIu64 " | %" PRIu64 " | %" PRIu64 " | %s | %s |\n",
                library.deliverable.c_str(), library.Passed(options.strict) ? "pass" : "FAIL", t.load_cycles,
                t.instance_cycles, t.process_calls, rates, sizes, t.bad_stimuli, survived, t.nonfinite_where_finite,
                t.nan, t.inf, t.subnormal, rt_text.c_str(), RatioText(ratio).c_str());
  }
}

// The JSON is written piece by piece. A separator goes before an element, except at index 0, so no
// list ends in a stray comma. Free text must pass through JsonString to keep the quoting valid.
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
      // Counters become members under their ForEachCount names, so a new counter appears here by
      // itself. The leading comma is right because the group's own members come before it.
      ForEachCount([&](const char* name, auto field) { std::printf(", \"%s\": %" PRIu64, name, field(g.counts)); });
      // Written as a string because many JSON readers store numbers as doubles, which hold 53 bits
      // exactly and not 64. The member is left out when there is no checksum.
      if (g.has_checksum) std::printf(", \"checksum\": \"%016" PRIx64 "\"", g.checksum);
      std::printf(", \"worst_call_share\": %.4f, \"worst_call\": %s, \"runs\": %d", g.worst_call_share,
                  JsonString(g.worst_call).c_str(), g.runs);
      std::printf(", \"denormal_ratio\": %.4f, \"rates_tried\": %" PRIu64 ", \"sizes_tried\": %" PRIu64
                  ", \"fault_count\": %" PRIu64 ", \"faults\": [",
                  g.denormal_ratio, g.rates_tried, g.sizes_tried, g.fault_count);
      for (size_t f = 0; f < g.faults.size(); ++f) std::printf("%s%s", f ? ", " : "", JsonString(g.faults[f]).c_str());
      const std::vector<std::string> reasons = g.FailureReasons(options.strict);
      std::printf("], \"failure_reasons\": [");
      for (size_t f = 0; f < reasons.size(); ++f) std::printf("%s%s", f ? ", " : "", JsonString(reasons[f]).c_str());
      std::printf("], \"notes\": [");
      for (size_t n = 0; n < g.notes.size(); ++n) std::printf("%s%s", n ? ", " : "", JsonString(g.notes[n]).c_str());
      std::printf("]}");
    }
    std::printf("]}");
  }
  std::printf("\n]}\n");
}

// One line per library and group, with a fixed order of fields for comparing runs. The last field
// is the checksum, "failed" for a group that did not report or ended badly, or a dash for a group
// without a checksum.
void PrintChecksums(const std::vector<LibraryResult>& libraries)
{
  for (const LibraryResult& library : libraries)
    for (const GroupResult& g : library.groups)
      std::printf("%s %s %s\n", library.deliverable.c_str(), g.group.c_str(),
                  !g.reported || !g.ending.empty()
                      ? "failed"
                      : (g.has_checksum ? [&] {
                          // The buffer is static because the pointer is still needed after the
                          // lambda has returned, when printf reads it. The next group overwrites
                          // it, which is fine as its line has then been printed.
                          static char text[24];
                          std::snprintf(text, sizeof text, "%016" PRIx64, g.checksum);
                          return static_cast<const char*>(text);
                        }()
                                        : "-"));
}

}  // namespace tfvalidate
