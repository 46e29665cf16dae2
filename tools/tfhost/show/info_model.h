// What `tfhost info` says about a module library, as text and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "pin_kind_names.h"
#include "tfhost/library.h"

namespace tfcli {

// The legacy base revision (1, 2 or 3) of a legacy library, told by the opcodes a fresh object answers:
// revision 3 reports frame version 1000, revision 2 answers the queue question, revision 1 neither.
int LegacyRevision(const tfhost::Library& library);

nlohmann::ordered_json DescribeJson(const tfhost::Library& library);
std::string DescribeText(const tfhost::Library& library);

}  // namespace tfcli
