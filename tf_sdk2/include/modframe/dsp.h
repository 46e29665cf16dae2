// Small pieces that several modules share: conversions that no input can make undefined, and the
// direct-form-I second-order section.
#pragma once

#include <cmath>
#include <cstdint>

namespace modframe {

// Truncation toward zero as a C++ cast does it, but defined for every input: NaN gives 0, values beyond
// the 32-bit range give the nearest end. In-range results equal static_cast<int32_t>(x).
inline int32_t SaturatingTrunc(double x)
{
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// (x + 1e-18) − 1e-18 in float, with a float constant: values too small to show against 1e-18 (denormals
// among them) become 0. Not the same as the flush in double precision, which some modules use instead.
inline float Flush(float x)
{
  constexpr float kTiny = 1.0e-18f;
  return (x + kTiny) - kTiny;
}

inline bool IsFinite(float x)
{
  return std::isfinite(x);
}
inline bool IsFinite(double x)
{
  return std::isfinite(x);
}

// y = a0·x + a1·x1 + a2·x2 − b1·y1 − b2·y2 in 32-bit floats, evaluated left to right, then the histories
// shift. The coefficients are the module's; the section only keeps the arithmetic and the order.
struct DirectForm1 {
  float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, b1 = 0.0f, b2 = 0.0f;
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

  float Tick(float x)
  {
    const float y = a0 * x + a1 * x1 + a2 * x2 - b1 * y1 - b2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
  void ClearHistory() { x1 = x2 = y1 = y2 = 0.0f; }
  // A NaN or infinity that entered the histories would recirculate for ever; a module checks once per block.
  bool HistoryIsFinite() const { return IsFinite(x1) && IsFinite(x2) && IsFinite(y1) && IsFinite(y2); }
};

}  // namespace modframe
