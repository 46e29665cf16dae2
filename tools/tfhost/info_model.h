// What `tfhost info` says about a module library, as text and as JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tfhost/library.h"

namespace tfcli {

// The legacy base revision (1, 2 or 3) of a legacy library, told by the opcodes a fresh object answers:
// revision 3 reports frame version 1000, revision 2 answers the queue question, revision 1 neither.
int LegacyRevision(const tfhost::Library& library);

// "in", "out", "parameter" (or the code).
std::string DirectionName(int32_t direction);
// "audio", "float", "enum", "bool", "text" (or the code).
std::string TypeName(int32_t data_type);

nlohmann::ordered_json DescribeJson(const tfhost::Library& library);
std::string DescribeText(const tfhost::Library& library);

}  // namespace tfcli
