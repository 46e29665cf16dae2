// SIGINT and SIGTERM: the handler only notes the signal; long-running work polls it and unwinds, so that
// temporary files are removed on the way out.
#pragma once

#include "failure.h"

namespace tfcli {

// Installs the handlers (without SA_RESTART, so that a blocking wait returns early).
void InstallStopHandlers();
// The signal that asked the program to stop, or 0.
int StopSignal();
// Throws Interrupted when a stop signal arrived.
void CheckStop();

class Interrupted : public Failure {
 public:
  explicit Interrupted(int signal);
  int Signal() const { return m_signal; }
  int ExitCode() const { return 128 + m_signal; }

 private:
  int m_signal;
};

}  // namespace tfcli
