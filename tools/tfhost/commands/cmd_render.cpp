// tfhost render PATCH -o OUT.wav [--format pcm16|pcm24|float] [--seconds S] [--sample-rate R] [--block-size N]
//                               [--tempo BPM] [--set instance.pin=value]... [--plot OUT.png] [--quiet]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "commands.h"
#include "failure.h"
#include "gnuplot.h"
#include "midi_feed.h"
#include "output_check.h"
#include "patch.h"
#include "plugins.h"
#include "render_engine.h"
#include "signals.h"
#include "sound_output.h"
#include "text_table.h"
#include "wav.h"

namespace fs = std::filesystem;

namespace tfcli {

namespace {

using Clock = std::chrono::steady_clock;

// Renders a patch offline into a sound file or stream, optionally plots the result, and reports
// levels as text or JSON. The action made by AddRenderCommand calls Render, which checks outputs
// against inputs, loads the patch, plans the output and then loops: the engine fills a chunk, the
// writer takes it, and Progress shows how far it is. Finished files are put in place under their
// final names after both the sound and the plot are complete. The summary is built last, from the
// statistics that the engine and the writer gathered per channel.
std::string Fixed(double value, int decimals)
{
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Decibels(double value)
{
  if (!(value > 0.0)) return "-inf";
  return Fixed(20.0 * std::log10(value), 1);
}

// Progress on standard error: a bar that redraws itself on a terminal, plain lines elsewhere; only for
// renders that take longer than a second.
class Progress {
 public:
  explicit Progress(bool enabled) : m_enabled(enabled), m_terminal(isatty(STDERR_FILENO) != 0) {}

  // Called once per rendered block, so it has to be cheap and limits its own output. It draws
  // nothing in the first second after construction, and then at most once per interval.
  void Update(uint64_t done, uint64_t total, double rate)
  {
    // A total of 0 would make the fraction below a division by zero.
    if (!m_enabled || total == 0) return;
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    if (elapsed < 1.0) return;
    const double since = std::chrono::duration<double>(now - m_last).count();
    // The first display does not wait for the interval. Later ones come at least 0.1 s apart on a
    // terminal and 1 s apart elsewhere, where each one adds a line to a log.
    if (m_shown && since < (m_terminal ? 0.1 : 1.0)) return;
    m_last = now;
    m_shown = true;
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    // Frames divided by the rate give seconds of sound. With 88200 of 176400 frames done at 44100
    // Hz after 2 s, this reads "2.0 s of 4.0 s, 1.0 times real time". The elapsed time is at least
    // 1 s here, so it can be divided by.
    const std::string seconds = Fixed(done / rate, 1) + " s of " + Fixed(total / rate, 1) + " s, " +
                                Fixed(done / rate / elapsed, 1) + " times real time";
    if (m_terminal) {
      constexpr int kWidth = 30;
      // Half done gives 15 '#' and 15 '-'. The caller must keep done at or below total: a larger
      // value would make the count of '-' negative, and the cast to size_t would turn that into a
      // huge length.
      const int filled = static_cast<int>(fraction * kWidth);
      std::string bar(static_cast<size_t>(filled), '#');
      bar += std::string(static_cast<size_t>(kWidth - filled), '-');
      // The carriage return without a newline makes the next bar overwrite this one; Finish ends
      // the line.
      std::fprintf(stderr, "\r[%s] %3d%%  %s", bar.c_str(), static_cast<int>(fraction * 100), seconds.c_str());
    } else {
      std::fprintf(stderr, "rendering: %d%% (%s)\n", static_cast<int>(fraction * 100), seconds.c_str());
    }
    std::fflush(stderr);
  }

  // Ends the line of the bar, so that later messages start on a line of their own. Nothing is
  // needed if no bar was drawn, or off a terminal, where each line already ended itself.
  void Finish()
  {
    if (m_shown && m_terminal) std::fprintf(stderr, "\n");
  }

 private:
  bool m_enabled;
  bool m_terminal;
  bool m_shown = false;
  // The clock starts at construction, which is why Render creates this object right before its
  // loop.
  Clock::time_point m_start = Clock::now();
  Clock::time_point m_last = Clock::now();
};

// The sound files a patch reads: the WAV sources of its pins, at the start and in its events.
std::vector<std::string> WavSourcesOf(const Patch& patch)
{
  // A file used by several pins or events is listed once for each use; the list serves the check
  // of inputs against outputs, and its order is that of the settings, then the events.
  std::vector<std::string> files;
  auto add = [&](const PinValue& value) {
    if (value.kind == PinValue::Kind::kSource && value.source.kind == SignalSource::Kind::kWav)
      files.push_back(value.source.file);
  };
  for (const PinSetting& setting : patch.settings) add(setting.value);
  for (const PatchEvent& event : patch.events)
    if (event.kind == PatchEvent::Kind::kSet) add(event.setting.value);
  return files;
}

// What the command line gave, before the patch is known. An empty optional means that the option
// was not given; it is passed on empty in PatchOverrides, so that the patch's own value or the
// default can apply.
struct RenderOptions {
  std::string patch;
  std::string output;
  std::string format;
  std::optional<double> seconds;
  std::optional<double> sample_rate;
  std::optional<int> block_size;
  std::vector<int> block_sizes;  // blocks of these sizes in turn (a host whose block size changes)
  std::optional<double> tempo;
  std::vector<std::string> sets;
  std::vector<std::string> midi;
  bool no_resample = false;
  std::string plot;
  std::string plot_size = "1000x700";
  bool quiet = false;
  bool json = false;
  uint32_t tick_count = 0;
};

// The summary as JSON (render --json): the file, the format and every channel's levels.
nlohmann::ordered_json SummaryJson(const Patch& patch, const RenderEngine& engine, const SoundOutput& output,
                                   const SoundWriter& writer, double wall)
{
  // The ordered type keeps the keys in the order in which they are added here, so the printed
  // summary has a stable layout.
  nlohmann::ordered_json out;
  out["output"] = output.name;
  out["stream"] = output.stream;
  out["format"] = FormatText(output.format);
  out["sample_rate"] = patch.sample_rate;
  out["block_size"] = patch.block_size;
  out["frames"] = engine.TotalFrames();
  out["seconds"] = static_cast<double>(engine.TotalFrames()) / patch.sample_rate;
  out["wall_seconds"] = wall;
  nlohmann::ordered_json channels = nlohmann::ordered_json::array();
  // The patch's outputs, the engine's statistics and the writer's clip counts share one index per
  // channel. The printed channel number counts from 1.
  for (size_t c = 0; c < patch.outputs.size(); ++c) {
    const ChannelStats& stats = engine.Stats()[c];
    const ClipCount& clip = writer.Clipping()[c];
    nlohmann::ordered_json channel;
    channel["channel"] = c + 1;
    channel["output"] = patch.outputs[c].name;
    channel["peak"] = stats.peak;
    channel["rms"] = stats.Rms();
    channel["non_finite"] = stats.non_finite;
    channel["clipped"] = clip.samples;
    channel["clipped_peak"] = clip.peak;
    channels.push_back(channel);
  }
  out["channels"] = channels;
  out["warnings"] = patch.warnings;
  out["notes"] = engine.Notes();
  out["guard_violations"] = engine.GuardViolations();
  // Must follow the assignment of "notes" above, which would otherwise replace the array and drop
  // this entry.
  if (!output.note.empty()) out["notes"].push_back(output.note);
  return out;
}

// Runs the whole render and returns 0; problems leave it as exceptions, which main turns into
// messages and exit codes. The steps go from cheap checks to loading, rendering, plotting and
// replacing, so that a mistake in the options shows up before time is spent on the sound.
int Render(const RenderOptions& options, const GlobalOptions& global)
{
  std::optional<std::pair<int, int>> plot_size;
  // Parsed up front, so that a malformed size is found before the render and not after it. The
  // value is set exactly when a plot is wanted, and the plotting step below relies on that when it
  // dereferences it.
  if (!options.plot.empty()) plot_size = ParseSize(options.plot_size);
  // Nothing the render reads is ever overwritten: the patch first, then (once the patch names them) its
  // sound and MIDI files; the sound and the plot are never the same file either.
  std::vector<RunFile> outputs = {{options.output, options.output, "the sound file"}};
  if (!options.plot.empty()) outputs.push_back({"--plot " + options.plot, options.plot, "the plot"});
  std::vector<RunFile> inputs = {{options.patch, options.patch, "the patch"}};
  CheckOutputsApart(outputs, inputs);

  PatchOverrides overrides;
  overrides.sample_rate = options.sample_rate;
  overrides.block_size = options.block_size;
  // An explicit --block-size wins. Otherwise the largest scheduled size becomes the maximum:
  // `--block-sizes 64,256,128` gives 256, so each block of the schedule fits.
  if (!overrides.block_size && !options.block_sizes.empty())
    overrides.block_size = *std::max_element(options.block_sizes.begin(), options.block_sizes.end());
  overrides.seconds = options.seconds;
  overrides.tempo = options.tempo;
  overrides.sets = options.sets;
  overrides.no_resample = options.no_resample;
  overrides.plugin_folder = PluginFolder(global.plugins);
  // Everything that can be wrong with the patch is found here, before any file is touched.
  const Patch patch = LoadPatch(options.patch, overrides);
  for (const std::string& file : WavSourcesOf(patch)) inputs.push_back({file, file, "a WAV source of the patch"});
  for (const std::string& file : ChosenMidiFiles(patch, options.midi, true))
    if (!file.empty()) inputs.push_back({file, file, "a MIDI file of the render"});
  CheckOutputsApart(outputs, inputs);
  // Every output is checked before the render starts: folder, permission, name length, format and size.
  const SoundOutput output =
      PlanSoundOutput(options.output, options.format, patch.TotalFrames(), static_cast<int>(patch.outputs.size()));
  if (!options.plot.empty()) {
    // The plot is made by reading the written sound back, which a stream does not allow.
    if (output.stream) throw UsageError("--plot needs the sound in a file; " + options.output + " is a stream");
    CheckOutputName(options.plot);
  }
  // With the sound on standard output, the summary goes to standard error.
  FILE* report = output.to_stdout ? stderr : stdout;
  for (const std::string& warning : patch.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
  // Modules that read the system's tick count (tf_stochet's seed) get a fixed one on this platform, so that
  // the same patch and options give the same bytes every time.
  setenv("TF_TICK_COUNT", std::to_string(options.tick_count).c_str(), 1);
  // Built after the tick count is in the environment, so that code run from here on sees the fixed
  // value. The last argument of setenv makes it replace a value inherited from the shell.
  RenderEngine engine(patch);
  engine.SetBlockSchedule(options.block_sizes);
  MidiFileInputs midi(engine, patch, options.midi);
  // The engine is given a pointer, so the MIDI inputs have to stay alive for as long as blocks are
  // run; both live until the end of this function.
  if (!midi.Empty()) engine.SetBlockInputs(&midi);
  CheckStop();

  SoundWriter writer(output, static_cast<int>(patch.sample_rate), engine.Channels(), patch.TotalFrames());
  std::vector<std::string> channel_names;
  for (const PatchOutput& out : patch.outputs) channel_names.push_back(out.name);
  writer.NameChannels(channel_names);
  std::unique_ptr<AtomicFile> plot_file;
  // Opened before the render starts; the pointer stays null without --plot, and the later steps
  // test it for that.
  if (!options.plot.empty()) plot_file = std::make_unique<AtomicFile>(options.plot);
  // --json silences the progress display as well as --quiet does.
  Progress progress(!options.quiet && !options.json);
  // The measured time covers rendering, writing and finishing the sound file, but neither loading
  // the patch nor drawing the plot.
  const auto started = Clock::now();
  std::vector<float> chunk;
  while (!engine.Finished()) {
    CheckStop();
    // Clearing keeps the vector's storage, so blocks of similar size reuse the same memory.
    // Without it, samples of the previous block could still stand at the front when the writer
    // reads from data().
    chunk.clear();
    const int frames = engine.Step(&chunk);
    writer.Write(chunk.data(), frames);
    progress.Update(engine.Done(), engine.TotalFrames(), patch.sample_rate);
  }
  progress.Finish();
  CheckStop();
  // The sound must be finished before the plot reads it back.
  writer.Finish();
  const double wall = std::chrono::duration<double>(Clock::now() - started).count();
  if (plot_file) {
    PlotOptions plot;
    plot.width = plot_size->first;
    plot.height = plot_size->second;
    plot.title = fs::path(options.output).filename().string() + ": " + patch.outputs.front().name;
    // Reads through ReadablePath because the sound has not yet been given its final name. The
    // picture thus shows the samples as the chosen format stored them, not the engine's own
    // floats.
    PlotAudioInto(ReadAudio(writer.ReadablePath()), plot, *plot_file);
    // Done before the sound is replaced: an exception while plotting or preparing leaves the
    // function with neither name touched.
    plot_file->Prepare();
  }
  // Both are complete: only now is either name replaced.
  writer.Replace();
  if (plot_file) plot_file->Replace();

  for (size_t c = 0; c < patch.outputs.size(); ++c) {
    const ClipCount& clip = writer.Clipping()[c];
    // Clipping is reported per channel on standard error, in JSON mode too, which keeps it out of
    // a summary on standard output. A peak of 1.25 shows as 1.9 dB.
    if (clip.samples == 0) continue;
    std::fprintf(stderr, "warning: channel %zu (%s) clipped: %llu samples beyond full scale, peak %s (%s dB)\n", c + 1,
                 patch.outputs[c].name.c_str(), static_cast<unsigned long long>(clip.samples),
                 Fixed(clip.peak, 6).c_str(), Decibels(clip.peak).c_str());
  }
  // Returns at once, so that the JSON text is the last thing printed and none of the plain lines
  // below mix with it.
  if (options.json) {
    std::fprintf(report, "%s\n", SummaryJson(patch, engine, output, writer, wall).dump(2).c_str());
    return 0;
  }
  // Seconds of sound, not of work. Divided by the wall time it gives the speed: 4 s of sound
  // rendered in 0.5 s is "8.0 times real time".
  const double seconds = static_cast<double>(engine.TotalFrames()) / patch.sample_rate;
  std::fprintf(report, "rendered %s s at %s Hz, block size %d, into %s (%d channel%s, %s)\n", Fixed(seconds, 3).c_str(),
               Fixed(patch.sample_rate, 0).c_str(), patch.block_size, options.output.c_str(), engine.Channels(),
               engine.Channels() == 1 ? "" : "s", FormatText(output.format).c_str());
  if (!output.note.empty()) std::fprintf(report, "note: %s\n", output.note.c_str());
  // A clock that did not advance would make the speed a division by zero, so the line is left out
  // then.
  if (wall > 0.0)
    std::fprintf(report, "took %s s, %s times real time\n", Fixed(wall, 3).c_str(), Fixed(seconds / wall, 1).c_str());
  TextTable table({"channel", "output", "peak", "peak dB", "rms", "rms dB", "non-finite"});
  uint64_t non_finite = 0;
  for (size_t c = 0; c < patch.outputs.size(); ++c) {
    const ChannelStats& stats = engine.Stats()[c];
    // Summed over the channels for a single warning below; the table shows the count of each
    // channel.
    non_finite += stats.non_finite;
    table.Add({std::to_string(c + 1), patch.outputs[c].name, Fixed(stats.peak, 6), Decibels(stats.peak),
               Fixed(stats.Rms(), 6), Decibels(stats.Rms()), std::to_string(stats.non_finite)});
  }
  std::fprintf(report, "%s", table.Render("  ").c_str());
  if (non_finite > 0)
    std::fprintf(report, "warning: %llu samples were not finite (NaN or infinite)%s\n",
                 static_cast<unsigned long long>(non_finite),
                 output.format.encoding == Encoding::kFloat ? "; the file holds them as they are" : "; written as 0");
  for (const std::string& note : patch.notes) std::fprintf(report, "%s\n", note.c_str());
  for (const std::string& note : engine.Notes()) std::fprintf(report, "%s\n", note.c_str());
  for (const std::string& pin : engine.GuardViolations())
    std::fprintf(report, "warning: a module wrote outside the buffer of %s\n", pin.c_str());
  if (!options.plot.empty())
    std::fprintf(report, "plotted %s into %s\n", patch.outputs.front().name.c_str(), options.plot.c_str());
  return 0;
}

}  // namespace

// Registers the options and returns an action that shares ownership of them. The global options
// are captured by reference because --plugins is not parsed yet at this point; they must therefore
// outlive the action, as they do in main.
Action AddRenderCommand(CLI::App& app, const GlobalOptions& global)
{
  auto options = std::make_shared<RenderOptions>();
  CLI::App* render = app.add_subcommand("render", "Run a patch offline and write the chosen outputs to a WAV file");
  render->add_option("PATCH", options->patch, "The patch (JSON)")->required();
  render
      ->add_option("-o,--output", options->output,
                   "The sound file to write (one channel per output); its extension gives the format. A device, "
                   "a FIFO or - (standard output) is written as a stream")
      ->required()
      ->type_name("OUT.wav");
  render
      ->add_option("--format", options->format,
                   "Container and/or encoding: wav, rf64, w64, aiff, au, flac, ogg; float, pcm16, pcm24; or "
                   "both, like flac:pcm16 (default: the extension's container, float, FLAC pcm24)")
      ->type_name("FORMAT");
  render->add_option("--seconds", options->seconds, "Length of the render (default: the patch's, else 2)")
      ->type_name("S");  // its rule is checked with the patch's own "seconds", in tfhost's words
  render->add_option("--sample-rate", options->sample_rate, "Sample rate (default: the patch's, else 44100)");
  render->add_option("--block-size", options->block_size, "Largest block (default: the patch's, else 256)");
  // The delimiter lets one argument fill several entries, so `64,256,128` becomes three sizes. The
  // check refuses zero and negative sizes while parsing, before Render looks for the largest.
  render
      ->add_option("--block-sizes", options->block_sizes,
                   "Run blocks of these sizes in turn, over and over, as a host whose block size changes does "
                   "(each at most --block-size, which defaults to the largest of them)")
      ->delimiter(',')
      ->check(CLI::PositiveNumber)
      ->type_name("N,N,...");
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
  render->add_flag("--json", options->json, "Print the summary as JSON");
  render
      ->add_option("--tick-count", options->tick_count,
                   "The millisecond tick count modules read (tf_stochet's seed); fixed so that renders repeat")
      ->capture_default_str()
      ->type_name("N");
  render->footer("Example: tfhost render patches/demo.json -o out/demo.wav --seconds 4 --set osc.Mode=HP");
  return [options, &global]() { return Render(*options, global); };
}

}  // namespace tfcli
