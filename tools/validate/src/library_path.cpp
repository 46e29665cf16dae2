#include "library_path.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "tfhost/library.h"

namespace fs = std::filesystem;

namespace tfvalidate {

namespace {

bool HasLibrarySuffix(const std::string& text)
{
  const std::string suffix = tfhost::LibraryFileName("x").substr(1);
  return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string PluginFolder(const std::string& self_path)
{
  const char* env = std::getenv("TFHOST_PLUGINS");
  if (env != nullptr && *env != '\0') return env;
  // The program is <build>/tools/validate/tfvalidate; the deliverables are in <build>/plugins.
  return (fs::path(self_path).parent_path().parent_path().parent_path() / "plugins").string();
}

}  // namespace

bool ResolveLibraryPath(const std::string& text, const std::string& self_path, std::string* path, std::string* error)
{
  std::error_code ec;
  if (text.find_first_of("/\\") != std::string::npos || HasLibrarySuffix(text)) {
    // A path without a folder is one in the current folder, never a name the system loader looks up in
    // its own search path.
    *path = fs::path(text).has_parent_path() ? text : (fs::path(".") / text).string();
    if (fs::is_regular_file(*path, ec)) return true;
    *error = text + ": no such file";
    return false;
  }
  const std::string folder = PluginFolder(self_path);
  *path = (fs::path(folder) / tfhost::LibraryFileName(text)).string();
  if (fs::is_regular_file(*path, ec)) return true;
  *error = "unknown module \"" + text + "\": no " + tfhost::LibraryFileName(text) + " in the plugins folder " + folder;
  return false;
}

bool ParseSeed(const char* text, uint64_t* seed)
{
  if (text == nullptr || *text < '0' || *text > '9') return false;  // no sign, no space, not empty
  for (const char* c = text; *c != '\0'; ++c)
    if (*c < '0' || *c > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno == ERANGE || *end != '\0') return false;
  *seed = value;
  return true;
}

}  // namespace tfvalidate
