// tfhost render PATCH -o OUT.wav [--format pcm16|pcm24|float] [--seconds S] [--sample-rate R] [--block-size N]
//                               [--tempo BPM] [--set instance.pin=value]... [--plot OUT.png] [--quiet]
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "commands.h"
#include "failure.h"
#include "gnuplot.h"
#include "midi_feed.h"
#include "patch.h"
#include "plugins.h"
#include "render_engine.h"
#include "signals.h"
#include "text_table.h"
#include "wav.h"

namespace fs = std::filesystem;

namespace tfcli {

namespace {

using Clock = std::chrono::steady_clock;

// Renders a patch offline into a WAV file, prints a summary with the levels of each output and, if
// asked, plots the first output. The action made at the foot of the file hands the parsed options
// to the render function, which checks the file names, loads the patch with the command line's
// overrides, and then moves audio from the engine to the writer one step at a time. The progress
// display is fed from that same loop. The plot is made from the finished WAV file, so it has to
// come after the writer is done.
std::string Fixed(double value, int decimals)
{
  // Room for 47 characters and the terminator; snprintf cuts a longer number short instead of
  // writing past the end.
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Decibels(double value)
{
  // Written as a negated comparison so that NaN takes this branch too, along with zero and
  // negative values, for which there is no logarithm. A peak of 0.5 gives 20 * log10(0.5) = -6.02
  // and is shown as "-6.0".
  if (!(value > 0.0)) return "-inf";
  return Fixed(20.0 * std::log10(value), 1);
}

// Progress on standard error: a bar that redraws itself on a terminal, plain lines elsewhere; only for
// renders that take longer than a second.
class Progress {
 public:
  explicit Progress(bool enabled) : m_enabled(enabled), m_terminal(isatty(STDERR_FILENO) != 0) {}

  void Update(uint64_t done, uint64_t total, double rate)
  {
    // A total of zero would be a division by zero in the fraction below.
    if (!m_enabled || total == 0) return;
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    if (elapsed < 1.0) return;
    const double since = std::chrono::duration<double>(now - m_last).count();
    // The first display comes as soon as the first second is over. Later ones are held to ten a
    // second on a terminal, and to one a second where each display adds a line.
    if (m_shown && since < (m_terminal ? 0.1 : 1.0)) return;
    m_last = now;
    m_shown = true;
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    // Both counts are in frames. With 441000 of 882000 frames done at 44100 Hz after 2 seconds,
    // this reads "10.0 s of 20.0 s, 5.0 times real time".
    const std::string seconds = Fixed(done / rate, 1) + " s of " + Fixed(total / rate, 1) + " s, " +
                                Fixed(done / rate / elapsed, 1) + " times real time";
    if (m_terminal) {
      constexpr int kWidth = 30;
      // Half done gives 15 marks and 15 dashes. `done` must not exceed `total`, or the number of
      // dashes would turn negative before it is cast to an unsigned size.
      const int filled = static_cast<int>(fraction * kWidth);
      std::string bar(static_cast<size_t>(filled), '#');
      bar += std::string(static_cast<size_t>(kWidth - filled), '-');
      // The carriage return puts the cursor back at the start of the line, so each bar overwrites
      // the one before.
      std::fprintf(stderr, "\r[%s] %3d%%  %s", bar.c_str(), static_cast<int>(fraction * 100), seconds.c_str());
    } else {
      std::fprintf(stderr, "rendering: %d%% (%s)\n", static_cast<int>(fraction * 100), seconds.c_str());
    }
    std::fflush(stderr);
  }

  void Finish()
  {
    // The bar leaves the cursor on its own line; without this newline, whatever is printed next
    // would run into it.
    if (m_shown && m_terminal) std::fprintf(stderr, "\n");
  }

 private:
  bool m_enabled;
  bool m_terminal;
  bool m_shown = false;
  // The clock starts when the object is made, so it should be made right before the work it
  // measures.
  Clock::time_point m_start = Clock::now();
  Clock::time_point m_last = Clock::now();
};

struct RenderOptions {
  std::string patch;
  std::string output;
  std::string format = "float";
  // An empty optional means that the option was not given, and it is passed on empty so that the
  // patch's own value can stand.
  std::optional<double> seconds;
  std::optional<double> sample_rate;
  std::optional<int> block_size;
  std::optional<double> tempo;
  std::vector<std::string> sets;
  std::vector<std::string> midi;
  bool no_resample = false;
  std::string plot;
  std::string plot_size = "1000x700";
  bool quiet = false;
};

int Render(const RenderOptions& options, const GlobalOptions& global)
{
  const SampleFormat format = ParseSampleFormat(options.format);
  std::optional<std::pair<int, int>> plot_size;
  // `plot_size` is filled exactly when a plot is wanted, which the plotting step at the end relies
  // on when it dereferences it. A bad --plot-size therefore shows up before the render and not
  // after it.
  if (!options.plot.empty()) {
    plot_size = ParseSize(options.plot_size);
    // The names are compared as text because neither file need exist yet: "out/../a.wav" and
    // "a.wav" come out equal, but two links to one file do not.
    if (fs::absolute(options.plot).lexically_normal() == fs::absolute(options.output).lexically_normal())
      throw Failure("--plot " + options.plot + ": is the WAV file's own name");
  }
  // Here the files themselves are compared, so another spelling of the patch's path, or a link to
  // it, is caught as well. The test for existence comes first because there is nothing to compare
  // with until the output is there.
  if (fs::exists(options.output) && fs::equivalent(options.output, options.patch))
    throw Failure(options.output + ": is the patch itself");

  PatchOverrides overrides;
  overrides.sample_rate = options.sample_rate;
  overrides.block_size = options.block_size;
  overrides.seconds = options.seconds;
  overrides.tempo = options.tempo;
  overrides.sets = options.sets;
  overrides.no_resample = options.no_resample;
  overrides.plugin_folder = PluginFolder(global.plugins);
  // Everything that can be wrong with the patch is found here, before any file is touched.
  const Patch patch = LoadPatch(options.patch, overrides);
  for (const std::string& warning : patch.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
  RenderEngine engine(patch);
  MidiFileInputs midi(engine, patch, options.midi);
  // The engine is given the address of a local object, so `midi` has to stay alive for as long as
  // the engine is stepped.
  if (!midi.Empty()) engine.SetBlockInputs(&midi);
  CheckStop();

  WavWriter writer(options.output, static_cast<int>(patch.sample_rate), engine.Channels(), format);
  Progress progress(!options.quiet);
  const auto started = Clock::now();
  std::vector<float> chunk;
  while (!engine.Finished()) {
    CheckStop();
    // Clearing keeps the capacity, so the vector's memory can be used again from one step to the
    // next.
    chunk.clear();
    const int frames = engine.Step(&chunk);
    writer.Write(chunk.data(), frames);
    progress.Update(engine.Done(), engine.TotalFrames(), patch.sample_rate);
  }
  progress.Finish();
  CheckStop();
  writer.Finish();
  // Taken after the writer has finished, so the time to complete the file counts as part of the
  // render.
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();

  // Length of the audio, not of the work: 176400 frames at 44100 Hz are 4 seconds, and if they
  // took 0.5 seconds the line below says 8.0 times real time.
  const double seconds = static_cast<double>(engine.TotalFrames()) / patch.sample_rate;
  std::printf("rendered %s s at %s Hz, block size %d, into %s (%d channel%s, %s)\n", Fixed(seconds, 3).c_str(),
              Fixed(patch.sample_rate, 0).c_str(), patch.block_size, options.output.c_str(), engine.Channels(),
              engine.Channels() == 1 ? "" : "s", FormatName(format));
  if (wall > 0.0)
    std::printf("took %s s, %s times real time\n", Fixed(wall, 3).c_str(), Fixed(seconds / wall, 1).c_str());
  TextTable table({"channel", "output", "peak", "peak dB", "rms", "rms dB", "non-finite"});
  uint64_t non_finite = 0;
  for (size_t c = 0; c < patch.outputs.size(); ++c) {
    // The engine's statistics are matched to the patch's outputs by position, so both must be in
    // the same order.
    const ChannelStats& stats = engine.Stats()[c];
    non_finite += stats.non_finite;
    table.Add({std::to_string(c + 1), patch.outputs[c].name, Fixed(stats.peak, 6), Decibels(stats.peak),
               Fixed(stats.Rms(), 6), Decibels(stats.Rms()), std::to_string(stats.non_finite)});
  }
  std::printf("%s", table.Render("  ").c_str());
  if (non_finite > 0)
    std::printf("warning: %llu samples were not finite (NaN or infinite)%s\n",
                static_cast<unsigned long long>(non_finite),
                format == SampleFormat::kFloat ? "; the file holds them as they are" : "; written as 0");
  for (const std::string& note : patch.notes) std::printf("%s\n", note.c_str());
  for (const std::string& note : engine.Notes()) std::printf("%s\n", note.c_str());
  for (const std::string& pin : engine.GuardViolations())
    std::printf("warning: a module wrote outside the buffer of %s\n", pin.c_str());

  if (!options.plot.empty()) {
    PlotOptions plot;
    plot.width = plot_size->first;
    plot.height = plot_size->second;
    // Relies on the patch having at least one output.
    plot.title = fs::path(options.output).filename().string() + ": " + patch.outputs.front().name;
    PlotAudio(ReadAudio(options.output), plot, options.plot);
    std::printf("plotted %s into %s\n", patch.outputs.front().name.c_str(), options.plot.c_str());
  }
  return 0;
}

}  // namespace

Action AddRenderCommand(CLI::App& app, const GlobalOptions& global)
{
  // The options are bound to fields of this struct and the returned action reads them later, so
  // the struct is shared and not a local. Defaults set in the struct are what the help shows where
  // the default is captured.
  auto options = std::make_shared<RenderOptions>();
  CLI::App* render = app.add_subcommand("render", "Run a patch offline and write the chosen outputs to a WAV file");
  render->add_option("PATCH", options->patch, "The patch (JSON)")->required();
  render->add_option("-o,--output", options->output, "The WAV file to write (one channel per output)")
      ->required()
      ->type_name("OUT.wav");
  render->add_option("--format", options->format, "Sample format of the file")
      ->check(CLI::IsMember({"float", "pcm16", "pcm24"}))
      ->capture_default_str();
  render->add_option("--seconds", options->seconds, "Length of the render (default: the patch's, else 2)")
      ->check(CLI::Range(0.0, 86400.0 * 365));
  render->add_option("--sample-rate", options->sample_rate, "Sample rate (default: the patch's, else 44100)");
  render->add_option("--block-size", options->block_size, "Largest block (default: the patch's, else 256)");
  render->add_option("--tempo", options->tempo, "Tempo in beats per minute (default: the patch's, else 120)");
  render->add_option("--set", options->sets, "Override a pin value: instance.pin=value (repeatable)")
      ->type_name("INSTANCE.PIN=VALUE");
  render
      ->add_option("--midi", options->midi,
                   "A Standard MIDI File for the patch's MIDI input, or INPUT=FILE.mid for one of several")
      ->type_name("FILE.mid");
  render->add_flag("--no-resample", options->no_resample,
                   "Refuse WAV sources at another sample rate instead of resampling them");
  render->add_option("--plot", options->plot, "Also plot the first output into this PNG")->type_name("OUT.png");
  render->add_option("--plot-size", options->plot_size, "Size of the plot")->capture_default_str();
  render->add_flag("-q,--quiet", options->quiet, "No progress display");
  render->footer("Example: tfhost render patches/demo.json -o out/demo.wav --seconds 4 --set osc.Mode=HP");
  return [options, &global]() { return Render(*options, global); };
}

}  // namespace tfcli
