#include "output_check.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "atomic_file.h"
#include "failure.h"

namespace fs = std::filesystem;

namespace tfcli {

namespace {

// What a name finally refers to: the file's device and inode when it exists, else the path it would be
// created at (links followed, made absolute), so that two names of a file not yet written also compare.
struct Identity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;

  bool operator==(const Identity& other) const
  {
    if (exists != other.exists) return false;
    return exists ? device == other.device && inode == other.inode : path == other.path;
  }
};

Identity IdentityOf(const std::string& path)
{
  Identity identity;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    identity.exists = true;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    return identity;
  }
  std::error_code ec;
  const fs::path final_path = fs::absolute(FollowLinks(path), ec);
  const fs::path canonical = fs::weakly_canonical(final_path, ec);
  identity.path = (ec ? final_path : canonical).lexically_normal().string();
  return identity;
}

std::string Describe(const RunFile& file)
{
  return file.role + (file.name.empty() ? "" : " (" + file.name + ")");
}

}  // namespace

void CheckOutputsApart(const std::vector<RunFile>& outputs, const std::vector<RunFile>& inputs)
{
  std::vector<std::optional<Identity>> input_ids;
  for (const RunFile& input : inputs) {
    struct stat info {};
    // An input that does not exist cannot be overwritten; its reader says what is missing.
    input_ids.push_back(stat(input.path.c_str(), &info) == 0 ? std::optional<Identity>(IdentityOf(input.path))
                                                             : std::nullopt);
  }
  std::vector<std::pair<const RunFile*, Identity>> seen;
  for (const RunFile& output : outputs) {
    if (output.path == "-" || output.path.empty()) continue;
    const Identity id = IdentityOf(output.path);
    for (size_t i = 0; i < inputs.size(); ++i)
      if (input_ids[i] && *input_ids[i] == id)
        throw UsageError(output.name + ": is " + Describe(inputs[i]) +
                         "; an output never replaces a file the command reads");
    for (const auto& [earlier, earlier_id] : seen)
      if (earlier_id == id) throw UsageError(output.name + ": is the same file as " + Describe(*earlier));
    seen.emplace_back(&output, id);
  }
}

}  // namespace tfcli
