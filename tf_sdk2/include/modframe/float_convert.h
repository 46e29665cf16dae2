// Float to integer conversions with a defined answer for every input.
#pragma once

#include <climits>

namespace modframe {

// Truncation toward zero, as the drawing, picking and table rules convert; values beyond the int range
// stop at its ends and a NaN becomes 0, where a plain conversion would be undefined. Points read from a
// text may lie anywhere.
inline int TruncToInt(float value)
{
  if (value != value) return 0;
  // 2^31 is a float; every float strictly between −2^31 and 2^31 truncates into range.
  if (value >= 2147483648.0f) return INT_MAX;
  if (value <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace modframe
