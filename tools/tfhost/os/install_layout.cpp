/*
 * Finds the running program through /proc/self/exe and joins compile-time folders to its prefix,
 * so the results follow the program's location.
 */
#include "install_layout.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace tfcli {

std::string ProgramPrefix()
{
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // This fallback is relative to the working directory, not to the program.
  if (ec) return "..";
  return self.parent_path().parent_path().string();
}

std::string InstalledPluginFolder()
{
  return (fs::path(ProgramPrefix()) / TF_INSTALLED_PLUGIN_DIR).string();
}

std::string InstalledDocFolder()
{
  return (fs::path(ProgramPrefix()) / TF_INSTALLED_DOC_DIR).string();
}

std::string InstalledDocPath()
{
  return TF_INSTALLED_DOC_DIR;
}

}  // namespace tfcli
