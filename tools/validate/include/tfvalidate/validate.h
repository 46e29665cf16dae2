// The validator: runs batteries of host actions against module libraries and checks what the modules do,
// each group of tests in a child process of its own, so that a crash or a hang is reported and the run
// goes on. Used by the tfvalidate program and by `tfhost validate`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tfvalidate/harness.h"

namespace tfvalidate {

struct Options {
  uint64_t seed = 1;
  bool strict =
      false;  // also open instances with fewer pins than described; subnormal output with inputs in range fails
  bool json = false;
  bool checksums = false;   // print only the checksums, one line per deliverable and group
  bool in_process = false;  // run the groups in this process (for debuggers)
  double timeout_seconds = 300.0;
  std::vector<std::string> groups;  // empty: every group
  std::vector<std::string> libraries;
};

struct GroupResult {
  std::string group;
  bool reported = false;  // the group ran to its end and reported
  std::string ending;     // how the child ended when it did not, or ended badly after reporting
  Counts counts;
  uint64_t checksum = 0;
  bool has_checksum = false;
  double seconds = 0.0;
  double process_seconds = 0.0;   // time inside the module's process calls
  double denormal_ratio = 0.0;    // denormals group: time on denormal input / time on normal input
  double worst_call_share = 0.0;  // the slowest call on inputs in range / its block's real-time budget
  std::string worst_call;         // what that call was
  int runs = 1;                   // runs of the group: late calls are confirmed by running it again
  uint64_t rates_tried = 0, sizes_tried = 0;
  std::vector<std::string> faults;
  uint64_t fault_count = 0;
  std::vector<std::string> notes;
  // Why the group fails, one reason each; empty: it passes.
  std::vector<std::string> FailureReasons(bool strict) const;
  bool Passed(bool strict) const { return FailureReasons(strict).empty(); }
};

struct LibraryResult {
  std::string path;
  std::string deliverable;
  std::string identity;  // name, interface and revision
  std::string load_error;
  std::vector<GroupResult> groups;
  bool Passed(bool strict) const;
};

const std::vector<std::string>& GroupNames();

// Runs one group against one library in this process.
GroupResult RunGroup(const std::string& path, const std::string& group, const Options& options);

// How another program carries the validator (`tfhost validate`).
struct Embedding {
  // The arguments that select the validator when this program is another one: {"validate"}.
  std::vector<std::string> child_prefix;
  // A LIBRARY argument as the user gave it, to the library's path; none: taken as a path.
  std::function<std::string(const std::string&)> resolve;
  // The libraries to validate when none are named; none: naming one is required.
  std::function<std::vector<std::string>()> all;
};

// The program: parses the command line (argv[0] is the program's name) and returns the exit code.
int Main(int argc, char** argv, const Embedding& embedding = {});

// Serialization of one group's result between a child and its parent.
std::string EncodeResult(const GroupResult& result);
bool DecodeResult(const std::string& text, GroupResult* result);

}  // namespace tfvalidate
