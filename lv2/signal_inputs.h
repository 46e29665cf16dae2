// Which DT_FSAMPLE inputs of a module carry a signal and which are settings a musician turns as a knob.
//
// The rule for a module without an entry: an input whose description has a default text is a setting (the
// default is where its knob starts); an input without one carries a signal. Modules whose signal inputs have
// a default level as well ("In" at 0 V) are listed with the labels of their signal inputs; every other
// DT_FSAMPLE input of a listed module is a setting.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tfhost/library.h"

namespace tflv2 {

// The labels of the deliverable's signal inputs when it has an entry, else nothing.
std::optional<std::vector<std::string>> ListedSignalInputs(const std::string& deliverable);

// Whether this DT_FSAMPLE input carries a signal: the deliverable's entry, else the rule above.
bool IsSignalInput(const std::string& deliverable, const tfhost::PinDescription& pin);

}  // namespace tflv2
