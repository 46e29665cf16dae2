// The processing side of the editable curve: the named table block and its contents.
#include <cstdio>

#include "modframe/curve.h"
#include "modframe/float_convert.h"
#include "modframe/module_base.h"

void RequestCurveTable(TFModule_base& module, float*& table)
{
  const tf_word handle = module.CallHost(HO_GET_INSTANCE_HANDLE, 0, 0, nullptr, 0.0f);
  // The handle is a 32-bit value; at most 21 + 8 characters and the zero.
  char name[40];
  std::snprintf(name, sizeof name, "TF wave shaper curve %x", static_cast<unsigned>(static_cast<uint32_t>(handle)));
  // The host writes the block's address into `table`; the size is counted in floats.
  module.CallHost(HO_GET_SHARED_MEMORY, reinterpret_cast<tf_word>(&table), modframe::kCurveTableSize, name, -1.0f);
}

namespace {

float LimitToPanel(float value)
{
  if (!(value > 0.0f)) return 0.0f;  // also a NaN
  return value >= 100.0f ? 100.0f : value;
}

}  // namespace

CurvePoint LimitToSquare(CurvePoint point)
{
  return CurvePoint{LimitToPanel(point.X), LimitToPanel(point.Y)};
}

void BuildCurveTable(float* table, float start_level, const CurvePoint* end_points, int count)
{
  if (table == nullptr) return;
  int filled = 0;             // i: entries 0 .. filled − 1 are written
  float previous = 0.0f;      // a: table position of the previous end point
  float level = start_level;  // Yp
  for (int k = 0; end_points != nullptr && k < count; ++k) {
    const float position = end_points[k].X * 5.12f;  // A
    int end = modframe::TruncToInt(position);
    if (end > modframe::kCurveTableLast) end = modframe::kCurveTableLast;
    // Only a segment that reaches past the filled entries writes any, and then position ≥ filled + 1, so
    // the divisor (which counts from the filled entries, not from the previous end point) is never 0.
    if (end > filled) {
      const float slope = (end_points[k].Y - level) * 0.01f / (static_cast<float>(filled) - position);
      const float base = 0.5f - level * 0.01f - slope * previous;
      for (int j = filled; j < end; ++j) table[j] = static_cast<float>(j) * slope + base;
      filled = end;
    }
    previous = position;
    level = end_points[k].Y;
  }
  table[modframe::kCurveTableLast] = 2.0f * table[modframe::kCurveTableLast - 1] - table[modframe::kCurveTableLast - 2];
}
