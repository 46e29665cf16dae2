/*
 * Fills the caller's ModuleProperties for index 0 from tf_module_identity and returns 1; another
 * index sets just sdk_version and returns 0, as does null.
 */
#include "modframe/module_export.h"

namespace modframe {

int32_t FillModuleProperties(int32_t index, ModuleProperties* properties)
{
  if (properties == nullptr) return 0;
  properties->sdk_version = kRevision;
  if (index != 0) return 0;
  properties->name = tf_module_identity.name;
  properties->id = tf_module_identity.id;
  properties->about = tf_module_identity.about;
  // Zero flags leave the caller's value in place.
  if (tf_module_identity.flags != 0) properties->flags = tf_module_identity.flags;
  return 1;
}

}  // namespace modframe
