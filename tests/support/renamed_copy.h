// A deliverable's library copied under another file name, for the checks that nothing about a module depends
// on what its file is called.
#pragma once

#include <filesystem>
#include <string>

#include "plugin_path.h"

namespace tftest {

// Copies the deliverable's library into `folder` as `new_name` (with the platform's suffix) and returns the
// copy's path. A panel module finds the GDI stand-in beside itself on Linux, so that goes along.
inline std::string RenamedCopy(const std::string& deliverable, const std::string& folder, const std::string& new_name)
{
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  // Removed first: mingw's copy_file does not overwrite under Wine.
  auto copy_over = [](const fs::path& from, const fs::path& to) {
    std::error_code ignored;
    fs::remove(to, ignored);
    fs::copy_file(from, to);
  };
  const fs::path copy = fs::path(folder) / tfhost::LibraryFileName(new_name);
  copy_over(PluginPath(deliverable), copy);
  const fs::path gdi = fs::path(PluginPath("tfgdi"));
  if (fs::exists(gdi)) copy_over(gdi, fs::path(folder) / gdi.filename());
  return copy.string();
}

}  // namespace tftest
