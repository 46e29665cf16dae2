// What tfhost reads is bounded by the input, through the real program: endless streams and FIFOs as the
// patch or MIDI file are refused at a size limit and stay stoppable, patches nested deeper than any patch
// needs are refused with their place, values past their rule are refused naming it, and no message speaks
// of internals ("unexpected error") where the user's file and its place can be named.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "midi_file_writer.h"
#include "tfhost/library.h"

namespace {

using tftest::Result;
using tftest::Tfhost;

const std::string kProbe = std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("frame_probe");

std::string ProbePatch(const std::string& extra = "", const std::string& in = R"({"sine": 440})")
{
  return R"({ "sample_rate": 48000, "seconds": 0.05, )" + extra + R"( "instances": { "a": { "module": ")" + kProbe +
         R"(", "values": { "In": )" + in + R"( } } }, "outputs": ["a.Out"] })";
}

std::string Nested(int depth)
{
  return std::string(static_cast<size_t>(depth), '[') + std::string(static_cast<size_t>(depth), ']');
}

// Each case: the patch's text (or a file name given as it is), the options after it, and what the message
// must hold; none may crash, none may call itself unexpected.
TEST(Inputs, EveryRefusalNamesTheFileAndTheRule)
{
  const std::string folder = tftest::WorkFolder("inputs_refused");
  const std::string f = folder + "/";
  tftest::fs::create_directories(f + "a_folder");
  const std::string long_name(300, 'm');
  struct Case {
    std::string name;
    std::string patch;  // the patch's text; empty: `file` is the patch
    std::string file;
    std::vector<std::string> options;
    int exit_code;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"an endless patch", "", "/dev/zero", {}, 1, {"/dev/zero", "longer than the 64 MiB"}},
      {"an endless MIDI file",
       ProbePatch(R"("midi": {"keys": {}},)", R"({"midi": "keys", "signal": "gate"})"),
       "",
       {"--midi", "/dev/zero"},
       1,
       {"/dev/zero", "longer than the 64 MiB"}},
      {"outputs nested 80000 deep",
       R"({"outputs": )" + Nested(80000) + "}",
       "",
       {},
       1,
       {"p.json:1:", "nest more than 64 deep"}},
      {"connections nested 80000 deep",
       R"({"instances": {}, "connections": )" + Nested(80000) + "}",
       "",
       {},
       1,
       {"p.json:1:", "nest more than 64 deep"}},
      {"at_sample 1e30",
       ProbePatch(R"("events": [{"at_sample": 1e30, "set": "a.Gain", "value": 2}],)"),
       "",
       {},
       1,
       {"p.json", "event 1", "\"at_sample\" is 1e+30, later than a year"}},
      {"at 1e20",
       ProbePatch(R"("events": [{"at": 1e20, "set": "a.Gain", "value": 2}],)"),
       "",
       {},
       1,
       {"p.json", "\"at\" is 1e+20, later than a year"}},
      {"block_size 1.5",
       ProbePatch(R"("block_size": 1.5,)"),
       "",
       {},
       1,
       {"p.json", "\"block_size\" is 1.5", "whole number"}},
      {"channel 4294967297",
       ProbePatch(R"("midi": {"keys": {"channel": 4294967297}},)", R"({"midi": "keys", "signal": "gate"})"),
       "",
       {},
       1,
       {"p.json", "\"channel\" must be 1 to 16"}},
      {"a number past a double", ProbePatch(R"("tempo": 1e309,)"), "", {}, 1, {"p.json:1:", "1e309", "beyond"}},
      {"a module name longer than a file name",
       ProbePatch(),
       "",
       {},
       1,
       {"p.json", "instance \"a\"", "300 bytes long"}},
      {"a folder as a module", ProbePatch(), "", {}, 1, {"p.json", "instance \"a\"", "is a folder, not a module"}},
      {"FLAC onto a full device",
       ProbePatch(),
       "",
       {"--format", "flac", "-o", "/dev/full"},
       1,
       {"/dev/full", "No space left on device"}},
      {"Ogg onto a full device",
       ProbePatch(),
       "",
       {"--format", "ogg", "-o", "/dev/full"},
       1,
       {"/dev/full", "No space left on device"}},
  };
  for (Case c : cases) {
    std::string patch = c.file;
    if (patch.empty()) {
      if (c.name == "a module name longer than a file name")
        c.patch.replace(c.patch.find(kProbe), kProbe.size(), long_name);
      if (c.name == "a folder as a module") c.patch.replace(c.patch.find(kProbe), kProbe.size(), f + "a_folder");
      patch = f + "p.json";
      tftest::WriteText(patch, c.patch);
    }
    std::vector<std::string> args = {"render", patch};
    args.insert(args.end(), c.options.begin(), c.options.end());
    if (std::find(c.options.begin(), c.options.end(), "-o") == c.options.end())
      args.insert(args.end(), {"-o", f + "out.wav"});
    const Result r = Tfhost(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    for (const std::string& message : c.messages)
      EXPECT_NE(r.err.find(message), std::string::npos) << c.name << ": wanted \"" << message << "\" in " << r.err;
    EXPECT_EQ(r.err.find("unexpected"), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(tftest::fs::exists(f + "out.wav")) << c.name;
  }
  // tfhost info says the same of a folder and of a name too long.
  for (const std::string& library : {f + "a_folder", long_name}) {
    const Result r = Tfhost({"info", library});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err.find("unexpected"), std::string::npos) << r.err;
  }
}

