// tfhost play PATCH [--duration S] [--connect] [--name CLIENT] [--set instance.pin=value]... [--midi FILE.mid]
// Runs a patch live as a JACK client; lines "instance.pin=value" on standard input change pins while it plays.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "commands.h"
#include "failure.h"
#include "jack_player.h"
#include "midi_feed.h"
#include "patch.h"
#include "pin_change_text.h"
#include "plugins.h"
#include "render_engine.h"
#include "signals.h"
#include "text_table.h"

namespace tfcli {

namespace {

using Clock = std::chrono::steady_clock;

// Plays a patch live as a JACK client until its time is up, a signal comes or the server goes
// away. The client is opened first, because the patch has to be loaded for the server's sample
// rate and block size. From the start of the player on, the audio runs in JACK's callback, while
// the main loop here reads pin changes from standard input, hands them over through the player's
// queue and shows the status. Once the client has been stopped within a time limit, the summary is
// printed from the engine's and the player's counts.
struct PlayOptions {
  std::string patch;
  // Empty means no limit from the user; a fixed long length takes its place when the patch is
  // loaded.
  std::optional<double> duration;
  bool connect = false;
  std::string name = "tfhost";
  std::vector<std::string> sets;
  std::vector<std::string> midi;
  bool quiet = false;
};

std::string Fixed(double value, int decimals)
{
  // Room for 47 characters and the terminator; snprintf cuts off what does not fit.
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Decibels(double value)
{
  // NaN fails the comparison as well, so it is shown as "-inf" like zero.
  return value > 0.0 ? Fixed(20.0 * std::log10(value), 1) : "-inf";
}

// "3 (at 7.22, 51.32, 51.41 s)": how many, and when in the run each came, so that they can be laid beside
// whatever else the machine was doing then.
std::string XrunText(const JackPlayer& player, double rate)
{
  // Read once, because the text below has to agree with itself: the number shown, the times listed
  // and the remainder come from this one value.
  const uint64_t count = player.Xruns();
  std::string text = std::to_string(count);
  if (count == 0) return text;
  const uint64_t first = player.FirstFrame();
  // The player keeps the frames of only so many xruns, so no index beyond that may be asked for.
  // The rest are just counted, as "and 5 more".
  const uint64_t listed = std::min<uint64_t>(count, JackPlayer::kXrunFramesKept);
  text += " (at ";
  for (uint64_t i = 0; i < listed; ++i) {
    const uint64_t frame = player.XrunFrame(i);
    // Frames are on the server's clock, so the first frame played is subtracted: 394560 with a
    // first frame of 48000 at 48000 Hz gives 7.22 s. The comparison guards the unsigned
    // subtraction, which would wrap for a frame before the first.
    text += (i > 0 ? ", " : "") + Fixed(frame > first ? static_cast<double>(frame - first) / rate : 0.0, 2);
  }
  text += " s";
  if (count > listed) text += ", and " + std::to_string(count - listed) + " more";
  return text + ")";
}

// Lines typed on standard input, read without blocking the loop that shows the status.
class LineReader {
 public:
  // False once standard input has ended.
  bool Poll(int timeout_ms, std::vector<std::string>* lines)
  {
    // Standard input that has ended would make poll return at once, and the caller's loop would
    // spin. Waiting on no descriptors keeps the same pace without it.
    if (m_ended) {
      ::poll(nullptr, 0, timeout_ms);
      return false;
    }
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    // Nothing to read within the time, or a wait cut short by a signal. Either way the input is
    // still open, so the answer is true with no lines added.
    if (::poll(&fd, 1, timeout_ms) <= 0) return true;
    char chunk[512];
    // This read does not wait for a full line: it takes what is there, up to 512 bytes, and the
    // start of an unfinished line stays in m_pending for the next call.
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
      m_ended = true;
      return false;
    }
    // Byte by byte through what arrived: each byte is looked at once, and a line is kept only up to
    // kLongestLine bytes (the rest of a longer one is dropped, and said so once it ends).
    for (ssize_t i = 0; i < got; ++i) {
      const char c = chunk[i];
      if (c == '\n') {
        if (m_too_long)
          std::fprintf(stderr, "\nset: a line longer than %zu bytes was dropped\n", kLongestLine);
        else
          lines->push_back(m_pending);
        // Both fields start afresh at each newline, so an overlong line does not spoil the one
        // after it.
        m_pending.clear();
        m_too_long = false;
      } else if (m_pending.size() < kLongestLine) {
        // A line of exactly 4096 bytes is still kept whole; it takes one more byte to mark it as
        // too long.
        m_pending.push_back(c);
      } else {
        m_too_long = true;
      }
    }
    return true;
  }

  static constexpr size_t kLongestLine = 4096;

 private:
  std::string m_pending;
  bool m_too_long = false;
  bool m_ended = false;
};

// Deactivates the client from a helper thread: a server that is stopped (SIGSTOP) or hangs answers no request,
// and a stop asked for with Ctrl-C must not wait for it. False when it did not end within `limit`.
bool StopWithin(JackPlayer& player, std::chrono::milliseconds limit)
{
  // The flag is shared and not a local because the helper thread may still set it after this
  // function has given up and returned.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread stopper([&player, done] {
    player.Stop();
    done->store(true);
  });
  // The flag is looked at about every 10 ms, so a quick stop is noticed long before the limit.
  const auto deadline = Clock::now() + limit;
  while (!done->load() && Clock::now() < deadline) ::poll(nullptr, 0, 10);
  if (!done->load()) {
    // The detached thread still uses `player`, so after a false result the caller must not let the
    // player be destroyed. Play leaves the process at once for that reason.
    stopper.detach();
    return false;
  }
  stopper.join();
  return true;
}

