// Live play for tfhost serve's page: `tfhost play` of the page's patch as a child process, so that the
// patch runs in JACK's callback exactly as from the command line. Value changes go to its standard input as
// "instance.pin=value" lines, which it checks and hands to the callback through its lock-free queue; its
// status lines (DSP load, xruns, the level of every output) and messages are kept for the page.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace tfcli {

class ScratchFile;

class LivePlay {
 public:
  LivePlay() = default;
  ~LivePlay();
  LivePlay(const LivePlay&) = delete;
  LivePlay& operator=(const LivePlay&) = delete;

  // Plays `text` (a patch the reader has taken) from a scratch file in `folder`; `shown` is the patch's
  // name for the messages. Stops what played before. Waits until play has started or ended (ten seconds at
  // most) and answers what it said.
  nlohmann::json Start(const std::string& program, const std::string& plugin_folder, const std::string& folder,
                       const std::string& text, const std::string& shown);
  // One change, "instance.pin=value"; false when nothing plays.
  bool Send(const std::string& line);
  // Stops with SIGINT (play then prints its summary) and waits for it.
  nlohmann::json Stop();
  // Running or not, the latest status line, and the messages since the start.
  nlohmann::json Status();

 private:
  void ReadOutput(int fd);
  void Reap();
  nlohmann::json StatusLocked() const;

  std::mutex m_mutex;
  pid_t m_pid = -1;
  int m_input = -1;
  std::thread m_reader;
  std::unique_ptr<ScratchFile> m_patch;
  std::string m_shown;
  std::string m_scratch_path;
  std::deque<std::string> m_lines;  // the latest messages, status lines apart
  std::string m_status;
  bool m_running = false;
  bool m_started = false;  // play printed its first line
  int m_exit_code = -1;
};

}  // namespace tfcli
