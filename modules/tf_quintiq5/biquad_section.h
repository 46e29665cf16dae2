// One second-order section of the equaliser: the raw cookbook coefficients, and the direct-form-I section
// that runs with them normalised by a0.
#pragma once

#include <cmath>

#include "modframe/dsp.h"

namespace quintiq {

struct BiquadSection {
  float a0 = 1.0f, a1 = 0.0f, a2 = 0.0f, b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
  // The cookbook's b0/a0, b1/a0, b2/a0 are the section's a0, a1, a2 and its a1/a0, a2/a0 the section's b1,
  // b2: the section names its feed-forward coefficients a and its feedback coefficients b.
  modframe::DirectForm1 filter = {.a0 = 1.0f};

  // True while the state holds no magnitude of `limit` or more.
  bool StateWithin(float limit) const
  {
    return std::fabs(filter.x1) < limit && std::fabs(filter.x2) < limit && std::fabs(filter.y1) < limit &&
           std::fabs(filter.y2) < limit;
  }
  // The poles of 1 + (a1/a0)·z⁻¹ + (a2/a0)·z⁻² lie strictly inside the unit circle (exactly, for these float
  // values: the sum is formed in double) and the numerator is finite.
  bool IsStable() const
  {
    return std::isfinite(filter.a0) && std::isfinite(filter.a1) && std::isfinite(filter.a2) &&
           std::fabs(filter.b2) < 1.0f &&
           std::fabs(static_cast<double>(filter.b1)) < 1.0 + static_cast<double>(filter.b2);
  }
};

}  // namespace quintiq
