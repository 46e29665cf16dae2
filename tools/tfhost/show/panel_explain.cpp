/*
 * Measures what a module's current shape does and draws it with gnuplot beside a picture of the
 * module's panel. The measuring step picks a method by module id, runs one block through the host
 * and returns points already scaled to volts, with a title and axis labels. The drawing step knows
 * nothing of modules: it writes the points and a script to scratch files, runs gnuplot and leaves
 * the picture in the output's temporary file, which the caller has to commit.
 */
#include "panel_explain.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "child_process.h"
#include "failure.h"
#include "signals.h"

namespace fs = std::filesystem;

namespace tfcli {

namespace {

// Nine significant digits are enough to tell any two float samples apart.
std::string Num(double value)
{
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Turns a missing pin into a Failure, so callers can index buffers with the result without testing
// for a negative number.
int PinOf(const tfhost::Instance* instance, const char* label)
{
  const int pin = instance->FindPin(label);
  if (pin < 0) throw Failure(std::string("the module has no pin \"") + label + "\" to explain its shape by");
  return pin;
}

// One block of a ramp over the curve's whole input range, through the module: it maps sample by sample.
Explanation TransferCurve(tfhost::Host& host, tfhost::Instance* instance)
{
  const int in = PinOf(instance, "Signal In"), out = PinOf(instance, "Signal Out");
  const int n = host.Config().block_size;
  host.SetInputStatus(instance, in, PS_STREAMING);
  float* input = instance->OwnBuffer(in);
  // Dividing by n - 1 makes the ramp include both ends: with n = 5 it is -0.5, -0.25, 0, 0.25,
  // 0.5.
  for (int i = 0; i < n; ++i) input[i] = static_cast<float>(-0.5 + static_cast<double>(i) / (n - 1));
  host.RunBlock(n);
  const float* output = instance->Buffer(out);
  Explanation e;
  e.title = "transfer curve, measured through the module";
  e.x_label = "Signal In (V)";
  e.y_label = "Signal Out (V)";
  // Buffers hold a tenth of the voltage, so both axes are multiplied by 10 and -0.5 is plotted as
  // -5 V.
  for (int i = 0; i < n; ++i) e.points.emplace_back(10.0 * input[i], 10.0 * output[i]);
  return e;
}

// The four stage values the module puts out, as the envelope they describe.
Explanation Envelope(tfhost::Host& host, tfhost::Instance* instance)
{
  const int attack = PinOf(instance, "Attack"), decay = PinOf(instance, "Decay");
  const int sustain = PinOf(instance, "Sustain"), release = PinOf(instance, "Release");
  host.RunBlock();
  // Only the first sample of the block is read, as the stage values are taken as constant across
  // it.
  auto volts = [&](int pin) { return 10.0 * instance->Buffer(pin)[0]; };
  const double a = volts(attack), d = volts(decay), s = volts(sustain), r = volts(release);
  // The sustain lasts as long as the note is held: drawn as long as the longest stage, so it is seen.
  const double hold = std::max({a, d, r, 1.0});
  Explanation e;
  e.title = "envelope of the module's stage values";
  e.x_label = "stage value (V): attack, decay, sustain held, release";
  e.y_label = "level (V, sustain in V)";
  // With a = 2, d = 3, s = 6 and r = 1 the hold is 3, and the points are (0,0), (2,10), (5,6),
  // (8,6), (9,0).
  e.points = {{0.0, 0.0}, {a, 10.0}, {a + d, s}, {a + d + hold, s}, {a + d + hold + r, 0.0}};
  return e;
}

}  // namespace

Explanation ExplainThroughModule(tfhost::Host& host, tfhost::Instance* instance)
{
  const std::string& id = instance->GetLibrary().Info().id;
  if (id == "OKT Bendcurve") return TransferCurve(host, instance);
  if (id == "OKT Envelograph 1") return Envelope(host, instance);
  throw Failure("--explain knows bendcurve's transfer curve and envelograph's envelope; " + id + " has neither");
}

void DrawExplanation(const std::string& panel_png, int panel_width, int panel_height, const Explanation& explanation,
                     AtomicFile& output)
{
  const fs::path parent = fs::path(output.FinalPath()).parent_path();
  // A bare file name has an empty parent, so the scratch files then go to the current folder.
  const std::string folder = parent.empty() ? std::string(".") : parent.string();
  std::ostringstream data;
  // Starting from 0 keeps the origin inside both axes, whatever the points are.
  double x_low = 0.0, x_high = 0.0, y_low = 0.0, y_high = 0.0;
  for (const auto& [x, y] : explanation.points) {
    data << Num(x) << " " << Num(y) << "\n";
    x_low = std::min(x_low, x);
    x_high = std::max(x_high, x);
    y_low = std::min(y_low, y);
    y_high = std::max(y_high, y);
  }
  // Five percent of the height but at least 0.5, so a flat curve still gets a range that is not
  // empty.
  const double y_margin = std::max(0.5, (y_high - y_low) * 0.05);
  ScratchFile data_file(folder);
  data_file.WriteAll(data.str());
  // The picture: the panel at its own pixel size on the left, the explanation as large beside it.
  const int height = std::max(360, panel_height + 80);
  // A panel of 300 by 400 gives a picture of 980 by 480; a small one gets the minimum of 720 by
  // 360.
  const int width = std::max(720, panel_width * 3 + 80);
  std::ostringstream s;
  // Paths and labels reach the script as ARG1 to ARG6 and are not pasted into it, so quotes in
  // them cannot break its syntax. Turning off enhanced text keeps underscores and carets literal.
  s << "panel = ARG1\ncurve = ARG2\nset termoption noenhanced\n"
    << "if (strstrt(GPVAL_TERMINALS, 'pngcairo') > 0) {\n"
    << "  set terminal pngcairo size " << width << "," << height << " font 'sans,9' noenhanced\n"
    << "} else {\n"
    << "  set terminal png size " << width << "," << height << " noenhanced\n"
    << "}\n"
    << "set output ARG3\nset multiplot layout 1,2\n"
    << "set title \"the module's own painting\"\nunset key\nunset border\nunset xtics\nunset ytics\n"
    << "set size ratio -1\nset xrange [0:" << panel_width << "]\nset yrange [0:" << panel_height << "]\n"
    << "plot panel binary filetype=png with rgbimage\n"
    << "set size noratio\nset border\nset xtics\nset ytics\nset grid\n"
    << "set title ARG4\nset xlabel ARG5\nset ylabel ARG6\n"
    << "set xrange [" << Num(x_low) << ":" << Num(x_high > x_low ? x_high : x_low + 1) << "]\n"
    << "set yrange [" << Num(y_low - y_margin) << ":" << Num(y_high + y_margin) << "]\n"
    << "plot curve using 1:2 with lines lw 2 lc rgb '#1f6fb4'\n"
    << "unset multiplot\n";
  ScratchFile script(folder);
  script.WriteAll(s.str());
  ChildResult result;
  try {
    // The order after the script path must match ARG1 to ARG6 above: panel, points, output, title,
    // x label, y label.
    result = RunProgram({"gnuplot", "-c", script.Path(), panel_png, data_file.Path(), output.TempPath(),
                         explanation.title, explanation.x_label, explanation.y_label});
  } catch (const Interrupted&) {
    // An interruption passes through unchanged, so a cancelled run does not end with advice to
    // install gnuplot.
    throw;
  } catch (const Failure& failure) {
    throw Failure(std::string(failure.what()) + " (--explain draws with gnuplot: install gnuplot-nox)");
  }
  if (result.exit_code != 0)
    throw Failure(output.Target() + ": gnuplot failed" +
                  (result.errors.empty() ? std::string() : ":\n" + result.errors));
  // An exit code of 0 is not enough; an empty file is also treated as a failure, before the caller
  // can commit it.
  if (fs::file_size(output.TempPath()) == 0) throw Failure(output.Target() + ": gnuplot wrote no picture");
}

}  // namespace tfcli
