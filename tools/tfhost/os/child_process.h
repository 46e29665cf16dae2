// Runs a helper program (gnuplot) with an argument vector: no shell ever sees the arguments.
#pragma once

#include <string>
#include <vector>

namespace tfcli {

struct ChildResult {
  int exit_code = -1;  // the child's exit status, or -1 when it did not exit normally
  std::string errors;  // what it wrote to its standard error
};

// Starts `argv[0]` (searched in PATH), waits for it and collects its standard error. Standard input and
// output are /dev/null. Throws a Failure when the program cannot be started, and Interrupted (after
// stopping the child) when a stop signal arrives while it runs.
ChildResult RunProgram(const std::vector<std::string>& argv);

}  // namespace tfcli
