// Time-frequency pictures of a sound: a spectrogram (short windowed transforms through FFTW), the average
// spectrum of the same frames, and an RMS envelope in dB.
#pragma once

#include <string>
#include <vector>

namespace tfcli {

enum class Window { kHann, kHamming, kBlackman, kRectangular };

// "hann", "hamming", "blackman", "rect"; throws a UsageError for anything else.
Window ParseWindow(const std::string& text);
const char* WindowName(Window window);

struct Spectrogram {
  std::vector<double> times;                  // seconds, the centre of each frame
  std::vector<double> frequencies;            // Hz, bin k of the transform
  std::vector<std::vector<double>> decibels;  // [frame][bin]: a sine of amplitude A reads 20 log10 A
  std::vector<double> average_db;             // [bin]: the frames' mean power
};

// Frames of `frame_size` samples (zero-padded at the ends) at `columns` evenly spaced times across the
// samples; at most one frame per `frame_size / 4` samples.
Spectrogram ComputeSpectrogram(const std::vector<float>& samples, double sample_rate, Window window,
                               int frame_size = 4096, int columns = 400);

struct EnvelopePoint {
  double time;      // seconds, the centre of the stretch
  double decibels;  // 20 log10 of the stretch's RMS; a floor of -150 dB for silence
};

// The RMS of `columns` consecutive stretches, in dB (a sine of amplitude A reads 20 log10(A / sqrt 2)).
std::vector<EnvelopePoint> RmsEnvelopeDb(const std::vector<float>& samples, double sample_rate, int columns);

// The RMS over a window of `window_samples` centred at `columns` evenly spaced times (the window shortened
// at the ends), in dB: a trace whose averaging time is the window's, whatever the length shown.
std::vector<EnvelopePoint> SlidingRmsDb(const std::vector<float>& samples, double sample_rate, int columns,
                                        size_t window_samples);

}  // namespace tfcli
