// Output that is never lost, through the real program: streams (standard output, FIFOs, devices) written in
// place, symbolic links followed, long names, the format from the extension or --format, renders too long
// for their format refused before rendering, every output checked before work starts, no temporary file
// left by a kill, clipping reported per channel, and the summary as JSON.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli_support.h"
#include "midi_file_writer.h"
#include "sound_output.h"
#include "tfhost/library.h"

namespace {

using tftest::Result;
using tftest::Tfhost;

// Runs tfhost render, plot and panel and judges them by what they leave behind: exit code, the two
// output streams and the files in the work folder. Most render tests take their patch from Patch,
// which saves the text of ProbePatch as p.json, so that name turns up in the folder listings.
// Written sounds are decoded again with ReadSound; comparing a whole listing catches a stray
// temporary file as well as a missing output. A render too long for its container is checked
// partly by calling tfcli::PlanSoundOutput directly, which needs no gigabytes on disk.
const std::string kProbe = std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("frame_probe");

// One probe: Out = In × Gain, fed a 1 kHz sine of 5 V (0.5), two channels recorded (the same output).
std::string ProbePatch(double gain, double seconds = 0.25, const std::string& in = R"({"sine": 1000, "volts": 5})")
{
  // The in argument is pasted as raw JSON, so it can be any source object, such as the noise used
  // by the killed render. std::to_string writes six decimals: 0.25 becomes 0.250000, and anything
  // finer is lost.
  return R"({ "sample_rate": 48000, "seconds": )" + std::to_string(seconds) + R"(, "instances": { "a": { "module": ")" +
         kProbe + R"(", "values": { "In": )" + in + R"(, "Gain": )" + std::to_string(gain) +
         R"( } } }, "outputs": ["a.Out", "a.Out"] })";
}

// The file name is fixed, so a folder holds one such patch at a time, and a test that lists its
// folder must expect p.json in it.
std::string Patch(const std::string& folder, double gain = 1.0, double seconds = 0.25)
{
  const std::string path = folder + "/p.json";
  tftest::WriteText(path, ProbePatch(gain, seconds));
  return path;
}

TEST(Output, StandardOutputIsAStreamWithTheFileSamples)
{
  const std::string folder = tftest::WorkFolder("out_stdout");
  const std::string patch = Patch(folder);
  for (const char* format : {"float", "pcm16", "pcm24"}) {
    SCOPED_TRACE(format);
    const Result file = Tfhost({"render", patch, "-o", folder + "/file.wav", "--format", format});
    ASSERT_EQ(file.exit_code, 0) << file.err;
    const Result stream = Tfhost({"render", patch, "-o", "-", "--format", format});
    ASSERT_EQ(stream.exit_code, 0) << stream.err;
    // With -o - the sound takes standard output, so a summary printed there would corrupt the
    // stream.
    EXPECT_NE(stream.err.find("rendered"), std::string::npos) << "the summary goes to standard error";
    // A plain WAV header takes 44 bytes; the check also guards the reads of bytes 4 to 7 below.
    ASSERT_GE(stream.out.size(), 44u);
    EXPECT_EQ(stream.out.compare(0, 4, "RIFF"), 0);
    tftest::WriteText(folder + "/from_stdout.wav", stream.out);
    const tftest::Sound a = tftest::ReadSound(folder + "/file.wav"), b = tftest::ReadSound(folder + "/from_stdout.wav");
    ASSERT_EQ(b.channels, 2);
    EXPECT_EQ(b.format & SF_FORMAT_SUBMASK, a.format & SF_FORMAT_SUBMASK);
    // The same patch in the same encoding must give identical samples, so the comparison has no
    // tolerance.
    EXPECT_EQ(a.data, b.data);
    // The header's sizes are exact: RIFF size = file size - 8.
    const uint32_t riff = static_cast<uint8_t>(stream.out[4]) | static_cast<uint8_t>(stream.out[5]) << 8 |
                          static_cast<uint8_t>(stream.out[6]) << 16 |
                          static_cast<uint32_t>(static_cast<uint8_t>(stream.out[7])) << 24;
    // The four size bytes were joined lowest first, the top one widened to unsigned before its
    // shift so that a set high bit cannot land in the sign of an int. A stream of 48044 bytes, for
    // example, must announce 48036.
    EXPECT_EQ(riff + 8u, stream.out.size());
  }
}

