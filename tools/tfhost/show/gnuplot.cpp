#include "gnuplot.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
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

std::string Num(double value)
{
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

std::string FormatSeconds(double value)
{
  char text[40];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// The spectrogram's bins on log-spaced rows from `f_low` up (the loudest bin each row covers).
constexpr int kSpectrogramRows = 160;

// The page: the rows of panels fill it between fixed margins, with room between the panels for one
// panel's right-hand axis (the RMS axis, the colour bar) and the next one's left-hand axis, so that labels
// of neighbours never meet. Fractions of the picture.
constexpr double kLeftMargin = 0.07, kRightMargin = 0.97, kPanelGap = 0.13;
// A character of the 9-point sans the pictures use, in pixels, with room to spare; tick labels keep two of
// them between each other.
constexpr double kCharPixels = 6.5;
constexpr int kTickGapChars = 2;

// The time axis of a shown stretch: a unit that suits its length and a tick step of 1, 2 or 5 times a power
// of ten, the smallest whose labels (as wide as the longest of them) fit the panel side by side.
struct TimeAxis {
  const char* unit = "s";
  double per_second = 1.0;  // axis units per second
  double first = 0.0, step = 1.0, last = 0.0;
  int decimals = 0;
};

std::string Fixed(double value, int decimals)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

TimeAxis ChooseTimeAxis(double t0, double t1, double panel_pixels)
{
  TimeAxis axis;
  const double span = t1 - t0;
  if (span < 1.0) {
    axis.unit = "ms";
    axis.per_second = 1000.0;
  } else if (span > 3.0 * 3600.0) {
    axis.unit = "h";
    axis.per_second = 1.0 / 3600.0;
  } else if (span > 600.0) {
    axis.unit = "min";
    axis.per_second = 1.0 / 60.0;
  }
  const double a = t0 * axis.per_second, b = t1 * axis.per_second;
  const double width = std::max(b - a, 1e-12);
  for (int exponent = static_cast<int>(std::floor(std::log10(width))) - 3;; ++exponent) {
    for (const double mantissa : {1.0, 2.0, 5.0}) {
      const double step = mantissa * std::pow(10.0, exponent);
      const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
      const double first = std::ceil(a / step - 1e-9) * step;
      int ticks = 0;
      size_t longest = 0;
      for (double t = first; t <= b + step * 1e-9 && ticks < 1000; t = first + (++ticks) * step)
        longest = std::max(longest, Fixed(t, decimals).size());
      if (ticks * static_cast<double>(longest + kTickGapChars) * kCharPixels <= panel_pixels || ticks <= 1) {
        axis.first = first;
        axis.step = step;
        axis.last = b;
        axis.decimals = decimals;
        return axis;
      }
    }
  }
}

// The script takes the user-derived texts (file names, title) only as ARG1..ARG6 of
// `gnuplot -c`, never inside its own text. One row per channel: the waveform with its RMS in dB, the
// spectrogram (time × frequency, dB as colour) and the average spectrum, both frequency axes from 20 Hz.
struct ScriptFrame {
  double t0, t1, y_low, y_high, f_low, f_high, db_low, db_high, rms_low, rms_high;
  bool envelope;
  bool svg;
  TimeAxis time;
  std::string rms_window;  // "5 ms": the RMS trace's averaging time
  int frame_size;          // the spectrogram's frame in samples; 0: the stretch is too short
  std::string too_short;   // the spectrogram panel's note when there is no spectrogram
};

std::string Script(int width, int height, const std::vector<int>& channels, const std::vector<std::string>& names,
                   const ScriptFrame& f, const char* window_name)
{
  std::ostringstream s;
  s << "wave_data = ARG1\nrms_data = ARG2\nsgram_data = ARG3\nspectrum_data = ARG4\nset termoption noenhanced\n";
  if (f.svg) {
    s << "set terminal svg size " << width << "," << height << " font 'sans,9' noenhanced\n";
  } else {
    s << "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
      << "  set terminal pngcairo size " << width << "," << height << " font 'sans,9' noenhanced\n"
      << "} else {\n"
      << "  set terminal png size " << width << "," << height << " noenhanced\n"
      << "}\n";
  }
  s << "set output ARG5\n"
    << "set multiplot layout " << channels.size() << ",3 title ARG6 margins " << Num(kLeftMargin) << ","
    << Num(kRightMargin) << ",0.08,0.9 spacing " << Num(kPanelGap) << ",0.12\n"
    << "set key off\nset palette defined (0 'black', 1 '#2c1e78', 2 '#b5367a', 3 '#f7a13b', 4 '#fcfdbf')\n"
    << "set xtics " << Num(f.time.first) << "," << Num(f.time.step) << "," << Num(f.time.last) << "\n"
    << "set format x '%." << f.time.decimals << "f'\n";
  const std::string time_label = std::string("time (") + f.time.unit + ")";
  const double x0 = f.t0 * f.time.per_second, x1 = f.t1 * f.time.per_second;
  for (size_t row = 0; row < channels.size(); ++row) {
    const std::string ch = names[row];
    s << "unset logscale\nunset colorbox\nset grid\nunset label 1\nset ytics autofreq\n"
      << "set xtics " << Num(f.time.first) << "," << Num(f.time.step) << "," << Num(f.time.last) << "\n"
      << "set format x '%." << f.time.decimals << "f'\n"
      << "set title 'waveform and RMS over " << f.rms_window << ", " << ch << "'\nset xlabel '" << time_label
      << "'\nset ylabel 'value (1.0 = 10 V)'\n"
      << "set ytics nomirror\nset y2tics\nset y2label 'RMS (dB)'\nset y2range [" << Num(f.rms_low) << ":"
      << Num(f.rms_high) << "]\n"
      << "set xrange [" << Num(x0) << ":" << Num(x1) << "]\n"
      << "set yrange [" << Num(f.y_low) << ":" << Num(f.y_high) << "]\n";
    if (f.envelope)
      s << "plot wave_data index " << row << " using 1:2:3 with filledcurves lc rgb '#1f6fb4', "
        << "wave_data index " << row << " using 1:2 with lines lc rgb '#1f6fb4', wave_data index " << row
        << " using 1:3 with lines lc rgb '#1f6fb4', rms_data index " << row
        << " using 1:2 axes x1y2 with lines lw 1.5 lc rgb '#e67e22'\n";
    else
      s << "plot wave_data index " << row << " using 1:2 with lines lw 1.2 lc rgb '#1f6fb4', rms_data index " << row
        << " using 1:2 axes x1y2 with lines lw 1.5 lc rgb '#e67e22'\n";
    // The spectrogram is an image of its log-spaced rows (row r at f_low · (f_high/f_low)^(r/rows)), drawn
    // as a plain 2-D plot so that its axes take their room like the other panels'; the frequency tics
    // name the rows of the decades.
    s << "unset y2tics\nunset y2label\nset ytics mirror\nset xlabel '" << time_label << "'\n"
      << "set ylabel 'frequency (Hz)'\nset yrange [0:" << kSpectrogramRows << "]\nset ytics (";
    bool first_tic = true;
    for (double decade = 10.0; decade <= f.f_high; decade *= 10.0) {
      if (decade < f.f_low) continue;
      const double at = kSpectrogramRows * std::log(decade / f.f_low) / std::log(f.f_high / f.f_low);
      s << (first_tic ? "" : ", ") << "'" << Num(decade) << "' " << Num(at);
      first_tic = false;
    }
    s << ")\n";
    if (f.frame_size > 0) {
      s << "set title 'spectrogram in dB (" << window_name << ", " << f.frame_size << " samples), " << ch << "'\n"
        << "set cbrange [" << Num(f.db_low) << ":" << Num(f.db_high) << "]\nset colorbox\n"
        << "plot sgram_data index " << row << " using 1:2:3 with image\n";
    } else {
      s << "set title 'spectrogram, " << ch << "'\n"
        << "set label 1 '" << f.too_short << "' at graph 0.5,0.5 center\n"
        << "plot NaN notitle\nunset label 1\n";
    }
    s << "unset colorbox\nset ytics autofreq\nset xtics autofreq\nset format x '%g'\n"
      << "set title 'average spectrum (" << window_name << "), " << ch << "'\nset xlabel 'frequency (Hz)'\n"
      << "set ylabel 'magnitude (dB, 0 dB = amplitude 1.0)'\nset logscale x 10\n"
      << "set xrange [" << Num(f.f_low) << ":" << Num(f.f_high) << "]\n"
      << "set yrange [" << Num(f.db_low) << ":" << Num(f.db_high) << "]\n";
    if (f.frame_size > 0)
      s << "plot spectrum_data index " << row << " using 1:2 with lines lw 1.2 lc rgb '#c0392b'\n";
    else
      s << "set label 1 '" << f.too_short << "' at graph 0.5,0.5 center\nplot NaN notitle\nunset label 1\n";
  }
  s << "unset multiplot\n";
  return s.str();
}

// What a row's titles call its channel: the output's name where the file carries it ("room.Output"), else
// "channel N". A name read from a file goes into the script's text only with letters that gnuplot takes
// as they are inside a single-quoted text.
std::string ChannelTitle(const Audio& audio, int channel)
{
  if (static_cast<size_t>(channel) >= audio.channel_names.size() || audio.channel_names[channel].empty())
    return "channel " + std::to_string(channel + 1);
  std::string name = audio.channel_names[static_cast<size_t>(channel)];
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string(" ._-+#()[],:").find(c) == std::string::npos)
      c = '_';
  return name;
}

// The spectrogram's frame: the largest power of two up to 4096 that gives at least four frames over the
// stretch, so that the panel shows the stretch's time course; none below 32 samples.
int SpectrogramFrame(int64_t count)
{
  int frame = 4096;
  while (frame >= 32 && static_cast<int64_t>(frame) * 4 > count) frame /= 2;
  return frame >= 32 ? frame : 0;
}

// The RMS trace's averaging time: about a hundredth of the stretch shown, 1, 2 or 5 times a power of ten
// seconds, at least a millisecond (and at least two samples).
double RmsWindowSeconds(double span, double rate)
{
  const double wanted = std::max({span / 100.0, 0.001, 2.0 / rate});
  const double power = std::pow(10.0, std::floor(std::log10(wanted)));
  for (const double mantissa : {1.0, 2.0, 5.0, 10.0})
    if (mantissa * power >= wanted * 0.999) return mantissa * power;
  return 10.0 * power;
}

std::string DurationText(double seconds)
{
  if (seconds < 1.0) return FormatSeconds(seconds * 1000.0) + " ms";
  if (seconds < 60.0) return FormatSeconds(seconds) + " s";
  return FormatSeconds(seconds / 60.0) + " min";
}

}  // namespace

