// Magnitude spectra through FFTW: Hann-windowed, one transform for short windows, averaged over
// half-overlapping segments (Welch) for long ones.
#pragma once

#include <vector>

namespace tfcli {

struct SpectrumPoint {
  double frequency;  // Hz
  double decibels;   // 20 log10 of the amplitude; a sine of amplitude 1.0 reads 0 dB
};

// The spectrum of `samples` from 0 Hz to half the sample rate (bin 0 included). Empty for fewer than
// two samples.
std::vector<SpectrumPoint> MagnitudeSpectrum(const std::vector<float>& samples, double sample_rate);

// At most `bins` points spaced evenly in log frequency, each the loudest point it covers; 0 Hz is dropped.
std::vector<SpectrumPoint> LogDecimate(const std::vector<SpectrumPoint>& spectrum, int bins);

}  // namespace tfcli
