// The editable curve shared by the panel modules: control points, the curve text that carries them from the
// panel to the processing object through the "shape" pin, and the curve table the processing side builds
// from them in a block of memory the host provides by name.
//
// Units. A point's X runs from 0 (left edge of the panel) to 100 (right edge), Y from 0 (top) to 100
// (bottom). The text gives each point as the group "(x,y)" with x = X × 0.1 − 5 and y = 5 − Y × 0.1,
// printed with "%3.1f", so x and y lie in [−5, 5] and y grows upwards.
#pragma once

#include <cstddef>
#include <string_view>

#include "modframe/text.h"

class TFModule_base;

struct CurvePoint {
  float X;
  float Y;
};

namespace modframe {

// Size of the curve table block, in 32-bit floats (entries 0 to 513).
inline constexpr int kCurveTableSize = 514;
// Entries 0 to 512 span the input range −0.5 to +0.5: 5.12 entries per unit of X.
inline constexpr int kCurveTableLast = 512;

}  // namespace modframe

// Reads up to `count` points from a curve text into `points`, group by group; returns how many were read.
// An empty text reads `default_text` instead. Reading stops early at a text with no ")" left, or with ")"
// as its first character; the points not read keep their values. Coordinates are not limited. Any text
// is accepted: the text ends at its first zero character or at its length, whichever comes first, and
// numbers of any length or size are read as the C library's strtod reads them (overflow gives infinity).
int ParseCurve(std::string_view text, CurvePoint* points, int count, std::string_view default_text);
int ParseCurve(const char* text, CurvePoint* points, int count, const char* default_text);

// The curve text of `count` points. The text grows as needed, so any coordinates are written whole;
// non-finite ones as "nan", "inf" and "-inf" on every target. On memory exhaustion the result is empty
// and not ok().
modframe::OwnedText FormatCurve(const CurvePoint* points, int count);
// The same into a caller's buffer, as snprintf does: writes at most capacity − 1 characters and a zero
// (nothing when capacity is 0), and answers the length of the whole text. The text was cut when the answer
// is capacity or more.
size_t FormatCurve(const CurvePoint* points, int count, char* buffer, size_t capacity);

// The point kept within the panel square [0, 100] × [0, 100] as a drag keeps it, with a coordinate that is
// not a number taken as 0. For the processing side, which builds its table from points read from any text.
CurvePoint LimitToSquare(CurvePoint point);

// Processing side, called from the module's Open before anything else: asks the host for the curve table
// block named "TF wave shaper curve <instance handle in hex>". The host writes the block's address into
// `table`; the answer is not examined.
void RequestCurveTable(TFModule_base& module, float*& table);

// The table a module works on: the host's block, or, from a host without shared blocks, `own_table`
// (kCurveTableSize floats inside the module), with which the module works alone.
inline float* CurveTableOrOwn(TFModule_base& module, float* own_table)
{
  float* table = nullptr;
  RequestCurveTable(module, table);
  return table != nullptr ? table : own_table;
}

// Fills the table (see kCurveTableSize) from a start level and the end points of straight segments, in
// order: entries up to each end point's position (X × 5.12) continue the line from the previous end point,
// and entry 512 is extrapolated from entries 510 and 511. Entries beyond the last end point keep what the
// block held; a segment that ends at or before the entries already filled adds none. No table, nothing
// done.
void BuildCurveTable(float* table, float start_level, const CurvePoint* end_points, int count);
