// Measures where the C library's maths functions and number formatting/parsing give different results on the
// two targets. Built for both and run as
//   mathprobe gen <dir>            writes one result file per case into <dir> and prints a checksum per case
//   mathprobe compare <a> <b>      (native only) compares two such directories case by case, against a
//                                  long double reference where one exists
// Inputs come from an integer generator, so they are the same bits on both targets.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if __has_include("modframe/detmath.h")
#include "modframe/detmath.h"
// Adds the dm_ rows to kNumCases. Without the header the tool still builds and measures the C
// library alone.
#define HAVE_DM 1
#endif

namespace {

// Uses wrapping unsigned arithmetic, which C++ defines exactly. Result files hold no inputs, so
// gen and compare both depend on a seed giving the same sequence.
struct Rng {
  uint64_t s;
  uint64_t next()
  {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }  // [0, 1)
  double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
  // Magnitude log-uniform in [2^e0, 2^e1), random sign when sign is set.
  double logUniform(int e0, int e1, bool sign)
  {
    uint64_t r = next();
    // One draw serves twice: its remainder picks the exponent and bit 40 the sign. e1 must be
    // greater than e0, since the difference is the divisor.
    int e = e0 + static_cast<int>(r % static_cast<uint64_t>(e1 - e0));
    uint64_t m = next() >> 12;
    // For normal numbers the exponent is biased by 1023 and m fills the fraction. Below -1022 the
    // implicit leading 1 is written out and shifted right instead: e = -1074 shifts by 52 and
    // leaves just the lowest bit, which is 0x1p-1074.
    uint64_t bits = e >= -1022 ? (static_cast<uint64_t>(e + 1023) << 52) | m : ((1ull << 52) | m) >> (-1022 - e);
    double x;
    std::memcpy(&x, &bits, 8);
    if (sign && (r & (1ull << 40))) x = -x;
    return x;
  }
};

// Copies the representation, so the sign of zero and NaN payloads survive, which a numeric
// conversion would lose.
uint64_t Bits(double x)
{
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}
// Its callers belong to the compare half, which is left out on Windows, hence maybe_unused.
[[maybe_unused]] double FromBits(uint64_t b)
{
  double x;
  std::memcpy(&x, &b, 8);
  return x;
}

// The nearest double lies slightly below the true value, so tan(kPi / 2) is a huge finite number
// and not a pole.
constexpr double kPi = 3.141592653589793;
constexpr double kNan = __builtin_nan("");
constexpr double kInf = __builtin_inf();

// Special values that GenRange and GenLog place ahead of the random ones. They go in regardless of
// a case's range, so log, for example, also gets negative, infinite and NaN input.
std::vector<double> Edge(std::initializer_list<double> extra)
{
  std::vector<double> v = {0.0,
                           -0.0,
                           kNan,
                           kInf,
                           -kInf,
                           0x1p-1074,
                           -0x1p-1074,
                           0x1p-1022,
                           1e-300,
                           1e-20,
                           1e-8,
                           0.5,
                           1.0,
                           -1.0,
                           2.0,
                           1e300,
                           1.7976931348623157e308};
  v.insert(v.end(), extra);
  return v;
}

// The layout is edge values, extras, lo, hi, then random values up to n in total: with no extras,
// 19 fixed values come first. Results are matched to inputs by position, so a change to the order,
// the extras or the seed makes existing result files useless for comparison.
std::vector<double> GenRange(int n, double lo, double hi, uint64_t seed, std::initializer_list<double> extra)
{
  std::vector<double> v = Edge(extra);
  v.push_back(lo);
  v.push_back(hi);
  Rng r{seed};
  while (static_cast<int>(v.size()) < n) v.push_back(r.uniform(lo, hi));
  return v;
}
// sign affects the random part alone; the edge values still include negative numbers when it is
// false. e1 is exclusive, as in logUniform.
std::vector<double> GenLog(int n, int e0, int e1, bool sign, uint64_t seed)
{
  std::vector<double> v = Edge({});
  Rng r{seed};
  while (static_cast<int>(v.size()) < n) v.push_back(r.logUniform(e0, e1, sign));
  return v;
}
// Gives the double right next to kPi / 2, above it for positive k and below it otherwise; the size
// of k has no effect.
double Pi2Next(int k)
{
  return std::nextafter(kPi / 2, k > 0 ? 10.0 : 0.0);
}

// Numeric cases: one double input (or two for pow), one double result.
struct NumCase {
  // Also the name of the result file, so it has to be unique in the table and valid in a path.
  const char* name;
  // n is a request: the two grid cases, pow2_cents and pow10_db, ignore it and return a fixed
  // number of values.
  std::vector<double> (*inputs)(int n);
  double (*f)(double);
  // Null means no reference. Compare then still counts differences, but its wrong and undecided
  // columns stay 0, which says nothing about correctness.
  long double (*ref)(long double);
  bool float_result;  // f computes in float; reference rounds to float
};

// Builds a lambda without captures, as it has to convert to the plain function pointer in NumCase.
// The arguments are therefore limited to constants and calls such as Pi2Next(-1), evaluated when
// the inputs are generated.
#define R(lo, hi, seed, ...) [](int n) { return GenRange(n, lo, hi, seed, {__VA_ARGS__}); }

// Serves the exp2 rows and the pow(2, x) rows alike, since both compute the same mathematical
// function.
long double Exp2Ref(long double x)
{
  return exp2l(x);
}
long double Pow10Ref(long double x)
{
  return powl(10.0L, x);
}

// pow(b, y) cases pack (b, y) into an input index; the generator keeps the pairs.
std::vector<double> g_pow_b, g_pow_y;

// The dm_ rows reuse the seeds of their C library counterparts (dm_exp2 and exp2 both use 14), so
// both draw from the same random sequence. Rows that narrow the input to float narrow it for the
// reference too; otherwise the rounding of the input would be charged to the function.
const NumCase kNumCases[] = {
    {"tan_0_pi2", R(0.0, kPi / 2, 1, 0.7853981633974483, 1.5707963267948966, Pi2Next(-1), 1.5, 1e-5),
     [](double x) { return std::tan(x); }, tanl, false},
    {"tan_pm10", R(-10.0, 10.0, 2), [](double x) { return std::tan(x); }, tanl, false},
    {"tan_pm1e5", R(-1e5, 1e5, 3), [](double x) { return std::tan(x); }, tanl, false},
    {"tan_huge", [](int n) { return GenLog(n, 17, 1023, true, 4); }, [](double x) { return std::tan(x); }, nullptr,
     false},
    {"tan_floatish", R(0.0, 1.57, 5), [](double x) { return std::tan(static_cast<double>(static_cast<float>(x))); },
     [](long double x) { return tanl(static_cast<float>(x)); }, false},
    {"tanf", R(0.0, 1.57, 6), [](double x) { return static_cast<double>(std::tan(static_cast<float>(x))); },
     [](long double x) { return tanl(static_cast<float>(x)); }, true},
    {"sin_pmpi", R(-kPi, kPi, 7, kPi, kPi / 2), [](double x) { return std::sin(x); }, sinl, false},
    {"sin_pm1e3", R(-1e3, 1e3, 8), [](double x) { return std::sin(x); }, sinl, false},
    {"sin_huge", [](int n) { return GenLog(n, 10, 1023, true, 9); }, [](double x) { return std::sin(x); }, nullptr,
     false},
    {"cos_pmpi", R(-kPi, kPi, 10, kPi, kPi / 2), [](double x) { return std::cos(x); }, cosl, false},
    {"cos_pm1e3", R(-1e3, 1e3, 11), [](double x) { return std::cos(x); }, cosl, false},
    {"cos_huge", [](int n) { return GenLog(n, 10, 1023, true, 12); }, [](double x) { return std::cos(x); }, nullptr,
     false},
    {"pow2_pm60", R(-60.0, 60.0, 13, 0.5, -0.5, 1.0 / 12, 7.0 / 12, 60.0, -60.0, 1e-17),
     [](double x) { return std::pow(2.0, x); }, Exp2Ref, false},
    {"pow2_cents",
     [](int) {
       // A fixed grid from -10 to 10 in steps of 1/1200, 24001 values in all.
       std::vector<double> v;
       for (int k = -12000; k <= 12000; ++k) v.push_back(k / 1200.0);
       return v;
     },
     [](double x) { return std::pow(2.0, x); }, Exp2Ref, false},
    {"exp2", R(-60.0, 60.0, 14), [](double x) { return std::exp2(x); }, Exp2Ref, false},
    {"pow10_pm2", R(-2.0, 2.0, 15, 0.05, -0.05, 1.0, -1.0), [](double x) { return std::pow(10.0, x); }, Pow10Ref,
     false},
    {"pow10_db",
     [](int) {
       std::vector<double> v;
       // Exponents from -10 to 10 in steps of 0.005: k = -60 gives -0.3.
       for (int k = -2000; k <= 2000; ++k) v.push_back(k * 0.1 / 20.0);
       for (int k = -2000; k <= 2000; ++k) v.push_back((k * 0.1) / 20);
       return v;
     },
     [](double x) { return std::pow(10.0, x); }, Pow10Ref, false},
    {"pow_gen",
     [](int n) {
       // The inputs are indices into g_pow_b and g_pow_y, carried as doubles, which hold integers
       // of this size exactly. MakePowPairs must have run with at least the same n, or the lookups
       // would go past the end.
       std::vector<double> v;
       for (int i = 0; i < n; ++i) v.push_back(i);
       return v;
     },
     [](double i) { return std::pow(g_pow_b[static_cast<size_t>(i)], g_pow_y[static_cast<size_t>(i)]); },
     [](long double i) { return powl(g_pow_b[static_cast<size_t>(i)], g_pow_y[static_cast<size_t>(i)]); }, false},
    {"powf_2", R(-20.0, 20.0, 16), [](double x) { return static_cast<double>(std::pow(2.0f, static_cast<float>(x))); },
     [](long double x) { return exp2l(static_cast<float>(x)); }, true},
    {"powf_gen",
     [](int n) {
       std::vector<double> v;
       for (int i = 0; i < n; ++i) v.push_back(i);
       return v;
     },
     [](double i) {
       // Narrowing both arguments selects the float overload of std::pow; the reference below
       // narrows them in the same way.
       return static_cast<double>(std::pow(static_cast<float>(g_pow_b[static_cast<size_t>(i)]),
                                           static_cast<float>(g_pow_y[static_cast<size_t>(i)])));
     },
     [](long double i) {
       return powl(static_cast<float>(g_pow_b[static_cast<size_t>(i)]),
                   static_cast<float>(g_pow_y[static_cast<size_t>(i)]));
     },
     true},
    {"sinh_pm1", R(-1.0, 1.0, 17, 1e-9, 0.25), [](double x) { return std::sinh(x); }, sinhl, false},
    {"sinh_pm10", R(-10.0, 10.0, 18), [](double x) { return std::sinh(x); }, sinhl, false},
    {"cosh_pm10", R(-10.0, 10.0, 19), [](double x) { return std::cosh(x); }, coshl, false},
    {"tanh_pm10", R(-10.0, 10.0, 20), [](double x) { return std::tanh(x); }, tanhl, false},
    {"exp_pm50", R(-50.0, 50.0, 21), [](double x) { return std::exp(x); }, expl, false},
    {"log_pos", [](int n) { return GenLog(n, -60, 60, false, 22); }, [](double x) { return std::log(x); }, logl, false},
    {"log10_pos", [](int n) { return GenLog(n, -60, 60, false, 23); }, [](double x) { return std::log10(x); }, log10l,
     false},
    {"log2_pos", [](int n) { return GenLog(n, -60, 60, false, 24); }, [](double x) { return std::log2(x); }, log2l,
     false},
    {"atan_pm10", R(-10.0, 10.0, 25), [](double x) { return std::atan(x); }, atanl, false},
    {"sqrt_all", [](int n) { return GenLog(n, -1074, 1023, false, 26); }, [](double x) { return std::sqrt(x); }, sqrtl,
     false},
    {"floor_pm1e6", R(-1e6, 1e6, 27, -0.5, 0.5, 4503599627370495.5), [](double x) { return std::floor(x); }, floorl,
     false},
    {"ceil_pm1e6", R(-1e6, 1e6, 28, -0.5, 0.5, 4503599627370495.5), [](double x) { return std::ceil(x); }, ceill,
     false},
    {"fmod_pm1e3", R(-1e3, 1e3, 29), [](double x) { return std::fmod(x, 2 * kPi); },
     [](long double x) { return fmodl(x, static_cast<long double>(2 * kPi)); }, false},
#ifdef HAVE_DM
    {"dm_tan_0_pi2", R(0.0, kPi / 2, 1), [](double x) { return modframe::dm::tan(x); }, tanl, false},
    {"dm_tan_pm1e5", R(-1e5, 1e5, 3), [](double x) { return modframe::dm::tan(x); }, tanl, false},
    {"dm_tan_huge", [](int n) { return GenLog(n, 17, 1023, true, 4); }, [](double x) { return modframe::dm::tan(x); },
     nullptr, false},
    {"dm_sin_pm1e3", R(-1e3, 1e3, 8), [](double x) { return modframe::dm::sin(x); }, sinl, false},
    {"dm_cos_pm1e3", R(-1e3, 1e3, 11), [](double x) { return modframe::dm::cos(x); }, cosl, false},
    {"dm_exp2", R(-60.0, 60.0, 14), [](double x) { return modframe::dm::exp2(x); }, Exp2Ref, false},
    {"dm_pow10_pm2", R(-2.0, 2.0, 15), [](double x) { return modframe::dm::pow(10.0, x); }, Pow10Ref, false},
    {"dm_pow_gen",
     [](int n) {
       std::vector<double> v;
       for (int i = 0; i < n; ++i) v.push_back(i);
       return v;
     },
     [](double i) { return modframe::dm::pow(g_pow_b[static_cast<size_t>(i)], g_pow_y[static_cast<size_t>(i)]); },
     [](long double i) { return powl(g_pow_b[static_cast<size_t>(i)], g_pow_y[static_cast<size_t>(i)]); }, false},
    {"dm_sinh_pm10", R(-10.0, 10.0, 18), [](double x) { return modframe::dm::sinh(x); }, sinhl, false},
#endif
};

// Has to run before a pow_gen or powf_gen row is evaluated, with the same n in Gen and Compare,
// because the pairs are not stored with the results. Clearing first makes a repeated call start
// over.
void MakePowPairs(int n)
{
  Rng r{99};
  g_pow_b.clear();
  g_pow_y.clear();
  // Crossing these two lists gives 100 special pairs ahead of the random ones, among them pow(1,
  // NaN), which C defines as 1, and pow(0, -0.5), which gives infinity.
  const double eb[] = {0.0, -0.0, 1.0, 2.0, 10.0, 0.5, kInf, kNan, 1e-300, 3.0};
  const double ey[] = {0.5, 2.0, 0.0, -0.5, 1.0 / 3, kNan, kInf, -kInf, 1e-300, -1.0};
  for (double b : eb)
    for (double y : ey) {
      g_pow_b.push_back(b);
      g_pow_y.push_back(y);
    }
  // Random bases are not negative, because a negative base with a fractional exponent would just
  // give NaN.
  while (static_cast<int>(g_pow_b.size()) < n) {
    g_pow_b.push_back(r.uniform(0.0, 16.0));
    g_pow_y.push_back(r.uniform(-8.0, 8.0));
  }
}

// Text cases.
std::vector<double> PrintfInputs()
{
  // Many of these sit on or near a rounding tie. 0.25 is an exact tie at one decimal, while 2.35
  // is stored slightly above its decimal value, so the right digit depends on the exact binary
  // value.
  std::vector<double> v = {0.25, -0.05, 2.35,  0.05,        -0.25,  0.75, 2.25, -2.35, 0.15,
                           0.35, 0.45,  1.45,  1e15 + 0.25, -0.04,  0.0,  -0.0, kNan,  -kNan,
                           kInf, -kInf, 1e300, 0x1p-1074,   999.95, 9.95, 99.95};
  for (int k = -200000; k <= 200000; ++k) v.push_back(k / 1000.0);
  // Each value ends in .25 or .75, which binary holds exactly: k = 3 gives 0.75 and k = 4 gives
  // 1.25. At one decimal these are true ties, so the output shows which tie rule the library
  // follows.
  for (int k = -20000; k <= 20000; ++k) v.push_back(k / 4.0 + (k % 2 ? 0.0 : 0.25));  // exact halfway cases
  for (int k = -20000; k <= 20000; ++k) v.push_back(k * 0.05);
  Rng r{31};
  for (int i = 0; i < 400000; ++i) v.push_back(r.uniform(-1000.0, 1000.0));
  // The exponent range reaches from the smallest subnormal almost to the largest double, which
  // exercises very long and very small outputs.
  for (int i = 0; i < 200000; ++i) v.push_back(r.logUniform(-1074, 1023, true));
  return v;
}
// The position in this table becomes part of the file name, printf0 to printf8, so reordering it
// would pair existing files with the wrong format.
const char* kFormats[] = {"%3.1f", "%.2f", "%.3f", "%g", "%.6g", "%e", "%.17g", "%.0f", "%a"};

// Decimal texts built with integer operations only.
std::vector<std::string> StrtodInputs()
{
  // Several of these straddle a limit. 2.4703282292062327e-324 is just under half the smallest
  // subnormal and the next entry just over it, so one rounds to zero and the other does not.
  // 1.7976931348623159e308 is far enough beyond the largest double to overflow. 9007199254740993
  // is 2^53 + 1, an exact tie between two doubles.
  std::vector<std::string> v = {"0.1",
                                "2.35",
                                "-0.05",
                                "0.25",
                                "1e-320",
                                "4.9406564584124654e-324",
                                "2.4703282292062327e-324",
                                "2.4703282292062328e-324",
                                "1.7976931348623157e308",
                                "1.7976931348623159e308",
                                "inf",
                                "-inf",
                                "nan",
                                "-0",
                                "0x1p-3",
                                "   12.5",
                                "1e400",
                                "1e-400",
                                "9007199254740993",
                                "9007199254740992.5",
                                "0.500000000000000166533453693773481063544750213623046875",
                                "123456789012345678901234567890e-10"};
  Rng r{41};
  char buf[128];
  for (int i = 0; i < 300000; ++i) {  // short decimals like parameter texts
    int ip = static_cast<int>(r.next() % 100000) - 50000;
    int fd = static_cast<int>(r.next() % 7);
    uint64_t frac = r.next() % 10000000;
    // fd + 1 is a minimum width padded with zeros: a frac of 45 at width 3 prints as 045, while a
    // longer frac keeps all its digits.
    std::snprintf(buf, sizeof buf, "%d.%0*" PRIu64, ip, fd + 1, frac % 10000000 / (fd == 6 ? 1 : 1));
    v.emplace_back(buf);
  }
  for (int i = 0; i < 300000; ++i) {  // long mantissas, wide exponents
    // One to 25 digits, so many texts carry more than the 17 that are enough to identify a double
    // and the parser has to handle the excess.
    int nd = 1 + static_cast<int>(r.next() % 25);
    std::string s = (r.next() & 1) ? "-" : "";
    // A nonzero first digit keeps the text normalised, so the exponent alone sets its magnitude.
    s += static_cast<char>('1' + r.next() % 9);
    if (nd > 1) s += '.';
    for (int d = 1; d < nd; ++d) s += static_cast<char>('0' + r.next() % 10);
    // Runs from -330 to 309, far enough to cause both underflow to zero and overflow to infinity.
    int e = static_cast<int>(r.next() % 640) - 330;
    s += 'e' + std::to_string(e);
    v.push_back(s);
  }
  // Exact midpoints between neighbouring doubles in [1, 2), and the same texts nudged by one in the last digit.
  for (int i = 0; i < 100000; ++i) {
    // Doubles in [1, 2) are the even multiples of 2^-53, so forcing the lowest bit to 1 puts the
    // value exactly halfway between two of them.
    uint64_t m = (1ull << 53) | ((r.next() >> 12) << 1) | 1;  // (2^53 + 2k + 1) / 2^53
    // m * 5^53 as decimal digits, then a point after the first digit.
    std::vector<int> dig;  // little endian
    for (uint64_t t = m; t; t /= 10) dig.push_back(static_cast<int>(t % 10));
    // m / 2^53 equals m * 5^53 / 10^53, so 53 multiplications by 5 and a shift of the decimal
    // point give the exact decimal text without floating-point rounding.
    for (int p = 0; p < 53; ++p) {
      int carry = 0;
      for (int& d : dig) {
        // At most 9 * 5 + 4 = 49, so the carry stays at 4 or less and one pass over the digits is
        // enough.
        int x = d * 5 + carry;
        d = x % 10;
        carry = x / 10;
      }
      while (carry) {
        dig.push_back(carry % 10);
        carry /= 10;
      }
    }
    std::string s;
    for (size_t k = dig.size(); k-- > 0;) s += static_cast<char>('0' + dig[k]);
    // value = s * 10^-53; s has 54 digits when value is in [1, 2)
    int intDigits = static_cast<int>(s.size()) - 53;
    std::string t = s.substr(0, static_cast<size_t>(intDigits)) + "." + s.substr(static_cast<size_t>(intDigits));
    v.push_back(t);
    std::string lo = t, hi = t;
    // An odd multiple of 5 ends in 5, so taking one off needs no borrow and lands just below the
    // midpoint, while the appended 1 lands just above. A correct parser in the default rounding
    // mode rounds lo down, hi up, and t to the even neighbour.
    lo.back() = static_cast<char>(lo.back() - 1);  // last digit is 5
    hi += "1";
    v.push_back(lo);
    v.push_back(hi);
  }
  return v;
}

// FNV-1a over result bits.
uint64_t Fnv(uint64_t h, const void* p, size_t n)
{
  // Bytes are taken in memory order, so checksums of 64-bit results are comparable only between
  // targets of the same endianness.
  const unsigned char* c = static_cast<const unsigned char*>(p);
  // h is passed in and returned, which lets Gen hash the printf output piece by piece.
  for (size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 0x100000001B3ull;
  return h;
}

// Gen and Compare both size their inputs with this. After a change, existing files of the cases
// that follow n fail the size check in Compare.
constexpr int kN = 2000000;

// Stores results without their inputs: raw 64-bit words for the numeric cases and strtod, text
// lines for printf. The directory must exist, because fopen does not create it. Returns 1 at the
// first numeric result file that cannot be opened.
int Gen(const char* dir)
{
  MakePowPairs(kN);
  for (const NumCase& c : kNumCases) {
    std::vector<double> in = c.inputs(kN);
    std::vector<uint64_t> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) out[i] = Bits(c.f(in[i]));
    std::string path = std::string(dir) + "/" + c.name + ".bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 1;
    std::fwrite(out.data(), 8, out.size(), f);
    std::fclose(f);
    // The checksum covers raw bits, so it can differ through NaN payloads alone, which Compare
    // does not count for numeric cases.
    std::printf("%-16s n=%8zu checksum %016" PRIx64 "\n", c.name, in.size(),
                Fnv(0xCBF29CE484222325ull, out.data(), out.size() * 8));
  }
  std::vector<double> pin = PrintfInputs();
  for (int fi = 0; fi < static_cast<int>(std::size(kFormats)); ++fi) {
    // The second pass runs on Windows alone, where it formats with _snprintf into files with their
    // own suffix; elsewhere it is skipped.
    for (int lib = 0; lib < 2; ++lib) {
#ifndef _WIN32
      if (lib == 1) continue;
#endif
      std::string path = std::string(dir) + "/printf" + std::to_string(fi) + (lib ? "_msvcrt" : "") + ".txt";
      FILE* f = std::fopen(path.c_str(), "wb");
      uint64_t h = 0xCBF29CE484222325ull;
      // The longest text comes from %.3f near 2^1023: 308 integer digits, a sign, the point and
      // three decimals make 313 characters.
      char buf[512];
      for (double x : pin) {
#ifdef _WIN32
        if (lib == 1)
          _snprintf(buf, sizeof buf, kFormats[fi], x);  // the system C library's own formatting
        else
#endif
          std::snprintf(buf, sizeof buf, kFormats[fi], x);
        // The newline written to the file is not part of the hash.
        h = Fnv(h, buf, std::strlen(buf));
        std::fprintf(f, "%s\n", buf);
      }
      std::fclose(f);
      std::printf("printf %-6s%s n=%8zu checksum %016" PRIx64 "\n", kFormats[fi], lib ? " msvcrt" : "", pin.size(), h);
    }
  }
  std::vector<std::string> sin = StrtodInputs();
  std::vector<uint64_t> sout;
  for (const std::string& s : sin) sout.push_back(Bits(std::strtod(s.c_str(), nullptr)));
  std::string path = std::string(dir) + "/strtod.bin";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(sout.data(), 8, sout.size(), f);
  std::fclose(f);
  std::printf("strtod           n=%8zu checksum %016" PRIx64 "\n", sin.size(),
              Fnv(0xCBF29CE484222325ull, sout.data(), sout.size() * 8));
  return 0;
}

#ifndef _WIN32
// Returns an empty vector when the file cannot be opened, which the size checks in Compare then
// catch. An incomplete last word is dropped.
std::vector<uint64_t> Load(const std::string& path)
{
  std::vector<uint64_t> v;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return v;
  uint64_t x;
  while (std::fread(&x, 8, 1, f) == 1) v.push_back(x);
  std::fclose(f);
  return v;
}
std::vector<std::string> LoadLines(const std::string& path)
{
  std::vector<std::string> v;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return v;
  // Larger than the 512-byte buffer Gen formats into, so one fgets call takes in a whole line with
  // its newline and the line count matches the input count.
  char buf[600];
  while (std::fgets(buf, sizeof buf, f)) {
    size_t n = std::strlen(buf);
    if (n && buf[n - 1] == '\n') buf[--n] = 0;
    v.emplace_back(buf);
  }
  std::fclose(f);
  return v;
}
// Distance in units in the last place, on the ordered integer line of doubles.
int64_t Ordered(uint64_t b)
{
  // Negative values become minus their magnitude, so order is kept across zero and both zeros map
  // to 0.
  return (b >> 63) ? -static_cast<int64_t>(b & ~(1ull << 63)) : static_cast<int64_t>(b);
}
// NaN payloads are ignored: two NaNs are at distance 0, while a NaN against a number gives the
// largest possible distance.
int64_t UlpDist(uint64_t a, uint64_t b)
{
  double x = FromBits(a), y = FromBits(b);
  if (std::isnan(x) && std::isnan(y)) return 0;
  if (std::isnan(x) || std::isnan(y)) return INT64_MAX;
  int64_t d = Ordered(a) - Ordered(b);
  return d < 0 ? -d : d;
}
// The reference rounded to double when the long double value is clearly away from a rounding boundary.
bool RoundRef(long double r, bool toFloat, uint64_t* out)
{
  if (std::isnan(r)) {
    *out = Bits(kNan);
    return true;
  }
  // For float cases the value is rounded straight from long double to float. Going through double
  // first would round twice and could land on the wrong float.
  double d = toFloat ? static_cast<double>(static_cast<float>(r)) : static_cast<double>(r);
  // Boundary check: the two neighbours' midpoints must be farther than a few long double ulps from r.
  long double up = toFloat ? std::nextafter(static_cast<float>(d), 1e30f) : std::nextafter(d, kInf);
  long double dn = toFloat ? std::nextafter(static_cast<float>(d), -1e30f) : std::nextafter(d, -kInf);
  long double mu = (static_cast<long double>(d) + up) / 2, md = (static_cast<long double>(d) + dn) / 2;
  // Relative slack for the reference's own error. With a 64-bit mantissa, values in [1, 2) are
  // 2^-63 apart, so for r = 1 this is two such steps.
  long double tol = std::fabs(r) * 0x1p-62L;
  // This close to a midpoint the reference cannot tell which neighbour is right, so the caller
  // counts the sample as undecided. An infinite r makes the differences NaN, both tests fail, and
  // it counts as decided.
  if (std::fabs(r - mu) < tol || std::fabs(r - md) < tol) return false;
  *out = Bits(d);
  return true;
}

// Regenerates the inputs and pairs them with the stored results by position, so both directories
// must come from the same case tables. Findings appear in the printed report; the return value is
// 0 even when results differ or files are absent.
int Compare(const char* a, const char* b)
{
  MakePowPairs(kN);
  std::printf("%-16s %8s %9s %7s %9s %9s %9s\n", "case", "n", "differ", "maxulp", "A_wrong", "B_wrong", "undecided");
  for (const NumCase& c : kNumCases) {
    std::vector<double> in = c.inputs(kN);
    std::vector<uint64_t> A = Load(std::string(a) + "/" + c.name + ".bin"),
                          B = Load(std::string(b) + "/" + c.name + ".bin");
    // Results are paired by index, so a file of another length cannot be matched and the case is
    // reported as missing.
    if (A.size() != in.size() || B.size() != in.size()) {
      std::printf("%-16s missing\n", c.name);
      continue;
    }
    size_t differ = 0, aw = 0, bw = 0, und = 0;
    int64_t maxulp = 0;
    std::vector<size_t> ex;
    for (size_t i = 0; i < in.size(); ++i) {
      if (c.ref) {
        uint64_t rb;
        long double r = c.ref(static_cast<long double>(in[i]));
        if (RoundRef(r, c.float_result, &rb)) {
          // Wrong means not equal to the correctly rounded reference. A zero of the wrong sign
          // passes here, as its distance is 0.
          aw += UlpDist(A[i], rb) != 0;
          bw += UlpDist(B[i], rb) != 0;
        } else {
          ++und;
        }
      }
      // Distance alone would miss +0 against -0, so differing bits count too, unless the values
      // are NaNs with different payloads.
      if (UlpDist(A[i], B[i]) != 0 || ((A[i] ^ B[i]) && !std::isnan(FromBits(A[i])))) {
        ++differ;
        int64_t u = UlpDist(A[i], B[i]);
        if (u > maxulp) maxulp = u;
        // Keeps the first four differing inputs as examples for the printout.
        if (ex.size() < 4) ex.push_back(i);
      }
    }
    // A float has 23 fraction bits against 52 in a double, so neighbouring normal floats are 2^29
    // apart on the double line; a distance of 536870912 becomes 1.
    if (c.float_result) maxulp >>= 29;
    std::printf("%-16s %8zu %9zu %7lld %9zu %9zu %9zu\n", c.name, in.size(), differ, static_cast<long long>(maxulp), aw,
                bw, und);
    for (size_t i : ex) {
      std::printf("    x=%-24.17g A=%-24.17g B=%-24.17g", in[i], FromBits(A[i]), FromBits(B[i]));
      if (c.ref) std::printf(" ref=%.21Lg", c.ref(static_cast<long double>(in[i])));
      std::printf("\n");
    }
  }
  std::vector<double> pin = PrintfInputs();
  for (int fi = 0; fi < static_cast<int>(std::size(kFormats)); ++fi) {
    // Directory a contributes its plain file both times, while b is tried with each suffix. The
    // _msvcrt files come from a Windows run, so that directory belongs in second place.
    for (const char* suffix : {"", "_msvcrt"}) {
      std::vector<std::string> A = LoadLines(std::string(a) + "/printf" + std::to_string(fi) + ".txt");
      std::vector<std::string> B = LoadLines(std::string(b) + "/printf" + std::to_string(fi) + suffix + ".txt");
      // Skips the pair without a message, as a directory written elsewhere has no _msvcrt files.
      if (A.size() != pin.size() || B.size() != pin.size()) continue;
      size_t differ = 0;
      std::vector<size_t> ex;
      for (size_t i = 0; i < pin.size(); ++i)
        if (A[i] != B[i]) {
          ++differ;
          if (ex.size() < 6) ex.push_back(i);
        }
      std::printf("printf %-6s%-8s n=%8zu differ %zu\n", kFormats[fi], suffix, pin.size(), differ);
      for (size_t i : ex) std::printf("    x=%-26.17g A=\"%s\" B=\"%s\"\n", pin[i], A[i].c_str(), B[i].c_str());
    }
  }
  std::vector<std::string> sin = StrtodInputs();
  std::vector<uint64_t> A = Load(std::string(a) + "/strtod.bin"), B = Load(std::string(b) + "/strtod.bin");
  if (A.size() == sin.size() && B.size() == sin.size()) {
    size_t differ = 0;
    std::vector<size_t> ex;
    // Raw bits are compared here, so unlike in the numeric cases a NaN with another sign or
    // payload counts as a difference.
    for (size_t i = 0; i < sin.size(); ++i)
      if (A[i] != B[i]) {
        ++differ;
        if (ex.size() < 8) ex.push_back(i);
      }
    std::printf("strtod n=%zu differ %zu\n", sin.size(), differ);
    for (size_t i : ex) std::printf("    \"%s\" A=%.17g B=%.17g\n", sin[i].c_str(), FromBits(A[i]), FromBits(B[i]));
  }
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv)
{
  if (argc == 3 && std::strcmp(argv[1], "gen") == 0) return Gen(argv[2]);
#ifndef _WIN32
  if (argc == 4 && std::strcmp(argv[1], "compare") == 0) return Compare(argv[2], argv[3]);
#endif
  // Reached for unknown or incomplete arguments, and on Windows for compare as well, since that
  // mode is not built there.
  std::fprintf(stderr, "usage: mathprobe gen <dir> | mathprobe compare <dir_a> <dir_b>\n");
  return 2;
}
