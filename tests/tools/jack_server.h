// A JACK server of the test's own: jackd with the dummy backend (no sound card) under a name no other test
// uses, started by the fixture and always stopped by it, by its process id. Plus the test's own JACK
// clients: one that sends MIDI or audio at frames it is given, one that records what it receives.
#pragma once

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tftest {

// While it is held, the kernel keeps the processors out of the deep idle states whose wake-up takes longer
// than a cycle: on a virtual machine a thread due every 1.3 ms otherwise wakes up to 2 ms late now and then,
// an xrun whatever the program does. A machine set up for real-time audio holds the same request. Only root
// may open the device; elsewhere nothing is held and the run is judged as the machine is.
class WakeLatencyHold {
 public:
  WakeLatencyHold() : m_fd(open("/dev/cpu_dma_latency", O_WRONLY | O_CLOEXEC))
  {
    const int32_t none = 0;
    if (m_fd >= 0 && write(m_fd, &none, sizeof none) != static_cast<ssize_t>(sizeof none)) Release();
  }
  ~WakeLatencyHold() { Release(); }
  WakeLatencyHold(const WakeLatencyHold&) = delete;
  WakeLatencyHold& operator=(const WakeLatencyHold&) = delete;
  bool Held() const { return m_fd >= 0; }

 private:
  void Release()
  {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  int m_fd;
};

class JackServer {
 public:
  // The name holds the test program's process id and a count, so that tests running in parallel never
  // share a server.
  explicit JackServer(int rate = 48000, int period = 64) : m_rate(rate), m_period(period)
  {
    static std::atomic<int> count{0};
    m_name = "tftest_" + std::to_string(getpid()) + "_" + std::to_string(count++);
  }
  ~JackServer()
  {
    Stop();
    if (!m_log.empty()) std::filesystem::remove(m_log);
  }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  const std::string& Name() const { return m_name; }
  // What jackd wrote (for a failure message).
  std::string Log() const
  {
    std::ifstream in(m_log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string Environment() const { return "JACK_DEFAULT_SERVER=" + m_name; }

  // Starts jackd and waits until it takes clients; false (and nothing left running) when it does not.
  // JACK allows only a few servers on a machine at once: while tests running in parallel hold them all, it
  // waits for one to end (up to two minutes).
  bool Start()
  {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (true) {
      if (StartOnce()) return true;
      if (Log().find("Too many servers") == std::string::npos || std::chrono::steady_clock::now() > give_up)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

 private:
  bool StartOnce()
  {
    const std::vector<std::string> args = {
        "jackd", "-n", m_name, "-d", "dummy", "-r", std::to_string(m_rate), "-p", std::to_string(m_period)};
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // What jackd says goes into a file of its own, for the message when it does not start.
    m_log = (std::filesystem::temp_directory_path() / (m_name + ".log")).string();
    m_pid = fork();
    if (m_pid == 0) {
      // The server ends with the test program, even when that is killed: no server is ever left running.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int log = open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int none = open("/dev/null", O_RDONLY);
      if (log >= 0) {
        dup2(log, 1);
        dup2(log, 2);
      }
      if (none >= 0) dup2(none, 0);
      execvp("jackd", argv.data());
      _exit(127);
    }
    if (m_pid < 0) {
      m_pid = -1;
      return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      // Asked by jack_lsp, a process of its own, so that a test may run several servers without its
      // own JACK library serving more than one.
      if (ServerAnswers()) return true;
      int exit_status = 0;
      if (waitpid(m_pid, &exit_status, WNOHANG) == m_pid) {
        m_pid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Stop();
    return false;
  }

  bool ServerAnswers() const
  {
    const pid_t lsp = fork();
    if (lsp == 0) {
      const int none = open("/dev/null", O_RDWR);
      if (none >= 0) {
        dup2(none, 0);
        dup2(none, 1);
        dup2(none, 2);
      }
      setenv("JACK_NO_START_SERVER", "1", 1);
      execlp("jack_lsp", "jack_lsp", "-s", m_name.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (lsp < 0) return false;
    int status = 0;
    waitpid(lsp, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 public:
  // SIGTERM, then SIGKILL if it does not end within five seconds; only the process this fixture started.
  void Stop() { End(SIGTERM); }
  // As a crash would end it.
  void Kill() { End(SIGKILL); }
  // Stops the server as a debugger or an overloaded machine would (SIGSTOP), and lets it go on (SIGCONT).
  void Freeze()
  {
    if (m_pid > 0) kill(m_pid, SIGSTOP);
  }
  void Thaw()
  {
    if (m_pid > 0) kill(m_pid, SIGCONT);
  }

 private:
  void End(int signal)
  {
    if (m_pid <= 0) return;
    kill(m_pid, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
  }

  int m_rate, m_period;
  // For as long as the server lives, so that its cycles and its clients' wake in time.
  WakeLatencyHold m_wake_latency;
  std::string m_name;
  std::string m_log;
  pid_t m_pid = -1;
};

// A JACK client of the test: sends MIDI messages and an audio signal at given absolute frames, and records
// its audio inputs by absolute frame. Everything the callback touches is made before it runs.
class TestClient {
 public:
  struct Message {
    uint64_t offset = 0;  // frames after the base frame
    std::vector<uint8_t> bytes;
  };

  TestClient(const std::string& server, const std::string& name, int midi_outputs, int audio_outputs, int audio_inputs,
             size_t record_frames = 0)
  {
    jack_status_t status{};
    m_client = jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status,
                                server.c_str());
    if (m_client == nullptr) return;
    for (int i = 0; i < midi_outputs; ++i)
      m_midi_out.push_back(jack_port_register(m_client, ("midi_out" + std::to_string(i)).c_str(),
                                              JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
    for (int i = 0; i < audio_outputs; ++i)
      m_audio_out.push_back(jack_port_register(m_client, ("out" + std::to_string(i)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsOutput, 0));
    for (int i = 0; i < audio_inputs; ++i) {
      m_audio_in.push_back(jack_port_register(m_client, ("in" + std::to_string(i)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                              JackPortIsInput, 0));
      m_recorded.emplace_back(record_frames, 0.0f);
    }
    m_written.assign(record_frames, 0);
    jack_set_process_callback(m_client, &TestClient::OnProcess, this);
  }
  ~TestClient() { Close(); }

  bool Opened() const { return m_client != nullptr; }
  jack_client_t* Client() const { return m_client; }
  bool Activate() { return jack_activate(m_client) == 0; }
  void Close()
  {
    if (m_client != nullptr) jack_client_close(m_client);
    m_client = nullptr;
  }
  std::string Port(const std::string& short_name) const
  {
    return std::string(jack_get_client_name(m_client)) + ":" + short_name;
  }
  bool Connect(const std::string& from, const std::string& to)
  {
    return jack_connect(m_client, from.c_str(), to.c_str()) == 0;
  }

  // Before Start: what to send, frames after the base.
  void Schedule(std::vector<Message> messages) { m_messages = std::move(messages); }
  // The audio sent on every output: sample k after the base is signal(k); zero before the base.
  void SendSignal(std::vector<float> signal) { m_signal = std::move(signal); }
  // From now on the schedule runs from `base` (an absolute frame).
  void Start(uint64_t base) { m_base.store(base); }

  uint64_t FrameNow() const { return jack_frame_time(m_client); }
  // The first frame recorded, and the samples of input `channel` from it on.
  uint64_t RecordStart() const { return m_record_start.load(); }
  uint64_t RecordedFrames() const { return m_recorded_frames.load(); }
  const std::vector<float>& Recorded(size_t channel) const { return m_recorded[channel]; }
  // Whether a process call covered the frame `index` after the first: the server skips frames at an xrun
  // or a change of block size.
  bool Written(size_t index) const { return index < m_written.size() && m_written[index] != 0; }
  // The messages written so far; fewer than scheduled means cycles were skipped or a buffer was full.
  int Sent() const { return m_sent.load(); }

 private:
  static int OnProcess(jack_nframes_t frames, void* self) { return static_cast<TestClient*>(self)->Process(frames); }

  int Process(jack_nframes_t frames)
  {
    const uint64_t start = jack_last_frame_time(m_client);
    const uint64_t base = m_base.load();
    for (jack_port_t* port : m_midi_out) {
      void* buffer = jack_port_get_buffer(port, frames);
      jack_midi_clear_buffer(buffer);
      if (base == 0) continue;
      for (const Message& message : m_messages) {
        const uint64_t at = base + message.offset;
        if (at < start || at >= start + frames) continue;
        if (jack_midi_event_write(buffer, static_cast<jack_nframes_t>(at - start), message.bytes.data(),
                                  message.bytes.size()) == 0)
          ++m_sent;
      }
    }
    for (jack_port_t* port : m_audio_out) {
      auto* out = static_cast<float*>(jack_port_get_buffer(port, frames));
      for (jack_nframes_t i = 0; i < frames; ++i) {
        const uint64_t frame = start + i;
        out[i] = base != 0 && frame >= base && frame - base < m_signal.size() ? m_signal[frame - base] : 0.0f;
      }
    }
    if (!m_audio_in.empty()) {
      if (m_recorded_frames.load() == 0 && m_record_start.load() == 0) m_record_start.store(start);
      const uint64_t first = m_record_start.load();
      for (size_t c = 0; c < m_audio_in.size(); ++c) {
        const auto* in = static_cast<const float*>(jack_port_get_buffer(m_audio_in[c], frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
          const uint64_t index = start + i - first;
          if (index < m_recorded[c].size()) m_recorded[c][index] = in[i];
        }
      }
      for (jack_nframes_t i = 0; i < frames; ++i)
        if (start + i - first < m_written.size()) m_written[start + i - first] = 1;
      m_recorded_frames.store(start + frames - first);
    }
    return 0;
  }

  jack_client_t* m_client = nullptr;
  std::vector<jack_port_t*> m_midi_out, m_audio_out, m_audio_in;
  std::vector<Message> m_messages;
  std::vector<float> m_signal;
  std::vector<std::vector<float>> m_recorded;
  std::vector<uint8_t> m_written;
  std::atomic<uint64_t> m_base{0};
  std::atomic<uint64_t> m_record_start{0};
  std::atomic<uint64_t> m_recorded_frames{0};
  std::atomic<int> m_sent{0};
};

}  // namespace tftest
