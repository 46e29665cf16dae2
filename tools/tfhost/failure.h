// The one error type of tfhost: a message for the user, already naming the file, instance or pin concerned.
#pragma once

#include <stdexcept>
#include <string>

namespace tfcli {

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// Exit codes of the program.
enum ExitCode { kExitOk = 0, kExitError = 1, kExitUsage = 2 };

}  // namespace tfcli