// Opens the client, loads the patch, plays and reports. Until the player is built, the client is
// closed by hand on the failures handled here; after that, stopping goes through the player.
int Play(const PlayOptions& options, const GlobalOptions& global)
{
  // JACK joins client and port names with a colon, so one inside the client's name would make the
  // full port names ambiguous.
  if (options.name.empty() || options.name.find(':') != std::string::npos)
    throw Failure("--name " + options.name + ": a JACK client name must not be empty or hold a colon");
  jack_client_t* client = JackPlayer::Open(options.name);
  // The server decides both values. They go into the overrides below, where they take precedence
  // over what the patch asks for.
  const double rate = jack_get_sample_rate(client);
  const int block = static_cast<int>(jack_get_buffer_size(client));

  PatchOverrides overrides;
  overrides.sample_rate = rate;
  overrides.block_size = block;
  // Without --duration the patch plays until Ctrl-C; a year is the longest render a patch may ask for.
  overrides.seconds = options.duration.value_or(86400.0 * 365);
  overrides.sets = options.sets;
  overrides.plugin_folder = PluginFolder(global.plugins);
  // An optional lets the patch be built inside the try block and still be used after it.
  std::optional<Patch> loaded;
  try {
    loaded.emplace(LoadPatch(options.patch, overrides));
  } catch (...) {
    // Nothing else owns the client yet, so it is closed here before the error travels on.
    jack_client_close(client);
    throw;
  }
  const Patch& patch = *loaded;
  // Drags are refused before anything starts to play.
  for (const PatchEvent& event : patch.events)
    if (event.kind == PatchEvent::Kind::kDrag) {
      jack_client_close(client);
      throw Failure(patch.path + ": panel drags are for tfhost render; they cannot run in the audio callback");
    }
  for (const std::string& warning : patch.warnings) std::fprintf(stderr, "warning: %s\n", warning.c_str());
  for (const std::string& note : patch.notes) std::printf("%s\n", note.c_str());

  std::vector<std::string> midi_files;
  try {
    // The result lines up with the patch's MIDI inputs by index, and an empty entry marks an input
    // without a file. The messages after the start rely on both.
    midi_files = ChosenMidiFiles(patch, options.midi, false);
  } catch (...) {
    jack_client_close(client);
    throw;
  }
  // The engine is declared before the player that uses it, so it is destroyed after it.
  RenderEngine engine(patch);
  JackPlayer player(client, patch, engine, midi_files);
  // From here on the callback may run at any time on JACK's own thread, so the loop below reaches
  // the running patch only through the player.
  player.Start();
  const std::string name = player.ClientName();
  if (options.connect) {
    const JackPlayer::Connections made = player.ConnectSystem();
    // A missing port is not a failure: the patch plays on, and the user is told what to connect by
    // hand.
    if (made.playback == 0)
      std::printf("--connect: the server has no playback ports; connect %s's outputs yourself\n", name.c_str());
    const bool keyboard_input =
        std::any_of(player.Inputs().begin(), player.Inputs().end(), [](const auto& input) { return input.midi; });
    if (keyboard_input && made.keyboards == 0)
      std::printf(
          "--connect: the server shows no MIDI keyboard (start it with MIDI, such as jackd -X seq, or run "
          "a2jmidid -e); connect one to %s:%s yourself\n",
          name.c_str(), patch.midi.front().name.c_str());
  }
  // The server calls back in its own time, so the first frame is not known right after the start.
  // The wait for it also ends when the server goes, a stop is asked for or ten seconds have
  // passed.
  const auto started = Clock::now();
  while (!player.Started() && !player.ServerGone() && StopSignal() == 0 &&
         Clock::now() - started < std::chrono::seconds(10))
    ::poll(nullptr, 0, 5);
  std::printf("playing %s as JACK client %s at %s Hz, block %d; first frame %llu\n", patch.path.c_str(), name.c_str(),
              Fixed(rate, 0).c_str(), block, static_cast<unsigned long long>(player.FirstFrame()));
  for (size_t i = 0; i < midi_files.size(); ++i)
    if (!midi_files[i].empty())
      std::printf("MIDI input %s plays %s, in time with the server's clock\n", patch.midi[i].name.c_str(),
                  midi_files[i].c_str());
  for (const auto& input : player.Inputs())
    if (jack_port_connected(input.port) == 0)
      std::printf("%s input %s:%s is not connected%s\n", input.midi ? "MIDI" : "audio", name.c_str(),
                  input.name.c_str(),
                  input.midi ? "; connect a keyboard to it (jack_connect, or a patchbay); until then the notes rest"
                             : "; it plays silence until something is connected");
  std::fflush(stdout);

  LineReader reader;
  std::vector<int> connections;
  // The starting state of each input, in the order of the player's inputs. The loop compares
  // against it, so an input that was never connected is not reported as lost.
  for (const auto& input : player.Inputs()) connections.push_back(jack_port_connected(input.port));
  int shown_block = block;
  double load_sum = 0.0, load_max = 0.0;
  uint64_t load_count = 0;
  auto last_status = Clock::now();
  // Highest level of each output since the last status line.
  std::vector<double> peaks(patch.outputs.size(), 0.0);
  const bool terminal = isatty(STDERR_FILENO) != 0;
  while (!player.Finished() && !player.ServerGone() && StopSignal() == 0) {
    std::vector<std::string> lines;
    // This wait sets the pace of the loop. With nothing typed, a round comes about every 100 ms,
    // which is also how often the load and the peaks are sampled.
    reader.Poll(100, &lines);
    for (const std::string& line : lines) {
      // Blank lines are passed over; "\r" is in the set for input whose lines end in "\r\n".
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      try {
        std::string warning;
        // Push returns false when the queue has no room. The loop then drops the change and does
        // not wait, so the status and the stop are not held up.
        if (!player.Changes().Push(ParsePinChange(patch, line, &warning)))
          std::fprintf(stderr, "\nset %s: too many changes at once; dropped\n", line.c_str());
        else if (!warning.empty())
          std::fprintf(stderr, "\nwarning: %s\n", warning.c_str());
      } catch (const Failure& failure) {
        std::fprintf(stderr, "\nset: %s\n", failure.what());
      }
    }
    // The server may have gone during the wait above, so this is asked again before the client is
    // used for the load.
    if (player.ServerGone()) break;
    const double load = jack_cpu_load(client);
    load_sum += load;
    load_max = std::max(load_max, load);
    ++load_count;
    // Peaks are collected in each round but shown about once a second, so the highest has to be
    // kept or a short one would be missed.
    for (size_t c = 0; c < peaks.size(); ++c) peaks[c] = std::max(peaks[c], player.TakePeak(c));
    for (size_t i = 0; i < player.Inputs().size(); ++i) {
      const int now = jack_port_connected(player.Inputs()[i].port);
      // Only the step from connected to unconnected is reported. Storing the new count below keeps
      // the message from coming back in each round.
      if (connections[i] > 0 && now == 0)
        std::fprintf(stderr, "\n%s:%s lost its connection; the input goes on %s\n", name.c_str(),
                     player.Inputs()[i].name.c_str(),
                     player.Inputs()[i].midi ? "with the last notes and values" : "with silence");
      connections[i] = now;
    }
    // The block size can change while the client runs; remembering the one last shown gives one
    // message for each change noticed.
    if (player.BlockSize() != shown_block) {
      shown_block = player.BlockSize();
      std::fprintf(stderr, "\nthe server's block size is now %d\n", shown_block);
    }
    if (!options.quiet && Clock::now() - last_status >= std::chrono::seconds(1)) {
      last_status = Clock::now();
      std::string status = "DSP load " + Fixed(load, 1) + " %, xruns " + std::to_string(player.Xruns());
      for (size_t c = 0; c < peaks.size(); ++c)
        status += ", " + patch.outputs[c].name + " " + Decibels(peaks[c]) + " dB";
      // On a terminal the line is redrawn in place, and the trailing spaces cover what is left of
      // a slightly longer line before it. Elsewhere each status is a line of its own.
      std::fprintf(stderr, terminal ? "\r%s   " : "%s\n", status.c_str());
      std::fflush(stderr);
      std::fill(peaks.begin(), peaks.end(), 0.0);
    }
  }
  // Both are read before the client is stopped, so the summary tells what ended the loop and not
  // what happened while shutting down.
  const bool gone = player.ServerGone();
  const int stop = StopSignal();
  if (!StopWithin(player, std::chrono::seconds(1))) {
    // The client cannot be closed without the server: leave at once, as asked, and say why.
    std::fprintf(stderr,
                 "\ntfhost play: %s; the JACK server did not answer within a second (is it stopped?), "
                 "so tfhost leaves without closing its client\n",
                 stop == SIGINT    ? "stopped by SIGINT"
                 : stop == SIGTERM ? "stopped by SIGTERM"
                                   : "stopping");
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no destructors, which would touch the player while the helper thread still uses
    // it, and it need not flush the streams, hence the two calls above. The code follows the
    // shell's habit: SIGINT, signal 2, gives 130.
    std::_Exit(stop != 0 ? 128 + stop : kExitError);
  }
  if (terminal && !options.quiet) std::fprintf(stderr, "\n");

  // The length comes from the frames the engine has run and not from the wall clock: 480000 frames
  // at 48000 Hz are 10.000 s.
  const double seconds = static_cast<double>(engine.Done()) / rate;
  std::printf("played %s s (%llu frames) at %s Hz%s\n", Fixed(seconds, 3).c_str(),
              static_cast<unsigned long long>(engine.Done()), Fixed(rate, 0).c_str(),
              gone        ? ", until the JACK server went away"
              : stop != 0 ? ", until stopped"
                          : "");
  std::printf("xruns: %s\n", XrunText(player, rate).c_str());
  if (player.CaughtUpFrames() > 0)
    std::printf("the server skipped %llu frames; the patch ran them unheard to stay on its clock\n",
                static_cast<unsigned long long>(player.CaughtUpFrames()));
  if (player.SkippedFrames() > 0)
    std::printf("the server's clock jumped %llu frames; the output is that much later than the clock\n",
                static_cast<unsigned long long>(player.SkippedFrames()));
  if (player.RewoundFrames() > 0)
    std::printf("the server's clock went back %llu frames; the output is that much earlier than the clock\n",
                static_cast<unsigned long long>(player.RewoundFrames()));
  // The count is zero when the loop never got as far as a sample, and the average is then given as
  // 0.
  std::printf("DSP load: average %s %%, highest %s %%\n", Fixed(load_count ? load_sum / load_count : 0.0, 2).c_str(),
              Fixed(load_max, 2).c_str());
  // A period of zero frames would mean a division by zero below, so the line is left out.
  if (player.LongestCallbackPeriod() > 0) {
    const double longest_ms = static_cast<double>(player.LongestCallbackNs()) * 1e-6;
    // Frames to milliseconds: 256 frames at 48000 Hz are 5.333 ms, and a callback of 1.2 ms would
    // take 22.5 % of that.
    const double period_ms = static_cast<double>(player.LongestCallbackPeriod()) * 1000.0 / rate;
    const uint64_t at = player.LongestCallbackFrame();
    std::printf(
        "longest callback: %s ms of processor time, %s %% of its %s ms period, at %s s\n", Fixed(longest_ms, 3).c_str(),
        Fixed(100.0 * longest_ms / period_ms, 1).c_str(), Fixed(period_ms, 3).c_str(),
        Fixed(at > player.FirstFrame() ? static_cast<double>(at - player.FirstFrame()) / rate : 0.0, 2).c_str());
  }
  std::printf("time from %s\n", player.TimebaseMaster() ? "the JACK transport's timebase master"
                                                        : "the patch's tempo (no JACK timebase master)");
  if (!patch.midi.empty())
    std::printf("MIDI messages received: %llu\n", static_cast<unsigned long long>(player.MidiMessages()));
  auto realtime_calls = [](const RealtimeTally& tally) {
    return std::to_string(tally.Allocations()) + " allocations, " + std::to_string(tally.Locks()) + " locks, " +
           std::to_string(tally.Sleeps()) + " sleeps, " + std::to_string(tally.FileAccesses()) + " file accesses";
  };
  // Tells "not counted" from a count of zero, which would otherwise read as a good result.
  if (!player.Tally().Measured()) {
    std::printf(
        "in the audio callback: not counted (this build does not carry the validator's interposed functions)\n");
  } else {
    std::printf("in the audio callback: %s\n", realtime_calls(player.Tally()).c_str());
    // The first cycle has its own tally, so what the modules do as they open can be told from what
    // they do while playing. It is mentioned only when something was counted.
    const RealtimeTally& first = player.FirstCycleTally();
    if (first.Allocations() + first.Locks() + first.Sleeps() + first.FileAccesses() > 0)
      std::printf("in its first cycle, where the modules take their opening events: %s\n",
                  realtime_calls(first).c_str());
  }
  TextTable table({"output", "peak", "peak dB", "rms dB", "non-finite"});
  for (size_t c = 0; c < patch.outputs.size(); ++c) {
    const ChannelStats& stats = engine.Stats()[c];
    table.Add({patch.outputs[c].name, Fixed(stats.peak, 6), Decibels(stats.peak), Decibels(stats.Rms()),
               std::to_string(stats.non_finite)});
  }
  std::printf("%s", table.Render("  ").c_str());
  std::fflush(stdout);
  // Thrown last, so the user still gets the summary of what was played before the error, and the
  // flush above puts it out first.
  if (gone)
    throw Failure("the JACK server went away" +
                  (player.GoneReason().empty() ? std::string() : " (" + player.GoneReason() + ")") +
                  "; playing stopped. Start the server again and run tfhost play again");
  return kExitOk;
}

}  // namespace

