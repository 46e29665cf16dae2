// modframe::dm: accuracy against the C library on Linux, identical bits on both targets, edge values.
#include "modframe/detmath.h"

#include "seeded_doubles.h"

#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace dm = modframe::dm;
using tftest::Rng;
using tftest::UlpDistance;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// The sign of a NaN is an ordinary bit, so kNan and -kNan are two different inputs, and the tests
// below check that each comes back as it went in.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// This is the double just below pi, so sin(kPi) is about 1.2e-16 and not zero, and kPi / 2 still
// lies on the positive side of the tangent's pole.
constexpr double kPi = 3.141592653589793;

// Comparing bits is stricter than == where it matters here: 0.0 and -0.0 become different, and a
// NaN equals another NaN with the same sign and payload.
uint64_t Bits(double x)
{
  return std::bit_cast<uint64_t>(x);
}

// A labelled source of inputs. draw takes the generator by reference, so each call advances the
// caller's Rng and a seed fixes the whole sequence; the label appears only in failure messages.
struct Range {
  const char* what;
  std::function<double(Rng&)> draw;
};

// The bounds are captured by value because the lambda lives on in the static table of UnaryCases()
// long after this call has returned.
Range Uniform(const char* what, double lo, double hi)
{
  return {what, [lo, hi](Rng& r) { return r.Uniform(lo, hi); }};
}
// e0 and e1 are powers of two, as the labels show. The logarithms pass sign = false to stay on
// positive inputs and start at -1074, the exponent of the smallest subnormal.
Range Binades(const char* what, int e0, int e1, bool sign)
{
  return {what, [e0, e1, sign](Rng& r) { return r.Binades(e0, e1, sign); }};
}

// One function of one argument with the ranges to test it on. The name is also the key into the
// recorded checksums and into kReferences, so a new case needs an entry under the same spelling in
// both tables. f is a plain function pointer: the lambdas capture nothing, and their double
// parameter picks the double overload of each dm function.
struct UnaryCase {
  const char* name;
  double (*f)(double);
  std::vector<Range> ranges;
};

// Fixing the base turns pow into a function of one argument, so it can share the tables and loops
// of the others. Pow10Of does the same for base 10.
double Pow2Of(double x)
{
  return dm::pow(2.0, x);
}
double Pow10Of(double x)
{
  return dm::pow(10.0, x);
}

// Every function over the ranges modules use and beyond.
const std::vector<UnaryCase>& UnaryCases()
{
  // The order of cases and ranges is part of the recorded checksums. The checksum test numbers the
  // ranges with one running seed: tan's five ranges get 1 to 5, sin's four get 6 to 9, and so on
  // up to 36. Inserting, removing or moving a range therefore changes the inputs of every range
  // after it, and with them the checksums of pow and the float overloads. The table is built on
  // the first call and the returned reference stays valid.
  static const std::vector<UnaryCase> cases = {
      {"tan",
       [](double x) { return dm::tan(x); },
       {Uniform("[0, pi/2)", 0.0, kPi / 2), Uniform("[-10, 10]", -10, 10), Uniform("[-1e5, 1e5]", -1e5, 1e5),
        Binades("2^-30..2^0", -30, 0, true), Binades("2^20..2^1024", 20, 1024, true)}},
      {"sin",
       [](double x) { return dm::sin(x); },
       {Uniform("[-pi, pi]", -kPi, kPi), Uniform("[-1e5, 1e5]", -1e5, 1e5), Binades("2^-30..2^0", -30, 0, true),
        Binades("2^20..2^1024", 20, 1024, true)}},
      {"cos",
       [](double x) { return dm::cos(x); },
       {Uniform("[-pi, pi]", -kPi, kPi), Uniform("[-1e5, 1e5]", -1e5, 1e5), Binades("2^-30..2^0", -30, 0, true),
        Binades("2^20..2^1024", 20, 1024, true)}},
      {"exp2",
       [](double x) { return dm::exp2(x); },
       {Uniform("[-60, 60]", -60, 60), Uniform("[-1080, 1024]", -1080, 1024), Binades("2^-60..2^0", -60, 0, true)}},
      {"pow(2, x)", Pow2Of, {Uniform("[-60, 60]", -60, 60), Uniform("[-1080, 1024]", -1080, 1024)}},
      {"pow(10, x)", Pow10Of, {Uniform("[-2, 2]", -2, 2), Uniform("[-330, 310]", -330, 310)}},
      {"exp10", [](double x) { return dm::exp10(x); }, {Uniform("[-2, 2]", -2, 2)}},
      {"exp",
       [](double x) { return dm::exp(x); },
       {Uniform("[-1, 1]", -1, 1), Uniform("[-746, 710]", -746, 710), Binades("2^-60..2^0", -60, 0, true)}},
      {"log",
       [](double x) { return dm::log(x); },
       {Uniform("[0.5, 2]", 0.5, 2), Binades("all positive", -1074, 1024, false)}},
      {"log2",
       [](double x) { return dm::log2(x); },
       {Uniform("[0.5, 2]", 0.5, 2), Binades("all positive", -1074, 1024, false)}},
      {"log10",
       [](double x) { return dm::log10(x); },
       {Uniform("[0.5, 2]", 0.5, 2), Binades("all positive", -1074, 1024, false)}},
      {"sinh",
       [](double x) { return dm::sinh(x); },
       {Uniform("[-1, 1]", -1, 1), Uniform("[-20, 20]", -20, 20), Uniform("[-712, 712]", -712, 712),
        Binades("2^-30..2^0", -30, 0, true)}},
      {"cosh",
       [](double x) { return dm::cosh(x); },
       {Uniform("[-20, 20]", -20, 20), Uniform("[-712, 712]", -712, 712)}},
  };
  return cases;
}

