// One second-order section of the equaliser: raw cookbook coefficients, the direct-form-I state and the
// coefficients normalised by a0, in this order.
#pragma once

#include <cmath>

namespace quintiq {

struct BiquadSection {
  float a0 = 1.0f, a1 = 0.0f, a2 = 0.0f, b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
  float nb0 = 1.0f, nb1 = 0.0f, nb2 = 0.0f, na1 = 0.0f, na2 = 0.0f;

  void ClearState() { x1 = x2 = y1 = y2 = 0.0f; }
  // A NaN or infinity in the state would recirculate for ever.
  bool StateIsFinite() const
  {
    return std::isfinite(x1) && std::isfinite(x2) && std::isfinite(y1) && std::isfinite(y2);
  }
  // The poles of 1 + na1·z⁻¹ + na2·z⁻² lie strictly inside the unit circle (exactly, for these float
  // values: the sum is formed in double) and the numerator is finite.
  // True while the state holds no magnitude of `limit` or more.
  bool StateWithin(float limit) const
  {
    return std::fabs(x1) < limit && std::fabs(x2) < limit && std::fabs(y1) < limit && std::fabs(y2) < limit;
  }
  bool IsStable() const
  {
    return std::isfinite(nb0) && std::isfinite(nb1) && std::isfinite(nb2) && std::fabs(na2) < 1.0f &&
           std::fabs(static_cast<double>(na1)) < 1.0 + static_cast<double>(na2);
  }
};

}  // namespace quintiq
