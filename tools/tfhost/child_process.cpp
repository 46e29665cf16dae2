/*
 * Runs one program to its end while watching for stop signals, and hands back its exit code and
 * error text. The parent reads the pipe until every write end is closed, then reaps the child.
 * StopSignal is checked in both phases, so a stop request reaches the child as SIGTERM before
 * CheckStop is called.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "failure.h"
#include "signals.h"

extern char** environ;

namespace tfcli {

ChildResult RunProgram(const std::vector<std::string>& argv)
{
  if (argv.empty()) throw Failure("no program to run");
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw Failure("cannot create a pipe: " + std::string(std::strerror(errno)));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The copy on descriptor 2 does not inherit O_CLOEXEC, so it survives the exec while both
  // original pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  // The child starts with the default reaction to the stop signals.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must drop its own write end, or read would never report the end of the data.
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    // posix_spawnp returns the error number itself, so errno is not used here.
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
    // The 200 ms limit bounds how long a stop signal goes unnoticed when it arrives just before
    // poll.
    const int ready = poll(&watch, 1, 200);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the limit the data is still read but dropped, so a talkative child does not block on a
    // full pipe.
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
