// tfhost serve as a child process of a test, started in a folder of the test's own on a free port of the
// loopback address: the address it prints (port and token) is read from its standard output, and the
// server is stopped (by its process id) when the test ends.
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

class ServeProcess {
 public:
  ServeProcess(const std::string& folder, const std::vector<std::string>& args,
               const std::vector<std::string>& extra_env = {})
  {
    std::vector<std::string> argv = {TFHOST_EXE, "--plugins", TF_PLUGIN_DIR, "serve", "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    tfspawn::SpawnRequest request;
    request.argv = argv;
    request.stdin_fd = tfspawn::kNullDevice;
    request.stdout_fd = out[1];
    request.folder = folder;
    request.environment = tfspawn::EnvironmentWith(extra_env, {"JACK_DEFAULT_SERVER", "TFHOST_PLUGINS"});
    m_pid = tfspawn::Spawn(request);
    close(out[1]);
    m_out = out[0];
    ReadAddress();
  }

  ~ServeProcess()
  {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
  }

  // The printed address, e.g. "http://127.0.0.1:40123/?token=...", and its parts; empty when it did not start.
  const std::string& Address() const { return m_address; }
  int Port() const { return m_port; }
  const std::string& Token() const { return m_token; }

  // Asks the server to stop with a signal and waits: the exit code, or 128 + n when killed by signal n.
  int Stop(int signal = SIGTERM)
  {
    if (m_pid <= 0) return -1;
    kill(m_pid, signal);
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  // The first line of standard output, within ten seconds.
  void ReadAddress()
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string line;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd fd = {m_out, POLLIN, 0};
      if (poll(&fd, 1, 100) <= 0) continue;
      char buffer[512];
      const ssize_t n = read(m_out, buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<size_t>(n));
    }
    const size_t end = line.find('\n');
    if (end == std::string::npos) return;
    m_address = line.substr(0, end);
    const size_t colon = m_address.rfind(':');
    const size_t token = m_address.find("token=");
    if (colon == std::string::npos || token == std::string::npos) return;
    m_port = std::stoi(m_address.substr(colon + 1));
    m_token = m_address.substr(token + 6, m_address.find('&', token) - token - 6);
  }

  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_address;
  int m_port = 0;
  std::string m_token;
};

}  // namespace tftest
