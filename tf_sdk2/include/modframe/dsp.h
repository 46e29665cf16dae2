// Small pieces that several modules share: conversions that no input can make undefined, the flushes of
// tiny values, the usable sample rate, the direct-form-I second-order section and the sleep countdown.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// Keeps g++'s SLP vectoriser off one function: on loops whose sums are a serial chain it adds shuffles that
// cost more than they save. Other compilers (clang for the fuzz targets) have no such attribute and no need.
#if defined(__GNUC__) && !defined(__clang__)
#define TF_NO_SLP_VECTORIZE __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define TF_NO_SLP_VECTORIZE
#endif

namespace modframe {

// Truncation toward zero as a C++ cast does it, but defined for every input: NaN gives 0, values beyond
// the 32-bit range give the nearest end. In-range results equal static_cast<int32_t>(x).
inline int32_t SaturatingTrunc(double x)
{
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// The flushes: (x + 1e-18) − 1e-18, which turns values too small to show against 1e-18 (denormals among
// them) into 0. FlushFloat adds and subtracts in float; FlushDouble in double, with the float constant
// 1e-18f widened, and rounds the result to a float. The two differ for values near 1e-18. For a float
// argument FlushDouble gives the same bits as with the double constant 1e-18 (every float checked).
inline float FlushFloat(float x)
{
  constexpr float kTiny = 1.0e-18f;
  return (x + kTiny) - kTiny;
}

inline float FlushDouble(double x)
{
  constexpr double kTiny = static_cast<double>(1.0e-18f);
  return static_cast<float>((x + kTiny) - kTiny);
}

// A subnormal becomes a zero of the same sign; every other value passes unchanged. In bit operations (a
// subnormal's magnitude bits run from 1 to the largest mantissa), so that a loop over samples vectorises
// and no floating-point operation ever sees the subnormal.
inline float FlushSubnormal(float x)
{
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const uint32_t subnormal = ((bits & 0x7fffffffu) - 1u) < 0x007fffffu ? 1u : 0u;
  bits &= ~((0u - subnormal) & 0x7fffffffu);  // the magnitude cleared, without a branch
  float result;
  std::memcpy(&result, &bits, sizeof result);
  return result;
}

// True when one of the `count` values is subnormal: magnitude bits from 1 to the largest mantissa. One pass
// that the compiler vectorises; a module calls it once per block on an input whose subnormals it turns into
// zeros, since arithmetic on them runs many times slower than on any other value.
inline bool AnySubnormal(const float* values, int32_t count)
{
  uint32_t found = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &values[i], sizeof bits);
    found |= ((bits & 0x7fffffffu) - 1u) < 0x007fffffu ? 1u : 0u;
  }
  return found != 0;
}

inline bool IsFinite(float x)
{
  return std::isfinite(x);
}
inline bool IsFinite(double x)
{
  return std::isfinite(x);
}

// The rate a module computes with: the host's, or the frame's default of 44100 where the host gave one that
// is not a finite positive number, so that no filter or phase step is built from a NaN or a division by 0.
inline constexpr float kDefaultSampleRate = 44100.0f;
inline float UsableSampleRate(float rate)
{
  return std::isfinite(rate) && rate > 0.0f ? rate : kDefaultSampleRate;
}
inline double UsableSampleRate(double rate)
{
  return std::isfinite(rate) && rate > 0.0 ? rate : static_cast<double>(kDefaultSampleRate);
}

// y = a0·x + a1·x1 + a2·x2 − b1·y1 − b2·y2 in 32-bit floats, evaluated left to right, then the histories
// shift. The coefficients are the module's; the section only keeps the arithmetic and the order.
struct DirectForm1 {
  float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, b1 = 0.0f, b2 = 0.0f;
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

  float Tick(float x)
  {
    const float y = a0 * x + a1 * x1 + a2 * x2 - b1 * y1 - b2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
  void ClearHistory() { x1 = x2 = y1 = y2 = 0.0f; }
  // A NaN or infinity that entered the histories would recirculate for ever; a module checks once per block.
  bool HistoryIsFinite() const { return IsFinite(x1) && IsFinite(x2) && IsFinite(y1) && IsFinite(y2); }
};

// The sleep convention: a module whose outputs have stopped changing writes one block size of samples and
// then asks the host to let it sleep. Start when the outputs change; Run after every block says whether the
// time to sleep has come. Counting stops at the first value ≤ 0 and a block of no samples (or fewer) counts
// nothing, so a host that keeps calling, or passes odd block sizes, cannot make the count overflow.
class SleepCountdown {
 public:
  void Start(int32_t samples) { m_left = samples; }
  bool Run(int32_t sample_frames)
  {
    if (m_left > 0 && sample_frames > 0) m_left -= sample_frames;
    return m_left <= 0;
  }

 private:
  int32_t m_left = 0;
};

}  // namespace modframe
