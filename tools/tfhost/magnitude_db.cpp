/*
 * Turns samples into a list of frequency and decibel points with FFTW, and thins such a list to
 * points spaced by log frequency. MagnitudeSpectrum picks the window and transform lengths, lets
 * AddSegmentPower add each window's power into one shared array, then averages and converts to
 * decibels. LogDecimate relies on the order this gives: ascending frequencies with 0 Hz first.
 */
#include "magnitude_db.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tfcli {

namespace {

constexpr size_t kSingleTransformLimit = 65536;
constexpr size_t kSegment = 16384;
// Short windows are zero-padded to this many points, so that their spectra are drawn smoothly.
constexpr size_t kMinimumTransform = 16384;
constexpr double kFloorDb = -240.0;

struct FftwPlan {
  fftw_plan plan = nullptr;
  ~FftwPlan()
  {
    if (plan != nullptr) fftw_destroy_plan(plan);
  }
};

struct FftwBuffer {
  explicit FftwBuffer(size_t count) : data(fftw_alloc_real(count)) {}
  ~FftwBuffer() { fftw_free(data); }
  double* data;
};

struct FftwComplex {
  explicit FftwComplex(size_t count) : data(fftw_alloc_complex(count)) {}
  ~FftwComplex() { fftw_free(data); }
  fftw_complex* data;
};

// Power per bin of one Hann-windowed transform of n samples, zero-padded to `size` points, scaled so that a
// sine of amplitude A gives A².
void AddSegmentPower(const float* samples, size_t n, size_t size, std::vector<double>* power)
{
  FftwBuffer in(size);
  FftwComplex out(size / 2 + 1);
  FftwPlan plan;
  // FFTW_ESTIMATE plans without measuring on the arrays. The plan is declared after both buffers,
  // so it is destroyed before the memory it points to.
  plan.plan = fftw_plan_dft_r2c_1d(static_cast<int>(size), in.data, out.data, FFTW_ESTIMATE);
  double window_sum = 0.0;
  for (size_t i = 0; i < size; ++i) {
    const double w = i < n ? 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n)) : 0.0;
    in.data[i] = i < n ? w * samples[i] : 0.0;
    window_sum += w;
  }
  fftw_execute(plan.plan);
  // A sine of amplitude A on a bin peaks at A * window_sum / 2, which this undoes. A full Hann
  // window of 16384 samples sums to 8192, giving a scale of 1/4096; zero-padding adds nothing to
  // the sum.
  const double scale = window_sum > 0.0 ? 2.0 / window_sum : 0.0;
  for (size_t k = 0; k < size / 2 + 1; ++k) {
    const double re = out.data[k][0] * scale, im = out.data[k][1] * scale;
    (*power)[k] += re * re + im * im;
  }
}

}  // namespace

std::vector<SpectrumPoint> MagnitudeSpectrum(const std::vector<float>& samples, double sample_rate)
{
  std::vector<SpectrumPoint> spectrum;
  if (samples.size() < 2) return spectrum;
  const size_t n = samples.size() <= kSingleTransformLimit ? samples.size() : kSegment;
  const size_t size = std::max(n, kMinimumTransform);
  std::vector<double> power(size / 2 + 1, 0.0);
  int segments = 0;
  if (n == samples.size()) {
    AddSegmentPower(samples.data(), n, size, &power);
    segments = 1;
  } else {
    // Segments start half a window apart and a last partial one is left out: 70000 samples give 7
    // segments, covering the first 65536.
    for (size_t start = 0; start + n <= samples.size(); start += n / 2) {
      AddSegmentPower(samples.data() + start, n, size, &power);
      ++segments;
    }
  }
  for (size_t k = 0; k < power.size(); ++k) {
    // The mean is taken over power, before the root. Silence gives amplitude 0, whose logarithm is
    // minus infinity, hence the floor.
    const double amplitude = std::sqrt(power[k] / segments);
    const double db = amplitude > 0.0 ? 20.0 * std::log10(amplitude) : kFloorDb;
    spectrum.push_back({static_cast<double>(k) * sample_rate / static_cast<double>(size), std::max(db, kFloorDb)});
  }
  return spectrum;
}

std::vector<SpectrumPoint> LogDecimate(const std::vector<SpectrumPoint>& spectrum, int bins)
{
  std::vector<SpectrumPoint> out;
  if (spectrum.size() < 2 || bins < 1) return out;
  const double low = spectrum[1].frequency, high = spectrum.back().frequency;
  if (!(high > low) || spectrum.size() - 1 <= static_cast<size_t>(bins)) {
    out.assign(spectrum.begin() + 1, spectrum.end());
    return out;
  }
  const double ratio = std::log(high / low) / bins;
  size_t k = 1;
  for (int b = 0; b < bins && k < spectrum.size(); ++b) {
    const double edge = low * std::exp(ratio * (b + 1));
    // A bin too narrow to hold a point takes the next one without moving k, so a point can appear
    // more than once at the low end.
    SpectrumPoint loudest = spectrum[k];
    // The last bin takes all that remains, since rounding in exp could put its edge just below the
    // highest frequency.
    while (k < spectrum.size() && (spectrum[k].frequency <= edge || b == bins - 1)) {
      if (spectrum[k].decibels > loudest.decibels) loudest = spectrum[k];
      ++k;
    }
    out.push_back(loudest);
  }
  return out;
}

}  // namespace tfcli
