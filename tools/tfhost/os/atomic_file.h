// An output file that appears under its name only when it is complete.
//
// The data goes to a file without a name (O_TMPFILE) in the target's own folder where the file system
// supports it, so that even a render killed with SIGKILL leaves nothing behind; Commit gives it a short
// hidden name and renames that over the target. Elsewhere the file is created with mkstemp under a short
// hidden name of our own pattern, ".tfhost-<pid>-XXXXXX", which carries the creating process's id: each new
// output in a folder first removes the temporaries of that pattern whose process is gone. The temporary
// name never depends on the target's name, so any name the file system accepts can be written.
//
// A symbolic link as the target is followed: its final target is replaced, and the link stays.
// Destroying an uncommitted AtomicFile removes the temporary file, so an error or an interruption leaves
// the target as it was.
#pragma once

#include <string>

namespace tfcli {

class AtomicFile {
 public:
  // Creates the temporary file; throws a Failure naming the target when its folder does not exist or is
  // not writable, or when the target exists and this user may not write it.
  explicit AtomicFile(const std::string& target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The name as given, and the file that will be replaced (the link's target for a symbolic link).
  const std::string& Target() const { return m_target; }
  const std::string& FinalPath() const { return m_final; }
  // A path through which this and other processes reach the temporary file while it is open.
  const std::string& TempPath() const { return m_temp; }
  int Fd() const { return m_fd; }

  // Commit in two steps, for commands with several outputs: Prepare writes the data to disk and gives the
  // file the protection of the file it replaces (mode, and owner and group where permitted), or for a new
  // file the usual 0666 less the umask; Replace gives a file without a name its hidden name and renames it
  // over the target at once, so that until then a killed run leaves nothing. Commit is both. A hard link to
  // the replaced file keeps the old content: the name gets a new file.
  void Prepare();
  void Replace();
  void Commit();

 private:
  std::string m_target;
  std::string m_final;
  std::string m_temp;    // /proc/<pid>/fd/<fd> for a file without a name, else its hidden name
  std::string m_hidden;  // the hidden name once the file has one
  int m_fd = -1;
  bool m_unnamed = false;  // O_TMPFILE
  bool m_prepared = false;
  bool m_committed = false;
};

// A temporary file for the program's own use (plot data, scripts) in `folder`, removed on destruction. It
// has no name where the file system allows (Path() is then this process's descriptor under /proc), so a
// killed run leaves none; elsewhere it is a hidden file of our pattern.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& folder);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& Path() const { return m_path; }
  // Writes all of `data` (a named file is then closed); throws a Failure on a write error.
  void WriteAll(const std::string& data);

 private:
  std::string m_path;
  int m_fd = -1;
  bool m_named = false;
};

// The file a name finally refers to: symbolic links followed (also a link to a file that does not exist
// yet); the name itself when it is no link. Throws a Failure for a loop of links.
std::string FollowLinks(const std::string& name);

// Throws a Failure naming `target` when `final_path` is an existing file this user may not write: a file
// protected against writing is refused, not replaced behind its back.
void CheckMayReplace(const std::string& target, const std::string& final_path);

// Removes the temporaries of our own pattern in `folder` whose creating process no longer runs.
void RemoveStaleTemporaries(const std::string& folder);

}  // namespace tfcli
