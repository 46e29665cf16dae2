// Starting a child process with an argument vector (no shell ever sees the arguments), its standard streams
// and its environment said by the caller: one way for tfhost and for the tests that run programs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tfspawn {

// What a standard stream of the child is, besides a descriptor of the parent's.
constexpr int kNullDevice = -1;  // /dev/null
constexpr int kInherit = -2;     // the parent's own

struct SpawnRequest {
  std::vector<std::string> argv;  // argv[0] is the program
  bool search_path = false;       // look argv[0] up in PATH
  int stdin_fd = kInherit;
  int stdout_fd = kInherit;
  int stderr_fd = kInherit;
  // The child's whole environment, NAME=value a string; empty: the parent's.
  std::vector<std::string> environment;
  std::string folder;                 // the child's working folder; empty: the parent's
  bool default_stop_signals = false;  // the child starts with the default reaction to SIGINT and SIGTERM
};

// The started child's process id, or -1 with the reason as an errno value in `*error` when given.
pid_t Spawn(const SpawnRequest& request, int* error = nullptr);

// The parent's environment without the variables named in `dropped`, then the entries of `added`.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& added,
                                         const std::vector<std::string>& dropped = {});

}  // namespace tfspawn
