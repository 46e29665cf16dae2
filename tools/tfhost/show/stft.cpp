/*
 * Computes the numbers behind audio pictures: a windowed spectrogram with its average spectrum,
 * and two kinds of RMS envelope. Levels are gathered as power and turned into dB only at the end,
 * through one helper that sets the floor. Samples that are not finite never enter a sum, so one
 * NaN cannot spoil a whole picture. Empty input gives an empty result, not an error.
 */
#include "stft.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>

#include "failure.h"

namespace tfcli {

namespace {

constexpr double kFloorDb = -150.0;

double WindowValue(Window window, size_t i, size_t n)
{
  // Divides by n, not n - 1, which gives the periodic form of the window: Hann with n = 4 is 0,
  // 0.5, 1, 0.5.
  const double x = 2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n);
  switch (window) {
    case Window::kHamming:
      return 0.54 - 0.46 * std::cos(x);
    case Window::kBlackman:
      return 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x);
    case Window::kRectangular:
      return 1.0;
    default:
      return 0.5 - 0.5 * std::cos(x);
  }
}

double Db(double power)
{
  // The test comes first because the logarithm of 0 is minus infinity; a NaN fails it too and
  // lands on the floor.
  return power > 0.0 ? std::max(kFloorDb, 10.0 * std::log10(power)) : kFloorDb;
}

}  // namespace

Window ParseWindow(const std::string& text)
{
  if (text == "hann") return Window::kHann;
  if (text == "hamming") return Window::kHamming;
  if (text == "blackman") return Window::kBlackman;
  if (text == "rect") return Window::kRectangular;
  throw UsageError("--window " + text + ": the window is hann, hamming, blackman or rect");
}

const char* WindowName(Window window)
{
  switch (window) {
    case Window::kHamming:
      return "Hamming";
    case Window::kBlackman:
      return "Blackman";
    case Window::kRectangular:
      return "rectangular";
    default:
      return "Hann";
  }
}

Spectrogram ComputeSpectrogram(const std::vector<float>& samples, double sample_rate, Window window, int frame_size,
                               int columns)
{
  Spectrogram out;
  const size_t n = static_cast<size_t>(frame_size);
  const size_t bins = n / 2 + 1;
  if (samples.empty() || n < 16) return out;
  // One second at 44100 Hz with frames of 4096 allows 44100 / 1024 = 43 frames, even if 400
  // columns are asked for. Very short input still gets one.
  const size_t most = std::max<size_t>(1, samples.size() / std::max<size_t>(1, n / 4));
  const size_t frames = std::max<size_t>(1, std::min(static_cast<size_t>(columns), most));
  double* in = fftw_alloc_real(n);
  fftw_complex* spectrum = fftw_alloc_complex(bins);
  // The plan is tied to these two buffers, so each frame is copied into `in` and its result read
  // from `spectrum` before the next one.
  fftw_plan plan = fftw_plan_dft_r2c_1d(frame_size, in, spectrum, FFTW_ESTIMATE);
  std::vector<double> w(n);
  double window_sum = 0.0;
  for (size_t i = 0; i < n; ++i) window_sum += (w[i] = WindowValue(window, i, n));
  // Scaled so that a sine of amplitude A in the middle of a bin gives A² in that bin.
  const double scale = 2.0 / window_sum;
  for (size_t k = 0; k < bins; ++k)
    out.frequencies.push_back(static_cast<double>(k) * sample_rate / static_cast<double>(n));
  std::vector<double> power_sum(bins, 0.0);
  for (size_t f = 0; f < frames; ++f) {
    // Frames sit in the middle of equal stretches: two frames over 1000 samples are centred at 250
    // and 750.
    const double centre =
        (static_cast<double>(f) + 0.5) * static_cast<double>(samples.size()) / static_cast<double>(frames);
    // Signed, because the first frames can begin before sample 0; positions outside the sound are
    // read as silence below.
    const long first = static_cast<long>(centre) - static_cast<long>(n / 2);
    for (size_t i = 0; i < n; ++i) {
      const long at = first + static_cast<long>(i);
      const double x =
          at >= 0 && at < static_cast<long>(samples.size()) && std::isfinite(samples[static_cast<size_t>(at)])
              ? samples[static_cast<size_t>(at)]
              : 0.0;
      in[i] = w[i] * x;
    }
    fftw_execute(plan);
    std::vector<double> column(bins);
    for (size_t k = 0; k < bins; ++k) {
      const double re = spectrum[k][0] * scale, im = spectrum[k][1] * scale;
      const double power = re * re + im * im;
      // Sums power, not dB, so the average is a true mean power; averaging decibels would weigh
      // quiet frames too heavily.
      power_sum[k] += power;
      column[k] = Db(power);
    }
    out.times.push_back(centre / sample_rate);
    out.decibels.push_back(std::move(column));
  }
  fftw_destroy_plan(plan);
  fftw_free(spectrum);
  fftw_free(in);
  for (size_t k = 0; k < bins; ++k) out.average_db.push_back(Db(power_sum[k] / static_cast<double>(frames)));
  return out;
}

