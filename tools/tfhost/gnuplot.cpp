#include "gnuplot.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "atomic_file.h"
#include "child_process.h"
#include "failure.h"
#include "magnitude_db.h"
#include "signals.h"
#include "tfhost/pin_text.h"

namespace fs = std::filesystem;

namespace tfcli {

namespace {

// More samples than this are drawn as a min/max envelope, one pair per column.
constexpr int64_t kEnvelopeColumns = 2000;
constexpr int kSpectrumPoints = 1500;

std::string Num(double value)
{
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// The script takes the user-derived texts (file names, title) only as ARG1..ARG4 of `gnuplot -c`, never
// inside its own text.
std::string Script(int width, int height, bool envelope, double t0, double t1, double y_low, double y_high,
                   double f_low, double f_high, double db_low, double db_high)
{
  std::ostringstream s;
  s << "wave_data = ARG1\nspectrum_data = ARG2\nset termoption noenhanced\n"
    << "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
    << "  set terminal pngcairo size " << width << "," << height << " font 'sans,10' noenhanced\n"
    << "} else {\n"
    << "  set terminal png size " << width << "," << height << " noenhanced\n"
    << "}\n"
    << "set output ARG3\n"
    << "set multiplot layout 2,1\n"
    << "set grid\nset key off\n"
    << "set title 'waveform: '.ARG4\nset xlabel 'time (s)'\nset ylabel 'value (1.0 = 10 V)'\n"
    << "set xrange [" << Num(t0) << ":" << Num(t1) << "]\n"
    << "set yrange [" << Num(y_low) << ":" << Num(y_high) << "]\n";
  if (envelope)
    // The band between each column's minimum and maximum, and both edges, so that a held value shows too.
    s << "plot wave_data using 1:2:3 with filledcurves lc rgb '#1f6fb4', "
      << "wave_data using 1:2 with lines lc rgb '#1f6fb4', wave_data using 1:3 with lines lc rgb '#1f6fb4'\n";
  else
    s << "plot wave_data using 1:2 with lines lw 1.2 lc rgb '#1f6fb4'\n";
  s << "set title 'magnitude spectrum (Hann window)'\nset xlabel 'frequency (Hz)'\n"
    << "set ylabel 'magnitude (dB, 0 dB = amplitude 1.0)'\nset logscale x 10\n"
    << "set xrange [" << Num(f_low) << ":" << Num(f_high) << "]\n"
    << "set yrange [" << Num(db_low) << ":" << Num(db_high) << "]\n"
    << "plot spectrum_data using 1:2 with lines lw 1.2 lc rgb '#c0392b'\n"
    << "unset multiplot\n";
  return s.str();
}

}  // namespace

std::pair<int, int> ParseSize(const std::string& text)
{
  const size_t x = text.find('x');
  const auto w = x == std::string::npos ? std::nullopt : tfhost::ParseNumber(text.substr(0, x));
  const auto h = x == std::string::npos ? std::nullopt : tfhost::ParseNumber(text.substr(x + 1));
  if (!w || !h || *w != std::trunc(*w) || *h != std::trunc(*h) || *w < 16 || *h < 16 || *w > 8192 || *h > 8192)
    throw UsageError("size \"" + text + "\": write WIDTHxHEIGHT in pixels, each 16 .. 8192, like 1000x700");
  return {static_cast<int>(*w), static_cast<int>(*h)};
}

void PlotAudioInto(const Audio& audio, const PlotOptions& options, AtomicFile& output)
{
  if (options.channel < 0 || options.channel >= audio.channels)
    throw UsageError("channel " + std::to_string(options.channel + 1) + " does not exist: the file has " +
                     std::to_string(audio.channels) + " channel(s)");
  const double rate = audio.sample_rate;
  const double duration = static_cast<double>(audio.frames) / rate;
  if (options.start < 0.0 || options.start >= duration)
    throw UsageError("--start " + Num(options.start) + " s lies outside the file (" + Num(duration) + " s long)");
  const int64_t first = static_cast<int64_t>(std::llround(options.start * rate));
  int64_t count = audio.frames - first;
  if (options.length) {
    if (!(*options.length > 0.0))
      throw UsageError("--length " + Num(*options.length) + ": the length must be a number of seconds above 0");
    count = std::min(count, static_cast<int64_t>(std::llround(*options.length * rate)));
  }
  if (count < 2) throw Failure("the window holds fewer than two samples");

  std::vector<float> window(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) window[static_cast<size_t>(i)] = audio.At(first + i, options.channel);
  for (float& sample : window)
    if (!std::isfinite(sample)) sample = 0.0f;

  // Waveform data: every sample, or a min/max pair per column.
  std::ostringstream wave;
  const bool envelope = count > kEnvelopeColumns * 2;
  double low = 0.0, high = 0.0;
  if (envelope) {
    for (int64_t column = 0; column < kEnvelopeColumns; ++column) {
      const int64_t a = column * count / kEnvelopeColumns, b = (column + 1) * count / kEnvelopeColumns;
      float lo = window[static_cast<size_t>(a)], hi = lo;
      for (int64_t i = a; i < b; ++i) {
        lo = std::min(lo, window[static_cast<size_t>(i)]);
        hi = std::max(hi, window[static_cast<size_t>(i)]);
      }
      wave << Num((first + (a + b) / 2) / rate) << " " << Num(lo) << " " << Num(hi) << "\n";
      low = std::min(low, static_cast<double>(lo));
      high = std::max(high, static_cast<double>(hi));
    }
  } else {
    for (int64_t i = 0; i < count; ++i) {
      const float v = window[static_cast<size_t>(i)];
      wave << Num((first + i) / rate) << " " << Num(v) << "\n";
      low = std::min(low, static_cast<double>(v));
      high = std::max(high, static_cast<double>(v));
    }
  }
  const double margin = std::max(1e-6, (high - low) * 0.05);

  const std::vector<SpectrumPoint> spectrum = LogDecimate(MagnitudeSpectrum(window, rate), kSpectrumPoints);
  std::ostringstream spectrum_text;
  double db_peak = -240.0;
  for (const SpectrumPoint& point : spectrum) {
    spectrum_text << Num(point.frequency) << " " << Num(point.decibels) << "\n";
    db_peak = std::max(db_peak, point.decibels);
  }
  const double db_high = std::ceil((db_peak + 6.0) / 10.0) * 10.0;
  const double db_low = db_high - 150.0;
  const double f_low = spectrum.empty() ? 1.0 : spectrum.front().frequency;
  const double f_high = std::max(f_low * 2, rate / 2);

  const std::string png_path = output.Target();
  const fs::path parent = fs::path(output.FinalPath()).parent_path();
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  ScratchFile wave_file(folder);
  wave_file.WriteAll(wave.str());
  ScratchFile spectrum_file(folder);
  spectrum_file.WriteAll(spectrum_text.str());
  ScratchFile script(folder);
  script.WriteAll(Script(options.width, options.height, envelope, first / rate, (first + count - 1) / rate,
                         low - margin, high + margin, f_low, f_high, db_low, db_high));

  const std::string title = options.title.empty() ? "channel " + std::to_string(options.channel + 1) : options.title;
  ChildResult result;
  try {
    result =
        RunProgram({"gnuplot", "-c", script.Path(), wave_file.Path(), spectrum_file.Path(), output.TempPath(), title});
  } catch (const Interrupted&) {
    throw;
  } catch (const Failure& failure) {
    throw Failure(std::string(failure.what()) + " (plots need gnuplot: install gnuplot-nox)");
  }
  if (result.exit_code != 0)
    throw Failure(png_path + ": gnuplot failed" + (result.errors.empty() ? std::string() : ":\n" + result.errors));
  if (fs::file_size(output.TempPath()) == 0) throw Failure(png_path + ": gnuplot wrote no picture");
}

void PlotAudio(const Audio& audio, const PlotOptions& options, const std::string& png_path)
{
  AtomicFile output(png_path);
  PlotAudioInto(audio, options, output);
  output.Commit();
}

}  // namespace tfcli
