// tfhost lv2 --presets FOLDER: factory presets from patches. Every instance of a patch in the folder is one
// preset of its module: named after the instance, with the instance's values as the controls show them (in
// their units) and its curve texts; the controls the instance leaves alone at their defaults.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "port_layout.h"
#include "preset_turtle.h"

namespace tfcli {

// The presets for the deliverables in `layouts`, from every *.json patch in `folder`, sorted by file and
// instance. Instances of other modules are left out. Throws a Failure for a patch that does not load.
std::vector<tflv2::Preset> PresetsFromPatches(const std::string& folder,
                                              const std::map<std::string, tflv2::PortLayout>& layouts,
                                              const std::string& plugin_folder);

}  // namespace tfcli