// A FIFO as the patch or the MIDI file: read until its writer closes it, and while it waits, SIGINT and
// SIGTERM stop tfhost.
TEST(Inputs, AFifoThatNeverEndsStaysStoppable)
{
  const std::string folder = tftest::WorkFolder("inputs_fifo");
  const std::string fifo = folder + "/patch.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (int signal : {SIGTERM, SIGINT}) {
    tftest::Child child({"render", fifo, "-o", folder + "/out.wav"});
    ASSERT_TRUE(child.Started());
    // Opening the FIFO for writing returns once tfhost has opened it for reading: it then waits for data.
    const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    child.Signal(signal);
    Result r;
    ASSERT_TRUE(child.WaitFor(10000, &r)) << "tfhost went on waiting after the signal";
    close(writer);
    EXPECT_EQ(r.exit_code, 128 + signal) << r.err;
    EXPECT_NE(r.err.find("stopped by"), std::string::npos) << r.err;
  }
  // A FIFO whose writer gives a whole patch and closes it is read as a file.
  tftest::Child child({"render", fifo, "-o", folder + "/out.wav", "-q"});
  ASSERT_TRUE(child.Started());
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string patch = ProbePatch();
  ASSERT_EQ(write(writer, patch.data(), patch.size()), static_cast<ssize_t>(patch.size()));
  close(writer);
  Result r;
  ASSERT_TRUE(child.WaitFor(30000, &r));
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// tfhost with its address space limited to `bytes` (none in the sanitizer builds, whose shadow memory
// needs far more): a render that held what a header claims would fail to allocate.
Result TfhostWithin(uint64_t bytes, const std::vector<std::string>& args, const std::string& folder)
{
  Result result;
  const std::string err_file = folder + "/.limited-stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (err < 0 || dup2(err, 2) < 0) _exit(99);
#if !defined(__SANITIZE_ADDRESS__)
    const rlimit limit{bytes, bytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(99);
#else
    (void)bytes;
#endif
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
  return result;
}

void PutBig(std::string* bytes, size_t at, uint64_t value, int count)
{
  for (int i = 0; i < count; ++i) (*bytes)[at + i] = static_cast<char>(value >> (8 * (count - 1 - i)));
}

// A source's memory follows what the render plays and what the file holds, never what its header claims: a
// FLAC claiming 738 million frames, a 1 MB WAV at 1 Hz, and a FLAC that does not say its length (read to its
// end) all render within 512 MiB; a loop that would pass the documented limit is refused naming it.
TEST(Inputs, ASourceTakesWhatTheRenderPlaysNotWhatItsHeaderClaims)
{
  const std::string folder = tftest::WorkFolder("inputs_sources");
  const std::string f = folder + "/";
  tftest::WriteText(f + "tone.json", ProbePatch());
  ASSERT_EQ(Tfhost({"render", f + "tone.json", "-o", f + "tone.flac", "-q", "--seconds", "0.02"}).exit_code, 0);
  const std::string flac = tftest::ReadText(f + "tone.flac");
  ASSERT_EQ(flac.compare(0, 4, "fLaC"), 0);
  // STREAMINFO's total sample count: the low 4 bits of byte 21 and bytes 22 to 25.
  auto with_total = [&](uint64_t total) {
    std::string bytes = flac;
    bytes[21] = static_cast<char>((bytes[21] & 0xF0) | ((total >> 32) & 0x0F));
    PutBig(&bytes, 22, total & 0xFFFFFFFF, 4);
    return bytes;
  };
  tftest::WriteText(f + "claims.flac", with_total(738000000));
  tftest::WriteText(f + "unknown.flac", with_total(0));
  ASSERT_TRUE(tftest::WriteSound(f + "one_hertz.wav", 1, {std::vector<float>(250000, 0.25f)}));
  struct Case {
    std::string source;
    int exit_code;
    const char* message;
  };
  const Case kCases[] = {
      {R"({"wav": "claims.flac"})", 1, "ends early (960 of 738000000 frames readable)"},
      {R"({"wav": "unknown.flac"})", 0, nullptr},
      {R"({"wav": "one_hertz.wav"})", 0, nullptr},
      {R"({"wav": "one_hertz.wav", "loop": true})", 1, "more than the 4096 MiB tfhost holds of one source"},
  };
  for (const Case& c : kCases) {
    tftest::WriteText(f + "p.json", ProbePatch("", c.source));
    tftest::fs::remove(f + "out.wav");
    const Result r = TfhostWithin(uint64_t{512} << 20, {"render", f + "p.json", "-o", f + "out.wav", "-q"}, folder);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.source << ": " << r.err;
    if (c.message != nullptr) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << c.source << ": " << r.err;
      continue;
    }
    const tftest::Sound sound = tftest::ReadSound(f + "out.wav");
    ASSERT_EQ(sound.channels, 1) << c.source;
    EXPECT_EQ(sound.data[0].size(), 2400u) << c.source;
  }
  // The FLAC of unknown length gives its 960 frames, then silence.
  tftest::WriteText(f + "p.json", ProbePatch("", R"({"wav": "unknown.flac"})"));
  ASSERT_EQ(Tfhost({"render", f + "p.json", "-o", f + "out.wav", "-q"}).exit_code, 0);
  const tftest::Sound unknown = tftest::ReadSound(f + "out.wav");
  const tftest::Sound tone = tftest::ReadSound(f + "tone.flac");
  ASSERT_EQ(tone.data[0].size(), 960u);
  ASSERT_EQ(unknown.data[0].size(), 2400u);
  EXPECT_NE(tone.data[0][100], 0.0f);
  // Out = In × Gain: the render follows the file's samples, each of the same sign.
  for (size_t i = 0; i < 960; ++i) {
    ASSERT_EQ(unknown.data[0][i] > 0.0f, tone.data[0][i] > 0.0f) << i;
    ASSERT_EQ(unknown.data[0][i] < 0.0f, tone.data[0][i] < 0.0f) << i;
  }
  EXPECT_EQ(unknown.data[0][960], 0.0f);
}

