// Where the test programs find the built libraries.
#pragma once

#include <string>

#include "tfhost/library.h"

#ifndef TF_PLUGIN_DIR
#error "TF_PLUGIN_DIR is set by tf_add_test"
#endif

namespace tftest {

inline std::string PluginPath(const std::string& deliverable)
{
  return std::string(TF_PLUGIN_DIR) + "/" + tfhost::LibraryFileName(deliverable);
}

}  // namespace tftest
