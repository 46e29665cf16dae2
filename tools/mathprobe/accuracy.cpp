// Native only: accuracy of modframe::dm against the C library (double) and a long double reference, and
// rough timings. mathprobe accuracy [n]
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "modframe/detmath.h"

namespace {
// SplitMix64: the state advances by a fixed odd constant and next() scrambles a copy of it, so a
// given seed replays the same sequence.
struct Rng {
  uint64_t s;
  uint64_t next()
  {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 53 bits, which a double holds exactly, and scales them by 2^-53; the result lies
  // in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
};
uint64_t Bits(double x)
{
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}
// Maps doubles to integers in numeric order, so neighbours differ by 1. Both zeros map to 0, and
// the negative subnormal closest to zero maps to -1.
int64_t Ord(double x)
{
  int64_t b = static_cast<int64_t>(Bits(x));
  return b < 0 ? -(b & INT64_MAX) : b;
}
// Counts the steps between a and b on the Ord line. Two NaNs count as equal whatever their
// payload; a NaN against a number gives the large marker 2^30, so that it shows up in the maximum.
int64_t Ulps(double a, double b)
{
  if (std::isnan(a) && std::isnan(b)) return 0;
  if (std::isnan(a) || std::isnan(b)) return 1 << 30;
  int64_t d = Ord(a) - Ord(b);
  return d < 0 ? -d : d;
}
// error of a in ulps of the reference
double UlpErr(double a, long double ref)
{
  // An infinite or NaN reference has no ulp to divide by, so a matching result scores 0 and a
  // different one 1e9.
  if (std::isinf(ref) || std::isnan(ref))
    return (static_cast<long double>(a) == ref || (std::isnan(a) && std::isnan(ref))) ? 0 : 1e9;
  double r = static_cast<double>(ref);
  int ex;
  std::frexp(r, &ex);
  // frexp returns a mantissa in [0.5, 1), so doubles around r are 2^(ex - 53) apart: r = 1.0 has
  // ex = 1 and an ulp of 2^-52. Subnormals share the fixed spacing 2^-1074, hence the lower limit.
  long double ulp = std::ldexp(1.0L, std::max(ex - 53, -1074));
  if (std::fabs(ref) < std::ldexp(1.0L, ex - 1)) ulp /= 1;  // r rounded up to a power of two: keep
  return static_cast<double>(std::fabs((static_cast<long double>(a) - ref) / ulp));
}

// Receives the sum of the timed results; the volatile write keeps the compiler from dropping the
// timing loops as dead code.
volatile double g_sink;

// One report row: an input range and the same function three times, as dm and lib in double and as
// ref in long double. The reference helps only where long double is wider than double.
struct Case {
  const char* name;
  double lo, hi;
  // Spreads samples evenly over the exponent instead of the value; plain uniform sampling of [1e6,
  // 1e300] would almost never leave the top few decades. Both bounds go through log2, and the rows
  // that set this have positive ones.
  bool log_uniform;
  std::function<double(double)> dm, lib;
  std::function<long double(long double)> ref;
};

// Measures errors in a first pass, then times dm and lib in separate passes over the same inputs.
// n must be positive, because the averages divide by it.
void Run(const Case& c, int n)
{
  // The fixed seed makes each run draw the same samples, so figures can be compared between
  // builds.
  Rng r{12345};
  std::vector<double> in(static_cast<size_t>(n));
  for (auto& x : in) {
    if (c.log_uniform) {
      double l = std::log2(c.lo), h = std::log2(c.hi);
      // A unit() of 0.5 over [1e6, 1e300] lands on the geometric mean, 1e153.
      x = std::exp2(l + (h - l) * r.unit());
      if (c.lo < 0) x = -x;
    } else {
      x = c.lo + (c.hi - c.lo) * r.unit();
    }
  }
  int64_t maxlib = 0;
  size_t eqlib = 0, cr = 0, decided = 0;
  double maxerr = 0, libmaxerr = 0, worstx = 0;
  for (double x : in) {
    double d = c.dm(x), g = c.lib(x);
    int64_t u = Ulps(d, g);
    if (u > maxlib) maxlib = u;
    // Equality goes by Ulps here, so +0 and -0 count as equal, and so do two NaNs.
    eqlib += u == 0;
    long double ref = c.ref(x);
    // Both errors are taken against the unrounded reference, so even a correctly rounded result
    // can show up to about 0.5 ulp.
    double e = UlpErr(d, ref), ge = UlpErr(g, ref);
    if (e > maxerr) {
      maxerr = e;
      worstx = x;
    }
    if (ge > libmaxerr) libmaxerr = ge;
    // decided when the reference is not within 0.01 ulp of a midpoint
    double rr = static_cast<double>(ref);
    double f = UlpErr(rr, ref);
    // An f of 0.5 is an exact midpoint. Close to it, the reference's own error could change which
    // way rr rounds, so such samples stay out of the correctly rounded percentage.
    if (f < 0.499) {
      ++decided;
      // Compared by bits, so a zero of the wrong sign counts as a miss although Ulps would accept
      // it.
      cr += Bits(d) == Bits(rr);
    }
  }
  // Timing is kept apart from the error pass so that the long double work does not enter it. Both
  // loops pay for the std::function call and the addition, so the two figures are best read
  // against each other.
  auto t0 = std::chrono::steady_clock::now();
  double acc = 0;
  for (double x : in) acc += c.dm(x);
  auto t1 = std::chrono::steady_clock::now();
  for (double x : in) acc += c.lib(x);
  auto t2 = std::chrono::steady_clock::now();
  g_sink = acc;
  double ns_dm = std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
  double ns_lib = std::chrono::duration<double, std::nano>(t2 - t1).count() / n;
  // The equal percentage is a share of all n samples, the correctly rounded one a share of the
  // decided samples, which is why that count is printed next to it.
  std::printf("%-22s max|dm-libc| %" PRId64
              " ulp, equal %.4f%%, dm err max %.3f ulp (at %.17g), libc err max %.3f, dm correctly rounded %.4f%% of "
              "%zu; %.1f ns vs %.1f ns\n",
              c.name, maxlib, 100.0 * eqlib / n, maxerr, worstx, libmaxerr, 100.0 * cr / decided, decided, ns_dm,
              ns_lib);
}
}  // namespace

int main(int argc, char** argv)
{
  int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
  namespace dm = modframe::dm;
  const double pi = 3.141592653589793;
  // The pow rows fix one argument so that the sweep stays one-dimensional. Where the fixed
  // argument is inexact in binary, such as 1.37 or 0.3, the reference widens the double instead of
  // using a long double literal; otherwise it would compute for a slightly different argument and
  // the gap would look like function error.
  const Case cases[] = {
      {"tan [0, pi/2)", 0, pi / 2, false, [](double x) { return dm::tan(x); }, [](double x) { return std::tan(x); },
       [](long double x) { return tanl(x); }},
      {"tan [-1e5, 1e5]", -1e5, 1e5, false, [](double x) { return dm::tan(x); }, [](double x) { return std::tan(x); },
       [](long double x) { return tanl(x); }},
      {"tan [1e6, 1e300] log", 1e6, 1e300, true, [](double x) { return dm::tan(x); },
       [](double x) { return std::tan(x); }, [](long double x) { return tanl(x); }},
      {"sin [-pi, pi]", -pi, pi, false, [](double x) { return dm::sin(x); }, [](double x) { return std::sin(x); },
       [](long double x) { return sinl(x); }},
      {"sin [-1e5, 1e5]", -1e5, 1e5, false, [](double x) { return dm::sin(x); }, [](double x) { return std::sin(x); },
       [](long double x) { return sinl(x); }},
      {"sin [1e6, 1e300] log", 1e6, 1e300, true, [](double x) { return dm::sin(x); },
       [](double x) { return std::sin(x); }, [](long double x) { return sinl(x); }},
      {"cos [-pi, pi]", -pi, pi, false, [](double x) { return dm::cos(x); }, [](double x) { return std::cos(x); },
       [](long double x) { return cosl(x); }},
      {"cos [-1e5, 1e5]", -1e5, 1e5, false, [](double x) { return dm::cos(x); }, [](double x) { return std::cos(x); },
       [](long double x) { return cosl(x); }},
      {"cos [1e6, 1e300] log", 1e6, 1e300, true, [](double x) { return dm::cos(x); },
       [](double x) { return std::cos(x); }, [](long double x) { return cosl(x); }},
      {"exp2 [-60, 60]", -60, 60, false, [](double x) { return dm::exp2(x); }, [](double x) { return std::exp2(x); },
       [](long double x) { return exp2l(x); }},
      {"pow(2,x) [-1070,1020]", -1070, 1020, false, [](double x) { return dm::pow(2.0, x); },
       [](double x) { return std::pow(2.0, x); }, [](long double x) { return exp2l(x); }},
      {"pow(10,x) [-2, 2]", -2, 2, false, [](double x) { return dm::pow(10.0, x); },
       [](double x) { return std::pow(10.0, x); }, [](long double x) { return powl(10.0L, x); }},
      {"pow(10,x) [-300, 300]", -300, 300, false, [](double x) { return dm::pow(10.0, x); },
       [](double x) { return std::pow(10.0, x); }, [](long double x) { return powl(10.0L, x); }},
      {"pow(1.37,y) [-100,100]", -100, 100, false, [](double x) { return dm::pow(1.37, x); },
       [](double x) { return std::pow(1.37, x); },
       [](long double x) { return powl(static_cast<long double>(1.37), x); }},
      {"pow(x,0.3) [1e-300,1e300]", 1e-300, 1e300, true, [](double x) { return dm::pow(x, 0.3); },
       [](double x) { return std::pow(x, 0.3); }, [](long double x) { return powl(x, static_cast<long double>(0.3)); }},
      {"pow(x,-2.7) [0.01, 100]", 0.01, 100, false, [](double x) { return dm::pow(x, -2.7); },
       [](double x) { return std::pow(x, -2.7); },
       [](long double x) { return powl(x, static_cast<long double>(-2.7)); }},
      {"pow(x,1000.1) [0.5, 2]", 0.5, 2, false, [](double x) { return dm::pow(x, 1000.1); },
       [](double x) { return std::pow(x, 1000.1); },
       [](long double x) { return powl(x, static_cast<long double>(1000.1)); }},
      {"exp [-745, 709]", -745, 709, false, [](double x) { return dm::exp(x); }, [](double x) { return std::exp(x); },
       [](long double x) { return expl(x); }},
      {"exp [-1, 1]", -1, 1, false, [](double x) { return dm::exp(x); }, [](double x) { return std::exp(x); },
       [](long double x) { return expl(x); }},
      {"log (1e-300, 1e300) log", 1e-300, 1e300, true, [](double x) { return dm::log(x); },
       [](double x) { return std::log(x); }, [](long double x) { return logl(x); }},
      {"log [0.5, 2]", 0.5, 2, false, [](double x) { return dm::log(x); }, [](double x) { return std::log(x); },
       [](long double x) { return logl(x); }},
      {"log2 [1e-10, 1e10] log", 1e-10, 1e10, true, [](double x) { return dm::log2(x); },
       [](double x) { return std::log2(x); }, [](long double x) { return log2l(x); }},
      {"log10 [1e-10, 1e10] log", 1e-10, 1e10, true, [](double x) { return dm::log10(x); },
       [](double x) { return std::log10(x); }, [](long double x) { return log10l(x); }},
      {"sinh [-0.5, 0.5]", -0.5, 0.5, false, [](double x) { return dm::sinh(x); },
       [](double x) { return std::sinh(x); }, [](long double x) { return sinhl(x); }},
      {"sinh [-10, 10]", -10, 10, false, [](double x) { return dm::sinh(x); }, [](double x) { return std::sinh(x); },
       [](long double x) { return sinhl(x); }},
      {"sinh [30, 710]", 30, 710, false, [](double x) { return dm::sinh(x); }, [](double x) { return std::sinh(x); },
       [](long double x) { return sinhl(x); }},
      {"cosh [-10, 10]", -10, 10, false, [](double x) { return dm::cosh(x); }, [](double x) { return std::cosh(x); },
       [](long double x) { return coshl(x); }},
  };
  for (const Case& c : cases) Run(c, n);
  return 0;
}