// An Ogg stream through a FIFO has no length libsndfile can find: tfhost opens it once and reads it to its
// end, and the render equals the one from the file itself. (FLAC of unknown length is the case above:
// libsndfile reads FLAC only from a file it can seek in.)
TEST(Inputs, AStreamOfUnknownLengthIsReadToItsEnd)
{
  const std::string folder = tftest::WorkFolder("inputs_streams");
  const std::string f = folder + "/";
  tftest::WriteText(f + "tone.json", ProbePatch());
  const std::string extension = "ogg";
  const std::string tone = f + "tone." + extension;
  ASSERT_EQ(Tfhost({"render", f + "tone.json", "-o", tone, "-q", "--seconds", "0.02"}).exit_code, 0);
  tftest::WriteText(f + "from_file.json", ProbePatch("", R"({"wav": "tone.)" + extension + R"("})"));
  ASSERT_EQ(Tfhost({"render", f + "from_file.json", "-o", f + "from_file.wav", "-q"}).exit_code, 0);

  const std::string fifo = f + "stream." + extension;
  tftest::fs::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  tftest::WriteText(f + "from_fifo.json", ProbePatch("", R"({"wav": "stream.)" + extension + R"("})"));
  tftest::Child child({"render", f + "from_fifo.json", "-o", f + "from_fifo.wav", "-q"});
  ASSERT_TRUE(child.Started());
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string bytes = tftest::ReadText(tone);
  ASSERT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(writer);
  Result r;
  ASSERT_TRUE(child.WaitFor(30000, &r)) << extension << ": tfhost waited for the stream a second time";
  ASSERT_EQ(r.exit_code, 0) << extension << ": " << r.err;
  const tftest::Sound from_fifo = tftest::ReadSound(f + "from_fifo.wav");
  const tftest::Sound from_file = tftest::ReadSound(f + "from_file.wav");
  ASSERT_EQ(from_fifo.data[0].size(), 2400u) << extension;
  EXPECT_EQ(from_fifo.data, from_file.data) << extension;
  EXPECT_NE(from_fifo.data[0][100], 0.0f) << extension;
}

}  // namespace
