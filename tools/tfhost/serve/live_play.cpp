#include "live_play.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "atomic_file.h"
#include "failure.h"
#include "replace_all.h"

namespace tfcli {

namespace {

constexpr size_t kKeptLines = 200;

}  // namespace

LivePlay::~LivePlay()
{
  Stop();
}

nlohmann::json LivePlay::Start(const std::string& program, const std::string& plugin_folder, const std::string& folder,
                               const std::string& text, const std::string& shown)
{
  Stop();
  std::unique_lock<std::mutex> lock(m_mutex);
  m_patch = std::make_unique<ScratchFile>(folder);
  m_patch->WriteAll(text);
  m_scratch_path = m_patch->Path();
  m_shown = shown;
  m_lines.clear();
  m_status.clear();
  m_started = false;
  m_exit_code = -1;
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) throw Failure("cannot make pipes for play");
  std::vector<std::string> args = {program, "--plugins", plugin_folder, "play", m_scratch_path};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  m_pid = fork();
  if (m_pid == 0) {
    // Play ends (cleanly, as at Ctrl-C) when the server does, even when the server is killed: the server
    // thread that started it lives as long as the server.
    prctl(PR_SET_PDEATHSIG, SIGINT);
    dup2(input[0], 0);
    dup2(output[1], 1);
    dup2(output[1], 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  const int spawn_error = errno;
  close(input[0]);
  close(output[1]);
  if (m_pid < 0) {
    m_pid = -1;
    close(input[1]);
    close(output[0]);
    throw Failure(std::string("cannot start tfhost play: ") + std::strerror(spawn_error));
  }
  m_input = input[1];
  // A change never waits for play to read: a full pipe refuses it instead of stopping the server.
  fcntl(m_input, F_SETFL, fcntl(m_input, F_GETFL) | O_NONBLOCK);
  m_running = true;
  m_reader = std::thread([this, fd = output[0]]() { ReadOutput(fd); });
  // Until play says it plays, or ends (no JACK server: it says how to start one).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!m_started && m_running && std::chrono::steady_clock::now() < deadline) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    lock.lock();
  }
  return StatusLocked();
}

void LivePlay::ReadOutput(int fd)
{
  std::string pending;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.empty()) continue;
      std::lock_guard<std::mutex> lock(m_mutex);
      line = ReplaceAll(line, m_scratch_path, m_shown);
      if (line.rfind("playing ", 0) == 0) m_started = true;
      if (line.rfind("DSP load ", 0) == 0) {
        m_status = line;
        continue;
      }
      m_lines.push_back(line);
      if (m_lines.size() > kKeptLines) m_lines.pop_front();
    }
  }
  close(fd);
  std::lock_guard<std::mutex> lock(m_mutex);
  Reap();
}

// With the mutex held: collects the child's exit once its output has closed.
void LivePlay::Reap()
{
  if (m_pid <= 0) return;
  int status = 0;
  if (waitpid(m_pid, &status, 0) == m_pid)
    m_exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m_pid = -1;
  m_running = false;
  if (m_input >= 0) close(m_input);
  m_input = -1;
}

bool LivePlay::Send(const std::string& line)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_running || m_input < 0 || line.find('\n') != std::string::npos) return false;
  const std::string text = line + "\n";
  return write(m_input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

nlohmann::json LivePlay::Stop()
{
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_pid > 0) kill(m_pid, SIGINT);
    // play prints its summary and ends, and its output closes; one that does not within five seconds is
    // killed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (m_running && std::chrono::steady_clock::now() < deadline) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      lock.lock();
    }
    if (m_running && m_pid > 0) kill(m_pid, SIGKILL);
  }
  if (m_reader.joinable()) m_reader.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_patch.reset();
  return StatusLocked();
}

nlohmann::json LivePlay::Status()
{
  std::lock_guard<std::mutex> lock(m_mutex);
  return StatusLocked();
}

nlohmann::json LivePlay::StatusLocked() const
{
  nlohmann::json out = {{"playing", m_running && m_started},
                        {"running", m_running},
                        {"status", m_status},
                        {"lines", std::vector<std::string>(m_lines.begin(), m_lines.end())}};
  if (!m_running && m_exit_code >= 0) out["exit_code"] = m_exit_code;
  return out;
}

}  // namespace tfcli
