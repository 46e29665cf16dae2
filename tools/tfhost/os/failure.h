// The one error type of tfhost: a message for the user, already naming the file, instance or pin concerned.
#pragma once

#include <stdexcept>
#include <string>

namespace tfcli {

class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

// A mistake on the command line that the option parser cannot see (a value outside its rule, options that
// do not go together): exit code 2, like the parser's own errors.
class UsageError : public Failure {
 public:
  explicit UsageError(const std::string& message) : Failure(message) {}
};

// Exit codes of the program.
enum ExitCode { kExitOk = 0, kExitError = 1, kExitUsage = 2 };

}  // namespace tfcli
