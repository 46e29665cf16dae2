// The curve text: reading any text safely, and writing any points whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "modframe/curve.h"

namespace {

// Checks both directions of the curve text, in which a pair (x,y) stands for the point (50 + 10x,
// 50 − 10y), so (1.0,1.0) is (60, 40). One table of texts goes through ParseCurve twice, first
// from ordinary strings with a spare point behind the output, then from buffers of the text's
// exact length. FormatCurve is tried both as an owned text and into a caller's buffer, and one
// test feeds its output back to ParseCurve. The sentinel value tells a point that was left alone
// from one that was read.
constexpr float kKeep = -777.0f;  // a point the parser must not touch
constexpr float kNaN = NAN;
constexpr float kInf = INFINITY;

std::string Run(size_t n, char c)
{
  return std::string(n, c);
}

// The parts may be views of temporary strings, such as Run's results: these live until the end of
// the calling expression, and the text is copied before that.
std::string Cat(std::initializer_list<std::string_view> parts)
{
  std::string text;
  for (std::string_view part : parts) text.append(part);
  return text;
}

// NaN is unequal to itself, so two NaNs are matched explicitly. Infinities must agree in sign,
// while 0 and −0 count as equal.
bool SameFloat(float a, float b)
{
  return (std::isnan(a) && std::isnan(b)) || a == b;
}

// `expected` must hold at least `count` points, since the tests index it up to that number even
// when fewer groups are read. `default_text` matters just for an empty text.
struct ParseCase {
  const char* name;
  std::string text;
  int count;
  std::string default_text;
  int expected_read;
  std::vector<CurvePoint> expected;  // `count` points; kKeep marks untouched ones
};

std::vector<ParseCase> ParseCases()
{
  const std::string envelope = "(-5.0,-5.0)(-4.0,4.0)(-0.0,-0.0)(3.0,0.0)(5.0,-5.0)";
  // Y is subtracted, so a negative overflow becomes +infinity: 50 − 10 × (−inf). The long fields
  // are built to come out small: 1 with 2000 zeros and e-2000 is 1, and 0x1 with 1500 hexadecimal
  // zeros is 2^6000, which p-6000 brings back to 1. A group ends at its first closing parenthesis,
  // even one inside a NaN payload, so the long payload case counts two groups.
  return {
      {"default for an empty text", "", 5, envelope, 5, {{0, 100}, {10, 10}, {50, 50}, {80, 50}, {100, 100}}},
      {"one group", "(0.0,0.0)", 1, "(5.0,5.0)", 1, {{50, 50}}},
      {"negative zero", "(-0.0,-0.0)", 1, "", 1, {{50, 50}}},
      {"groups beyond N are ignored", "(1.0,1.0)(2.0,2.0)(3.0,3.0)", 2, "", 2, {{60, 40}, {70, 30}}},
      {"fewer groups than N", "(1.0,1.0)", 3, "(0.0,0.0)", 1, {{60, 40}, {kKeep, kKeep}, {kKeep, kKeep}}},
      {"no closing parenthesis keeps the points", "abc", 2, "(0.0,0.0)", 0, {{kKeep, kKeep}, {kKeep, kKeep}}},
      {"closing parenthesis first stops", ")(1.0,1.0)", 1, "(0.0,0.0)", 0, {{kKeep, kKeep}}},
      {"stops at a doubled parenthesis", "(1.0,1.0))(2.0,2.0)", 2, "", 1, {{60, 40}, {kKeep, kKeep}}},
      {"unterminated last group", "(1.0,1.0)(2.0,2.0", 2, "", 1, {{60, 40}, {kKeep, kKeep}}},
      {"white space and signs", "( \t+1.5 ,\n -2 )", 1, "", 1, {{65, 70}}},
      {"text between groups", "x(1.0,1.0)yz(2.0,2.0)", 2, "", 2, {{60, 40}, {70, 30}}},
      {"one decimal is not required", "(2.25,0.125)", 1, "", 1, {{72.5f, 48.75f}}},
      {"outside the panel is not limited", "(-10.0,20.0)", 1, "", 1, {{-50, -150}}},
      {"missing open parenthesis reads from the group start", "1.0,2.0)", 1, "", 1, {{60, 30}}},
      {"missing comma reads y as 0", "(3.0)", 1, "", 1, {{80, 50}}},
      {"comma after the closing parenthesis belongs to the next group",
       "(1.0)(2.0,3.0)",
       2,
       "",
       2,
       {{60, 50}, {70, 20}}},
      {"comma before the open parenthesis is skipped", ",(1.0,2.0)", 1, "", 1, {{60, 30}}},
      {"empty fields read 0", "(,)", 1, "", 1, {{50, 50}}},
      {"junk fields read 0", "(abc,-)", 1, "", 1, {{50, 50}}},
      {"a number stops at its first bad character", "(1.5x9,2e,)", 1, "", 1, {{65, 30}}},
      {"hexadecimal as strtod reads it", "(0x1p1,-0x.8)", 1, "", 1, {{70, 55}}},
      {"overflow gives infinity", "(1e999,-1e999)", 1, "", 1, {{kInf, kInf}}},
      {"beyond float range gives infinity", "(1e39,-1e39)", 1, "", 1, {{kInf, kInf}}},
      {"underflow gives zero", "(1e-999,-1e-999)", 1, "", 1, {{50, 50}}},
      {"infinities by name", "(inf,-Infinity)", 1, "", 1, {{kInf, kInf}}},
      {"not a number", "(nan,NAN(123))", 1, "", 1, {{kNaN, kNaN}}},
      {"a zero ends the text", std::string("(1.0,1.0)\0(2.0,2.0)", 19), 2, "", 1, {{60, 40}, {kKeep, kKeep}}},
      {"empty default", "", 1, "", 0, {{kKeep, kKeep}}},
      {"a zero count reads nothing", "(1.0,1.0)", 0, "", 0, {}},
      {"many spaces before a number",
       Cat({"(", Run(5000, ' '), "1.0,", Run(3000, '\t'), "2.0)"}),
       1,
       "",
       1,
       {{60, 30}}},
      {"many leading zeros", Cat({"(", Run(3000, '0'), "1.5,-", Run(2000, '0'), ")"}), 1, "", 1, {{65, 50}}},
      {"a long mantissa with its exponent",
       Cat({"(1", Run(2000, '0'), "e-2000,0.", Run(3000, '0'), "2e3001)"}),
       1,
       "",
       1,
       {{60, 30}}},
      {"a long number overflows", Cat({"(", Run(1200, '9'), ",", Run(1200, '9'), ")"}), 1, "", 1, {{kInf, -kInf}}},
      {"long hexadecimal", Cat({"(0x", Run(1500, '0'), "1p1,0x1", Run(1500, '0'), "p-6000)"}), 1, "", 1, {{70, 40}}},
      {"long junk after a number", Cat({"(2", Run(1500, 'z'), ",-1", Run(1500, '.'), ")"}), 1, "", 1, {{70, 60}}},
      {"a long payload", Cat({"(nan(", Run(2000, 'a'), "),0.0)"}), 2, "", 2, {{kNaN, 50}, {50, 50}}},
  };
}

TEST(ParseCurve, ReadsEveryKindOfText)
{
  for (const ParseCase& c : ParseCases()) {
    // One point more than the parser is told about; it must still hold the sentinel afterwards,
    // also when `count` is 0.
    std::vector<CurvePoint> points(static_cast<size_t>(c.count) + 1, CurvePoint{kKeep, kKeep});
    const int read = ParseCurve(std::string_view(c.text), points.data(), c.count, std::string_view(c.default_text));
    EXPECT_EQ(c.expected_read, read) << c.name;
    for (int i = 0; i < c.count; ++i) {
      EXPECT_TRUE(SameFloat(c.expected[i].X, points[i].X)) << c.name << ": X of point " << i << " is " << points[i].X;
      EXPECT_TRUE(SameFloat(c.expected[i].Y, points[i].Y)) << c.name << ": Y of point " << i << " is " << points[i].Y;
    }
    EXPECT_EQ(kKeep, points[c.count].X) << c.name << ": wrote past the points";
  }
}

// The same texts in buffers of exactly their length, with no terminator: reading past them is caught by the
// address sanitizer build, and the points read must not change.
TEST(ParseCurve, ReadsTextsThatHaveNoTerminator)
{
  for (const ParseCase& c : ParseCases()) {
    // Results for an empty text come from the default, which this test replaces with an empty one.
    if (c.text.empty()) continue;
    auto exact = std::make_unique<char[]>(c.text.size());
    std::memcpy(exact.get(), c.text.data(), c.text.size());
    // No spare point here, so a write past `count` also leaves the allocation.
    std::vector<CurvePoint> points(static_cast<size_t>(c.count), CurvePoint{kKeep, kKeep});
    const int read = ParseCurve(std::string_view(exact.get(), c.text.size()), points.data(), c.count, "");
    EXPECT_EQ(c.expected_read, read) << c.name;
    for (int i = 0; i < c.count; ++i) {
      EXPECT_TRUE(SameFloat(c.expected[i].X, points[i].X)) << c.name;
      EXPECT_TRUE(SameFloat(c.expected[i].Y, points[i].Y)) << c.name;
    }
  }
}

TEST(ParseCurve, CStringFormTreatsNullAsEmpty)
{
  CurvePoint p{kKeep, kKeep};
  // With a null text the default is read: (1.0,-1.0) gives X = 50 + 10 and Y = 50 + 10. With both
  // null, nothing is read and the point stays as it was.
  EXPECT_EQ(1, ParseCurve(nullptr, &p, 1, "(1.0,-1.0)"));
  EXPECT_EQ(60.0f, p.X);
  EXPECT_EQ(60.0f, p.Y);
  p = {kKeep, kKeep};
  EXPECT_EQ(0, ParseCurve(nullptr, &p, 1, nullptr));
  EXPECT_EQ(kKeep, p.X);
}

TEST(ParseCurve, AHugeTextReadsOnlyNGroups)
{
  std::string text;
  // 900,000 characters, while the output has room for just five points, so reading must stop at
  // the count and not at the end of the text.
  for (int i = 0; i < 100000; ++i) text += "(1.0,2.0)";
  CurvePoint points[5];
  EXPECT_EQ(5, ParseCurve(std::string_view(text), points, 5, ""));
  EXPECT_EQ(60.0f, points[4].X);
}

TEST(FormatCurve, WritesOneDecimalPerCoordinate)
{
  // Y changes sign on the way out, so +infinity is written as -inf, and 50.1 becomes −0.01, which
  // rounds to -0.0. A NaN is written without its sign. No points at all give an empty text that is
  // still ok.
  const struct {
    std::vector<CurvePoint> points;
    const char* text;
  } cases[] = {
      {{{73.26f, 12.0f}}, "(2.3,3.8)"},
      {{{50, 50}}, "(0.0,0.0)"},
      {{{0, 100}, {10, 10}, {50, 50}, {80, 50}, {100, 100}}, "(-5.0,-5.0)(-4.0,4.0)(0.0,0.0)(3.0,0.0)(5.0,-5.0)"},
      {{{49.9f, 50.1f}}, "(-0.0,-0.0)"},  // the C library keeps the sign of a value that rounds to zero
      {{{150, -50}}, "(10.0,10.0)"},
      {{{kNaN, kInf}}, "(nan,-inf)"},
      {{{-kNaN, -kInf}}, "(nan,inf)"},
      {{{kInf, 0}}, "(inf,5.0)"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    const modframe::OwnedText text = FormatCurve(c.points.data(), static_cast<int>(c.points.size()));
    EXPECT_TRUE(text.ok());
    EXPECT_STREQ(c.text, text.c_str());
  }
}

TEST(FormatCurve, FarPointsAreWrittenWholeAndReadBack)
{
  const float far = 3.4e38f;
  const CurvePoint points[5] = {{far, -far}, {-far, far}, {1e20f, -1e20f}, {-123456.7f, 7654321.0f}, {far, far}};
  const modframe::OwnedText text = FormatCurve(points, 5);
  ASSERT_TRUE(text.ok());
  EXPECT_GT(text.size(), 300u) << "more than the groups of points inside the panel need";
  CurvePoint back[5] = {};
  ASSERT_EQ(5, ParseCurve(text.view(), back, 5, ""));
  for (int i = 0; i < 5; ++i) {
    // One decimal in the text is a tenth of a text unit, or one panel unit, so rounding can move a
    // point by half a unit. −123456.7 is written as -12350.7 and comes back as −123457, an error
    // of 0.3 that the relative part alone, about 0.12, would not allow; the added 1 does.
    EXPECT_NEAR(points[i].X, back[i].X, std::fabs(points[i].X) * 1e-6f + 1.0f) << i;
    EXPECT_NEAR(points[i].Y, back[i].Y, std::fabs(points[i].Y) * 1e-6f + 1.0f) << i;
  }
}

TEST(FormatCurve, IntoABufferNeverWritesPastItsCapacity)
{
  const CurvePoint points[3] = {{73.26f, 12.0f}, {0, 0}, {3.4e38f, 0}};
  const std::string whole = FormatCurve(points, 3).c_str();
  // The first group, (2.3,3.8), has nine characters: capacity 9 cuts its closing parenthesis and
  // 10 just holds it with the terminator. In the same way whole.size() loses the last character
  // and one more is the first to fit everything.
  for (size_t capacity :
       {size_t{0}, size_t{1}, size_t{5}, size_t{9}, size_t{10}, whole.size(), whole.size() + 1, whole.size() + 40}) {
    // Eight guard characters follow the capacity, and the fill also exposes a missing terminator,
    // because the text read back below would then run on into them.
    std::vector<char> buffer(capacity + 8, '#');
    const size_t length = FormatCurve(points, 3, buffer.data(), capacity);
    // The returned length is that of the whole text even when it was cut, so a caller sees a cut
    // as length >= capacity.
    EXPECT_EQ(whole.size(), length) << capacity;
    for (size_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ('#', buffer[i]) << "capacity " << capacity;
    // Capacity 0 has no room even for the terminator, so there is no string to read; capacity 1
    // gives an empty one.
    if (capacity > 0) {
      EXPECT_EQ(whole.substr(0, capacity - 1), std::string(buffer.data())) << capacity;
    }
  }
}

}  // namespace
