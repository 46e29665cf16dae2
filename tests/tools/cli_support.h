// Running tfhost as a child process, and reading back what it wrote: WAV files through libsndfile, PNG
// headers, folder listings.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "spawn_child.h"

#ifndef TFHOST_EXE
#error "TFHOST_EXE is set by tests/tools/CMakeLists.txt"
#endif

namespace tftest {

namespace fs = std::filesystem;

struct Result {
  int exit_code = -1;  // the exit status; 128 + n when killed by signal n
  std::string out;
  std::string err;
};

// A running tfhost with its output pipes.
class Child {
 public:
  // When the pipes cannot be made, the constructor returns with m_pid still -1, which Started
  // reports as false.
  Child(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {})
  {
    std::vector<std::string> argv = {TFHOST_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps these descriptors out of other programs started by exec; a stray copy of a
    // write end would hold off the end of file that Pump waits for.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return;
    tfspawn::SpawnRequest request;
    request.argv = argv;
    request.stdin_fd = tfspawn::kNullDevice;
    request.stdout_fd = out_pipe[1];
    request.stderr_fd = err_pipe[1];
    request.environment = tfspawn::EnvironmentWith(extra_env, {"TFHOST_PLUGINS"});  // each test says what it wants
    m_pid = tfspawn::Spawn(request);
    // The parent gives up its write ends, or read would never report end of file after the child
    // exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    m_out = out_pipe[0];
    m_err = err_pipe[0];
  }

  ~Child()
  {
    // A reaped child leaves m_pid at -1, and kill with -1 would signal every process the user may
    // signal. Waiting after SIGKILL leaves no zombie behind.
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
    if (m_err >= 0) close(m_err);
  }

  bool Started() const { return m_pid > 0; }
  void Signal(int signal) { kill(m_pid, signal); }

  // Reads until the standard error holds `text` or the child closes it; true when it was seen.
  bool WaitForError(const std::string& text)
  {
    // The search covers everything collected so far, so text split between two reads, or read by
    // an earlier call, is still found.
    while (m_result.err.find(text) == std::string::npos) {
      if (!Pump(-1)) return m_result.err.find(text) != std::string::npos;
    }
    return true;
  }

  // Like Wait, but gives up after `timeout_ms`: false (the child is killed on destruction) when it still runs.
  bool WaitFor(int timeout_ms, Result* result)
  {
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      // Pump returns at once when both pipes are closed, so the sleep keeps the loop from spinning
      // until the process ends.
      if (!Pump(10)) usleep(10000);
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        // The child has exited, but its last output may still lie in the pipes.
        while (Pump(-1)) {
        }
        // An exit status of 2 gives 2; death by SIGTERM (15) gives 143.
        m_result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        *result = m_result;
        return true;
      }
    }
    // Here the child is still running and *result is untouched; the output read so far stays in
    // m_result for a later call.
    return false;
  }

  Result Wait()
  {
    // The pipes are drained before waitpid: a child blocked on a full pipe would never exit.
    while (Pump(-1)) {
    }
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    m_result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_result;
  }

 private:
  // One read from whichever pipe has data; false when both are closed.
  bool Pump(int timeout_ms)
  {
    // poll ignores an entry with a negative descriptor, so a closed pipe needs no special case.
    pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
    if (m_out < 0 && m_err < 0) return false;
    // A timeout counts as still open, since nothing was learned about the pipes.
    if (poll(fds, 2, timeout_ms) <= 0) return true;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      int& fd = i == 0 ? m_out : m_err;
      // POLLHUP can come without POLLIN once the writer is gone; the read must still happen, as
      // its 0 is what closes the descriptor.
      if (fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        close(fd);
        fd = -1;
        continue;
      }
      (i == 0 ? m_result.out : m_result.err).append(buffer, static_cast<size_t>(n));
    }
    return m_out >= 0 || m_err >= 0;
  }

  pid_t m_pid = -1;
  int m_out = -1, m_err = -1;
  // Grows with each Pump, so Wait returns the output from the child's start, including what
  // WaitForError has already read.
  Result m_result;
};

