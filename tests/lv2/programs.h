// Running the LV2 world's programs (lv2_validate, lv2ls, lv2info, lv2apply, jackd, jalv) and tfhost from the
// tests: argument vectors, never a shell; standard output and error together into a file or a string.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "spawn_child.h"

namespace tflv2test {

// A started program. Its standard input is a pipe the test holds open (a console program that reads commands
// keeps running), its output goes to `log`. The destructor kills what is still running: a failing test leaves
// no process behind.
class Program {
 public:
  Program(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, const std::string& log)
      : m_log(log)
  {
    int input[2];
    if (pipe2(input, O_CLOEXEC) != 0) return;
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    tfspawn::SpawnRequest request;
    request.argv = argv;
    request.search_path = true;
    request.stdin_fd = input[0];
    request.stdout_fd = out;
    request.stderr_fd = out;
    request.environment = tfspawn::EnvironmentWith(extra_env);
    m_pid = tfspawn::Spawn(request);
    close(input[0]);
    close(out);
    m_input = input[1];
  }
  ~Program()
  {
    if (m_pid > 0 && !m_reaped) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_input >= 0) close(m_input);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() const { return m_pid > 0; }
  // Writes to the program's standard input (a console program's commands).
  bool Write(const std::string& text)
  {
    return m_input >= 0 && write(m_input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Still running (not exited or killed).
  bool Running()
  {
    if (m_pid <= 0 || m_reaped) return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_reaped = true;
      m_exit = ExitCode(status);
      return false;
    }
    return true;
  }
  // Waits at most `seconds` for the program to end by itself; kills it after that. The exit code, 128 + n when
  // a signal n ended it.
  int Wait(double seconds)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (Running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (Running()) Stop(SIGKILL);
    return m_exit;
  }
  // Sends `signal` and waits for the end.
  int Stop(int signal)
  {
    if (m_pid <= 0 || m_reaped) return m_exit;
    kill(m_pid, signal);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_reaped = true;
    m_exit = ExitCode(status);
    return m_exit;
  }
  std::string Log() const
  {
    std::ifstream in(m_log);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  static int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

  std::string m_log;
  pid_t m_pid = -1;
  int m_input = -1;
  bool m_reaped = false;
  int m_exit = -1;
};

struct Ran {
  int exit_code = -1;
  std::string output;
};

// Runs a program to its end (at most `seconds`) and answers its exit code and output.
inline Ran RunProgram(const std::vector<std::string>& argv, const std::string& log,
                      const std::vector<std::string>& extra_env = {}, double seconds = 60.0)
{
  Program program(argv, extra_env, log);
  Ran ran;
  if (!program.Started()) return ran;
  ran.exit_code = program.Wait(seconds);
  ran.output = program.Log();
  return ran;
}

}  // namespace tflv2test
