// tfhost plot IN.wav -o OUT.png [--start S] [--length S] [--channel N]... [--window W] [--size WxH] [--title TEXT]
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "gnuplot.h"
#include "output_check.h"
#include "signals.h"
#include "sound_output.h"
#include "wav.h"

namespace tfcli {

// Registers the plot subcommand and returns the action that draws the picture. Parsing fills a
// shared options struct, which the returned closure keeps alive after this function has returned.
// When run, the action first turns the option texts into PlotOptions, then checks that the input
// exists and that the output is usable and apart from it, and only after that reads the audio and
// hands it to PlotAudio. A confirmation line on standard output ends a successful run.
Action AddPlotCommand(CLI::App& app, const GlobalOptions&)
{
  struct Options {
    std::string input;
    std::string output;
    double start = 0.0;
    std::optional<double> length;
    std::vector<int> channels;
    std::string window = "hann";
    std::string size = "1000x700";
    std::string title;
  };
  auto options = std::make_shared<Options>();
  CLI::App* plot = app.add_subcommand(
      "plot", "Draw a sound file's waveform with its RMS in dB, its spectrogram and its average spectrum, as a PNG");
  plot->add_option("IN", options->input, "The sound file (WAV, or anything libsndfile reads)")->required();
  plot->add_option("-o,--output", options->output, "The PNG to write (an SVG when the name ends in .svg)")
      ->required()
      ->type_name("OUT.png");
  plot->add_option("--start", options->start, "Start of the window, in seconds")->capture_default_str();
  plot->add_option("--length", options->length, "Length of the window, in seconds (default: to the end)");
  plot->add_option("--channel", options->channels, "Channel to plot, from 1 (repeatable: one row each; default 1)");
  plot->add_option("--window", options->window, "Window of the transforms: hann, hamming, blackman or rect")
      ->capture_default_str();
  plot->add_option("--size", options->size, "Picture size WIDTHxHEIGHT")->capture_default_str();
  plot->add_option("--title", options->title, "Title (default: the file's name and the channel)");
  plot->footer("Example: tfhost plot out/demo.wav -o out/demo.png --start 1.0 --length 0.05");
  return [options]() {
    PlotOptions plot_options;
    const auto [width, height] = ParseSize(options->size);
    plot_options.width = width;
    plot_options.height = height;
    // Channels count from 1 on the command line and from 0 in PlotOptions, so `--channel 2` is
    // stored as 1. The order and any repeats are kept as typed.
    for (int channel : options->channels) plot_options.channels.push_back(channel - 1);
    // The default has to be added after the loop: with no --channel the list is still empty here,
    // and index 0 selects the first channel.
    if (plot_options.channels.empty()) plot_options.channels.push_back(0);
    plot_options.window = ParseWindow(options->window);
    plot_options.start = options->start;
    plot_options.length = options->length;
    plot_options.title =
        options->title.empty() ? std::filesystem::path(options->input).filename().string() : options->title;
    if (!std::filesystem::exists(options->input)) throw Failure(options->input + ": no such file");
    CheckOutputName(options->output);  // before any work: folder, permission, name length
    CheckOutputsApart({{options->output, options->output, "the picture"}},
                      {{options->input, options->input, "the sound file to plot"}});
    const Audio audio = ReadAudio(options->input);
    try {
      PlotAudio(audio, plot_options, options->output);
    } catch (const Interrupted&) {
      // Passed on unchanged, so that main can still take the exit code from the exception itself.
      throw;
    } catch (const UsageError& mistake) {
      // The file name is put in front, but the type stays UsageError: main turns that into
      // kExitUsage and a plain Failure into kExitError.
      throw UsageError(options->input + ": " + mistake.what());
    } catch (const Failure& failure) {
      throw Failure(options->input + ": " + failure.what());
    }
    std::string channel_list;
    // Back to counting from 1 for the message: stored channels 0 and 2 print as "1, 3".
    for (int channel : plot_options.channels)
      channel_list += (channel_list.empty() ? "" : ", ") + std::to_string(channel + 1);
    std::printf("plotted %s (channel %s) into %s\n", options->input.c_str(), channel_list.c_str(),
                options->output.c_str());
    return 0;
  };
}

}  // namespace tfcli