// Runs to the end with no time limit; Child::WaitFor is the call that has one.
inline Result Tfhost(const std::vector<std::string>& args, const std::vector<std::string>& extra_env = {})
{
  Child child(args, extra_env);
  return child.Wait();
}

// A fresh, empty folder for one test.
inline std::string WorkFolder(const std::string& name)
{
  // The name must be unique among tests, since whatever the folder holds is deleted first.
  const fs::path folder = fs::path(TF_TEST_WORK_DIR) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder.string();
}

inline void WriteText(const std::string& path, const std::string& text)
{
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened gives an empty string, which PngSize relies on to answer {0, 0}.
inline std::string ReadText(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> Listing(const std::string& folder)
{
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // directory_iterator promises no order, so sorting makes listings comparable.
  std::sort(names.begin(), names.end());
  return names;
}

struct Sound {
  int rate = 0;
  int channels = 0;
  int format = 0;                        // libsndfile format word
  std::vector<std::vector<float>> data;  // per channel
};

inline Sound ReadSound(const std::string& path)
{
  Sound sound;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // An unreadable file gives a Sound with no channels, so check the channel count before indexing
  // data.
  if (file == nullptr) return sound;
  sound.rate = info.samplerate;
  sound.channels = info.channels;
  sound.format = info.format;
  // libsndfile interleaves: with 2 channels, frame 3 of channel 1 is at 3 × 2 + 1 = 7.
  std::vector<float> all(static_cast<size_t>(info.frames * info.channels));
  sf_readf_float(file, all.data(), info.frames);
  sf_close(file);
  sound.data.assign(static_cast<size_t>(info.channels), std::vector<float>(static_cast<size_t>(info.frames)));
  for (sf_count_t i = 0; i < info.frames; ++i)
    for (int c = 0; c < info.channels; ++c) sound.data[c][i] = all[static_cast<size_t>(i * info.channels + c)];
  return sound;
}

// Writes per-channel data as a 32-bit float WAV.
inline bool WriteSound(const std::string& path, int rate, const std::vector<std::vector<float>>& channels)
{
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = static_cast<int>(channels.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) return false;
  // The first channel sets the length, so there must be at least one channel and none may be
  // shorter than it.
  const size_t frames = channels.front().size();
  std::vector<float> all(frames * channels.size());
  for (size_t i = 0; i < frames; ++i)
    for (size_t c = 0; c < channels.size(); ++c) all[i * channels.size() + c] = channels[c][i];
  sf_writef_float(file, all.data(), static_cast<sf_count_t>(frames));
  sf_close(file);
  return true;
}

inline std::vector<float> Sine(int rate, double hz, double amplitude, double seconds)
{
  // Rounded, because a product just under a whole number would lose a sample if truncated.
  std::vector<float> samples(static_cast<size_t>(std::llround(rate * seconds)));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
  return samples;
}

// Width and height from a PNG's IHDR chunk; {0, 0} when the file is not a PNG.
inline std::pair<int, int> PngSize(const std::string& path)
{
  const std::string bytes = ReadText(path);
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The signature takes bytes 0 to 7, the chunk length 8 to 11, the type 12 to 15, the width 16 to
  // 19 and the height 20 to 23, hence at least 24 bytes.
  if (bytes.size() < 24 || std::memcmp(bytes.data(), kSignature, 8) != 0 || bytes.compare(12, 4, "IHDR") != 0)
    return {0, 0};
  auto be32 = [&](size_t at) {
    // Big-endian: 00 00 02 80 is 640. The cast to unsigned char stops bytes from 0x80 up being
    // sign-extended where char is signed.
    return static_cast<int>((static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
                            (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
                            (static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
                            static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])));
  };
  return {be32(16), be32(20)};
}

// Covers samples [from, to), where `to` may not exceed the size; an empty range gives 0 instead of
// dividing by zero.
inline double Rms(const std::vector<float>& samples, size_t from, size_t to)
{
  double sum = 0.0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

}  // namespace tftest
