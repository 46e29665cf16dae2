// Names of files inside the folder tfhost serve was started in: the page reads and writes files only there,
// by relative name, and a name that leaves the folder (an absolute path, "..", a symbolic link pointing
// out) is refused.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tfcli {

// The path of `name` inside `folder` (which must exist); throws a Failure saying why a name is refused.
std::string PathInFolder(const std::string& folder, const std::string& name);

// The patches (".json" files) in `folder` and its subfolders down to `depth` levels, as relative names,
// sorted; hidden files and folders, and links that leave the folder, are left out.
std::vector<std::string> PatchNamesIn(const std::string& folder, int depth = 2);

// Refuses a patch text that names a file outside `folder` ("wav" sources, MIDI "file"s) or a module by
// path instead of by deliverable name (that would load any library on the machine); throws a Failure.
void CheckPatchStaysInFolder(const nlohmann::json& patch, const std::string& folder);

}  // namespace tfcli
