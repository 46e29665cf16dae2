// What a module's shape does, measured through the module's own processing object (never redrawn from a
// formula): bendcurve's transfer curve, envelograph's envelope. The UI draws it beside the painting.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tfhost {
class Host;
class Instance;
}  // namespace tfhost

namespace tflv2ui {

struct MeasuredCurve {
  std::string title;
  std::string x_label;
  std::string y_label;
  std::vector<std::pair<double, double>> points;  // in the axes' units
};

// bendcurve: a ramp from -5 V to +5 V through "Signal In", read back at "Signal Out", in one block.
// envelograph: the envelope its four stage outputs describe. Empty points for a module with neither.
// The host runs a block first, so the processing object has the panel's latest text.
MeasuredCurve MeasureThroughModule(tfhost::Host& host, tfhost::Instance* instance);

}  // namespace tflv2ui
