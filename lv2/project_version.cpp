/*
 * Hands out the build's version macro as a plain function result.
 */
#include "bundle_names.h"
#include "tonfield/version.h"

namespace tflv2 {

const char* ProjectVersion()
{
  return TF_PROJECT_VERSION;
}

}  // namespace tflv2
