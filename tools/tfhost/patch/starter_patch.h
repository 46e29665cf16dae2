// `tfhost info MODULE --patch`: a starter patch for one module, every input pin at its default, number pins in
// the units of the module's record where the value reads back exactly, and every audio output recorded.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tfhost/library.h"

namespace tfcli {

// `module` is what the patch names the module by (a deliverable name or a path).
nlohmann::ordered_json StarterPatch(const tfhost::Library& library, const std::string& module);

}  // namespace tfcli
