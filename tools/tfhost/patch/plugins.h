// Where tfhost finds module libraries: a path, or a deliverable name looked up in the plugins folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tfhost/library.h"

namespace tfcli {

// The plugins folder: --plugins if given, else $TFHOST_PLUGINS, else the "plugins" folder beside the
// folder that holds the tfhost program (build/<preset>/plugins for build/<preset>/bin/tfhost).
std::string PluginFolder(const std::string& option);

// True when `text` names a file rather than a deliverable: it has a slash or a library suffix.
bool LooksLikePath(const std::string& text);

// The file a LIBRARY argument stands for. Paths are taken relative to `base_folder` (empty: as given).
// A name that is not in the folder throws a Failure listing the deliverables that are; a name whose library is
// not a module (by its exports) throws a Failure that says so.
std::string ResolveLibrary(const std::string& text, const std::string& plugin_folder,
                           const std::string& base_folder = "");

// Resolves and loads; throws a Failure with the loader's reason.
std::unique_ptr<tfhost::Library> LoadLibrary(const std::string& text, const std::string& plugin_folder,
                                             const std::string& base_folder = "");

// The deliverables in a folder, sorted: its libraries but those that export no module entry.
std::vector<std::string> DeliverablesIn(const std::string& folder);

}  // namespace tfcli
