// Reading and writing curve texts.
//
// Curve texts come from outside (the host, stored patches) and are data: the reader accepts any text and
// never reads beyond it, the writer any points and never writes beyond its buffer.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modframe/curve.h"

namespace {

std::string_view UpToZero(std::string_view text)
{
  return text.substr(0, text.find('\0'));
}

// White space as the C library's strtod skips it in the "C" locale.
bool IsSpace(char c)
{
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c, int base)
{
  if (c >= '0' && c <= '9') return true;
  return base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
}

bool StartsWithNoCase(std::string_view text, std::string_view word)
{
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Far beyond any exponent a double can use, and far from int64 overflow.
constexpr int64_t kExponentLimit = int64_t{1} << 40;

int64_t SaturatingAdd(int64_t a, int64_t b)
{
  const int64_t sum = a + b;
  return sum > kExponentLimit ? kExponentLimit : (sum < -kExponentLimit ? -kExponentLimit : sum);
}

// Fields up to this length (after leading white space) are handed to strtod as they are.
constexpr size_t kDirectLength = 960;
// A longer field is a number with very many digits (or junk after one). It is rewritten as
// 0.<significant digits>e<exponent> with at most this many significant digits and, if nonzero digits were
// dropped, one more nonzero digit: a double's rounding never needs more than 768 significant decimal
// digits to be decided, so the rewritten number rounds exactly as the whole one.
constexpr size_t kKeptDigits = 800;

double ReadLongNumber(std::string_view f)
{
  char out[kKeptDigits + 64];
  size_t o = 0;
  size_t p = 0;
  bool negative = false;
  if (p < f.size() && (f[p] == '+' || f[p] == '-')) {
    negative = f[p] == '-';
    ++p;
  }
  if (negative) out[o++] = '-';

  const std::string_view rest = f.substr(p);
  if (StartsWithNoCase(rest, "inf") || StartsWithNoCase(rest, "nan")) {
    // "infinity" is the longest form; a NaN's payload does not change its being NaN.
    const std::string_view word = rest.substr(0, StartsWithNoCase(rest, "inf") ? 8 : 3);
    std::memcpy(out + o, word.data(), word.size());
    out[o + word.size()] = '\0';
    return std::strtod(out, nullptr);
  }

  int base = 10;
  if (rest.size() >= 3 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X') &&
      (IsDigit(rest[2], 16) || (rest[2] == '.' && rest.size() >= 4 && IsDigit(rest[3], 16)))) {
    base = 16;
    p += 2;
  }

  // Mantissa: value = 0.<digits> × base^shift.
  char digits[kKeptDigits + 1];
  size_t kept = 0;
  bool sticky = false;
  bool any_digit = false;
  bool seen_point = false;
  int64_t shift = 0;
  for (; p < f.size(); ++p) {
    const char c = f[p];
    if (c == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    if (!IsDigit(c, base)) break;
    any_digit = true;
    if (kept == 0 && c == '0') {
      if (seen_point) --shift;
      continue;
    }
    if (!seen_point) ++shift;
    if (kept < kKeptDigits) {
      digits[kept++] = c;
    } else if (c != '0') {
      sticky = true;
    }
  }
  if (!any_digit) return 0.0;
  if (kept == 0) return negative ? -0.0 : 0.0;

  // Exponent: decimal "e", or binary "p" for hexadecimal; taken only when a digit follows.
  int64_t exponent = 0;
  const char mark = base == 10 ? 'e' : 'p';
  if (p < f.size() && (f[p] == mark || f[p] == mark - 'a' + 'A')) {
    size_t q = p + 1;
    bool exponent_negative = false;
    if (q < f.size() && (f[q] == '+' || f[q] == '-')) {
      exponent_negative = f[q] == '-';
      ++q;
    }
    if (q < f.size() && IsDigit(f[q], 10)) {
      for (; q < f.size() && IsDigit(f[q], 10); ++q)
        if (exponent < kExponentLimit) exponent = exponent * 10 + (f[q] - '0');
      if (exponent_negative) exponent = -exponent;
    }
  }
  const int64_t total = base == 10 ? SaturatingAdd(shift, exponent) : SaturatingAdd(shift * 4, exponent);

  if (base == 16) {
    std::memcpy(out + o, "0x", 2);
    o += 2;
  }
  std::memcpy(out + o, "0.", 2);
  o += 2;
  std::memcpy(out + o, digits, kept);
  o += kept;
  if (sticky) out[o++] = '1';
  std::snprintf(out + o, sizeof out - o, "%c%lld", mark, static_cast<long long>(total));
  return std::strtod(out, nullptr);
}

// The number strtod reads from exactly these characters (0 when they hold none).
double ReadNumber(std::string_view field)
{
  size_t start = 0;
  while (start < field.size() && IsSpace(field[start])) ++start;
  field.remove_prefix(start);
  if (field.size() > kDirectLength) return ReadLongNumber(field);
  char copy[kDirectLength + 1];
  std::memcpy(copy, field.data(), field.size());
  copy[field.size()] = '\0';
  return std::strtod(copy, nullptr);
}

// A double as the 32-bit float the point coordinates are computed in: out-of-range values become
// infinities, as the processor rounds them, instead of an undefined conversion.
float ToFloat(double value)
{
  constexpr double kOverflow = 0x1.ffffffp127;  // halfway between the largest float and 2^128
  if (value >= kOverflow) return INFINITY;
  if (value <= -kOverflow) return -INFINITY;
  return static_cast<float>(value);
}

// Reads groups from a non-empty text; see ParseCurve.
int ParseGroups(std::string_view rest, CurvePoint* points, int count)
{
  int read = 0;
  while (read < count && !rest.empty()) {
    const size_t close = rest.find(')');
    if (close == std::string_view::npos || close == 0) break;
    const std::string_view group = rest.substr(0, close);
    // The x field runs from the first "(" to the first "," after it, the y field from there to ")". Texts
    // that break this form still give a point: without "(" the x field starts at the start of the group;
    // without "," before ")" the x field runs up to ")" and the y field is empty, so y reads as 0.
    const size_t open = group.find('(');
    const size_t x_begin = open == std::string_view::npos ? 0 : open + 1;
    const size_t comma = group.find(',', x_begin);
    double x;
    double y;
    if (comma == std::string_view::npos) {
      x = ReadNumber(group.substr(x_begin));
      y = 0.0;
    } else {
      x = ReadNumber(group.substr(x_begin, comma - x_begin));
      y = ReadNumber(group.substr(comma + 1));
    }
    points[read].X = (ToFloat(x) + 5.0f) * 10.0f;
    points[read].Y = (5.0f - ToFloat(y)) * 10.0f;
    ++read;
    rest.remove_prefix(close + 1);
  }
  return read;
}

// "%3.1f" of one coordinate; non-finite values are spelled alike on every target (the C libraries differ
// in the sign they print for NaN).
void FormatCoordinate(double value, char* out, size_t capacity)
{
  const char* word = nullptr;
  if (std::isnan(value)) {
    word = "nan";
  } else if (std::isinf(value)) {
    word = value < 0 ? "-inf" : "inf";
  }
  if (word != nullptr) {
    std::snprintf(out, capacity, "%s", word);
  } else {
    std::snprintf(out, capacity, "%3.1f", value);
  }
}

// The group "(x,y)" of one point, into `out`; answers its length. A float coordinate in text units needs
// at most 41 characters ("-34028234663852885981170418348451692544.0"), so 96 always hold a group.
constexpr size_t kGroupCapacity = 96;

size_t FormatGroup(const CurvePoint& point, char (&out)[kGroupCapacity])
{
  // Double arithmetic with double constants, as the text has always been written.
  const double x = static_cast<double>(point.X) * 0.1 - 5.0;
  const double y = 5.0 - static_cast<double>(point.Y) * 0.1;
  char xs[48];
  char ys[48];
  FormatCoordinate(x, xs, sizeof xs);
  FormatCoordinate(y, ys, sizeof ys);
  const int n = std::snprintf(out, sizeof out, "(%s,%s)", xs, ys);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

}  // namespace

int ParseCurve(std::string_view text, CurvePoint* points, int count, std::string_view default_text)
{
  if (points == nullptr || count <= 0) return 0;
  text = UpToZero(text);
  if (text.empty()) text = UpToZero(default_text);
  if (text.empty()) return 0;
  return ParseGroups(text, points, count);
}

int ParseCurve(const char* text, CurvePoint* points, int count, const char* default_text)
{
  return ParseCurve(text != nullptr ? std::string_view(text) : std::string_view(), points, count,
                    default_text != nullptr ? std::string_view(default_text) : std::string_view());
}

modframe::OwnedText FormatCurve(const CurvePoint* points, int count)
{
  modframe::OwnedText text;
  char group[kGroupCapacity];
  for (int i = 0; points != nullptr && i < count; ++i)
    text.Append(std::string_view(group, FormatGroup(points[i], group)));
  return text;
}

size_t FormatCurve(const CurvePoint* points, int count, char* buffer, size_t capacity)
{
  size_t length = 0;
  char group[kGroupCapacity];
  if (capacity > 0) buffer[0] = '\0';
  for (int i = 0; points != nullptr && i < count; ++i) {
    const size_t n = FormatGroup(points[i], group);
    if (length + 1 < capacity) {
      const size_t room = capacity - 1 - length;
      const size_t copied = n < room ? n : room;
      std::memcpy(buffer + length, group, copied);
      buffer[length + copied] = '\0';
    }
    length += n;
  }
  return length;
}