void PlotAudioInto(const Audio& audio, const PlotOptions& options, AtomicFile& output)
{
  std::vector<int> channels = options.channels;
  if (channels.empty()) channels.push_back(0);
  for (int channel : channels)
    if (channel < 0 || channel >= audio.channels)
      throw UsageError("channel " + std::to_string(channel + 1) + " does not exist: the file has " +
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

  std::ostringstream wave, rms, sgram, spectrum_text;
  ScriptFrame frame{};
  frame.envelope = count > kEnvelopeColumns * 2;
  frame.t0 = first / rate;
  frame.t1 = (first + count - 1) / rate;
  frame.f_low = 20.0;
  frame.f_high = rate / 2;
  frame.svg = fs::path(output.FinalPath()).extension() == ".svg";
  const double panel_pixels = options.width * (kRightMargin - kLeftMargin - 2 * kPanelGap) / 3.0;
  frame.time = ChooseTimeAxis(frame.t0, frame.t1, panel_pixels);
  const double per_second = frame.time.per_second;
  const double rms_seconds = RmsWindowSeconds(static_cast<double>(count) / rate, rate);
  frame.rms_window = DurationText(rms_seconds);
  const size_t rms_samples = std::max<size_t>(2, static_cast<size_t>(std::llround(rms_seconds * rate)));
  frame.frame_size = SpectrogramFrame(count);
  frame.too_short = std::to_string(count) + " samples: too short";  // a frame needs 32 and four frames
  double low = 0.0, high = 0.0, db_peak = -150.0, rms_low = 0.0, rms_high = -150.0;
  bool sounding = false;  // some stretch of some channel is not silence
  for (size_t row = 0; row < channels.size(); ++row) {
    if (row > 0) {
      wave << "\n\n";
      rms << "\n\n";
      sgram << "\n\n";
      spectrum_text << "\n\n";
    }
    std::vector<float> window(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) window[static_cast<size_t>(i)] = audio.At(first + i, channels[row]);
    for (float& sample : window)
      if (!std::isfinite(sample)) sample = 0.0f;

    // Waveform data: every sample, or a min/max pair per column.
    if (frame.envelope) {
      for (int64_t column = 0; column < kEnvelopeColumns; ++column) {
        const int64_t a = column * count / kEnvelopeColumns, b = (column + 1) * count / kEnvelopeColumns;
        float lo = window[static_cast<size_t>(a)], hi = lo;
        for (int64_t i = a; i < b; ++i) {
          lo = std::min(lo, window[static_cast<size_t>(i)]);
          hi = std::max(hi, window[static_cast<size_t>(i)]);
        }
        wave << Num((first + (a + b) / 2) / rate * per_second) << " " << Num(lo) << " " << Num(hi) << "\n";
        low = std::min(low, static_cast<double>(lo));
        high = std::max(high, static_cast<double>(hi));
      }
    } else {
      for (int64_t i = 0; i < count; ++i) {
        const float v = window[static_cast<size_t>(i)];
        wave << Num((first + i) / rate * per_second) << " " << Num(v) << "\n";
        low = std::min(low, static_cast<double>(v));
        high = std::max(high, static_cast<double>(v));
      }
    }
    for (const EnvelopePoint& point : SlidingRmsDb(window, rate, 400, rms_samples)) {
      rms << Num((frame.t0 + point.time) * per_second) << " " << Num(point.decibels) << "\n";
      if (point.decibels > -150.0) {
        rms_low = sounding ? std::min(rms_low, point.decibels) : point.decibels;
        sounding = true;
      }
      rms_high = std::max(rms_high, point.decibels);
    }
    if (frame.frame_size == 0) continue;

    const Spectrogram spectrogram = ComputeSpectrogram(window, rate, options.window, frame.frame_size);
    const size_t bins = spectrogram.frequencies.size();
    for (size_t f = 0; f < spectrogram.times.size(); ++f) {
      const double t = (frame.t0 + spectrogram.times[f]) * per_second;
      // Each row takes the loudest bin between its frequency and the next row's.
      for (int r = 0; r < kSpectrogramRows; ++r) {
        const double fa = frame.f_low * std::pow(frame.f_high / frame.f_low, static_cast<double>(r) / kSpectrogramRows);
        const double fb =
            frame.f_low * std::pow(frame.f_high / frame.f_low, static_cast<double>(r + 1) / kSpectrogramRows);
        double db = -150.0;
        for (size_t k = 0; k < bins; ++k) {
          const double fk = spectrogram.frequencies[k];
          if (fk >= fa && fk < fb) db = std::max(db, spectrogram.decibels[f][k]);
        }
        // A row narrower than a bin reads the bin it lies in.
        if (db <= -150.0 && bins > 1) {
          const size_t k = std::min(bins - 1, static_cast<size_t>(std::llround(fa / spectrogram.frequencies[1])));
          db = spectrogram.decibels[f][k];
        }
        sgram << Num(t) << " " << r << ".5 " << Num(db) << "\n";
        db_peak = std::max(db_peak, db);
      }
      sgram << "\n";
    }
    for (size_t k = 1; k < bins; ++k) {
      if (spectrogram.frequencies[k] < frame.f_low) continue;
      spectrum_text << Num(spectrogram.frequencies[k]) << " " << Num(spectrogram.average_db[k]) << "\n";
      db_peak = std::max(db_peak, spectrogram.average_db[k]);
    }
  }
  const double margin = std::max(1e-6, (high - low) * 0.05);
  frame.y_low = low - margin;
  frame.y_high = high + margin;
  frame.db_high = std::ceil((db_peak + 6.0) / 10.0) * 10.0;
  frame.db_low = frame.db_high - 120.0;
  // The RMS axis from the signal's floor (its quietest stretch that is not silence) to its loudest, in
  // whole 10 dB, at least 20 dB.
  frame.rms_high = std::ceil((rms_high + 3.0) / 10.0) * 10.0;
  frame.rms_low = std::min(frame.rms_high - 20.0, std::floor((rms_high > -150.0 ? rms_low : -150.0) / 10.0) * 10.0);

  const std::string png_path = output.Target();
  const fs::path parent = fs::path(output.FinalPath()).parent_path();
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  ScratchFile wave_file(folder);
  wave_file.WriteAll(wave.str());
  ScratchFile rms_file(folder);
  rms_file.WriteAll(rms.str());
  ScratchFile sgram_file(folder);
  sgram_file.WriteAll(sgram.str());
  ScratchFile spectrum_file(folder);
  spectrum_file.WriteAll(spectrum_text.str());
  ScratchFile script(folder);
  std::vector<std::string> names;
  for (int channel : channels) names.push_back(ChannelTitle(audio, channel));
  script.WriteAll(Script(options.width, options.height, channels, names, frame, WindowName(options.window)));

  const std::string title = options.title.empty() ? "channel " + std::to_string(channels.front() + 1) : options.title;
  ChildResult result;
  try {
    result = RunProgram({"gnuplot", "-c", script.Path(), wave_file.Path(), rms_file.Path(), sgram_file.Path(),
                         spectrum_file.Path(), output.TempPath(), title});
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
