/*
 * Splits a typed size at its first "x" and reads both sides as numbers.
 */
#include "pixel_size.h"

#include <cmath>

#include "failure.h"
#include "tfhost/pin_text.h"

namespace tfcli {

std::pair<int, int> ParseSize(const std::string& text)
{
  const size_t x = text.find('x');
  const auto w = x == std::string::npos ? std::nullopt : tfhost::ParseNumber(text.substr(0, x));
  const auto h = x == std::string::npos ? std::nullopt : tfhost::ParseNumber(text.substr(x + 1));
  // Tested before the casts to int below: "1000x700" passes, "1000.5x700" fails the trunc test and
  // "8x700" the lower bound.
  if (!w || !h || *w != std::trunc(*w) || *h != std::trunc(*h) || *w < 16 || *h < 16 || *w > 8192 || *h > 8192)
    throw UsageError("size \"" + text + "\": write WIDTHxHEIGHT in pixels, each 16 .. 8192, like 1000x700");
  return {static_cast<int>(*w), static_cast<int>(*h)};
}

}  // namespace tfcli
