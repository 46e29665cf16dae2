// The property the curve text fuzz target checks, shared with the test that replays its corpus: any text
// is read into points, the points are written back in both forms, and the written text must read again as
// every point. `fail` is called with what went wrong.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "modframe/curve.h"

namespace tfcurvecheck {

inline void CheckCurveText(const uint8_t* data, size_t size, void (*fail)(const char* what))
{
  const auto check = [&](bool ok, const char* what) {
    if (!ok) fail(what);
    return ok;
  };
  if (size < 1) return;
  const int count = 1 + data[0] % 8;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  CurvePoint points[8];
  for (CurvePoint& p : points) p = {12.5f, 87.5f};
  const int read = ParseCurve(text, points, count, "(0.0,0.0)");
  check(read >= 0 && read <= count, "ParseCurve read more points than asked for");

  modframe::OwnedText written = FormatCurve(points, count);
  if (!check(written.ok(), "FormatCurve ran out of memory")) return;
  // The buffer form gives the same text, cut to the buffer as snprintf cuts.
  for (size_t capacity : {size_t{0}, size_t{1}, size_t{7}, size_t{64}, written.size() + 1}) {
    char buffer[512];
    if (capacity >= sizeof buffer) continue;
    std::memset(buffer, 'x', sizeof buffer);
    const size_t length = FormatCurve(points, count, buffer, capacity);
    check(length == written.size(), "the two forms of FormatCurve disagree on the length");
    if (capacity == 0) {
      check(buffer[0] == 'x', "FormatCurve wrote into a buffer of no capacity");
      continue;
    }
    const size_t kept = std::min(length, capacity - 1);
    check(std::memcmp(buffer, written.c_str(), kept) == 0 && buffer[kept] == '\0', "the cut text differs");
    check(buffer[capacity] == 'x', "FormatCurve wrote past its buffer");
  }

  // What was written reads back as every point.
  CurvePoint again[8];
  check(ParseCurve(written.view(), again, count, "") == count,
        "a written curve text does not read back as every point");
}

}  // namespace tfcurvecheck
