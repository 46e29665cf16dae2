#include "atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "failure.h"

namespace fs = std::filesystem;

namespace tfcli {

namespace {

constexpr const char* kPrefix = ".tfhost-";

std::string FolderOf(const std::string& path)
{
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

std::string Errno()
{
  return std::strerror(errno);
}

// ".tfhost-<pid>-XXXXXX": short whatever the target's name, and telling whose it is.
std::string HiddenPattern(const std::string& folder)
{
  return (fs::path(folder) / (std::string(kPrefix) + std::to_string(getpid()) + "-XXXXXX")).string();
}

int MakeTemp(const std::string& folder, std::string* path)
{
  std::string pattern = HiddenPattern(folder);
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) return -1;
  *path = buffer.data();
  return fd;
}

mode_t CurrentUmask()
{
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// The process id in a name of our pattern, or 0.
pid_t OwnerOf(const std::string& name)
{
  const size_t prefix = std::strlen(kPrefix);
  if (name.compare(0, prefix, kPrefix) != 0) return 0;
  const size_t dash = name.find('-', prefix);
  if (dash == std::string::npos || dash == prefix || name.size() != dash + 7) return 0;
  pid_t pid = 0;
  for (size_t i = prefix; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

// The file being replaced keeps its protection: its mode, and its owner and group where this process may
// give them (root may; another user keeps at least the group when it belongs to it). A new file gets the
// usual 0666 less the umask. Ownership first: chown clears the set-id bits that the mode then restores.
void KeepProtection(int fd, const std::string& replaced)
{
  struct stat old {};
  if (stat(replaced.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) {
    fchmod(fd, 0666 & ~CurrentUmask());
    return;
  }
  if (fchown(fd, old.st_uid, old.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
    // Neither is permitted: the new file is this user's, as after a copy.
  }
  fchmod(fd, old.st_mode & 07777);
}

}  // namespace

void CheckMayReplace(const std::string& target, const std::string& final_path)
{
  struct stat info {};
  if (stat(final_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (access(final_path.c_str(), W_OK) == 0) return;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  throw Failure(target + ": no permission to write the file (mode " + mode + ", " + Errno() +
                "); it is not replaced, as a shell redirection would not write it");
}

std::string FollowLinks(const std::string& name)
{
  fs::path path = name;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec))) return path.string();
    const fs::path next = fs::read_symlink(path, ec);
    if (ec) throw Failure(name + ": cannot read the symbolic link (" + ec.message() + ")");
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  throw Failure(name + ": too many symbolic links (a loop?)");
}

void RemoveStaleTemporaries(const std::string& folder)
{
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const pid_t owner = OwnerOf(name);
    if (owner <= 0 || owner == getpid()) continue;
    // Only a process that is gone: another tfhost writing into the same folder keeps its file.
    if (kill(owner, 0) == 0 || errno != ESRCH) continue;
    unlink((fs::path(folder) / name).c_str());
  }
  closedir(dir);
}

AtomicFile::AtomicFile(const std::string& target) : m_target(target)
{
  m_final = FollowLinks(target);
  const std::string folder = FolderOf(m_final);
  std::error_code status_error;
  const fs::file_status status = fs::status(m_final, status_error);
  if (fs::is_directory(status)) throw Failure(target + ": is a folder, not a file name");
  if (fs::exists(status) && !fs::is_regular_file(status))
    throw Failure(target + ": is a device, FIFO or socket, not a regular file; it is never replaced by one");
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw Failure(target + ": the folder " + folder + " does not exist");
  CheckMayReplace(target, m_final);
  RemoveStaleTemporaries(folder);
#ifdef O_TMPFILE
  m_fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (m_fd >= 0) {
    m_unnamed = true;
    m_temp = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(m_fd);
    return;
  }
#endif
  m_fd = MakeTemp(folder, &m_temp);
  if (m_fd < 0) throw Failure(target + ": cannot create a file in " + folder + " (" + Errno() + ")");
  m_hidden = m_temp;
}

AtomicFile::~AtomicFile()
{
  if (m_fd >= 0) close(m_fd);
  if (!m_committed && !m_hidden.empty()) unlink(m_hidden.c_str());
}

void AtomicFile::Prepare()
{
  if (m_prepared) return;
  if (fsync(m_fd) != 0 && errno != EINVAL) throw Failure(m_target + ": cannot write (" + Errno() + ")");
  KeepProtection(m_fd, m_final);
  m_prepared = true;
}

void AtomicFile::Replace()
{
  Prepare();
  if (m_unnamed) {
    // linkat cannot replace a file: link under a fresh hidden name, then rename that over the target. Only
    // here, at the very end, does the file get a name: a run killed before leaves nothing behind.
    const std::string folder = FolderOf(m_final);
    std::random_device random;
    for (int attempt = 0; attempt < 100 && m_hidden.empty(); ++attempt) {
      std::string name = HiddenPattern(folder);
      const char* kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
      for (size_t i = name.size() - 6; i < name.size(); ++i) name[i] = kLetters[random() % 36];
      const std::string self = "/proc/self/fd/" + std::to_string(m_fd);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        m_hidden = name;
      } else if (errno != EEXIST) {
        throw Failure(m_target + ": cannot give the file a name (" + Errno() + ")");
      }
    }
    if (m_hidden.empty()) throw Failure(m_target + ": cannot give the file a name");
  }
  if (rename(m_hidden.c_str(), m_final.c_str()) != 0)
    throw Failure(m_target + ": cannot replace the file (" + Errno() + ")");
  m_committed = true;
  close(m_fd);
  m_fd = -1;
  m_temp = m_final;
}

void AtomicFile::Commit()
{
  Prepare();
  Replace();
}

ScratchFile::ScratchFile(const std::string& folder)
{
#ifdef O_TMPFILE
  // Without a name, as the outputs: a run killed while gnuplot works leaves nothing behind. Other programs
  // reach it through this process's descriptor.
  m_fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (m_fd >= 0) {
    m_path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(m_fd);
    return;
  }
#endif
  RemoveStaleTemporaries(folder);
  m_fd = MakeTemp(folder, &m_path);
  if (m_fd < 0) throw Failure("cannot create a temporary file in " + folder + " (" + Errno() + ")");
  m_named = true;
}

ScratchFile::~ScratchFile()
{
  if (m_fd >= 0) close(m_fd);
  if (m_named) unlink(m_path.c_str());
}

void ScratchFile::WriteAll(const std::string& data)
{
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(m_fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // The file has no name the user knows: say where it was and why.
    if (n <= 0)
      throw Failure("cannot write the working data beside the output, in " + FolderOf(m_path) + " (" + Errno() + ")");
    done += static_cast<size_t>(n);
  }
  // A file without a name lives as long as its descriptor: kept open until the scratch file goes.
  if (m_named) {
    close(m_fd);
    m_fd = -1;
  }
}

}  // namespace tfcli
