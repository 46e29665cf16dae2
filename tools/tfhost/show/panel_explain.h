// tfhost panel --explain: what the current shape does, measured through the module's processing object
// (never redrawn from a formula), drawn beside the module's own painting with axes in volts.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "tfhost/host.h"

namespace tfcli {

struct Explanation {
  std::string title;
  std::string x_label;
  std::string y_label;
  std::vector<std::pair<double, double>> points;  // in the axes' units
};

// bendcurve: its transfer curve, a ramp from -5 V to +5 V through "Signal In" read back at "Signal Out".
// envelograph: the envelope its four stage values draw (attack, decay, a held sustain, release), read from
// its outputs. Throws a Failure for a module whose shape tfhost cannot explain.
Explanation ExplainThroughModule(tfhost::Host& host, tfhost::Instance* instance);

// The panel picture (a PNG file) on the left, the explanation on the right, into `output`.
void DrawExplanation(const std::string& panel_png, int panel_width, int panel_height, const Explanation& explanation,
                     AtomicFile& output);

}  // namespace tfcli
