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
  const fs::path copy = fs::path(folder) / tfhost::LibraryFileName(new_name);
  fs::copy_file(PluginPath(deliverable), copy, fs::copy_options::overwrite_existing);
  const fs::path gdi = fs::path(PluginPath("tfgdi"));
  if (fs::exists(gdi)) fs::copy_file(gdi, fs::path(folder) / gdi.filename(), fs::copy_options::overwrite_existing);
  return copy.string();
}

}  // namespace tftest
