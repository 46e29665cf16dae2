/*
 * Turns the module interface's direction and data type codes into fixed words through two
 * independent switches; an unlisted code still shows up in a message, as its number behind
 * "direction" or "type".
 */
#include "pin_kind_names.h"

#include "modframe/abi.h"

namespace tfcli {

std::string DirectionName(int32_t direction)
{
  switch (direction) {
    case DR_IN:
      return "in";
    case DR_OUT:
      return "out";
    case DR_PARAMETER:
      return "parameter";
    default:
      return "direction " + std::to_string(direction);
  }
}

std::string TypeName(int32_t data_type)
{
  switch (data_type) {
    case DT_FSAMPLE:
      return "audio";
    case DT_FLOAT:
      return "float";
    case DT_ENUM:
      return "enum";
    case DT_BOOL:
      return "bool";
    case DT_TEXT:
      return "text";
    default:
      return "type " + std::to_string(data_type);
  }
}

}  // namespace tfcli
