// The deliverables of the bundle that holds the calling binary (the bridge or the panel UI).
#pragma once

#include <string>
#include <vector>

namespace tflv2 {

// Each <deliverable>.ttl beside this binary whose library is there too, sorted so that descriptor indexes
// stay the same from call to call. Built into each binary that calls it: the folder is that binary's own.
std::vector<std::string> DeliverablesBeside();

}  // namespace tflv2
