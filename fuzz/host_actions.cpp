// Fuzz target: the first byte picks a library of the plugins folder, the rest is a sequence of host actions
// (tfvalidate/actions.h). A crash, a sanitizer report, a hang or any fault the validator's checks find ends
// the run.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "tfhost/library.h"
#include "tfvalidate/actions.h"

namespace {

std::vector<std::unique_ptr<tfhost::Library>>& Libraries()
{
  static std::vector<std::unique_ptr<tfhost::Library>> libraries;
  return libraries;
}

void LoadFolder(const std::string& folder, const std::vector<std::string>& only)
{
  std::error_code error;
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::filesystem::path& path = entry.path();
    if (path.extension() != ".so") continue;
    if (!only.empty() && std::find(only.begin(), only.end(), tfhost::DeliverableName(path.string())) == only.end())
      continue;
    paths.push_back(path.string());
  }
  std::sort(paths.begin(), paths.end());
  for (const std::string& path : paths) {
    std::string why;
    auto library = tfhost::Library::Load(path, &why);
    if (library != nullptr) Libraries().push_back(std::move(library));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  LoadFolder(TF_PLUGIN_DIR, {});
  if (Libraries().empty()) LoadFolder(TF_FIXTURE_DIR, {"frame_probe", "legacy_probe"});
  std::fprintf(stderr, "fuzz_host_actions: %zu libraries\n", Libraries().size());
  for (const auto& library : Libraries()) std::fprintf(stderr, "  %s\n", library->Path().c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1 || Libraries().empty()) return 0;
  const tfhost::Library& library = *Libraries()[data[0] % Libraries().size()];
  tfvalidate::RunActions(library, data + 1, size - 1, true);
  return 0;
}
