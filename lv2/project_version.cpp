#include "bundle_names.h"

#ifndef TF_PROJECT_VERSION
#error "TF_PROJECT_VERSION is set by lv2/CMakeLists.txt"
#endif

namespace tflv2 {

const char* ProjectVersion()
{
  return TF_PROJECT_VERSION;
}

}  // namespace tflv2
