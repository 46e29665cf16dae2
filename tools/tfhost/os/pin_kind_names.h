// The words tfhost uses for a pin's direction and data type, in messages, in `tfhost info` and in the modules
// document.
#pragma once

#include <cstdint>
#include <string>

namespace tfcli {

// "in", "out", "parameter" (or the code).
std::string DirectionName(int32_t direction);
// "audio", "float", "enum", "bool", "text" (or the code).
std::string TypeName(int32_t data_type);

}  // namespace tfcli
