// Measurements on rendered oscillator output, for the blipsaw and wavecrate tests: the frequency of a tone by
// its rising zero crossings, the magnitude of one frequency by a windowed DFT, and the steps of a staircase.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace tftest {

// Frequency from the rising crossings of zero, counted with hysteresis (a crossing counts only after the
// signal was below -hysteresis, and is timed where it passes zero, between two samples). 0 when fewer than
// two crossings were seen.
inline double RisingCrossingFrequency(const std::vector<float>& y, double sample_rate, double hysteresis)
{
  bool armed = false;
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (size_t n = 1; n < y.size(); ++n) {
    if (y[n - 1] < -hysteresis) armed = true;
    if (armed && y[n - 1] < 0.0f && y[n] >= 0.0f) {
      const double t = static_cast<double>(n - 1) + y[n - 1] / (static_cast<double>(y[n - 1]) - y[n]);
      if (crossings == 0) first = t;
      last = t;
      ++crossings;
      armed = false;
    }
  }
  if (crossings < 2) return 0.0;
  return (crossings - 1) / (last - first) * sample_rate;
}

// |DFT| of the Hann-windowed signal at one frequency, normalised so that a sine of amplitude A gives A.
// The oscillator e^(-i step k) is advanced by rotation and renewed every 1024 samples, so long signals cost
// no trigonometry per sample and no drift.
inline double ToneMagnitude(const std::vector<float>& y, double frequency, double sample_rate)
{
  const double pi = 3.14159265358979323846;
  const size_t n = y.size();
  const double step = 2.0 * pi * frequency / sample_rate;
  const double window_step = 2.0 * pi / static_cast<double>(n - 1);
  const double rc = std::cos(step), rs = -std::sin(step);
  const double wc = std::cos(window_step), ws = std::sin(window_step);
  double re = 0.0, im = 0.0, window_sum = 0.0;
  double c = 1.0, s = 0.0;    // e^(-i step k)
  double wr = 1.0, wi = 0.0;  // e^(i window_step k), for the window 0.5 - 0.5 cos
  for (size_t k = 0; k < n; ++k) {
    if (k % 1024 == 0) {
      c = std::cos(step * static_cast<double>(k));
      s = -std::sin(step * static_cast<double>(k));
      wr = std::cos(window_step * static_cast<double>(k));
      wi = std::sin(window_step * static_cast<double>(k));
    }
    const double w = 0.5 - 0.5 * wr;
    re += w * y[k] * c;
    im += w * y[k] * s;
    window_sum += w;
    const double c2 = c * rc - s * rs;
    s = c * rs + s * rc;
    c = c2;
    const double wr2 = wr * wc - wi * ws;
    wi = wr * ws + wi * wc;
    wr = wr2;
  }
  return 2.0 * std::sqrt(re * re + im * im) / window_sum;
}

// The frequency in [low, high] where ToneMagnitude peaks, scanned in `count` steps.
inline double PeakFrequency(const std::vector<float>& y, double sample_rate, double low, double high, int count)
{
  double best = low, best_magnitude = -1.0;
  for (int i = 0; i <= count; ++i) {
    const double f = low + (high - low) * i / count;
    const double m = ToneMagnitude(y, f, sample_rate);
    if (m > best_magnitude) {
      best_magnitude = m;
      best = f;
    }
  }
  return best;
}

// Sample positions where a nearly unfiltered staircase jumps: |y[n] - y[n-1]| above `threshold`.
inline std::vector<size_t> JumpPositions(const std::vector<float>& y, float threshold)
{
  std::vector<size_t> jumps;
  for (size_t n = 1; n < y.size(); ++n)
    if (std::fabs(y[n] - y[n - 1]) > threshold) jumps.push_back(n);
  return jumps;
}

}  // namespace tftest