// b0 and b1 bound the base, y0 and y1 the exponent.
struct BinaryRange {
  const char* what;
  double b0, b1, y0, y1;
};
// The ranges trade base against exponent so that results spread widely without nearly all of them
// overflowing. A base near 1 needs large exponents to get anywhere: 1.1^2000 is about 1e83. In the
// third range 1e6^50 = 1e300 is still a finite double.
const BinaryRange kPowRanges[] = {
    {"b in (0, 16], y in [-8, 8]", 0.0, 16.0, -8.0, 8.0},
    {"b in [0.9, 1.1], y in [-2000, 2000]", 0.9, 1.1, -2000.0, 2000.0},
    {"b in (0, 1e6], y in [-50, 50]", 0.0, 1e6, -50.0, 50.0},
    {"b in [-16, 0), integer y in [-40, 40]", -16.0, 0.0, -40.0, 40.0},
};
// The pow inputs of a range; negative bases get integer exponents.
void PowInput(const BinaryRange& r, Rng& rng, double* b, double* y)
{
  *b = rng.Uniform(r.b0, r.b1);
  *y = rng.Uniform(r.y0, r.y1);
  // A negative base with a fractional exponent would only give NaN. The cast truncates toward
  // zero, so -2.7 becomes -2 and anything strictly between -1 and 1 becomes 0. The base is drawn
  // before the exponent, and swapping the two draws would change the pow checksum.
  if (*b < 0.0) *y = static_cast<double>(static_cast<int>(*y));
}

// Inputs per range in the two sampled accuracy tests; the checksum test uses a smaller count of
// its own.
constexpr int kSamples = 100000;

// The zero padding gives 16 digits even for small values, so a printed checksum lines up with the
// recorded constants. With "0x" and the terminator that takes 19 of the 24 bytes.
std::string Hex(uint64_t v)
{
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016" PRIx64, v);
  return buf;
}

