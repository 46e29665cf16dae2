/*
 * Keeps the last stop signal in one flag that ordinary code polls. InstallStopHandlers has to run
 * first; CheckStop then turns a set flag into an Interrupted exception. Nothing clears the flag,
 * so each later CheckStop throws again.
 */
#include "signals.h"

#include <signal.h>

#include <cstring>
#include <string>

namespace tfcli {

namespace {

// The type a signal handler may write while the interrupted code reads it.
volatile sig_atomic_t g_stop_signal = 0;

void OnStop(int signal)
{
  g_stop_signal = signal;
}

}  // namespace

void InstallStopHandlers()
{
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = &OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int StopSignal()
{
  return g_stop_signal;
}

void CheckStop()
{
  if (g_stop_signal != 0) throw Interrupted(g_stop_signal);
}

Interrupted::Interrupted(int signal)
    : Failure(std::string("stopped by ") +
              (signal == SIGINT    ? "SIGINT"
               : signal == SIGTERM ? "SIGTERM"
                                   : "a signal") +
              "; nothing was written"),
      m_signal(signal)
{
}

}  // namespace tfcli