// Binds the command line to a shared options struct and returns the action that plays. The parser
// fills the struct after this function has returned, so the action keeps it alive with a copy of
// the pointer; `global` is held by reference and must outlive the action.
Action AddPlayCommand(CLI::App& app, const GlobalOptions& global)
{
  auto options = std::make_shared<PlayOptions>();
  CLI::App* play = app.add_subcommand("play", "Play a patch live as a JACK client, with MIDI and audio in");
  play->add_option("PATCH", options->patch, "The patch (JSON)")->required();
  // The upper bound is the same year that Play uses when no duration is given.
  play->add_option("--duration", options->duration, "Stop after this many seconds (default: at Ctrl-C)")
      ->check(CLI::Range(0.0, 86400.0 * 365));
  play->add_flag("--connect", options->connect,
                 "Connect the outputs to the system playback ports and the system's MIDI keyboards to the MIDI inputs");
  play->add_option("--name", options->name, "The JACK client's name")->capture_default_str();
  play->add_option("--set", options->sets, "Override a pin value at the start: instance.pin=value (repeatable)")
      ->type_name("INSTANCE.PIN=VALUE");
  play->add_option("--midi", options->midi,
                   "Play a MIDI file into the patch's MIDI input in place of a keyboard, each message at its time "
                   "from the start, as tfhost render --midi does: FILE.mid, or INPUT=FILE.mid (repeatable)")
      ->type_name("FILE.mid");
  play->add_flag("-q,--quiet", options->quiet, "No status line");
  play->footer(
      "While playing, type instance.pin=value lines (like osc.Pitch=5) to change pins; Ctrl-C stops.\n"
      "Example: tfhost play patches/keyboard.json --connect\n"
      "         tfhost play patches/keyboard.json --midi patches/keyboard.mid --connect");
  return [options, &global]() { return Play(*options, global); };
}

}  // namespace tfcli
