/*
 * Turns a relative name into a full path and refuses it if, with links resolved, it lies outside
 * the folder. PathInFolder makes that decision for the rest: the patch listing drops names it
 * refuses, and the check of a patch passes it the file names found in the JSON. Nothing is kept
 * between calls, so each one sees the folder as it is at that moment.
 */
#include "folder_names.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "failure.h"
#include "plugins.h"

namespace fs = std::filesystem;

namespace tfcli {

namespace {

// Counted in bytes, so a name in UTF-8 may reach it with fewer characters.
constexpr size_t kLongestName = 1024;

// True when `inner` (canonical) is `outer` (canonical) or lies below it.
bool Inside(const fs::path& outer, const fs::path& inner)
{
  // Compared part by part, because as plain text "/home/ab" would seem to lie in "/home/a".
  auto o = outer.begin();
  auto i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *o != *i) return false;
  }
  return true;
}

// Walks the JSON at any depth without knowing the patch's layout. `where` collects the keys for
// the message, as in "source.wav: ..."; lists add no index. Values that are not strings are passed
// over.
void CheckNamesIn(const nlohmann::json& value, const std::string& folder, const std::string& where)
{
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      const bool names_file = key == "wav" || key == "file";
      if (names_file && item.is_string()) {
        try {
          PathInFolder(folder, item.get<std::string>());
        } catch (const Failure& failure) {
          throw Failure(where + key + ": " + failure.what());
        }
      }
      if (key == "module" && item.is_string() && LooksLikePath(item.get<std::string>()))
        throw Failure(where + "module \"" + item.get<std::string>() +
                      "\": the page places modules by deliverable name, not by library path");
      CheckNamesIn(item, folder, where + key + ".");
    }
  } else if (value.is_array()) {
    for (const auto& item : value) CheckNamesIn(item, folder, where);
  }
}

}  // namespace

std::string PathInFolder(const std::string& folder, const std::string& name)
{
  const std::string quoted = "\"" + name + "\"";
  if (name.empty()) throw Failure("no file name given");
  if (name.size() > kLongestName) throw Failure("the name is longer than " + std::to_string(kLongestName));
  if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos)
    throw Failure(quoted + ": a name holds no NUL or backslash");
  const fs::path path(name);
  if (path.is_absolute() || path.has_root_name())
    throw Failure(quoted + ": give the name inside the folder tfhost serve was started in, not an absolute path");
  // Whole parts are compared: "a..b.json" passes, while "sub/../b.json" is refused although it
  // would end up inside.
  for (const fs::path& part : path) {
    if (part == "..") throw Failure(quoted + ": the name leaves the folder tfhost serve was started in");
  }
  std::error_code error;
  const fs::path base = fs::canonical(folder, error);
  if (error) throw Failure("the folder " + folder + " is gone: " + error.message());
  // Links are followed: a link inside the folder that points out of it leaves it as well.
  const fs::path resolved = fs::weakly_canonical(base / path, error);
  // The file need not exist, since weakly_canonical resolves what does and appends the rest;
  // saving a new patch relies on this. A name such as "." resolves to the folder itself and is
  // refused.
  if (error || !Inside(base, resolved) || resolved == base)
    throw Failure(quoted + ": the name leaves the folder tfhost serve was started in");
  return resolved.string();
}

std::vector<std::string> PatchNamesIn(const std::string& folder, int depth)
{
  std::vector<std::string> names;
  std::error_code error;
  const fs::path base = fs::canonical(folder, error);
  if (error) return names;
  fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, error);
  // A folder that cannot be read further ends the walk, and the names found so far are still
  // returned.
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::path relative = it->path().lexically_relative(base);
    const std::string leaf = it->path().filename().string();
    if (!leaf.empty() && leaf.front() == '.') {
      if (it->is_directory(error)) it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(error)) {
      // Entries of the base have depth 0. With `depth` 2, "a/b.json" is listed and "a/b/c.json" is
      // not.
      if (it.depth() + 1 >= depth || it->is_symlink(error)) it.disable_recursion_pending();
      continue;
    }
    if (it->path().extension() != ".json" || !it->is_regular_file(error)) continue;
    try {
      PathInFolder(base.string(), relative.string());
    } catch (const Failure&) {
      continue;
    }
    names.push_back(relative.generic_string());
  }
  // A directory is read in no particular order.
  std::sort(names.begin(), names.end());
  return names;
}

void CheckPatchStaysInFolder(const nlohmann::json& patch, const std::string& folder)
{
  CheckNamesIn(patch, folder, "");
}

}  // namespace tfcli
