// tfhost play as a child process of the test: its standard input is a pipe the test writes lines into, its
// output is read as it comes, and it is killed (by its process id) if the test ends first.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "spawn_child.h"

#ifndef TFHOST_EXE
#error "TFHOST_EXE is set by tests/tools/CMakeLists.txt"
#endif

namespace tftest {

class PlayProcess {
 public:
  PlayProcess(const std::vector<std::string>& args, const std::vector<std::string>& extra_env)
  {
    std::vector<std::string> argv = {TFHOST_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    tfspawn::SpawnRequest request;
    request.argv = argv;
    request.stdin_fd = in[0];
    request.stdout_fd = out[1];
    request.stderr_fd = err[1];
    request.environment = tfspawn::EnvironmentWith(extra_env, {"JACK_DEFAULT_SERVER", "TFHOST_PLUGINS"});
    m_pid = tfspawn::Spawn(request);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_in = in[1];
    m_out = out[0];
    m_err = err[0];
  }

  ~PlayProcess()
  {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    for (int fd : {m_in, m_out, m_err})
      if (fd >= 0) close(fd);
  }

  bool Started() const { return m_pid > 0; }
  void Signal(int signal) { kill(m_pid, signal); }
  void WriteLine(const std::string& line)
  {
    const std::string text = line + "\n";
    if (write(m_in, text.data(), text.size()) < 0) return;
  }
  void CloseInput()
  {
    close(m_in);
    m_in = -1;
  }

  // Reads until standard output or error holds `text`, the child closes both, or the time is up.
  bool WaitFor(const std::string& text, double seconds)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (m_out_text.find(text) == std::string::npos && m_err_text.find(text) == std::string::npos) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Pump(static_cast<int>(left.count()))) break;
    }
    return m_out_text.find(text) != std::string::npos || m_err_text.find(text) != std::string::npos;
  }

  // Waits for the end (killing the child after `seconds`); the exit code, 128 + n when ended by signal n.
  int Wait(double seconds)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline && Pump(100)) {
    }
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        m_timed_out = true;
        break;
      }
      Pump(20);
    }
    m_pid = -1;
    while (Pump(0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  bool TimedOut() const { return m_timed_out; }
  const std::string& Out() const { return m_out_text; }
  const std::string& Err() const { return m_err_text; }

 private:
  // One read from whichever pipe has data; false when both are closed (or nothing came in time).
  bool Pump(int timeout_ms)
  {
    if (m_out < 0 && m_err < 0) return false;
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    const int ready = poll(fds, 2, timeout_ms);
    if (ready < 0) return false;
    if (ready == 0) return timeout_ms != 0;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? m_out : m_err;
      if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fd);
        fd = -1;
        continue;
      }
      (i == 0 ? m_out_text : m_err_text).append(buffer, static_cast<size_t>(n));
    }
    return m_out >= 0 || m_err >= 0;
  }

  pid_t m_pid = -1;
  int m_in = -1, m_out = -1, m_err = -1;
  std::string m_out_text, m_err_text;
  bool m_timed_out = false;
};

}  // namespace tftest
