// jackd with the dummy backend under a name of the test's own, stopped whatever happens (it ends with the
// test program even when that is killed). JACK lets only a few servers run on a machine at once and servers
// starting at the same moment can trip over each other: a start that fails is tried again, for up to two
// minutes, under a new name.
#pragma once

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "programs.h"

namespace tflv2test {

class JackDummyServer {
 public:
  // `prefix` names the server (with the process id and a count); the logs go to `log_prefix`.jackd.log and
  // `log_prefix`.jack_wait.log.
  JackDummyServer(const std::string& prefix, const std::string& log_prefix) : m_log_prefix(log_prefix)
  {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (int attempt = 0; std::chrono::steady_clock::now() < give_up; ++attempt) {
      m_name = prefix + std::to_string(getpid()) + "_" + std::to_string(attempt);
      m_server = std::make_unique<Program>(std::vector<std::string>{"setpriv", "--pdeathsig", "TERM", "jackd", "-n",
                                                                    m_name, "-d", "dummy", "-r", "48000", "-p", "1024"},
                                           std::vector<std::string>{}, log_prefix + "jackd.log");
      // Ready when a client can connect: jack_wait says so, or gives up after ten seconds.
      const Ran ready = RunProgram({"jack_wait", "-w", "-s", m_name, "-t", "10"}, log_prefix + "jack_wait.log",
                                   {"JACK_NO_START_SERVER=1"});
      if (ready.exit_code == 0 && m_server->Running()) return;
      m_server->Stop(SIGTERM);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    m_server.reset();
  }
  ~JackDummyServer()
  {
    if (m_server) m_server->Stop(SIGTERM);
  }
  JackDummyServer(const JackDummyServer&) = delete;
  JackDummyServer& operator=(const JackDummyServer&) = delete;

  bool Running() const { return m_server != nullptr && m_server->Running(); }
  const std::string& Name() const { return m_name; }
  std::string Log() const { return m_server ? m_server->Log() : "jackd did not start"; }

 private:
  std::string m_log_prefix;
  std::string m_name;
  std::unique_ptr<Program> m_server;
};

}  // namespace tflv2test
