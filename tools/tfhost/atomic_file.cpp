/*
 * Creates temporary files with mkstemp and then either renames them over a target or deletes them.
 * AtomicFile leaves the writing to whoever uses its descriptor, and Commit then syncs, sets the
 * mode and renames. ScratchFile shares the creation step but writes its own data and is unlinked
 * on destruction. In both, a descriptor of -1 means closed or handed over, so it is not closed
 * again.
 */
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "failure.h"

namespace fs = std::filesystem;

namespace tfcli {

namespace {

// A bare "out.wav" has an empty parent and gives "."; "a/out.wav" gives "a".
std::string FolderOf(const std::string& path)
{
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// mkstemp in `folder` with a hidden name made from `stem`; returns the descriptor and sets *path.
int MakeTemp(const std::string& folder, const std::string& stem, std::string* path)
{
  std::string pattern = (fs::path(folder) / ("." + stem + ".tmp-XXXXXX")).string();
  // mkstemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) return -1;
  *path = buffer.data();
  return fd;
}

mode_t CurrentUmask()
{
  // umask has no form that only reads: the mask is set to 0 to learn it, then put back.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

}  // namespace

AtomicFile::AtomicFile(const std::string& target) : m_target(target)
{
  const std::string folder = FolderOf(target);
  if (fs::is_directory(target)) throw Failure(target + ": is a folder, not a file name");
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw Failure(target + ": the folder " + folder + " does not exist");
  m_fd = MakeTemp(folder, fs::path(target).filename().string(), &m_temp);
  if (m_fd < 0) throw Failure(target + ": cannot create a file in " + folder + " (" + std::strerror(errno) + ")");
}

AtomicFile::~AtomicFile()
{
  if (m_fd >= 0) close(m_fd);
  // Also covers a Commit that threw, since m_committed is set only after the rename succeeds.
  if (!m_committed && !m_temp.empty()) unlink(m_temp.c_str());
}

// Afterwards Commit skips the sync and the close, so the new owner must finish writing before
// Commit is called.
int AtomicFile::ReleaseFd()
{
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

void AtomicFile::Commit()
{
  if (m_fd >= 0) {
    // EINVAL means the descriptor does not support syncing, which is no write error.
    if (fsync(m_fd) != 0 && errno != EINVAL)
      throw Failure(m_target + ": cannot write (" + std::string(std::strerror(errno)) + ")");
    close(m_fd);
    m_fd = -1;
  }
  // mkstemp creates the file as 0600. Under a umask of 022 this makes it 0644, before the target
  // name shows it.
  chmod(m_temp.c_str(), 0666 & ~CurrentUmask());
  if (rename(m_temp.c_str(), m_target.c_str()) != 0)
    throw Failure(m_target + ": cannot replace the file (" + std::string(std::strerror(errno)) + ")");
  m_committed = true;
}

ScratchFile::ScratchFile(const std::string& folder, const std::string& stem)
{
  m_fd = MakeTemp(folder, stem, &m_path);
  if (m_fd < 0)
    throw Failure("cannot create a temporary file in " + folder + " (" + std::string(std::strerror(errno)) + ")");
}

ScratchFile::~ScratchFile()
{
  if (m_fd >= 0) close(m_fd);
  if (!m_path.empty()) unlink(m_path.c_str());
}

void ScratchFile::WriteAll(const std::string& data)
{
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(m_fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Failure(m_path + ": cannot write (" + std::string(std::strerror(errno)) + ")");
    // A write may take only part of the data; the next pass goes on from there.
    done += static_cast<size_t>(n);
  }
  close(m_fd);
  m_fd = -1;
}

}  // namespace tfcli
