// Running a group in a child process of this program, with a time limit.
#pragma once

#include <string>
#include <vector>

namespace tfvalidate {

struct ChildOutcome {
  bool started = false;
  bool timed_out = false;
  bool signalled = false;
  int code = 0;  // exit code, or the signal number when signalled
  double seconds = 0.0;
  std::string Describe() const;
};

// The path of the running program.
std::string SelfPath();
// Runs the program at `path` with `arguments` (no shell involved), waits at most `timeout_seconds` and ends
// it when that passes.
ChildOutcome RunChild(const std::string& path, const std::vector<std::string>& arguments, double timeout_seconds);
// In a child: no core files, no crash dialogs; a crash ends the process with its code.
void PrepareChildProcess();
// A file name for a child's result, unique to this process and `serial`.
std::string TemporaryFileName(int serial);

}  // namespace tfvalidate