std::vector<EnvelopePoint> RmsEnvelopeDb(const std::vector<float>& samples, double sample_rate, int columns)
{
  std::vector<EnvelopePoint> out;
  if (samples.empty() || columns < 1) return out;
  const size_t count = std::min(samples.size(), static_cast<size_t>(columns));
  for (size_t c = 0; c < count; ++c) {
    // Neighbouring stretches share their bounds, so no sample is skipped or counted twice: 10
    // samples in 3 stretches give 0-3, 3-6 and 6-10, the end excluded. As count is at most the
    // number of samples, no stretch is empty.
    const size_t a = c * samples.size() / count, b = (c + 1) * samples.size() / count;
    double sum = 0.0;
    size_t finite = 0;
    for (size_t i = a; i < b; ++i) {
      // Skipped samples also leave the divisor, unlike in SlidingRmsDb, where they count as zeros.
      if (!std::isfinite(samples[i])) continue;
      sum += static_cast<double>(samples[i]) * samples[i];
      ++finite;
    }
    const double ms = finite > 0 ? sum / static_cast<double>(finite) : 0.0;
    out.push_back({(static_cast<double>(a + b) / 2.0) / sample_rate, Db(ms)});
  }
  return out;
}

std::vector<EnvelopePoint> SlidingRmsDb(const std::vector<float>& samples, double sample_rate, int columns,
                                        size_t window_samples)
{
  std::vector<EnvelopePoint> out;
  if (samples.empty() || columns < 1) return out;
  // The window spans half on each side plus the centre, so 100 requested samples become 101.
  const size_t half = std::max<size_t>(1, window_samples) / 2;
  // Running sums of squares, so that each window costs two lookups.
  std::vector<double> sums(samples.size() + 1, 0.0);
  for (size_t i = 0; i < samples.size(); ++i)
    sums[i + 1] = sums[i] + (std::isfinite(samples[i]) ? static_cast<double>(samples[i]) * samples[i] : 0.0);
  const size_t count = std::min(samples.size(), static_cast<size_t>(columns));
  for (size_t c = 0; c < count; ++c) {
    // The middle of each equal stretch: 10 samples and 2 columns give centres 2 and 7.
    const size_t centre = (2 * c + 1) * samples.size() / (2 * count);
    const size_t a = centre > half ? centre - half : 0, b = std::min(samples.size(), centre + half + 1);
    // Divides by the clipped width, so the level does not sag at the ends. The centre always lies
    // inside the sound, so b - a is at least 1.
    const double ms = (sums[b] - sums[a]) / static_cast<double>(b - a);
    out.push_back({static_cast<double>(centre) / sample_rate, Db(ms)});
  }
  return out;
}

}  // namespace tfcli
