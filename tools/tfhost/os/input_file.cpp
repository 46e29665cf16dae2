#include "input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "failure.h"
#include "signals.h"

namespace tfcli {

namespace {

std::string Mebibytes(size_t bytes)
{
  return std::to_string(bytes >> 20) + " MiB";
}

// Closes the descriptor on every way out.
struct Descriptor {
  int fd = -1;
  ~Descriptor()
  {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::string ReadInputFile(const std::string& path, size_t limit, const std::string& what)
{
  Descriptor file;
  // Opened without waiting (a FIFO's writer may never come); the waits below are polls of a tenth of a second
  // between which a stop signal is looked at, so that one arriving just before a wait cannot be missed.
  while ((file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) < 0) {
    if (errno != EINTR) throw Failure(path + ": cannot open " + what + " (" + std::strerror(errno) + ")");
    CheckStop();
  }
  struct stat info {};
  if (fstat(file.fd, &info) == 0 && S_ISDIR(info.st_mode)) throw Failure(path + ": is a folder, not " + what);
  if (S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) > limit)
    throw Failure(path + ": " + what + " is " + Mebibytes(static_cast<size_t>(info.st_size)) + ", more than the " +
                  Mebibytes(limit) + " tfhost reads");
  std::string bytes;
  if (S_ISREG(info.st_mode)) bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  const bool stream = !S_ISREG(info.st_mode);
  for (;;) {
    CheckStop();
    if (stream) {
      // Until a FIFO's first writer comes, a read would say "end of file": read only once data or the
      // writer's end shows.
      pollfd wait{file.fd, POLLIN, 0};
      if (poll(&wait, 1, 100) <= 0 || wait.revents == 0) continue;
    }
    const ssize_t n = read(file.fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) throw Failure(path + ": cannot read " + what + " (" + std::strerror(errno) + ")");
    if (n == 0) break;
    if (bytes.size() + static_cast<size_t>(n) > limit)
      throw Failure(path + ": " + what + " is longer than the " + Mebibytes(limit) +
                    " tfhost reads (an endless stream?)");
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace tfcli
