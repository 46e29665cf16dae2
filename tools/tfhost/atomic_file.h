// An output file that appears under its name only when it is complete.
//
// The data goes to a temporary file created with mkstemp in the target's own folder (so the final rename
// stays within one file system); Commit renames it over the target. Destroying an uncommitted AtomicFile
// removes the temporary file, so an error or an interruption leaves the target as it was.
#pragma once

#include <string>

namespace tfcli {

class AtomicFile {
 public:
  // Creates the temporary file; throws a Failure naming the target when its folder is not writable.
  explicit AtomicFile(const std::string& target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  const std::string& Target() const { return m_target; }
  const std::string& TempPath() const { return m_temp; }
  // The open descriptor of the temporary file; ReleaseFd hands its ownership to the caller (libsndfile).
  int Fd() const { return m_fd; }
  int ReleaseFd();

  // Gives the file the usual permissions (0666 less the umask) and renames it to the target.
  void Commit();

 private:
  std::string m_target;
  std::string m_temp;
  int m_fd = -1;
  bool m_committed = false;
};

// A temporary file for the program's own use (plot data, scripts) in `folder`, removed on destruction.
class ScratchFile {
 public:
  ScratchFile(const std::string& folder, const std::string& stem);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& Path() const { return m_path; }
  // Writes all of `data` and closes the file; throws a Failure on a write error.
  void WriteAll(const std::string& data);

 private:
  std::string m_path;
  int m_fd = -1;
};

}  // namespace tfcli
