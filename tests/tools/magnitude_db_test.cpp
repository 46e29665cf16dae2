// The spectrum behind `tfhost plot`: a sine of amplitude A reads 20 log10 A dB at its frequency, for a
// single transform and for the averaged long-window path, and the log-spaced reduction keeps the peak.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "magnitude_db.h"

namespace {

std::vector<float> Sine(double rate, double hz, double amplitude, size_t count)
{
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
  return samples;
}

tfcli::SpectrumPoint Loudest(const std::vector<tfcli::SpectrumPoint>& spectrum)
{
  return *std::max_element(spectrum.begin(), spectrum.end(),
                           [](const auto& a, const auto& b) { return a.decibels < b.decibels; });
}

TEST(Spectrum, ASineReadsItsAmplitudeAtItsFrequency)
{
  struct Case {
    size_t samples;  // short (zero-padded), one transform, and the averaged path
    double hz;
    double amplitude;
  };
  for (const Case& c : {Case{441, 1000.0, 0.5}, Case{44100, 3000.0, 0.25}, Case{441000, 440.0, 1.0}}) {
    const auto spectrum = tfcli::MagnitudeSpectrum(Sine(44100.0, c.hz, c.amplitude, c.samples), 44100.0);
    ASSERT_FALSE(spectrum.empty());
    EXPECT_NEAR(spectrum.back().frequency, 22050.0, 1e-9) << "up to half the sample rate";
    const auto peak = Loudest(spectrum);
    const double bin = spectrum[1].frequency;
    EXPECT_NEAR(peak.frequency, c.hz, std::max(bin, 44100.0 / c.samples)) << c.samples;
    // A Hann window scalloping loss is at most 1.42 dB between bins.
    EXPECT_NEAR(peak.decibels, 20.0 * std::log10(c.amplitude), 1.5) << c.samples;
    // Far from the sine the window's sidelobes are low.
    const auto far =
        std::find_if(spectrum.begin(), spectrum.end(), [&](const auto& p) { return p.frequency > c.hz * 4; });
    ASSERT_NE(far, spectrum.end());
    EXPECT_LT(far->decibels, peak.decibels - 60.0) << c.samples;
  }
}

TEST(Spectrum, LogReductionKeepsThePeakAndDropsDirectCurrent)
{
  const auto spectrum = tfcli::MagnitudeSpectrum(Sine(48000.0, 5000.0, 0.5, 48000), 48000.0);
  const auto reduced = tfcli::LogDecimate(spectrum, 300);
  ASSERT_LE(reduced.size(), 300u);
  EXPECT_GT(reduced.front().frequency, 0.0);
  EXPECT_TRUE(std::is_sorted(reduced.begin(), reduced.end(),
                             [](const auto& a, const auto& b) { return a.frequency < b.frequency; }));
  EXPECT_DOUBLE_EQ(Loudest(reduced).decibels, Loudest(spectrum).decibels);
  EXPECT_TRUE(tfcli::MagnitudeSpectrum({0.5f}, 48000.0).empty());
}

}  // namespace
