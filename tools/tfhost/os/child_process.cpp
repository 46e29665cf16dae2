/*
 * Spawns a program with its standard error on a pipe, drains that pipe to end of file, then reaps
 * the child and decodes its wait status. Both waits look at StopSignal and send the child SIGTERM
 * before CheckStop runs.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "failure.h"
#include "signals.h"
#include "spawn_child.h"

namespace tfcli {

ChildResult RunProgram(const std::vector<std::string>& argv)
{
  if (argv.empty()) throw Failure("no program to run");
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw Failure("cannot create a pipe: " + std::string(std::strerror(errno)));

  tfspawn::SpawnRequest request;
  request.argv = argv;
  request.search_path = true;
  request.stdin_fd = tfspawn::kNullDevice;
  request.stdout_fd = tfspawn::kNullDevice;
  request.stderr_fd = pipe_fds[1];
  request.default_stop_signals = true;  // the child starts with the default reaction to the stop signals
  int spawned = 0;
  const pid_t pid = tfspawn::Spawn(request, &spawned);
  // While this copy of the write end stays open, read never reports end of file and the loop
  // cannot finish.
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    throw Failure("cannot run " + argv[0] + ": " + std::strerror(spawned));
  }

  ChildResult result;
  char buffer[4096];
  for (;;) {
    if (StopSignal() != 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      close(pipe_fds[0]);
      CheckStop();
    }
    pollfd watch{pipe_fds[0], POLLIN, 0};
    // The timeout lets the loop look at StopSignal again within 200 ms even when the child is
    // silent.
    const int ready = poll(&watch, 1, 200);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Further output is still read but dropped, so a full pipe cannot block the child; at most
    // 65535 + 4096 = 69631 bytes are kept.
    if (result.errors.size() < 65536) result.errors.append(buffer, static_cast<size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw Failure("lost the child process " + argv[0]);
    if (StopSignal() != 0) kill(pid, SIGTERM);
  }
  CheckStop();
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace tfcli
