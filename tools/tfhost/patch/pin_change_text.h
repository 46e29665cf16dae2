// "instance.pin=value" as typed while a patch plays, checked against the loaded patch.
#pragma once

#include <string>

#include "patch.h"
#include "pin_change_queue.h"

namespace tfcli {

// Values take the units --set takes ("osc.Pitch=880 Hz"). Throws a Failure saying what is wrong: an unknown
// pin, an output, a text pin (texts cannot change while playing), a pin that a connection or a source feeds,
// a value outside the pin's range or list. A conversion's warning (a value clamped) goes into `warning`.
PinChange ParsePinChange(const Patch& patch, const std::string& text, std::string* warning = nullptr);

}  // namespace tfcli