TEST(Output, FifoAndDeviceAreWrittenIntoAndStayWhatTheyAre)
{
  const std::string folder = tftest::WorkFolder("out_fifo");
  const std::string patch = Patch(folder);
  const std::string fifo = folder + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  std::string received;
  // Opening a FIFO blocks until its other end is opened too, so the reader needs a thread of its
  // own, started before the program that writes.
  std::thread reader([&] { received = tftest::ReadText(fifo); });
  // The name has no extension to take a format from, so it is given here; the run into /dev/null
  // below passes none and must succeed too.
  const Result r = Tfhost({"render", patch, "-o", fifo, "--format", "pcm16"});
  // The join must come before received is used: it ends the thread's writing to that string.
  reader.join();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO is never replaced by a file";
  tftest::WriteText(folder + "/received.wav", received);
  const tftest::Sound sound = tftest::ReadSound(folder + "/received.wav");
  EXPECT_EQ(sound.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(sound.channels, 2);
  // 0.25 s at 48 kHz, per channel: nothing was lost on the way through the pipe.
  EXPECT_EQ(sound.data[0].size(), 12000u);

  const Result device = Tfhost({"render", patch, "-o", "/dev/null"});
  ASSERT_EQ(device.exit_code, 0) << device.err;
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  // The whole listing is compared, so a leftover of any name would fail here.
  EXPECT_EQ(tftest::Listing(folder), (std::vector<std::string>{"p.json", "pipe", "received.wav"}))
      << "no temporary file beside the FIFO";
}

TEST(Output, SymbolicLinksAreFollowedAndKept)
{
  const std::string folder = tftest::WorkFolder("out_links");
  const std::string patch = Patch(folder);
  tftest::WriteText(folder + "/old.wav", "not a sound yet");
  // Link targets are relative and resolve from the link's own folder, so both stay inside the work
  // folder.
  tftest::fs::create_symlink("old.wav", folder + "/link.wav");
  tftest::fs::create_symlink("new.wav", folder + "/dangling.wav");
  for (const char* link : {"link.wav", "dangling.wav"}) {
    const Result r = Tfhost({"render", patch, "-o", folder + "/" + link});
    ASSERT_EQ(r.exit_code, 0) << link << ": " << r.err;
    // Renaming a finished file over the link's own name would replace the link with a regular
    // file; this is the check that notices.
    EXPECT_TRUE(tftest::fs::is_symlink(folder + "/" + link)) << link;
  }
  EXPECT_EQ(tftest::ReadSound(folder + "/old.wav").channels, 2) << "the link's target was replaced";
  EXPECT_EQ(tftest::ReadSound(folder + "/new.wav").channels, 2) << "a dangling link's target was made";
  EXPECT_EQ(tftest::Listing(folder),
            (std::vector<std::string>{"dangling.wav", "link.wav", "new.wav", "old.wav", "p.json"}));
}

TEST(Output, AnyNameTheFileSystemTakesIsTaken)
{
  const std::string folder = tftest::WorkFolder("out_names");
  const std::string patch = Patch(folder);
  // The limit belongs to the file system holding the folder and counts the bytes of one name, not
  // of the whole path.
  const long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
  ASSERT_GT(name_max, 8);
  // With a limit of 255 this is 251 letters plus .wav, exactly 255. Such a name leaves no room for
  // a temporary name made by adding to it.
  const std::string longest = std::string(static_cast<size_t>(name_max) - 4, 'n') + ".wav";
  const Result ok = Tfhost({"render", patch, "-o", folder + "/" + longest});
  ASSERT_EQ(ok.exit_code, 0) << ok.err;
  EXPECT_EQ(tftest::ReadSound(folder + "/" + longest).channels, 2);

  // One byte more than the longest name, 256 where the limit is 255.
  const std::string too_long = std::string(static_cast<size_t>(name_max) - 3, 'n') + ".wav";
  const Result refused = Tfhost({"render", patch, "-o", folder + "/" + too_long});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("takes at most " + std::to_string(name_max)), std::string::npos) << refused.err;
  EXPECT_EQ(refused.out.find("rendered"), std::string::npos) << "refused before rendering";
}