// FNV-1a over the bits of every result.
struct Checksum {
  // The hash depends on order: the same results added in another order give another value. Each
  // checked function therefore starts from a fresh Checksum and has to add its results in a fixed
  // sequence.
  uint64_t h = 0xCBF29CE484222325ull;
  void Add(double v)
  {
    uint64_t b = Bits(v);
    // The bytes are taken by shifting, lowest first, so the byte order of the machine plays no
    // part. For 1.0, whose bits are 0x3FF0000000000000, the loop feeds six zero bytes, then 0xF0,
    // then 0x3F. The product wraps modulo 2^64, which is well defined for unsigned integers.
    for (int i = 0; i < 8; ++i) h = (h ^ ((b >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
  }
};

// These 34 values go through every unary function, and pow gets all 34 * 34 = 1156 pairs. Several
// sit on either side of a threshold: 709.78 and 709.79 for the overflow of exp, -745.13 and
// -745.14 for its underflow, 710.47 and 710.48 for sinh and cosh, -1074 and -1075 for exp2.
// Adding, dropping or moving a value changes every recorded checksum except that of the float
// overloads.
const double kEdgeInputs[] = {0.0,       -0.0,
                              kInf,      -kInf,
                              kNan,      -kNan,
                              0x1p-1074, -0x1p-1074,
                              0x1p-1022, 0x1p-30,
                              1.0,       -1.0,
                              0.5,       kPi / 4,
                              kPi / 2,   kPi,
                              1e22,      -1e22,
                              1e300,     1.7976931348623157e308,
                              709.78,    709.79,
                              -745.13,   -745.14,
                              1024.0,    -1074.0,
                              -1075.0,   308.25,
                              -323.3,    710.47,
                              710.48,    2.0,
                              10.0,      0x1.6a09e667f3bcdp+0};

}  // namespace

// ---- identical bits on both targets ----
//
// Each constant below was taken from the Linux build and then confirmed unchanged by the 32-bit Windows build
// running under Wine. It does not claim the values are right (the accuracy tests do that): it claims that
// both targets compute the very same bits for thousands of seeded inputs, edge values included. A
// mismatch on one target means that target's arithmetic or compilation differs and its audio would too.
TEST(DetMathCrossTarget, ResultBitsMatchTheRecordedChecksums)
{
  struct Expected {
    const char* name;
    uint64_t checksum;
  };
  // Thirteen entries carry the names of UnaryCases(); "pow" and "float" belong to the two sums
  // built separately at the end of the test.
  const Expected expected[] = {
      {"tan", 0xd03342a67cf78f99ull},   {"sin", 0x2282452e11e8646aull},       {"cos", 0x478ef924e996fd74ull},
      {"exp2", 0x11cdeaca65794981ull},  {"pow(2, x)", 0xc2323b3b4f2aca7aull}, {"pow(10, x)", 0x2d993c83078a0039ull},
      {"exp10", 0x46f2c526515ec711ull}, {"exp", 0xbfaef3ee2e634232ull},       {"log", 0xbefaf0f05740a221ull},
      {"log2", 0x03c444cedfec8f6bull},  {"log10", 0x3f00fb16975ac3b4ull},     {"sinh", 0xac3d0458e3f47c1eull},
      {"cosh", 0xf6cb87c7db8c7862ull},  {"pow", 0xbc0d6d29dc9148cbull},       {"float", 0x3b7ad64f74542edcull},
  };
  // The name comes in as a std::string so that == compares characters; two const char pointers
  // would be compared by address.
  auto find = [&](const std::string& name) {
    for (const Expected& e : expected)
      if (name == e.name) return e.checksum;
    // An unknown name yields 0, which makes the comparison fail and print the computed checksum,
    // rather than letting a case without a record pass.
    return uint64_t{0};
  };
  // One counter runs through the whole test: the unary ranges use seeds 1 to 36, the four pow
  // ranges 37 to 40 and the float overloads 41.
  uint64_t seed = 1;
  for (const UnaryCase& c : UnaryCases()) {
    Checksum sum;
    // The edge inputs go in first, then 4000 draws for each range. For tan that makes 34 + 5 *
    // 4000 = 20034 results in a single hash.
    for (double x : kEdgeInputs) sum.Add(c.f(x));
    for (const Range& r : c.ranges) {
      Rng rng{seed++};
      for (int i = 0; i < 4000; ++i) sum.Add(c.f(r.draw(rng)));
    }
    EXPECT_EQ(sum.h, find(c.name)) << c.name << ": " << Hex(sum.h);
  }
  Checksum pow_sum;
  // Base in the outer loop, exponent in the inner one; exchanging the loops would hash the same
  // results in another order.
  for (double b : kEdgeInputs)
    for (double y : kEdgeInputs) pow_sum.Add(dm::pow(b, y));
  for (const BinaryRange& r : kPowRanges) {
    Rng rng{seed++};
    for (int i = 0; i < 4000; ++i) {
      double b, y;
      PowInput(r, rng, &b, &y);
      pow_sum.Add(dm::pow(b, y));
    }
  }
  EXPECT_EQ(pow_sum.h, find("pow")) << "pow: " << Hex(pow_sum.h);
  Checksum float_sum;
  Rng rng{seed++};
  for (int i = 0; i < 4000; ++i) {
    // 1.57 lies just below pi/2 = 1.5708, so the tangent stays clear of its pole, and x is not
    // negative, as the logarithms and pow with a fractional exponent need.
    float x = static_cast<float>(rng.Uniform(0.0, 1.57));
    float y = static_cast<float>(rng.Uniform(-20.0, 20.0));
    // The float arguments select the float overloads. A braced list is evaluated from left to
    // right, so the twelve results reach the hash in a fixed order, and widening them to double is
    // exact, so a change in a float's last bit still shows.
    for (float v : {dm::sin(x), dm::cos(x), dm::tan(x), dm::exp(y), dm::exp2(y), dm::exp10(x), dm::log(x), dm::log2(x),
                    dm::log10(x), dm::pow(x, y), dm::sinh(y), dm::cosh(y)})
      float_sum.Add(static_cast<double>(v));
  }
  EXPECT_EQ(float_sum.h, find("float")) << "float overloads: " << Hex(float_sum.h);
}

// ---- accuracy ----

namespace {

// The references: the C library's own function where it is within about half an ulp (glibc: tan, sin, cos,
// exp, exp2, log, log2, pow), else its long double function rounded to double (glibc's double sinh, cosh
// and log10 are off by up to 1.8 ulp themselves).
struct Reference {
  // What a dm function is compared with. libc_long is used for every function, since its rounded
  // result decides whether an answer is the nearest double; use_long only chooses whether that
  // same value or libc's is the one that must be met within one ulp.
  const char* name;
  double (*libc)(double);
  long double (*libc_long)(long double);
  bool use_long;
};
// Names match those in UnaryCases(). Standard C++ has no exp10, so pow with base 10 stands in for
// it, and the long double side of "pow(2, x)" uses exp2, which is the same function.
const Reference kReferences[] = {
    {"tan", [](double x) { return std::tan(x); }, [](long double x) { return std::tan(x); }, false},
    {"sin", [](double x) { return std::sin(x); }, [](long double x) { return std::sin(x); }, false},
    {"cos", [](double x) { return std::cos(x); }, [](long double x) { return std::cos(x); }, false},
    {"exp2", [](double x) { return std::exp2(x); }, [](long double x) { return std::exp2(x); }, false},
    {"pow(2, x)", [](double x) { return std::pow(2.0, x); }, [](long double x) { return std::exp2(x); }, false},
    {"pow(10, x)", [](double x) { return std::pow(10.0, x); }, [](long double x) { return std::pow(10.0L, x); }, false},
    {"exp10", [](double x) { return std::pow(10.0, x); }, [](long double x) { return std::pow(10.0L, x); }, false},
    {"exp", [](double x) { return std::exp(x); }, [](long double x) { return std::exp(x); }, false},
    {"log", [](double x) { return std::log(x); }, [](long double x) { return std::log(x); }, false},
    {"log2", [](double x) { return std::log2(x); }, [](long double x) { return std::log2(x); }, false},
    {"log10", [](double x) { return std::log10(x); }, [](long double x) { return std::log10(x); }, true},
    {"sinh", [](double x) { return std::sinh(x); }, [](long double x) { return std::sinh(x); }, true},
    {"cosh", [](double x) { return std::cosh(x); }, [](long double x) { return std::cosh(x); }, true},
};

const Reference& ReferenceFor(const char* name)
{
  for (const Reference& r : kReferences)
    if (std::string(name) == r.name) return r;
  ADD_FAILURE() << "no reference for " << name;
  // ADD_FAILURE does not stop the test, so some valid reference must be returned. The caller then
  // goes on comparing against the first entry, tan, and the extra mismatches that follow are a
  // consequence of the missing name.
  return kReferences[0];
}

#if defined(__GLIBC__) && (defined(__x86_64__) || defined(__i386__))
// On x86 glibc's long double has a 64-bit significand, 11 bits more than double. The
// nearest-result count depends on those extra bits: where long double is no wider than double, the
// reference would be no sharper than the function under test.
constexpr bool kTrustedLibc = true;
#else
constexpr bool kTrustedLibc = false;
#endif

// Results that differ from the long double reference rounded to double, allowed per range. The functions
// round correctly but for inputs within about 2^-65 of a midpoint; the reference, rounded twice (exact value
// to 64 bits, then to 53), is off in about 1 case in 2000, and that is what the measured 0.02 % to 0.04 %
// are. Dropping a single low-order term of the sine's table step raises it to 0.5 %; the checksum test
// above notices any change at all.
constexpr double kAllowedNotNearest = 0.002;

}  // namespace

TEST(DetMathAccuracy, WithinOneUlpOfTheLinuxCLibrary)
{
  // GTEST_SKIP returns from the test and reports it as skipped, so nothing below runs on the other
  // targets.
  if (!kTrustedLibc) GTEST_SKIP() << "accuracy is checked against glibc; the checksum test ties this target to it";
  // Starting at 1000, and at 2000 for pow, keeps these inputs apart from the checksum test's seeds
  // 1 to 41.
  uint64_t seed = 1000;
  for (const UnaryCase& c : UnaryCases()) {
    const Reference& ref = ReferenceFor(c.name);
    for (const Range& r : c.ranges) {
      Rng rng{seed++};
      int not_nearest = 0, reported = 0;
      for (int i = 0; i < kSamples; ++i) {
        double x = r.draw(rng);
        double got = c.f(x);
        // Widening x is exact, so both sides see the same argument. The result is rounded twice,
        // to long double and then to double, which is where the few false misses come from.
        double nearest = static_cast<double>(ref.libc_long(static_cast<long double>(x)));
        double want = ref.use_long ? nearest : ref.libc(x);
        // The left side is evaluated first, so reported counts only real misses. The first five in
        // a range are printed with their arguments; later ones stay silent, the test having failed
        // already.
        if (UlpDistance(got, want) > 1 && reported++ < 5)
          ADD_FAILURE() << c.name << " " << r.what << ": x = " << std::hexfloat << x << " gives " << got
                        << ", reference " << want;
        // Counted against the long double result even where want came from libc. An answer one ulp
        // away passes the check above but still adds 1 here.
        not_nearest += UlpDistance(got, nearest) != 0;
      }
      // With 100000 samples the limit is 200 results per range that are not the nearest double.
      EXPECT_LE(not_nearest, kAllowedNotNearest * kSamples) << c.name << " " << r.what;
    }
  }
}

TEST(DetMathAccuracy, PowWithinOneUlpOfTheLinuxCLibrary)
{
  if (!kTrustedLibc) GTEST_SKIP() << "accuracy is checked against glibc; the checksum test ties this target to it";
  uint64_t seed = 2000;
  for (const BinaryRange& r : kPowRanges) {
    Rng rng{seed++};
    int not_nearest = 0, reported = 0;
    for (int i = 0; i < kSamples; ++i) {
      double b, y;
      PowInput(r, rng, &b, &y);
      double got = dm::pow(b, y);
      // Here the double std::pow is the value to meet within one ulp, and the long double one
      // below it serves only the nearest-result count.
      if (UlpDistance(got, std::pow(b, y)) > 1 && reported++ < 5)
        ADD_FAILURE() << "pow " << r.what << ": " << std::hexfloat << b << " ^ " << y << " gives " << got
                      << ", reference " << std::pow(b, y);
      // Both arguments are widened so that the long double overload computes the power with its
      // full precision.
      not_nearest +=
          UlpDistance(got, static_cast<double>(std::pow(static_cast<long double>(b), static_cast<long double>(y)))) !=
          0;
    }
    EXPECT_LE(not_nearest, kAllowedNotNearest * kSamples) << r.what;
  }
}

TEST(DetMathAccuracy, EdgeInputsMatchTheLinuxCLibrary)
{
  if (!kTrustedLibc) GTEST_SKIP() << "compared with glibc; the edge-value tests below run everywhere";
  for (const UnaryCase& c : UnaryCases()) {
    const Reference& ref = ReferenceFor(c.name);
    for (double x : kEdgeInputs) {
      double want = ref.use_long ? static_cast<double>(ref.libc_long(static_cast<long double>(x))) : ref.libc(x);
      double got = c.f(x);
      EXPECT_LE(UlpDistance(got, want), 1)
          << c.name << "(" << std::hexfloat << x << ") = " << got << ", reference " << want;
      // 0.0 == -0.0 holds, so want == 0.0 catches zeros of either sign, and the sign is then
      // compared by itself. For infinities it tells a pole approached from one side from the
      // other.
      if (want == 0.0 || std::isinf(want)) {
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << c.name << "(" << std::hexfloat << x << ")";
      }
    }
  }
  for (double b : kEdgeInputs)
    for (double y : kEdgeInputs) {
      double want = std::pow(b, y), got = dm::pow(b, y);
      EXPECT_LE(UlpDistance(got, want), 1)
          << "pow(" << std::hexfloat << b << ", " << y << ") = " << got << ", reference " << want;
      if (want == 0.0 || std::isinf(want)) {
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << "pow(" << b << ", " << y << ")";
      }
    }
}

// Hard arguments for the reduction by pi/2, with the correctly rounded sin, cos, tan from a 2000-bit
// evaluation. These hold on every target.
TEST(DetMathAccuracy, TrigonometryOfHardArgumentsWithinOneUlp)
{
  struct Known {
    double x, sin, cos, tan;
  };
  // Close to a multiple of pi/2 almost all leading bits cancel in the reduction, and what remains
  // depends on digits of pi far beyond double precision. For the double nearest pi/2 the cosine is
  // about 6.1e-17, the distance to the true pi/2, and the tangent its reciprocal, about 1.6e16. A
  // reduction with too few bits of pi would return zero or noise there. The last two rows are
  // neighbouring doubles around pi/4, where sine and cosine trade their last digit.
  const Known known[] = {
      {0x1.0f0cf064dd592p+73, -0x1.b453ab76bf397p-1, 0x1.0be2cef01c8f4p-1, -0x1.a0f79c1b6b257p+0},   // 1e22
      {0x1.7e43c8800759cp+996, -0x1.a2c16b010e385p-1, -0x1.2699022adc4c1p-1, 0x1.6be411f37ac77p+0},  // 1e300
      {0x1.921fb54442d18p+0, 0x1.0000000000000p+0, 0x1.1a62633145c07p-54, 0x1.d02967c31cdb5p+53},    // pi/2
      {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53, -0x1.0000000000000p+0, -0x1.1a62633145c07p-53},  // pi
      {0x1.921fb54442d18p+2, -0x1.1a62633145c07p-52, 0x1.0000000000000p+0, -0x1.1a62633145c07p-52},  // 2 pi
      // 6381956970095103 * 2^797, the double closest to a multiple of pi/2 relative to its size
      {0x1.6ac5b262ca1ffp+849, 0x1.0000000000000p+0, -0x1.14ae72e6ba22fp-61, -0x1.d9ba9a7975636p+60},
      {0x1.fffffffffffffp+1023, 0x1.452fc98b34e97p-8, -0x1.fffe62ecfab75p-1, -0x1.4530cfe729484p-8},
      {0x1.921fb54442d17p+0, 0x1.0000000000000p+0, 0x1.469898cc51702p-52, 0x1.9153d9443ed0bp+51},
      {0x1.86a0000000000p+16, 0x1.24daa9c527e96p-5, -0x1.ffac3841b3da7p-1, -0x1.250a9d503313dp-5},    // 1e5
      {0x1.6300000000000p+11, 0x1.f9bd02b6dd3aap-13, 0x1.ffffff06392fbp-1, 0x1.f9bd03ad9608cp-13},    // 2840
      {0x1.31b5000000000p+18, -0x1.1533b5de3c296p-15, -0x1.fffffffb4f5c3p-1, 0x1.1533b5e0c6334p-15},  // 313044
      {0x1.8000000000000p+31, -0x1.d267a039a0c50p-1, -0x1.a66c9f31fc0f1p-2, 0x1.1aa73f07437c2p+1},
      {0x1.6a09e667f3bcdp+19, 0x1.fef35ec4bf5cfp-1, -0x1.061abf7e6d25fp-4, -0x1.f30cec9bf6162p+3},
      {-0x1.4000000000000p+1, -0x1.326af0dcfcab1p-1, -0x1.9a2f7ef858b7dp-1, 0x1.7e79b4e00bb15p-1},
      {0x1.921fb54442d18p-1, 0x1.6a09e667f3bccp-1, 0x1.6a09e667f3bcdp-1, 0x1.fffffffffffffp-1},  // below pi/4
      {0x1.921fb54442d19p-1, 0x1.6a09e667f3bcdp-1, 0x1.6a09e667f3bccp-1, 0x1.0000000000001p+0},  // above pi/4
  };
  for (const Known& k : known) {
    EXPECT_LE(UlpDistance(dm::sin(k.x), k.sin), 1) << std::hexfloat << "sin " << k.x << " = " << dm::sin(k.x);
    EXPECT_LE(UlpDistance(dm::cos(k.x), k.cos), 1) << std::hexfloat << "cos " << k.x << " = " << dm::cos(k.x);
    EXPECT_LE(UlpDistance(dm::tan(k.x), k.tan), 1) << std::hexfloat << "tan " << k.x << " = " << dm::tan(k.x);
    // The table holds mostly positive arguments; negating them tests the other half through
    // sin(-x) = -sin(x) and tan(-x) = -tan(x).
    EXPECT_LE(UlpDistance(dm::sin(-k.x), -k.sin), 1) << std::hexfloat << "sin " << -k.x;
    EXPECT_LE(UlpDistance(dm::tan(-k.x), -k.tan), 1) << std::hexfloat << "tan " << -k.x;
    // Cosine is even, and here that must hold to the bit, not just within an ulp.
    EXPECT_EQ(Bits(dm::cos(-k.x)), Bits(dm::cos(k.x))) << std::hexfloat << "cos " << k.x;
  }
}

// ---- edge values, exact cases, overflow and underflow (every target) ----

TEST(DetMathEdgeValues, ZerosKeepTheirSign)
{
  for (double z : {0.0, -0.0}) {
    // The odd functions return the zero they were given. == would accept the wrong sign, hence the
    // comparison of bits; the functions below give the same value for both zeros.
    EXPECT_EQ(Bits(dm::sin(z)), Bits(z));
    EXPECT_EQ(Bits(dm::tan(z)), Bits(z));
    EXPECT_EQ(Bits(dm::sinh(z)), Bits(z));
    EXPECT_EQ(dm::cos(z), 1.0);
    EXPECT_EQ(dm::cosh(z), 1.0);
    EXPECT_EQ(dm::exp(z), 1.0);
    EXPECT_EQ(dm::exp2(z), 1.0);
    EXPECT_EQ(dm::exp10(z), 1.0);
    EXPECT_EQ(dm::log(z), -kInf);
    EXPECT_EQ(dm::log2(z), -kInf);
    EXPECT_EQ(dm::log10(z), -kInf);
  }
  // The logarithm of 1 has to be +0, which == could not tell from -0.
  EXPECT_EQ(Bits(dm::log(1.0)), Bits(0.0));
  EXPECT_EQ(Bits(dm::log2(1.0)), Bits(0.0));
  EXPECT_EQ(Bits(dm::log10(1.0)), Bits(0.0));
}

TEST(DetMathEdgeValues, SmallAndSubnormalArgumentsAreReturnedWhereTheResultRoundsToThem)
{
  // For |x| below 2^-27 the next term is too small to matter. The largest value here is the double
  // just under 2^-27: its x^2/6 in sin and x^2/3 in tan are relative changes below 2^-55, less
  // than half an ulp, and x^2/2 in cos is about 2^-55, while it takes 2^-54 to move 1 down to the
  // next double.
  for (double x : {0x1p-1074, 0x1.8p-1060, 0x1p-1022, 0x1.fffffffffffffp-28, 1e-10}) {
    for (double s : {x, -x}) {
      EXPECT_EQ(dm::sin(s), s);
      EXPECT_EQ(dm::tan(s), s);
      EXPECT_EQ(dm::sinh(s), s);
      EXPECT_EQ(dm::cos(s), 1.0);
      EXPECT_EQ(dm::cosh(s), 1.0);
      // exp(s) is about 1 + s, so s itself must be negligible, not its square. Doubles just below
      // 1 are 2^-53 apart, so anything smaller than half of that rounds back to 1. For 1e-10 the
      // result does differ from 1, and the check is left out.
      if (std::fabs(s) < 0x1p-54) {
        EXPECT_EQ(dm::exp(s), 1.0);
      }
    }
  }
  // log of subnormals: e ln 2 plus the log of the mantissa
  EXPECT_EQ(dm::log2(0x1p-1074), -1074.0);
  EXPECT_EQ(dm::log2(0x1p-1040), -1040.0);
  EXPECT_LE(UlpDistance(dm::log(0x1p-1074), -0x1.74385446d71c3p+9), 1);
  EXPECT_LE(UlpDistance(dm::log(0x1.8p-1050), -0x1.6bb314df5fc75p+9), 1);
}

TEST(DetMathEdgeValues, NanAndInfinity)
{
  // The unary plus turns each lambda into a plain function pointer. Without it every lambda would
  // have its own type and the braced list would have no common one.
  for (double (*f)(double) : {+[](double x) { return dm::sin(x); }, +[](double x) { return dm::cos(x); },
                              +[](double x) { return dm::tan(x); }}) {
    EXPECT_TRUE(std::isnan(f(kNan)));
    EXPECT_TRUE(std::isnan(f(kInf)));
    EXPECT_TRUE(std::isnan(f(-kInf)));
  }
  for (double (*f)(double) : {+[](double x) { return dm::exp(x); }, +[](double x) { return dm::exp2(x); },
                              +[](double x) { return dm::exp10(x); }, +[](double x) { return dm::log(x); },
                              +[](double x) { return dm::log2(x); }, +[](double x) { return dm::log10(x); },
                              +[](double x) { return dm::sinh(x); }, +[](double x) { return dm::cosh(x); }})
    EXPECT_TRUE(std::isnan(f(kNan)));
  // NaN arguments come back with their own bits; invalid operations give one fixed NaN on every target.
  const uint64_t invalid = 0x7FF8000000000000ull;
  // The sign of the infinity must not leak into the NaN: both give the same bits.
  for (double inf : {kInf, -kInf}) {
    EXPECT_EQ(Bits(dm::sin(inf)), invalid);
    EXPECT_EQ(Bits(dm::cos(inf)), invalid);
    EXPECT_EQ(Bits(dm::tan(inf)), invalid);
  }
  EXPECT_EQ(Bits(dm::log(-1.0)), invalid);
  EXPECT_EQ(Bits(dm::log2(-kInf)), invalid);
  EXPECT_EQ(Bits(dm::log10(-0x1p-1074)), invalid);
  EXPECT_EQ(Bits(dm::pow(-2.0, 0.5)), invalid);
  // Both signs are tried so that a function which returned a fresh positive NaN would fail on the
  // second round.
  for (double nan : {kNan, -kNan}) {
    EXPECT_EQ(Bits(dm::sin(nan)), Bits(nan));
    EXPECT_EQ(Bits(dm::tan(nan)), Bits(nan));
    EXPECT_EQ(Bits(dm::exp(nan)), Bits(nan));
    EXPECT_EQ(Bits(dm::log(nan)), Bits(nan));
    EXPECT_EQ(Bits(dm::sinh(nan)), Bits(nan));
    EXPECT_EQ(Bits(dm::pow(nan, 2.0)), Bits(nan));
    EXPECT_EQ(Bits(dm::pow(2.0, nan)), Bits(nan));
    // The two operands have opposite signs, so the bits of the result reveal which of them was
    // passed on.
    EXPECT_EQ(Bits(dm::pow(nan, -nan)), Bits(nan));  // the base's NaN when both are NaN
  }
  EXPECT_EQ(dm::exp(kInf), kInf);
  EXPECT_EQ(Bits(dm::exp(-kInf)), Bits(0.0));
  EXPECT_EQ(dm::exp2(kInf), kInf);
  EXPECT_EQ(Bits(dm::exp2(-kInf)), Bits(0.0));
  EXPECT_EQ(dm::exp10(kInf), kInf);
  EXPECT_EQ(Bits(dm::exp10(-kInf)), Bits(0.0));
  EXPECT_EQ(dm::log(kInf), kInf);
  EXPECT_EQ(dm::log2(kInf), kInf);
  EXPECT_TRUE(std::isnan(dm::log(-kInf)));
  EXPECT_TRUE(std::isnan(dm::log(-1.0)));
  EXPECT_TRUE(std::isnan(dm::log2(-0x1p-1074)));
  EXPECT_TRUE(std::isnan(dm::log10(-5.0)));
  EXPECT_EQ(dm::sinh(kInf), kInf);
  EXPECT_EQ(dm::sinh(-kInf), -kInf);
  EXPECT_EQ(dm::cosh(kInf), kInf);
  EXPECT_EQ(dm::cosh(-kInf), kInf);
}

TEST(DetMathEdgeValues, OverflowAndUnderflowThresholds)
{
  // The largest finite double is about e^709.7827, so 709.78 still fits and 709.79 does not. At
  // the other end half the smallest subnormal is about e^-745.133: e^-745.13 lies just above it
  // and rounds up to 2^-1074, e^-745.14 lies below and becomes +0.
  EXPECT_LE(UlpDistance(dm::exp(709.78), 0x1.fe9ce5c4c52b4p+1023), 1);
  EXPECT_EQ(dm::exp(709.79), kInf);
  EXPECT_EQ(dm::exp(-745.13), 0x1p-1074);
  EXPECT_EQ(Bits(dm::exp(-745.14)), Bits(0.0));
  // The argument is the last double before 1024, which is 2^-43 less. That already moves the
  // result 710 units in the last place below 2^1024, so a result clamped to the largest double
  // would fail.
  EXPECT_EQ(dm::exp2(1023.9999999999999), 0x1.ffffffffffd3ap+1023);
  EXPECT_EQ(dm::exp2(1024.0), kInf);
  EXPECT_EQ(dm::exp2(-1074.0), 0x1p-1074);
  EXPECT_EQ(dm::exp2(-1074.5), 0x1p-1074);                // 0.707 of the smallest subnormal
  EXPECT_EQ(Bits(dm::exp2(-1075.0)), Bits(0.0));          // exactly half way: to even, zero
  EXPECT_EQ(dm::exp2(-1074.9), 0x1p-1074);                // above half way
  // Below 2^-1022 the spacing stays at 2^-1074, leaving one fraction bit less here. That is why
  // the digits end in bcc, while sqrt(2) as a normal double ends in bcd.
  EXPECT_EQ(dm::exp2(-1022.5), 0x1.6a09e667f3bccp-1023);  // subnormal, rounded once
  EXPECT_EQ(dm::exp2(-1030.25), 0x0.00d744fccad6ap-1022);
  EXPECT_EQ(dm::exp2(-1060.3), 0x0.00000000033fcp-1022);
  EXPECT_LE(UlpDistance(dm::pow(10.0, 308.25), 0x1.fa788589d81d3p+1023), 1);
  EXPECT_EQ(dm::pow(10.0, 308.26), kInf);
  // 10^-323.3 is about 5.01e-324, close to the smallest subnormal 4.94e-324. 10^-324 is less than
  // half of that and goes to zero.
  EXPECT_EQ(dm::pow(10.0, -323.3), 0x1p-1074);
  EXPECT_EQ(Bits(dm::pow(10.0, -324.0)), Bits(0.0));
  // sinh is about e^x / 2 here, so it overflows ln 2 later than exp, near 710.476. At 710.47
  // exp(x) alone is already infinite although sinh(x) is finite, so halving the finished
  // exponential would not pass.
  EXPECT_LE(UlpDistance(dm::sinh(710.47), 0x1.fd02278f9df9bp+1023), 1);
  EXPECT_EQ(dm::sinh(710.48), kInf);
  EXPECT_EQ(dm::sinh(-710.48), -kInf);
  EXPECT_EQ(dm::cosh(-710.48), kInf);
  EXPECT_EQ(dm::pow(1.0000001, 1e12), kInf);
  EXPECT_EQ(Bits(dm::pow(1.0000001, -1e12)), Bits(0.0));
  // -1e12 is an even integer, so the negative base leaves a positive zero.
  EXPECT_EQ(Bits(dm::pow(-1.0000001, -1e12)), Bits(0.0));
}

TEST(DetMathEdgeValues, ExactPowersAreExact)
{
  // This covers every power of two a double can hold, subnormals included. ASSERT ends the test at
  // the first mismatch, so one broken step does not print thousands of lines.
  for (int k = -1074; k <= 1023; ++k) {
    double p = std::ldexp(1.0, k);
    ASSERT_EQ(dm::exp2(static_cast<double>(k)), p) << k;
    ASSERT_EQ(dm::pow(2.0, static_cast<double>(k)), p) << k;
    ASSERT_EQ(dm::log2(p), static_cast<double>(k)) << k;
  }
  double ten = 1.0;
  // The repeated multiplication is exact as far as it is used: 10^22 = 2^22 * 5^22, and 5^22 is
  // below 2^53. The product formed after the last pass is never read.
  for (int k = 0; k <= 22; ++k, ten *= 10.0) {  // 10^k is a double up to 10^22
    EXPECT_EQ(dm::pow(10.0, static_cast<double>(k)), ten) << k;
    EXPECT_EQ(dm::exp10(static_cast<double>(k)), ten) << k;
    EXPECT_EQ(dm::log10(ten), static_cast<double>(k)) << k;
  }
  // Negative powers of ten are not exact doubles, so they are written as literals, each rounded
  // once. Dividing by 10 again and again would pile up rounding errors and give a wrong
  // expectation.
  const double tenths[] = {1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,  1e-8,  1e-9,  1e-10, 1e-11,
                           1e-12, 1e-13, 1e-14, 1e-15, 1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22};
  for (int k = 1; k <= 22; ++k) {
    EXPECT_EQ(dm::pow(10.0, -static_cast<double>(k)), tenths[k - 1]) << k;
    EXPECT_EQ(dm::log10(tenths[k - 1]), -static_cast<double>(k)) << k;
  }
  EXPECT_EQ(dm::pow(3.0, 4.0), 81.0);
  EXPECT_EQ(dm::pow(-3.0, 3.0), -27.0);
  EXPECT_EQ(dm::pow(-2.0, 2.0), 4.0);
  EXPECT_EQ(dm::pow(0.5, -3.0), 8.0);
  EXPECT_EQ(dm::pow(16.0, 0.25), 2.0);
  EXPECT_EQ(dm::pow(7.0, 1.0), 7.0);
  EXPECT_EQ(dm::exp2(0.5), 0x1.6a09e667f3bcdp+0);  // sqrt(2), correctly rounded
  EXPECT_EQ(dm::exp2(1.0 / 128), 0x1.0163da9fb3335p+0);
}

// The edge cases of C's pow.
TEST(DetMathEdgeValues, PowEdgeCases)
{
  // Any NaN satisfies an expected NaN; everything else must match in its bits, so -0.0 does not
  // pass for 0.0.
  auto same = [](double a, double b) { return std::isnan(b) ? std::isnan(a) : Bits(a) == Bits(b); };
  struct Case {
    double x, y, want;
  };
  // Many rows depend on whether y is an odd integer, since only then does a negative base, zero or
  // infinity pass its sign on. The large exponents test that decision at its limit: 2^52 + 1 is
  // odd and gives -1 for base -1, 2^52 is even and gives 1, and from 2^53 on every double is an
  // even integer.
  const Case cases[] = {
      {kNan, 0.0, 1.0},
      {kNan, -0.0, 1.0},
      {1.0, kNan, 1.0},
      {1.0, kInf, 1.0},
      {1.0, -kInf, 1.0},
      {-1.0, kInf, 1.0},
      {-1.0, -kInf, 1.0},
      {kNan, 1.0, kNan},
      {2.0, kNan, kNan},
      {0.0, -3.0, kInf},
      {-0.0, -3.0, -kInf},
      {0.0, -2.0, kInf},
      {-0.0, -2.0, kInf},
      {-0.0, -0.5, kInf},
      {0.0, -kInf, kInf},
      {-0.0, -kInf, kInf},
      {0.0, 3.0, 0.0},
      {-0.0, 3.0, -0.0},
      {-0.0, 2.0, 0.0},
      {-0.0, 0.5, 0.0},
      {-0.0, kInf, 0.0},
      {0.5, kInf, 0.0},
      {-0.5, kInf, 0.0},
      {0.5, -kInf, kInf},
      {-0.5, -kInf, kInf},
      {2.0, kInf, kInf},
      {-2.0, kInf, kInf},
      {2.0, -kInf, 0.0},
      {-2.0, -kInf, 0.0},
      {-kInf, -3.0, -0.0},
      {-kInf, -2.0, 0.0},
      {-kInf, -0.5, 0.0},
      {-kInf, 3.0, -kInf},
      {-kInf, 2.0, kInf},
      {-kInf, 0.5, kInf},
      {kInf, -1.0, 0.0},
      {kInf, 0.5, kInf},
      {-2.0, 0.5, kNan},
      {-8.0, 1.0 / 3, kNan},
      {-0x1p-1074, 0.5, kNan},
      {-2.0, 0x1p53, kInf},
      {-0.5, 0x1p53, 0.0},
      {-1.0, 0x1.0000000000001p52, -1.0},
      {-1.0, 0x1p52, 1.0},
      {-1.0, 3.0, -1.0},
      {-1.0, 0.5, kNan},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(same(dm::pow(c.x, c.y), c.want))
        << std::hexfloat << "pow(" << c.x << ", " << c.y << ") = " << dm::pow(c.x, c.y);
}

TEST(DetMathEdgeValues, FloatOverloadsRoundTheDoubleResult)
{
  Rng rng{77};
  for (int i = 0; i < 1000; ++i) {
    float x = static_cast<float>(rng.Uniform(0.0, 1.57));
    float y = static_cast<float>(rng.Uniform(-20.0, 20.0));
    double xd = static_cast<double>(x), yd = static_cast<double>(y);
    // The expected value takes the same two roundings, first to double and then to float, so the
    // match is exact and no tolerance is needed. x is never negative, which keeps NaN, unequal
    // even to itself, out of the pow line.
    EXPECT_EQ(dm::tan(x), static_cast<float>(dm::tan(xd)));
    EXPECT_EQ(dm::sin(x), static_cast<float>(dm::sin(xd)));
    EXPECT_EQ(dm::cos(x), static_cast<float>(dm::cos(xd)));
    EXPECT_EQ(dm::pow(x, y), static_cast<float>(dm::pow(xd, yd)));
    EXPECT_EQ(dm::exp2(y), static_cast<float>(dm::exp2(yd)));
    EXPECT_EQ(dm::sinh(y), static_cast<float>(dm::sinh(yd)));
  }
}
