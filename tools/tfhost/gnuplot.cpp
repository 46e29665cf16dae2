/*
 * Turns a stretch of decoded audio into one PNG: the numbers are worked out here and only the
 * drawing is left to a gnuplot child process. For each channel the waveform, RMS, spectrogram and
 * spectrum are appended to four text streams, and the script picks the same channel from each by
 * its dataset index. The axis ranges are shared by all rows and settled only after the last
 * channel is measured, so the script is built after the data. PlotAudioInto leaves the finished
 * picture uncommitted; PlotAudio adds the commit for a single file.
 */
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
#include "signals.h"
#include "stft.h"
#include "tfhost/pin_text.h"

namespace fs = std::filesystem;

namespace tfcli {

namespace {

// More samples than this are drawn as a min/max envelope, one pair per column.
constexpr int64_t kEnvelopeColumns = 2000;

// Nine significant digits tell any two floats apart, and a time such as 1234.56789 s still
// resolves 0.01 ms, half a sample step at 48 kHz.
std::string Num(double value)
{
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// The script takes the user-derived texts (file names, title) only as ARG1..ARG6 of `gnuplot -c`, never
// inside its own text. One row per channel: the waveform with its RMS envelope in dB, the spectrogram
// (time × frequency, dB as colour) and the average spectrum, both frequency axes from 20 Hz.
struct ScriptFrame {
  // Times in seconds, y in sample values, f in Hz, levels in dB. All rows use the same limits, so
  // channels can be compared by eye.
  double t0, t1, y_low, y_high, f_low, f_high, db_low, db_high;
  bool envelope;
};

std::string Script(int width, int height, const std::vector<int>& channels, const ScriptFrame& f,
                   const char* window_name)
{
  std::ostringstream s;
  // noenhanced prints characters such as _ and ^ in the title as they stand instead of as
  // subscripts and superscripts. The plain png terminal is the fallback for a gnuplot built
  // without cairo.
  s << "wave_data = ARG1\nrms_data = ARG2\nsgram_data = ARG3\nspectrum_data = ARG4\nset termoption noenhanced\n"
    << "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
    << "  set terminal pngcairo size " << width << "," << height << " font 'sans,9' noenhanced\n"
    << "} else {\n"
    << "  set terminal png size " << width << "," << height << " noenhanced\n"
    << "}\n"
    << "set output ARG5\n"
    << "set multiplot layout " << channels.size() << ",3 title ARG6\n"
    << "set key off\nset palette defined (0 'black', 1 '#2c1e78', 2 '#b5367a', 3 '#f7a13b', 4 '#fcfdbf')\n";
  // Each pass emits three plots, which fill one row of the multiplot layout from left to right.
  for (size_t row = 0; row < channels.size(); ++row) {
    const std::string ch = "channel " + std::to_string(channels[row] + 1);
    // Settings outlive a plot, so a row first undoes what the spectrum before it left on, such as
    // its log x axis. The RMS axis shows only the upper 60 dB of the level range: with levels from
    // -110 to 10 it runs from -50 to 10.
    s << "unset logscale\nunset colorbox\nset grid\nset view 0,0\nunset pm3d\n"
      << "set title 'waveform and RMS (dB), " << ch << "'\nset xlabel 'time (s)'\nset ylabel 'value (1.0 = 10 V)'\n"
      << "set ytics nomirror\nset y2tics\nset y2label 'RMS (dB)'\nset y2range [" << Num(f.db_low + 60) << ":"
      << Num(f.db_high) << "]\n"
      << "set xrange [" << Num(f.t0) << ":" << Num(f.t1) << "]\n"
      << "set yrange [" << Num(f.y_low) << ":" << Num(f.y_high) << "]\n";
    // The area between minimum and maximum is filled and both edges are drawn as lines too, so a
    // column whose two values are equal stays visible.
    if (f.envelope)
      s << "plot wave_data index " << row << " using 1:2:3 with filledcurves lc rgb '#1f6fb4', "
        << "wave_data index " << row << " using 1:2 with lines lc rgb '#1f6fb4', wave_data index " << row
        << " using 1:3 with lines lc rgb '#1f6fb4', rms_data index " << row
        << " using 1:2 axes x1y2 with lines lw 1.5 lc rgb '#e67e22'\n";
    else
      s << "plot wave_data index " << row << " using 1:2 with lines lw 1.2 lc rgb '#1f6fb4', rms_data index " << row
        << " using 1:2 axes x1y2 with lines lw 1.5 lc rgb '#e67e22'\n";
    // The right-hand axis belongs to the waveform alone and is removed first. corners2color c1
    // colours a cell from one corner instead of averaging four, which keeps the level of the
    // loudest bin.
    s << "unset y2tics\nunset y2label\n"
      << "set title 'spectrogram (" << window_name << " window), " << ch << "'\nset xlabel 'time (s)'\n"
      << "set ylabel 'frequency (Hz)'\nset logscale y 10\nset yrange [" << Num(f.f_low) << ":" << Num(f.f_high)
      << "]\nset cbrange [" << Num(f.db_low) << ":" << Num(f.db_high) << "]\nset colorbox\nset cblabel 'dB'\n"
      << "set pm3d map corners2color c1\nsplot sgram_data index " << row << " using 1:2:3 with pm3d\n"
      << "unset pm3d\nunset colorbox\nunset logscale\nset view 0,0\n"
      << "set title 'average spectrum (" << window_name << " window), " << ch << "'\nset xlabel 'frequency (Hz)'\n"
      << "set ylabel 'magnitude (dB, 0 dB = amplitude 1.0)'\nset logscale x 10\n"
      << "set xrange [" << Num(f.f_low) << ":" << Num(f.f_high) << "]\n"
      << "set yrange [" << Num(f.db_low) << ":" << Num(f.db_high) << "]\n"
      << "plot spectrum_data index " << row << " using 1:2 with lines lw 1.2 lc rgb '#c0392b'\n";
  }
  s << "unset multiplot\n";
  return s.str();
}

// The spectrogram's bins on log-spaced rows from `f_low` up (the loudest bin each row covers), for pm3d.
constexpr int kSpectrogramRows = 160;

}  // namespace

// Splits at the first 'x', so "1000x700" gives {1000, 700}, while "800" has no second half and is
// refused.
std::pair<int, int> ParseSize(const std::string& text)
{
  const size_t x = text.find('x');
  const auto w = x == std::string::npos ? std::nullopt : tfhost::ParseNumber(text.substr(0, x));
  const auto h = x == std::string::npos ? std::nullopt : tfhost::ParseNumber(text.substr(x + 1));
  // The comparison with trunc refuses fractions and NaN, and the limits refuse infinity, so the
  // casts below get whole numbers that fit an int.
  if (!w || !h || *w != std::trunc(*w) || *h != std::trunc(*h) || *w < 16 || *h < 16 || *w > 8192 || *h > 8192)
    throw UsageError("size \"" + text + "\": write WIDTHxHEIGHT in pixels, each 16 .. 8192, like 1000x700");
  return {static_cast<int>(*w), static_cast<int>(*h)};
}

void PlotAudioInto(const Audio& audio, const PlotOptions& options, AtomicFile& output)
{
  std::vector<int> channels = options.channels;
  // An empty list means the first channel. It is filled in on a copy, which also gives the script
  // its row count later.
  if (channels.empty()) channels.push_back(0);
  for (int channel : channels)
    if (channel < 0 || channel >= audio.channels)
      throw UsageError("channel " + std::to_string(channel + 1) + " does not exist: the file has " +
                       std::to_string(audio.channels) + " channel(s)");
  const double rate = audio.sample_rate;
  const double duration = static_cast<double>(audio.frames) / rate;
  // A file without frames has duration 0, so even a start of 0 is refused here.
  if (options.start < 0.0 || options.start >= duration)
    throw UsageError("--start " + Num(options.start) + " s lies outside the file (" + Num(duration) + " s long)");
  const int64_t first = static_cast<int64_t>(std::llround(options.start * rate));
  int64_t count = audio.frames - first;
  if (options.length) {
    // Written as a negation so that NaN is refused as well.
    if (!(*options.length > 0.0))
      throw UsageError("--length " + Num(*options.length) + ": the length must be a number of seconds above 0");
    // A length reaching past the end is cut to the frames that remain.
    count = std::min(count, static_cast<int64_t>(std::llround(*options.length * rate)));
  }
  // Rounding can leave nothing: 0.00001 s at 48 kHz is 0.48 frames and becomes 0. Two samples are
  // the least that give t1 > t0 and so a time axis with some width.
  if (count < 2) throw Failure("the window holds fewer than two samples");

  std::ostringstream wave, rms, sgram, spectrum_text;
  ScriptFrame frame{};
  // From 4001 samples on the envelope is used, so each of its 2000 columns holds at least two
  // samples.
  frame.envelope = count > kEnvelopeColumns * 2;
  frame.t0 = first / rate;
  frame.t1 = (first + count - 1) / rate;
  frame.f_low = 20.0;
  frame.f_high = rate / 2;
  // Starting low and high at 0 keeps the zero line inside the value axis, even for a signal that
  // stays on one side of it.
  double low = 0.0, high = 0.0, db_peak = -150.0;
  for (size_t row = 0; row < channels.size(); ++row) {
    // Two blank lines end a dataset in gnuplot, and `index` counts these datasets. All four
    // streams need the break at the same place.
    if (row > 0) {
      wave << "\n\n";
      rms << "\n\n";
      sgram << "\n\n";
      spectrum_text << "\n\n";
    }
    std::vector<float> window(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) window[static_cast<size_t>(i)] = audio.At(first + i, channels[row]);
    // One NaN or infinity would spread through the RMS and the transforms and spoil the axis
    // limits, so it is drawn as zero.
    for (float& sample : window)
      if (!std::isfinite(sample)) sample = 0.0f;

    // Waveform data: every sample, or a min/max pair per column.
    if (frame.envelope) {
      for (int64_t column = 0; column < kEnvelopeColumns; ++column) {
        // Multiplying before dividing makes the columns meet without gap or overlap: 5000 samples
        // give 0..1 for column 0 and 2..4 for column 1.
        const int64_t a = column * count / kEnvelopeColumns, b = (column + 1) * count / kEnvelopeColumns;
        float lo = window[static_cast<size_t>(a)], hi = lo;
        for (int64_t i = a; i < b; ++i) {
          lo = std::min(lo, window[static_cast<size_t>(i)]);
          hi = std::max(hi, window[static_cast<size_t>(i)]);
        }
        // The pair is placed at the middle of its column.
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
    // The points' times count from the start of the window; t0 moves them onto the file's time
    // axis.
    for (const EnvelopePoint& point : RmsEnvelopeDb(window, rate, 400))
      rms << Num(frame.t0 + point.time) << " " << Num(point.decibels) << "\n";

    const Spectrogram spectrogram = ComputeSpectrogram(window, rate, options.window);
    const size_t bins = spectrogram.frequencies.size();
    for (size_t f = 0; f < spectrogram.times.size(); ++f) {
      const double t = frame.t0 + spectrogram.times[f];
      // Each row takes the loudest bin between its frequency and the next row's.
      for (int r = 0; r < kSpectrogramRows; ++r) {
        // Rows grow by a constant factor, which makes them equally high on the log axis. At 48 kHz
        // the span 20 .. 24000 Hz over 160 rows is about 4.5 % per row.
        const double fa = frame.f_low * std::pow(frame.f_high / frame.f_low, static_cast<double>(r) / kSpectrogramRows);
        const double fb =
            frame.f_low * std::pow(frame.f_high / frame.f_low, static_cast<double>(r + 1) / kSpectrogramRows);
        // -150 doubles as the mark for "no bin found" in the test below.
        double db = -150.0;
        for (size_t k = 0; k < bins; ++k) {
          const double fk = spectrogram.frequencies[k];
          if (fk >= fa && fk < fb) db = std::max(db, spectrogram.decibels[f][k]);
        }
        // A row narrower than a bin reads the bin it lies in.
        if (db <= -150.0 && bins > 1) {
          // frequencies[1] serves as the bin spacing: at 23.4 Hz per bin, a row at 40 Hz gives
          // 1.71 and reads bin 2. The minimum keeps the top rows inside the array.
          const size_t k = std::min(bins - 1, static_cast<size_t>(std::llround(fa / spectrogram.frequencies[1])));
          db = spectrogram.decibels[f][k];
        }
        sgram << Num(t) << " " << Num(fa) << " " << Num(db) << "\n";
        db_peak = std::max(db_peak, db);
      }
      // A single blank line ends one time step; pm3d joins neighbouring steps into a surface, and
      // each has the same 160 rows.
      sgram << "\n";
    }
    for (size_t k = 1; k < bins; ++k) {
      if (spectrogram.frequencies[k] < frame.f_low) continue;
      spectrum_text << Num(spectrogram.frequencies[k]) << " " << Num(spectrogram.average_db[k]) << "\n";
      db_peak = std::max(db_peak, spectrogram.average_db[k]);
    }
  }
  // For pure silence low equals high, and the 1e-6 keeps the value range from being empty.
  const double margin = std::max(1e-6, (high - low) * 0.05);
  frame.y_low = low - margin;
  frame.y_high = high + margin;
  // Rounds up to a multiple of 10 with at least 6 dB of headroom: a peak of -3 dB gives 10, so the
  // scale runs from -110 to 10.
  frame.db_high = std::ceil((db_peak + 6.0) / 10.0) * 10.0;
  frame.db_low = frame.db_high - 120.0;

  const std::string png_path = output.Target();
  const fs::path parent = fs::path(output.FinalPath()).parent_path();
  // A bare file name has an empty parent, which stands for the current folder.
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  // gnuplot opens the scratch files by path, so these objects have to stay in scope until
  // RunProgram has returned.
  ScratchFile wave_file(folder);
  wave_file.WriteAll(wave.str());
  ScratchFile rms_file(folder);
  rms_file.WriteAll(rms.str());
  ScratchFile sgram_file(folder);
  sgram_file.WriteAll(sgram.str());
  ScratchFile spectrum_file(folder);
  spectrum_file.WriteAll(spectrum_text.str());
  ScratchFile script(folder);
  script.WriteAll(Script(options.width, options.height, channels, frame, WindowName(options.window)));

  const std::string title = options.title.empty() ? "channel " + std::to_string(channels.front() + 1) : options.title;
  ChildResult result;
  try {
    // The order is the contract with Script(): the four data files are ARG1 to ARG4, the temporary
    // picture ARG5 and the title ARG6.
    result = RunProgram({"gnuplot", "-c", script.Path(), wave_file.Path(), rms_file.Path(), sgram_file.Path(),
                         spectrum_file.Path(), output.TempPath(), title});
  } catch (const Interrupted&) {
    // Passed on unchanged, so that stopping the program does not produce the advice to install
    // gnuplot.
    throw;
  } catch (const Failure& failure) {
    throw Failure(std::string(failure.what()) + " (plots need gnuplot: install gnuplot-nox)");
  }
  if (result.exit_code != 0)
    throw Failure(png_path + ": gnuplot failed" + (result.errors.empty() ? std::string() : ":\n" + result.errors));
  // An exit code of 0 alone is not taken as success; an empty picture must not reach the commit.
  if (fs::file_size(output.TempPath()) == 0) throw Failure(png_path + ": gnuplot wrote no picture");
}

void PlotAudio(const Audio& audio, const PlotOptions& options, const std::string& png_path)
{
  // A throw from the drawing leaves this function before Commit().
  AtomicFile output(png_path);
  PlotAudioInto(audio, options, output);
  output.Commit();
}

}  // namespace tfcli