TEST(Output, FormatFollowsTheExtensionOrFormat)
{
  const std::string folder = tftest::WorkFolder("out_formats");
  const std::string patch = Patch(folder);
  struct Case {
    const char* name;
    const char* format;
    int exit_code;
    int sndfile_format;  // 0: not checked
  };
  const Case kCases[] = {
      {"a.wav", "", 0, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},  // 32-bit float: the extensible header
      {"a.WAV", "pcm16", 0, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
      {"a.flac", "", 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
      {"a16.flac", "flac:pcm16", 0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"a.ogg", "", 0, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
      {"a.aiff", "pcm24", 0, SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {"a.w64", "", 0, SF_FORMAT_W64 | SF_FORMAT_FLOAT},
      {"a.rf64", "pcm16", 0, SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
      {"a.au", "pcm16", 0, SF_FORMAT_AU | SF_FORMAT_PCM_16},
      {"take", "wav", 0, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
      {"b.flac", "wav", 2, 0},      // the extension does not match
      {"b.mp3", "", 2, 0},          // no format libsndfile writes
      {"b", "", 2, 0},              // no extension and no --format
      {"b.flac", "float", 2, 0},    // FLAC holds fixed point only
      {"b.ogg", "pcm16", 2, 0},     // Ogg holds Vorbis
      {"b.wav", "pcm32", 2, 0},     // no such encoding
      {"b.wav", "wav:flac", 2, 0},  // two containers
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " --format " + c.format);
    std::vector<std::string> args = {"render", patch, "-o", folder + "/" + c.name};
    if (c.format[0] != '\0') args.insert(args.end(), {"--format", c.format});
    const Result r = Tfhost(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code != 0) {
      EXPECT_FALSE(tftest::fs::exists(folder + "/" + c.name));
      continue;
    }
    EXPECT_EQ(tftest::ReadSound(folder + "/" + c.name).format, c.sndfile_format);
  }
}

TEST(Output, RendersTheirFormatCannotHoldAreRefusedBeforeRendering)
{
  const std::string folder = tftest::WorkFolder("out_sizes");
  // 2 channels × 48000 × 4 bytes × 12000 s is about 4.6 GB of samples.
  const std::string patch = Patch(folder, 1.0, 12000.0);
  struct Case {
    std::vector<std::string> output;
    const char* message;
  };
  const Case kCases[] = {
      {{"-o", "-"}, "more than a WAV stream can hold (4 GiB)"},
      {{"-o", folder + "/long.aiff"}, "more than AIFF can hold (4 GiB)"},
      {{"-o", folder + "/long.au"}, "more than AU can hold (4 GiB)"},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"render", patch, "--quiet"};
    args.insert(args.end(), c.output.begin(), c.output.end());
    const Result r = Tfhost(args);
    EXPECT_EQ(r.exit_code, 1) << c.output.back();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // For -o - this matters most: a reader at the other end would take a single stray byte for the
    // start of a sound.
    EXPECT_TRUE(r.out.empty()) << "standard output stays empty";
  }
  EXPECT_EQ(tftest::Listing(folder), std::vector<std::string>{"p.json"});

  // A WAV file that long is written as RF64; one that fits stays WAV.
  const tfcli::SoundOutput big = tfcli::PlanSoundOutput(folder + "/long.wav", "", 576000000, 2);
  // 576000000 frames of two 4-byte samples are 4608000000 bytes, above the 4294967296 a 32-bit
  // size field can count.
  EXPECT_EQ(big.format.container, tfcli::Container::kRf64);
  EXPECT_NE(big.note.find("RF64"), std::string::npos);
  // The same frames at two bytes a sample come to 2304000000 bytes, which fits, so the choice
  // depends on the encoding and not on the length alone.
  const tfcli::SoundOutput fits = tfcli::PlanSoundOutput(folder + "/long.wav", "pcm16", 576000000, 2);
  EXPECT_EQ(fits.format.container, tfcli::Container::kWav);
}

TEST(Output, EveryOutputIsCheckedFirstAndNoneReplacedAlone)
{
  const std::string folder = tftest::WorkFolder("out_checked");
  const std::string patch = Patch(folder);
  // Plain text serves as the old take, so a rewrite of any kind shows in the comparison below.
  tftest::WriteText(folder + "/keep.wav", "the old take");
  // The plot's folder is missing: the WAV is neither rendered nor replaced.
  const Result r = Tfhost({"render", patch, "-o", folder + "/keep.wav", "--plot", folder + "/missing/p.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("rendered"), std::string::npos) << r.out;
  EXPECT_EQ(tftest::ReadText(folder + "/keep.wav"), "the old take");
  // The same for a missing folder of the sound file, with the plot's name free.
  const Result r2 = Tfhost({"render", patch, "-o", folder + "/missing/a.wav", "--plot", folder + "/p.png"});
  EXPECT_EQ(r2.exit_code, 1);
  EXPECT_FALSE(tftest::fs::exists(folder + "/p.png"));
  EXPECT_EQ(tftest::Listing(folder), (std::vector<std::string>{"keep.wav", "p.json"}));
}

TEST(Output, AKilledRenderLeavesNothingAndStaleTemporariesGo)
{
  const std::string folder = tftest::WorkFolder("out_killed");
  // Long enough to be killed while it runs (7.7 GB, so that it fits on the disk and is not refused first).
  tftest::WriteText(folder + "/long.json", ProbePatch(1.0, 20000.0, R"({"noise": "white"})"));
  tftest::Child child({"render", folder + "/long.json", "-o", folder + "/long.wav"});
  ASSERT_TRUE(child.Started());
  ASSERT_TRUE(child.WaitForError("rendering:"));
  child.Signal(SIGKILL);
  EXPECT_EQ(child.Wait().exit_code, 128 + SIGKILL);
  EXPECT_EQ(tftest::Listing(folder), std::vector<std::string>{"long.json"})
      << "the unnamed temporary file went with the process";

  // Where the file system has no unnamed files, a killed run's hidden file is removed by the next run into
  // the folder; one of a process that still runs (this test) stays.
  const std::string stale = ".tfhost-999999999-abcdef";
  const std::string alive = ".tfhost-" + std::to_string(getpid()) + "-abcdef";
  tftest::WriteText(folder + "/" + stale, "left by a killed run");
  tftest::WriteText(folder + "/" + alive, "being written");
  const std::string patch = Patch(folder);
  const Result r = Tfhost({"render", patch, "-o", folder + "/short.wav"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(tftest::Listing(folder), (std::vector<std::string>{alive, "long.json", "p.json", "short.wav"}));
}

TEST(Output, ClippingIsReportedPerChannel)
{
  const std::string folder = tftest::WorkFolder("out_clip");
  const std::string patch = folder + "/p.json";
  // Channel 1: the sine at gain 3 (peak 1.5); channel 2: the sine within full scale. The probe's mark of
  // 1000 at clock 100 is beyond full scale in both.
  tftest::WriteText(patch, R"({ "sample_rate": 48000, "seconds": 0.25,
    "instances": { "a": { "module": ")" +
                               kProbe + R"(", "values": { "In": {"sine": 1000, "volts": 5}, "Gain": 3 } },
                   "b": { "module": ")" +
                               kProbe + R"(", "values": { "In": {"sine": 1000, "volts": 5}, "Gain": 1 } } },
    "outputs": ["a.Out", "b.Out"] })");
  const Result f = Tfhost({"render", patch, "-o", folder + "/float.wav"});
  ASSERT_EQ(f.exit_code, 0) << f.err;
  EXPECT_EQ(f.err.find("clipped"), std::string::npos) << "float files do not clip";
  const tftest::Sound sound = tftest::ReadSound(folder + "/float.wav");
  ASSERT_EQ(sound.channels, 2);
  uint64_t beyond[2] = {0, 0};
  // Float samples keep what goes beyond full scale, so these counts are the expected clip counts
  // for the fixed-point runs below. Each comparison adds 0 or 1.
  for (int c = 0; c < 2; ++c)
    for (float x : sound.data[static_cast<size_t>(c)]) beyond[c] += std::fabs(x) > 1.0f;
  // The counts must differ, or a report with its channels swapped would pass unnoticed.
  ASSERT_GT(beyond[0], beyond[1]);

  for (const char* format : {"pcm16", "pcm24"}) {
    // With --json the summary is parsed from standard output while the warnings are still read
    // from standard error, so the two must not mix.
    const Result r = Tfhost({"render", patch, "-o", folder + "/clip.wav", "--format", format, "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    for (int c = 0; c < 2; ++c) {
      const std::string name = c == 0 ? "a.Out" : "b.Out";
      EXPECT_NE(r.err.find("warning: channel " + std::to_string(c + 1) + " (" + name +
                           ") clipped: " + std::to_string(beyond[c]) + " samples"),
                std::string::npos)
          << r.err;
      // The array counts channels from 0, the warning text from 1.
      EXPECT_EQ(json["channels"][c]["clipped"], beyond[c]);
      EXPECT_EQ(json["channels"][c]["clipped_peak"], 1000.0);
    }
    // And the file holds full scale where the render went beyond.
    const tftest::Sound clipped = tftest::ReadSound(folder + "/clip.wav");
    float largest = 0.0f;
    for (float x : clipped.data[0]) largest = std::max(largest, std::fabs(x));
    EXPECT_LE(largest, 1.0f);
    // Full scale in 16 bits is 32767 / 32768, about 0.99997, so the bound sits a little under 1.
    EXPECT_GT(largest, 0.999f);
  }
}

TEST(Output, JsonSummary)
{
  const std::string folder = tftest::WorkFolder("out_json");
  const std::string patch = Patch(folder, 0.5);
  const Result r = Tfhost({"render", patch, "-o", folder + "/a.wav", "--json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto json = nlohmann::json::parse(r.out);
  EXPECT_EQ(json["output"], folder + "/a.wav");
  EXPECT_EQ(json["format"], "WAV, 32-bit float");
  EXPECT_EQ(json["frames"], 12000);
  EXPECT_EQ(json["sample_rate"], 48000.0);
  ASSERT_EQ(json["channels"].size(), 2u);
  // The patch records the same output twice, so the second channel carries the first one's name.
  EXPECT_EQ(json["channels"][1]["output"], "a.Out");
  // The levels are those of the file.
  const tftest::Sound sound = tftest::ReadSound(folder + "/a.wav");
  ASSERT_EQ(sound.channels, 2);
  float peak = 0.0f;
  for (float x : sound.data[0]) peak = std::max(peak, std::fabs(x));
  // The peak is compared with the file's own samples rather than a constant, so the summary has to
  // describe what was written.
  EXPECT_FLOAT_EQ(json["channels"][0]["peak"].get<float>(), peak);
  EXPECT_NEAR(json["channels"][0]["rms"].get<double>(), tftest::Rms(sound.data[0], 0, sound.data[0].size()), 1e-6);
  // The default for .wav is float, which keeps values beyond full scale, so the count is 0
  // whatever the peak.
  EXPECT_EQ(json["channels"][0]["clipped"], 0);
}

}  // namespace

namespace {

TEST(Output, PlotAndPanelCheckTheirOutputFirst)
{
  const std::string folder = tftest::WorkFolder("out_pictures_checked");
  ASSERT_TRUE(tftest::WriteSound(folder + "/tone.wav", 44100, {tftest::Sine(44100, 440, 0.5, 0.1)}));
  const long name_max = pathconf(folder.c_str(), _PC_NAME_MAX);
  // The letters and .png together come to one byte over the limit, as in the render test.
  const std::string too_long = folder + "/" + std::string(static_cast<size_t>(name_max) - 3, 'p') + ".png";
  const std::string panel_probe = std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("panel_probe");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Both commands meet both faults, a name that is too long and a folder that is not there.
  const Case kCases[] = {
      {{"plot", folder + "/tone.wav", "-o", too_long}, "takes at most"},
      {{"plot", folder + "/tone.wav", "-o", folder + "/missing/p.png"}, "does not exist"},
      {{"panel", panel_probe, "-o", too_long}, "takes at most"},
      {{"panel", panel_probe, "-o", folder + "/missing/p.png"}, "does not exist"},
  };
  for (const Case& c : kCases) {
    const Result r = Tfhost(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args.front();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The input sound alone is left, so no refused run put a picture or a temporary file beside it.
  EXPECT_EQ(tftest::Listing(folder), std::vector<std::string>{"tone.wav"});
}

// tfhost as a child that first runs `prepare` (false: the child gives up); its exit code and standard error.
Result TfhostPrepared(const std::vector<std::string>& args, const std::string& folder, bool (*prepare)())
{
  Result result;
  const std::string err_file = folder + "/.child-stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (err < 0 || dup2(err, 2) < 0 || !prepare()) _exit(99);
    std::vector<std::string> argv = {TFHOST_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argv_c;
    for (std::string& a : argv) argv_c.push_back(a.data());
    argv_c.push_back(nullptr);
    execv(TFHOST_EXE, argv_c.data());
    _exit(98);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.err = tftest::ReadText(err_file);
  tftest::fs::remove(err_file);
  return result;
}

// tfhost run as the unprivileged user "nobody" (uid and gid 65534), when the tests run as root: what a
// user may not write is then refused as it is for any user.
Result TfhostAsNobody(const std::vector<std::string>& args, const std::string& folder)
{
  return TfhostPrepared(args, folder,
                        [] { return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0; });
}

// tfhost that may write no file larger than 64 MiB: a render that should have been refused for its size
// ends with SIGXFSZ instead of filling the disk of a machine others share.
Result TfhostWithSmallFiles(const std::vector<std::string>& args, const std::string& folder)
{
  return TfhostPrepared(args, folder, [] {
    const rlimit limit{64u << 20, 64u << 20};
    return setrlimit(RLIMIT_FSIZE, &limit) == 0;
  });
}

// Every output is compared, by the file it finally is, with every file the run reads and with the other
// outputs, before any work: names through "./", symbolic and hard links all count.
TEST(Output, NothingTheRunReadsIsEverOverwritten)
{
  const std::string folder = tftest::WorkFolder("out_inputs_kept");
  const std::string f = folder + "/";
  ASSERT_TRUE(tftest::WriteSound(f + "in.wav", 48000, {tftest::Sine(48000, 440, 0.5, 0.05)}));
  tftest::fs::create_symlink("in.wav", f + "in_link.wav");
  tftest::fs::create_hard_link(f + "in.wav", f + "in_hard.wav");
  tftest::WriteText(f + "p.json", R"({ "sample_rate": 48000, "seconds": 0.05, "instances": { "a": { "module": ")" +
                                      kProbe +
                                      R"(", "values": { "In": {"wav": "in.wav"} } } }, "outputs": ["a.Out"] })");
  tftest::fs::create_symlink("p.json", f + "p_link.wav");
  tftest::WriteText(f + "keys.json", R"({ "sample_rate": 48000, "seconds": 0.05, "midi": {"keys": {}},
    "instances": { "a": { "module": ")" + kProbe +
                                         R"(", "values": { "In": {"midi": "keys", "signal": "gate"} } } },
    "outputs": ["a.Out"] })");
  tftest::WriteBytes(f + "keys.mid", tftest::MidiFileBytes({{{0, {0x90, 60, 100}}, {100, {0x80, 60, 0}}}}));
  tftest::fs::create_symlink("keys.mid", f + "keys_link.wav");
  tftest::WriteText(f + "old.wav", "the old take");
  tftest::fs::create_symlink("old.wav", f + "old_link.png");
  tftest::fs::create_symlink("in.wav", f + "in_link.png");
  const std::string cwd = tftest::fs::current_path().string();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case kCases[] = {
      {{"render", f + "p.json", "-o", f + "in.wav"}, "is a WAV source of the patch"},
      {{"render", f + "p.json", "-o", folder + "/./in.wav"}, "is a WAV source of the patch"},
      {{"render", f + "p.json", "-o", f + "in_link.wav"}, "is a WAV source of the patch"},
      {{"render", f + "p.json", "-o", f + "in_hard.wav"}, "is a WAV source of the patch"},
      {{"render", f + "p.json", "-o", f + "p_link.wav"}, "is the patch"},
      {{"render", f + "p.json", "-o", f + "new.wav", "--plot", f + "in_link.png"}, "is a WAV source of the patch"},
      {{"render", f + "p.json", "-o", f + "new.wav", "--plot", f + "p.json"}, "is the patch"},
      {{"render", f + "p.json", "-o", f + "old.wav", "--plot", f + "old_link.png"}, "is the same file as the sound"},
      {{"render", f + "p.json", "-o", f + "new.wav", "--plot", f + "new.wav"}, "is the same file as the sound"},
      {{"render", f + "keys.json", "--midi", f + "keys.mid", "-o", f + "keys_link.wav"}, "is a MIDI file"},
      {{"render", f + "keys.json", "--midi", "keys=" + f + "keys.mid", "-o", f + "new.wav", "--plot", f + "keys.mid"},
       "is a MIDI file"},
      {{"plot", f + "in.wav", "-o", f + "in.wav"}, "is the sound file to plot"},
      {{"plot", f + "in.wav", "-o", f + "in_link.png"}, "is the sound file to plot"},
      {{"plot", f + "in_link.wav", "-o", f + "in_hard.wav"}, "is the sound file to plot"},
  };
  const std::string in_wav = tftest::ReadText(f + "in.wav");
  const std::string patch = tftest::ReadText(f + "p.json");
  const std::string midi = tftest::ReadText(f + "keys.mid");
  const std::vector<std::string> listing = tftest::Listing(folder);
  for (const Case& c : kCases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    const Result r = Tfhost(c.args);
    EXPECT_EQ(r.exit_code, 2) << line << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << r.err;
    EXPECT_EQ(tftest::ReadText(f + "in.wav"), in_wav) << line;
    EXPECT_EQ(tftest::ReadText(f + "p.json"), patch) << line;
    EXPECT_EQ(tftest::ReadText(f + "keys.mid"), midi) << line;
    EXPECT_EQ(tftest::ReadText(f + "old.wav"), "the old take") << line;
    EXPECT_EQ(tftest::Listing(folder), listing) << line << "nothing is written before the check";
  }
  // The same names apart are fine.
  const Result fine = Tfhost({"render", f + "p.json", "-o", f + "new.wav", "--plot", f + "new.png", "-q"});
  EXPECT_EQ(fine.exit_code, 0) << fine.err;
}

// A replaced file keeps its mode and owner; a file this user may not write is refused, as a shell
// redirection refuses it; a hard link to the old file keeps the old content.
TEST(Output, AReplacedFileKeepsItsProtection)
{
  const std::string folder = tftest::WorkFolder("out_protection");
  const std::string patch = Patch(folder);
  const std::string take = folder + "/take.wav";
  ASSERT_EQ(Tfhost({"render", patch, "-o", take, "-q"}).exit_code, 0);
  const std::string first = tftest::ReadText(take);
  tftest::fs::create_hard_link(take, folder + "/take_hard.wav");
  auto mode_of = [](const std::string& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info;
  };
  for (const mode_t mode : {0600, 0640, 0664, 02644}) {
    ASSERT_EQ(chmod(take.c_str(), mode), 0);
    const Result r = Tfhost({"render", Patch(folder, 0.5), "-o", take, "-q"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(mode_of(take).st_mode & 07777, mode) << std::oct << mode;
  }
  EXPECT_NE(tftest::ReadText(take), first);
  EXPECT_EQ(tftest::ReadText(folder + "/take_hard.wav"), first) << "the hard link keeps the old file";
  if (getuid() != 0) GTEST_SKIP() << "owners and other users need the tests to run as root";

  // Root keeps another user's file that user's.
  ASSERT_EQ(chown(take.c_str(), 1234, 2345), 0);
  ASSERT_EQ(Tfhost({"render", patch, "-o", take, "-q"}).exit_code, 0);
  EXPECT_EQ(mode_of(take).st_uid, 1234u);
  EXPECT_EQ(mode_of(take).st_gid, 2345u);

  // An ordinary user: a file protected against writing, or another's file it may not write, is refused and
  // stays as it was; its own writable file is replaced and stays its own.
  const std::string shared = tftest::WorkFolder("out_protection_user");
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  const std::string user_patch = Patch(shared);
  ASSERT_EQ(chmod(user_patch.c_str(), 0644), 0);
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    bool refused;
  };
  const Case kCases[] = {
      {"protected.wav", 0444, 65534, true},
      {"roots.wav", 0644, 0, true},
      {"own.wav", 0640, 65534, false},
  };
  for (const Case& c : kCases) {
    const std::string path = shared + "/" + c.name;
    tftest::WriteText(path, "the old take");
    ASSERT_EQ(chown(path.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const Result r = TfhostAsNobody({"render", user_patch, "-o", path, "-q"}, shared);
    if (c.refused) {
      EXPECT_EQ(r.exit_code, 1) << c.name << r.err;
      EXPECT_NE(r.err.find("no permission to write the file"), std::string::npos) << r.err;
      EXPECT_EQ(tftest::ReadText(path), "the old take") << c.name;
    } else {
      EXPECT_EQ(r.exit_code, 0) << c.name << r.err;
      EXPECT_NE(tftest::ReadText(path), "the old take") << c.name;
    }
    EXPECT_EQ(mode_of(path).st_uid, c.owner) << c.name;
    EXPECT_EQ(mode_of(path).st_mode & 07777, c.mode) << c.name;
  }
}

// A render longer than its file system can hold is refused before it starts, naming both sizes; lengths
// outside the rule get tfhost's own message; a stream says that its room was not checked.
TEST(Output, ARenderThatCannotFitIsRefusedFirst)
{
  const std::string folder = tftest::WorkFolder("out_room");
  const std::string patch = Patch(folder);
  // A year of two float channels at 48 kHz is 12 TB; a compressed file at most as much.
  for (const char* name : {"/year.wav", "/year.flac", "/year.w64"}) {
    const Result r = TfhostWithSmallFiles({"render", patch, "-o", folder + name, "--seconds", "31536000"}, folder);
    EXPECT_EQ(r.exit_code, 1) << name;
    EXPECT_NE(r.err.find("the render needs"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("MiB free"), std::string::npos) << r.err;
  }
  for (const char* seconds : {"-1", "1e12", "nan"}) {
    const Result r = Tfhost({"render", patch, "-o", folder + "/x.wav", "--seconds", seconds});
    EXPECT_EQ(r.exit_code, 2) << seconds;
    EXPECT_NE(r.err.find("the length must be a number of seconds in 0 .. 31536000"), std::string::npos) << r.err;
  }
  EXPECT_EQ(tftest::Listing(folder), std::vector<std::string>{"p.json"});
  const Result stream = Tfhost({"render", patch, "-o", "/dev/null"});
  EXPECT_EQ(stream.exit_code, 0) << stream.err;
  EXPECT_NE(stream.out.find("its room was not checked"), std::string::npos) << stream.out;
}

// A render of a few frames, in every format: either the file reads back as those frames, or the render is
// refused and no file is written; never a file of other frames reported as rendered.
TEST(Output, TinyRendersReadBackAsWhatWasRenderedOrAreRefused)
{
  const std::string folder = tftest::WorkFolder("out_tiny");
  for (const char* extension : {"wav", "rf64", "w64", "aiff", "au", "flac", "ogg"}) {
    for (int frames : {0, 1, 2, 3, 7}) {
      const std::string patch = Patch(folder, 1.0, frames / 48000.0);
      const std::string out = folder + "/tiny." + extension;
      tftest::fs::remove(out);
      const Result r = Tfhost({"render", patch, "-o", out, "-q"});
      const std::string what = std::string(extension) + " of " + std::to_string(frames) + " frames";
      if (r.exit_code != 0) {
        EXPECT_EQ(r.exit_code, 1) << what << ": " << r.err;
        EXPECT_NE(r.err.find("choose another format"), std::string::npos) << what << ": " << r.err;
        EXPECT_FALSE(tftest::fs::exists(out)) << what;
        EXPECT_NE(std::string(extension), "wav") << "WAV holds any length: " << r.err;
        continue;
      }
      const tftest::Sound sound = tftest::ReadSound(out);
      ASSERT_EQ(sound.channels, 2) << what;
      EXPECT_EQ(sound.data[0].size(), static_cast<size_t>(frames)) << what;
    }
  }
}

// A float RF64 file holds no time of writing: libsndfile's PEAK chunk in it carries 0 where the time was.
TEST(Output, LongFilesCarryNoTimeOfWriting)
{
  const std::string folder = tftest::WorkFolder("out_peak_time");
  const std::string patch = Patch(folder);
  for (const char* name : {"/a.rf64", "/a.wav", "/a.w64", "/a.aiff"}) {
    ASSERT_EQ(Tfhost({"render", patch, "-o", folder + name, "-q"}).exit_code, 0) << name;
    const std::string bytes = tftest::ReadText(folder + name);
    const size_t peak = bytes.find("PEAK");
    if (peak == std::string::npos || peak > 4096) continue;
    ASSERT_GE(bytes.size(), peak + 16);
    EXPECT_EQ(bytes.substr(peak + 12, 4), std::string(4, '\0')) << name << ": the PEAK chunk's time";
  }
  // The RF64 file does carry one (so the check above ran).
  EXPECT_NE(tftest::ReadText(folder + "/a.rf64").find("PEAK"), std::string::npos);
}

// While a render with --plot runs, through the render, the plot's data, gnuplot and its picture, no file
// appears in the folder until the outputs replace their names at the end: a run killed at any moment
// leaves nothing.
TEST(Output, ARenderWithAPlotShowsNoFileUntilItEnds)
{
  const std::string folder = tftest::WorkFolder("out_plot_unnamed");
  tftest::WriteText(folder + "/p.json", ProbePatch(1.0, 20.0, R"({"noise": "white"})"));
  tftest::Child child({"render", folder + "/p.json", "-o", folder + "/take.wav", "--plot", folder + "/take.png"});
  ASSERT_TRUE(child.Started());
  Result r;
  std::vector<std::string> seen;
  int looks = 0;
  while (!child.WaitFor(5, &r)) {
    for (const std::string& name : tftest::Listing(folder))
      if (name != "p.json" && std::find(seen.begin(), seen.end(), name) == seen.end()) seen.push_back(name);
    ++looks;
  }
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GT(looks, 10) << "the folder was looked at while the render ran";
  // Only the finished outputs, under their own names, once they were complete.
  for (const std::string& name : seen) EXPECT_TRUE(name == "take.wav" || name == "take.png") << name;
  EXPECT_EQ(tftest::Listing(folder), (std::vector<std::string>{"p.json", "take.png", "take.wav"}));

  // Killed on its way: nothing new (five minutes of sound take longer than the moment it runs).
  tftest::fs::remove(folder + "/take.wav");
  tftest::fs::remove(folder + "/take.png");
  tftest::WriteText(folder + "/p.json", ProbePatch(1.0, 300.0, R"({"noise": "white"})"));
  tftest::Child killed({"render", folder + "/p.json", "-o", folder + "/take.wav", "--plot", folder + "/take.png"});
  ASSERT_TRUE(killed.Started());
  EXPECT_FALSE(killed.WaitFor(300, &r)) << "it ended before it was killed: " << r.err;
  killed.Signal(SIGKILL);
  EXPECT_EQ(killed.Wait().exit_code, 128 + SIGKILL);
  EXPECT_EQ(tftest::Listing(folder), std::vector<std::string>{"p.json"});
}

// A sample at exactly full scale (10 V, 1.0) fits a fixed-point file and is not counted as clipped; only
// the probe's mark of 1000 at clock 100 is.
TEST(Output, ASampleAtFullScaleIsNotClipped)
{
  const std::string folder = tftest::WorkFolder("out_full_scale");
  tftest::WriteText(folder + "/p.json", ProbePatch(1.0, 0.05, "10"));
  for (const char* format : {"pcm16", "pcm24"}) {
    const Result r = Tfhost({"render", folder + "/p.json", "-o", folder + "/x.wav", "--format", format, "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto json = nlohmann::json::parse(r.out);
    for (int c = 0; c < 2; ++c) EXPECT_EQ(json["channels"][c]["clipped"], 1) << format << " channel " << c + 1;
    const tftest::Sound sound = tftest::ReadSound(folder + "/x.wav");
    ASSERT_EQ(sound.channels, 2);
    EXPECT_GT(sound.data[0][50], 0.9999f) << format << ": full scale, as the format holds it";
  }
}

// The cleanup of stale temporaries removes only those whose process is gone: a process this user may not
// signal (EPERM, here process 1 for the user "nobody") still runs, and its file stays.
TEST(Output, TemporariesOfProcessesThatMayNotBeSignalledStay)
{
  if (getuid() != 0) GTEST_SKIP() << "needs root to run tfhost as another user";
  const std::string folder = tftest::WorkFolder("out_stale_eperm");
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const std::string patch = Patch(folder);
  const std::string of_init = ".tfhost-1-abcdef";
  const std::string gone = ".tfhost-999999999-abcdef";
  tftest::WriteText(folder + "/" + of_init, "being written by another user's process");
  tftest::WriteText(folder + "/" + gone, "left by a killed run");
  const Result r = TfhostAsNobody({"render", patch, "-o", folder + "/x.wav", "-q"}, folder);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(tftest::Listing(folder), (std::vector<std::string>{of_init, "p.json", "x.wav"}));
}

}  // namespace
