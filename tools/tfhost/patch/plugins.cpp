/*
 * Turns what the user typed for a module into a library file and loads it. LoadLibrary calls
 * ResolveLibrary, which takes the text either as a path or as a name to look up in the plugins
 * folder, and passes the result to the loader. Names get a closer check than paths: the file's
 * exports must not rule it out as a module, and a name that is not found is answered with the list
 * from DeliverablesIn. File system queries here mostly take an error code, so that a failure can
 * be put into words as a Failure.
 */
#include "plugins.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "failure.h"
#include "install_layout.h"
#include "library_exports.h"
#include "text.h"

namespace fs = std::filesystem;

namespace tfcli {

namespace {

std::string LibrarySuffix()
{
  // The suffix is what remains of the library file name for "x" once that one letter is cut off,
  // so it relies on the name starting with the stem: "x.so" would give ".so".
  const std::string file = tfhost::LibraryFileName("x");
  return file.substr(1);
}

// A module library's path that the file system cannot take, or a folder, is said in words.
void CheckLibraryFile(const std::string& path)
{
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (ec == std::errc::filename_too_long)
    throw Failure(path.substr(0, 60) + "...: the name is longer than the file system takes");
  if (!fs::exists(status)) throw Failure(path + ": no such file");
  if (fs::is_directory(status)) throw Failure(path + ": is a folder, not a module library");
}

}  // namespace

std::string PluginFolder(const std::string& option)
{
  if (!option.empty()) return option;
  const char* env = std::getenv("TFHOST_PLUGINS");
  if (env != nullptr && *env != '\0') return env;
  // A build keeps the deliverables in plugins/ beside bin/; an installed tfhost finds them under the prefix.
  const fs::path prefix = fs::path(ProgramPrefix());
  std::error_code ec;
  // The installed folder is used only when there is no plugins folder under the prefix and the
  // installed one exists. If neither exists, the path under the prefix is returned all the same,
  // and ResolveLibrary names it in its error.
  if (!fs::is_directory(prefix / "plugins", ec) && fs::is_directory(InstalledPluginFolder(), ec))
    return InstalledPluginFolder();
  return (prefix / "plugins").string();
}

bool LooksLikePath(const std::string& text)
{
  if (text.find('/') != std::string::npos) return true;
  const std::string suffix = LibrarySuffix();
  return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> DeliverablesIn(const std::string& folder)
{
  std::vector<std::string> names;
  std::error_code ec;
  const std::string suffix = LibrarySuffix();
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string file = entry.path().filename().string();
    if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0) {
      // Libraries that live beside the deliverables without being modules (the GDI stand-in, the LV2
      // bridge) are left out; one whose exports cannot be read is listed, so that loading it says why.
      if (ExportsModuleEntry(entry.path().string()) != false)
        names.push_back(file.substr(0, file.size() - suffix.size()));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ResolveLibrary(const std::string& text, const std::string& plugin_folder, const std::string& base_folder)
{
  if (text.empty()) throw Failure("an empty module name");
  // A path is checked only for being an existing file and not a folder; its exports are not looked
  // at here, so a library without a module entry is left to the loader to judge.
  if (LooksLikePath(text)) {
    fs::path path(text);
    if (path.is_relative() && !base_folder.empty()) path = fs::path(base_folder) / path;
    CheckLibraryFile(path.string());
    return path.string();
  }
  const fs::path path = fs::path(plugin_folder) / tfhost::LibraryFileName(text);
  std::error_code ec;
  if (fs::exists(path, ec)) {
    CheckLibraryFile(path.string());
    // Only a definite "no" is refused. Exports that could not be read do not compare equal to
    // false, so such a file goes on to the loader, which can give the reason.
    if (ExportsModuleEntry(path.string()) == false)
      throw Failure(path.string() +
                    " is not a module library: it exports none of getModuleProperties, "
                    "makeModule and main");
    return path.string();
  }
  // This must come before the folder check below, which reuses `ec` and would overwrite the error
  // left by fs::exists.
  if (ec == std::errc::filename_too_long)
    throw Failure("unknown module \"" + text.substr(0, 40) + "...\": the name is " + std::to_string(text.size()) +
                  " bytes long, longer than the file system takes");
  if (!fs::is_directory(plugin_folder, ec))
    throw Failure("unknown module \"" + text + "\": the plugins folder " + plugin_folder +
                  " does not exist (build first, or give --plugins DIR or TFHOST_PLUGINS)");
  const std::vector<std::string> names = DeliverablesIn(plugin_folder);
  throw Failure("unknown module \"" + text + "\": no " + tfhost::LibraryFileName(text) + " in " + plugin_folder +
                (names.empty() ? " (the folder holds no modules)" : "; there are: " + Join(names)));
}

std::unique_ptr<tfhost::Library> LoadLibrary(const std::string& text, const std::string& plugin_folder,
                                             const std::string& base_folder)
{
  const std::string path = ResolveLibrary(text, plugin_folder, base_folder);
  std::string error;
  auto library = tfhost::Library::Load(path, &error);
  if (library == nullptr) throw Failure(error);
  return library;
}

}  // namespace tfcli
