// Pictures of audio, drawn by gnuplot: per channel the waveform with its RMS envelope in dB, the spectrogram
// and the average spectrum.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "pixel_size.h"
#include "stft.h"
#include "wav.h"

namespace tfcli {

struct PlotOptions {
  std::vector<int> channels;  // 0-based, one row each; empty: the first
  Window window = Window::kHann;
  double start = 0.0;
  std::optional<double> length;  // seconds; default: to the end
  int width = 1000;
  int height = 700;
  std::string title;
};

// Writes the PNG (through a temporary file beside it); throws a Failure naming what is wrong.
void PlotAudio(const Audio& audio, const PlotOptions& options, const std::string& png_path);
// Draws into an output the caller commits, for commands that replace several files only together.
void PlotAudioInto(const Audio& audio, const PlotOptions& options, AtomicFile& output);

}  // namespace tfcli
