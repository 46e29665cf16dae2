// tfhost play under a JACK server of the test's own (dummy backend, no sound card): what it plays equals
// tfhost render of the same patch with the same MIDI as a file, sample for sample; the callback makes no
// real-time-unsafe call; JACK audio inputs, --set lines and the transport reach the patch; inputs that are
// not connected or vanish, a killed or restarted server and a missing one end or go on with clear messages.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "jack_server.h"
#include "midi_file_writer.h"
#include "play_process.h"
#include "stall_watch.h"
#include "tfhost/library.h"

namespace {

using tftest::JackServer;
using tftest::PlayProcess;
using tftest::TestClient;

constexpr double kRate = 48000.0;
const std::string kProbe = std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("frame_probe");
// Builds with sanitizers do not carry the validator's interposed functions, and play says it did not count.
#ifdef TF_PLAY_COUNTS_REALTIME
const std::string kNoRealtimeCalls = "in the audio callback: 0 allocations, 0 locks, 0 sleeps, 0 file accesses";
#else
const std::string kNoRealtimeCalls = "in the audio callback: not counted";
#endif

// The frame play's run began at, from its first line.
uint64_t FirstFrame(const PlayProcess& play)
{
  const std::string key = "first frame ";
  const size_t at = play.Out().find(key);
  return at == std::string::npos ? 0 : std::stoull(play.Out().substr(at + key.size()));
}

// A frame some time ahead, on a block boundary of play's run.
uint64_t BaseFrame(uint64_t first, uint64_t now, uint64_t ahead, uint64_t block = 64)
{
  return first + ((now + ahead - first) / block + 1) * block;
}

void Sleep(double seconds)
{
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

uint64_t Xruns(const std::string& out)
{
  const size_t at = out.find("\nxruns: ");
  return at == std::string::npos ? 0 : std::stoull(out.substr(at + 8));
}

class PlayJack : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ASSERT_TRUE(server.Start()) << "jackd with the dummy backend did not start: " << server.Log();
  }
  JackServer server;
};

void PlayAndCompareWithTheRender(JackServer& server, bool last, bool* again)
{
  const std::string folder = tftest::WorkFolder("play_equals_render");
  const std::string patch = std::string(TF_PATCH_DIR) + "/keyboard.json";
  const double seconds = 3.0;
  {
    // Back to a block of 64, should an earlier attempt have left 128.
    TestClient reset(server.Name(), "reset", 0, 0, 0);
    ASSERT_TRUE(reset.Opened());
    ASSERT_EQ(jack_set_buffer_size(reset.Client(), 64), 0);
  }
  PlayProcess play({"play", patch, "--duration", "3", "--name", "play_equal", "-q"}, {server.Environment()});
  ASSERT_TRUE(play.WaitFor("first frame", 20)) << play.Err();
  const uint64_t first = FirstFrame(play);
  // The render runs the blocks of the server's period at the start.
  const std::string block_key = ", block ";
  const size_t block_at = play.Out().find(block_key);
  ASSERT_NE(block_at, std::string::npos) << play.Out();
  const int block = std::stoi(play.Out().substr(block_at + block_key.size()));

  TestClient sender(server.Name(), "sender", 1, 0, 0);
  TestClient recorder(server.Name(), "recorder", 0, 0, 2, static_cast<size_t>(6 * kRate));
  ASSERT_TRUE(sender.Opened() && recorder.Opened());
  ASSERT_TRUE(sender.Activate() && recorder.Activate());
  ASSERT_TRUE(sender.Connect(sender.Port("midi_out0"), "play_equal:keys"));
  ASSERT_TRUE(recorder.Connect("play_equal:room.Output", recorder.Port("in0")));
  ASSERT_TRUE(recorder.Connect("play_equal:eq.Output", recorder.Port("in1")));
  // Messages at the first and last frame of blocks, running through notes, bends, both controls and a
  // program; the later ones arrive after the server's block size has doubled.
  const std::vector<TestClient::Message> messages = {
      {0, {0x90, 60, 100}},     {63, {0xB0, 1, 64}},     {127, {0x90, 64, 90}},  {128, {0xE0, 0x00, 0x60}},
      {1000, {0xB0, 74, 110}},  {4800, {0xC0, 1}},       {9000, {0x80, 64, 0}},  {9001, {0x90, 60, 0}},
      {12000, {0x90, 67, 80}},  {12031, {0xB0, 1, 10}},  {30000, {0x80, 67, 0}}, {48000, {0x90, 48, 120}},
      {48127, {0x90, 55, 100}}, {48128, {0xB0, 74, 20}}, {60000, {0xC0, 0}},     {70000, {0x80, 55, 0}},
  };
  sender.Schedule(messages);
  const uint64_t base =
      BaseFrame(first, sender.FrameNow(), static_cast<uint64_t>(0.2 * kRate), static_cast<uint64_t>(block));
  sender.Start(base);
  Sleep(0.6);
  // A larger period runs as several of the engine's blocks (a smaller one would cut them shorter than the
  // render's).
  const int larger = 2 * block;
  EXPECT_EQ(jack_set_buffer_size(sender.Client(), static_cast<jack_nframes_t>(larger)), 0);

  EXPECT_EQ(play.Wait(20), 0) << play.Err();
  // A run the server reported xruns in shows the machine's load, not play's timing: it is run again, up to
  // three times; when every one had xruns, the machine is too busy to judge, and the test says so.
  if (Xruns(play.Out()) > 0) {
    if (!last) {
      *again = true;
      return;
    }
    GTEST_SKIP() << "the machine is too busy to judge: xruns in three runs, " << Xruns(play.Out()) << " in the last";
  }
  EXPECT_NE(play.Out().find(kNoRealtimeCalls), std::string::npos) << play.Out();
  EXPECT_NE(play.Out().find("MIDI messages received: " + std::to_string(messages.size())), std::string::npos)
      << play.Out();
  EXPECT_NE(play.Err().find("block size is now " + std::to_string(larger)), std::string::npos) << play.Err();
  ASSERT_EQ(sender.Sent(), static_cast<int>(messages.size()));
  const uint64_t record_start = recorder.RecordStart();
  const uint64_t recorded = recorder.RecordedFrames();
  sender.Close();
  recorder.Close();

  // The same messages as a MIDI file, at the samples of play's run: one tick is one sample.
  std::vector<tftest::MidiEvent> track = {{0, tftest::MidiTempo(10000)}};
  for (const auto& message : messages)
    track.push_back({static_cast<uint32_t>(base - first + message.offset), message.bytes});
  const std::string mid = folder + "/keys.mid";
  tftest::WriteBytes(mid, tftest::MidiFileBytes({track}));
  const std::string wav = folder + "/render.wav";
  const tftest::Result render =
      tftest::Tfhost({"render", patch, "--midi", mid, "--sample-rate", "48000", "--block-size", std::to_string(block),
                      "--seconds", "3", "-o", wav, "-q"});
  ASSERT_EQ(render.exit_code, 0) << render.err;
  const tftest::Sound rendered = tftest::ReadSound(wav);
  ASSERT_EQ(rendered.data.size(), 2u);

  // From before the first message to the end of the run, every sample of both outputs.
  const uint64_t from = std::max(record_start, base - 6400);
  const uint64_t to = std::min(record_start + recorded, first + static_cast<uint64_t>(seconds * kRate));
  ASSERT_GT(to, base + 70000) << "the recording covers the messages";
  // Frames the server skipped (at the change of block size) were never heard; play runs them unheard.
  size_t unheard = 0;
  for (uint64_t frame = from; frame < to; ++frame) unheard += recorder.Written(frame - record_start) ? 0 : 1;
  EXPECT_LE(unheard, 1024u);
  for (size_t c = 0; c < 2; ++c) {
    size_t differing = 0;
    uint64_t first_difference = 0;
    double peak = 0.0;
    for (uint64_t frame = from; frame < to; ++frame) {
      if (!recorder.Written(frame - record_start)) continue;
      const float played = recorder.Recorded(c)[frame - record_start];
      const float wanted = rendered.data[c][frame - first];
      peak = std::max(peak, static_cast<double>(std::fabs(wanted)));
      if (played != wanted && differing++ == 0) first_difference = frame - first;
    }
    EXPECT_EQ(differing, 0u) << "output " << c << ": first at sample " << first_difference << " of the run, base at "
                             << base - first << "\n"
                             << play.Out();
    EXPECT_GT(peak, 0.01) << "output " << c << " is not silent, so the comparison shows something";
  }
}

TEST_F(PlayJack, WhatPlaysEqualsTheRenderOfTheSameMidiFile)
{
  for (int attempt = 1; attempt <= 3; ++attempt) {
    bool again = false;
    PlayAndCompareWithTheRender(server, attempt == 3, &again);
    if (!again) break;
  }
}

void PlayWithJackInputs(JackServer& server, bool last, bool* again)
{
  const std::string folder = tftest::WorkFolder("play_inputs");
  const std::string probe = "{\"module\": \"" + kProbe + "\", \"values\": ";
  const std::string patch = folder + "/inputs.json";
  tftest::WriteText(patch, "{\"midi\": {\"keys\": {}}, \"instances\": {\"a\": " + probe +
                               "{\"In\": {\"jack\": \"guitar\"}}}, \"b\": " + probe +
                               "{\"In\": {\"midi\": \"keys\", \"signal\": \"gate\"}}}}, "
                               "\"outputs\": [\"a.Out\", \"b.Out\"]}");
  PlayProcess play({"play", patch, "--duration", "3", "--name", "play_inputs", "-q"}, {server.Environment()});
  ASSERT_TRUE(play.WaitFor("first frame", 20)) << play.Err();
  EXPECT_NE(play.Out().find("MIDI input play_inputs:keys is not connected"), std::string::npos) << play.Out();
  EXPECT_NE(play.Out().find("audio input play_inputs:guitar is not connected"), std::string::npos) << play.Out();
  const uint64_t first = FirstFrame(play);

  TestClient sender(server.Name(), "feeder", 1, 1, 0);
  TestClient recorder(server.Name(), "listener", 0, 0, 2, static_cast<size_t>(6 * kRate));
  ASSERT_TRUE(sender.Opened() && recorder.Opened());
  ASSERT_TRUE(sender.Activate() && recorder.Activate());
  ASSERT_TRUE(sender.Connect(sender.Port("midi_out0"), "play_inputs:keys"));
  ASSERT_TRUE(sender.Connect(sender.Port("out0"), "play_inputs:guitar"));
  ASSERT_TRUE(recorder.Connect("play_inputs:a.Out", recorder.Port("in0")));
  ASSERT_TRUE(recorder.Connect("play_inputs:b.Out", recorder.Port("in1")));
  std::vector<float> signal(static_cast<size_t>(kRate));
  for (size_t i = 0; i < signal.size(); ++i) signal[i] = 0.25f * std::sin(static_cast<float>(i) * 0.01f) + 0.001f;
  sender.SendSignal(signal);
  sender.Schedule({{100, {0x90, 60, 100}}});
  const uint64_t base = BaseFrame(first, sender.FrameNow(), static_cast<uint64_t>(0.2 * kRate));
  sender.Start(base);
  Sleep(0.2 + 1.2);
  // The feeding client goes away, and its ports with it.
  sender.Close();
  EXPECT_TRUE(play.WaitFor("play_inputs:guitar lost its connection", 5)) << play.Err();
  EXPECT_TRUE(play.WaitFor("play_inputs:keys lost its connection", 5)) << play.Err();
  EXPECT_EQ(play.Wait(20), 0) << play.Err();
  // A run the server reported xruns in shows the machine's load, not play's timing: it is run again, up to
  // three times; when every one had xruns, the machine is too busy to judge, and the test says so.
  if (Xruns(play.Out()) > 0) {
    if (!last) {
      *again = true;
      return;
    }
    GTEST_SKIP() << "the machine is too busy to judge: xruns in three runs, " << Xruns(play.Out()) << " in the last";
  }
  const uint64_t start = recorder.RecordStart();
  const uint64_t recorded = recorder.RecordedFrames();
  recorder.Close();

  ASSERT_GT(start + recorded, base + signal.size() + 4800);
  // The audio input reaches the module in the same cycle, frame for frame (Gain 1).
  for (size_t k = 0; k < signal.size(); k += 7)
    if (recorder.Written(base + k - start)) {  // frames the server skipped were never heard
      ASSERT_EQ(recorder.Recorded(0)[base + k - start], signal[k]) << "sample " << k << " after the base";
    }
  EXPECT_EQ(recorder.Recorded(1)[base + 99 - start], 0.0f) << "gate before the note";
  EXPECT_EQ(recorder.Recorded(1)[base + 100 - start], 1.0f) << "gate at the note";
  // After the feeder vanished: silence on the audio input, the gate held by the last note.
  const uint64_t late = std::min(start + recorded, first + static_cast<uint64_t>(3 * kRate)) - 64;
  EXPECT_EQ(recorder.Recorded(0)[late - start], 0.0f);
  EXPECT_EQ(recorder.Recorded(1)[late - start], 1.0f);
}

// tfhost play --midi FILE.mid plays the file in place of a keyboard, each message at its sample of the
// run, so that what plays from the server's first frame on is the render of the same file, sample for
// sample; with retriggers, whose dips cut the blocks the same way in both.
void PlayFileAndCompareWithTheRender(JackServer& server, bool last, bool* again)
{
  const std::string folder = tftest::WorkFolder("play_midi_file");
  // One tick is one sample. Notes from 0.5 s on, each pressed while the last is held (retriggers, some on a
  // block start, some inside), controls and a program change.
  std::vector<tftest::MidiEvent> track = {{0, tftest::MidiTempo(10000)}};
  const uint8_t kNotes[] = {60, 64, 67, 71, 62};
  for (uint32_t k = 0; k < 20; ++k) {
    const uint32_t on = 24000 + k * 4000 + (k % 3 == 0 ? 0 : 37 * k);
    track.push_back({on, {0x90, kNotes[k % 5], static_cast<uint8_t>(60 + k)}});
    if (k > 0) track.push_back({on + 300, {0x80, kNotes[(k - 1) % 5], 0}});
    if (k % 4 == 1) track.push_back({on + 1, {0xB0, 1, static_cast<uint8_t>(7 * k)}});  // data bytes below 128
  }
  track.push_back({70000, {0xC0, 1}});
  track.push_back({110000, {0x80, kNotes[19 % 5], 0}});
  std::sort(track.begin(), track.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });
  const std::string mid = folder + "/tune.mid";
  tftest::WriteBytes(mid, tftest::MidiFileBytes({track}));
  // The keyboard patch with retriggering keys.
  std::string text = tftest::ReadText(std::string(TF_PATCH_DIR) + "/keyboard.json");
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"\"legato\"", "\"retrigger\""}, {"\"file\": \"keyboard.mid\",", ""}}) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  const std::string patch = folder + "/keys.json";
  tftest::WriteText(patch, text);
  {
    TestClient reset(server.Name(), "reset", 0, 0, 0);
    ASSERT_TRUE(reset.Opened());
    ASSERT_EQ(jack_set_buffer_size(reset.Client(), 64), 0);
  }
  const double seconds = 3.0;
  PlayProcess play({"play", patch, "--midi", mid, "--duration", "3", "--name", "play_file", "-q"},
                   {server.Environment()});
  ASSERT_TRUE(play.WaitFor("first frame", 20)) << play.Err();
  EXPECT_NE(play.Out().find("MIDI input keys plays " + mid), std::string::npos) << play.Out();
  EXPECT_EQ(play.Out().find("is not connected"), std::string::npos) << "the file is the input: " << play.Out();
  const uint64_t first = FirstFrame(play);
  TestClient recorder(server.Name(), "file_recorder", 0, 0, 2, static_cast<size_t>(6 * kRate));
  ASSERT_TRUE(recorder.Opened() && recorder.Activate());
  ASSERT_TRUE(recorder.Connect("play_file:room.Output", recorder.Port("in0")));
  ASSERT_TRUE(recorder.Connect("play_file:eq.Output", recorder.Port("in1")));
  EXPECT_EQ(play.Wait(20), 0) << play.Err();
  if (Xruns(play.Out()) > 0) {
    if (!last) {
      *again = true;
      return;
    }
    GTEST_SKIP() << "the machine is too busy to judge: xruns in three runs, " << Xruns(play.Out()) << " in the last";
  }
  EXPECT_NE(play.Out().find(kNoRealtimeCalls), std::string::npos) << play.Out();
  const uint64_t record_start = recorder.RecordStart();
  const uint64_t recorded = recorder.RecordedFrames();
  recorder.Close();

  const std::string wav = folder + "/render.wav";
  const tftest::Result render = tftest::Tfhost({"render", patch, "--midi", mid, "--sample-rate", "48000",
                                                "--block-size", "64", "--seconds", "3", "-o", wav, "-q"});
  ASSERT_EQ(render.exit_code, 0) << render.err;
  const tftest::Sound rendered = tftest::ReadSound(wav);
  ASSERT_EQ(rendered.data.size(), 2u);
  // From before the first note (the recorder joins a little after the first frame) to the end of the run.
  const uint64_t from = std::max(record_start, first + 20000);
  const uint64_t to = std::min(record_start + recorded, first + static_cast<uint64_t>(seconds * kRate));
  ASSERT_LT(record_start, first + 20000) << "the recorder joined after the first note";
  ASSERT_GT(to, first + 110000) << "the recording covers the file";
  for (size_t c = 0; c < 2; ++c) {
    size_t differing = 0, heard = 0;
    uint64_t first_difference = 0;
    double peak = 0.0;
    for (uint64_t frame = from; frame < to; ++frame) {
      if (!recorder.Written(frame - record_start)) continue;
      ++heard;
      const float played = recorder.Recorded(c)[frame - record_start];
      const float wanted = rendered.data[c][frame - first];
      peak = std::max(peak, static_cast<double>(std::fabs(wanted)));
      if (played != wanted && differing++ == 0) first_difference = frame - first;
    }
    EXPECT_GT(heard, static_cast<size_t>(to - from) - 1024);
    EXPECT_EQ(differing, 0u) << "output " << c << ": first at sample " << first_difference << " of the run\n"
                             << play.Out();
    EXPECT_GT(peak, 0.01) << "output " << c << " is not silent, so the comparison shows something";
  }
}

TEST_F(PlayJack, PlayingAMidiFileEqualsItsRender)
{
  for (int attempt = 1; attempt <= 3; ++attempt) {
    bool again = false;
    PlayFileAndCompareWithTheRender(server, attempt == 3, &again);
    if (!again) break;
  }
}

TEST_F(PlayJack, JackAudioInputsAndInputsThatAreNotConnectedOrVanish)
{
  for (int attempt = 1; attempt <= 3; ++attempt) {
    bool again = false;
    PlayWithJackInputs(server, attempt == 3, &again);
    if (!again) break;
  }
}

TEST_F(PlayJack, ConnectJoinsTheOutputsToThePlaybackPorts)
{
  const std::string patch = std::string(TF_PATCH_DIR) + "/keyboard.json";
  PlayProcess play({"play", patch, "--duration", "2", "--connect", "--name", "play_connect", "-q"},
                   {server.Environment()});
  ASSERT_TRUE(play.WaitFor("first frame", 20)) << play.Err();
  TestClient look(server.Name(), "look", 0, 0, 0);
  ASSERT_TRUE(look.Opened());
  struct Case {
    std::string playback, output;
  };
  // Outputs in turn onto the playback ports: the dummy backend has two.
  for (const Case& c :
       {Case{"system:playback_1", "play_connect:room.Output"}, Case{"system:playback_2", "play_connect:eq.Output"}}) {
    jack_port_t* port = jack_port_by_name(look.Client(), c.playback.c_str());
    ASSERT_NE(port, nullptr) << c.playback;
    EXPECT_TRUE(jack_port_connected_to(port, c.output.c_str())) << c.playback << " from " << c.output;
  }
  look.Close();
  EXPECT_EQ(play.Wait(20), 0) << play.Err();
  // No keyboard on the dummy backend: play says how to get one.
  EXPECT_NE(play.Out().find("the server shows no MIDI keyboard"), std::string::npos) << play.Out();
  EXPECT_NE(play.Out().find("MIDI input play_connect:keys is not connected"), std::string::npos) << play.Out();
}

TEST_F(PlayJack, SetLinesOnStandardInputReachTheCallback)
{
  const std::string folder = tftest::WorkFolder("play_set_lines");
  const std::string patch = folder + "/level.json";
  tftest::WriteText(patch, "{\"instances\": {\"a\": {\"module\": \"" + kProbe +
                               "\", \"values\": {\"In\": 1}}}, \"outputs\": [\"a.Out\"]}");
  PlayProcess play({"play", patch, "--name", "play_set", "-q"}, {server.Environment()});
  ASSERT_TRUE(play.WaitFor("first frame", 20)) << play.Err();
  TestClient recorder(server.Name(), "set_listener", 0, 0, 1, static_cast<size_t>(30 * kRate));
  ASSERT_TRUE(recorder.Opened() && recorder.Activate());
  ASSERT_TRUE(recorder.Connect("play_set:a.Out", recorder.Port("in0")));
  // The newest recorded sample, once it has become `value`.
  auto reaches = [&](float value) {
    for (int tries = 0; tries < 300; ++tries) {
      const uint64_t frames = recorder.RecordedFrames();
      if (frames > 0 && recorder.Recorded(0)[frames - 1] == value) return true;
      Sleep(0.01);
    }
    return false;
  };
  EXPECT_TRUE(reaches(0.1f)) << "1 V";
  play.WriteLine("a.Gain=0.5");
  EXPECT_TRUE(reaches(0.05f)) << "the control change";
  play.WriteLine("a.In=3");
  EXPECT_TRUE(reaches(0.15f)) << "the level of an audio input";
  struct Bad {
    std::string line, message;
  };
  for (const Bad& bad : {Bad{"a.Gain=loud", "not a value of this pin"}, Bad{"a.Nope=1", "no pin \"Nope\""},
                         Bad{"a.Out=1", "is an output"}, Bad{"b.Gain=1", "no instance \"b\""},
                         Bad{"gain", "write instance.pin=value"}}) {
    play.WriteLine(bad.line);
    EXPECT_TRUE(play.WaitFor(bad.message, 5)) << bad.line << ": " << play.Err();
  }
  play.WriteLine("a.Gain=2");
  EXPECT_TRUE(reaches(0.6f)) << "changes go on after refused lines";
  // Ctrl-C stops cleanly, with the summary.
  play.Signal(SIGINT);
  EXPECT_EQ(play.Wait(10), 0) << play.Err();
  EXPECT_NE(play.Out().find("until stopped"), std::string::npos) << play.Out();
  EXPECT_NE(play.Out().find(kNoRealtimeCalls), std::string::npos) << play.Out();
  recorder.Close();
}

// A timebase master that says 150 beats per minute, four beats to the bar.
int g_timebase_calls = 0;
void Timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* position, int, void*)
{
  ++g_timebase_calls;
  position->valid = JackPositionBBT;
  position->beats_per_minute = 150.0;
  position->beats_per_bar = 4.0f;
  position->beat_type = 4.0f;
  position->ticks_per_beat = 1920.0;
  const double beats = static_cast<double>(position->frame) / kRate * 150.0 / 60.0;
  position->bar = static_cast<int32_t>(beats / 4.0) + 1;
  position->beat = static_cast<int32_t>(std::fmod(beats, 4.0)) + 1;
  position->tick = static_cast<int32_t>((beats - std::floor(beats)) * 1920.0);
  position->bar_start_tick = 0.0;
}

TEST_F(PlayJack, TheTransportsTimebaseMasterFillsTheTimeRecord)
{
  const std::string folder = tftest::WorkFolder("play_transport");
  const std::string patch = folder + "/clock.json";
  tftest::WriteText(patch,
                    "{\"tempo\": 120, \"instances\": {\"clock\": {\"module\": \"tempulse\"}}, "
                    "\"outputs\": [\"clock.Tempo Out\", \"clock.Transport Run\"]}");
  PlayProcess play({"play", patch, "--duration", "3", "--name", "play_clock", "-q"}, {server.Environment()});
  ASSERT_TRUE(play.WaitFor("first frame", 20)) << play.Err();
  TestClient recorder(server.Name(), "clock_listener", 0, 0, 2, static_cast<size_t>(6 * kRate));
  ASSERT_TRUE(recorder.Opened() && recorder.Activate());
  ASSERT_TRUE(recorder.Connect("play_clock:clock.Tempo Out", recorder.Port("in0")));
  ASSERT_TRUE(recorder.Connect("play_clock:clock.Transport Run", recorder.Port("in1")));
  Sleep(0.5);
  const uint64_t before = recorder.RecordedFrames();
  // Without a timebase master: the patch's tempo.
  ASSERT_GT(before, 64u);
  const float patch_tempo = recorder.Recorded(0)[before - 1];
  ASSERT_EQ(jack_set_timebase_callback(recorder.Client(), 0, &Timebase, nullptr), 0);
  jack_transport_start(recorder.Client());
  Sleep(0.8);
  const uint64_t after = recorder.RecordedFrames();
  const float master_tempo = recorder.Recorded(0)[after - 1];
  const float running = recorder.Recorded(1)[after - 1];
  jack_transport_stop(recorder.Client());
  EXPECT_EQ(play.Wait(20), 0) << play.Err();
  recorder.Close();
  EXPECT_GT(g_timebase_calls, 0);
  EXPECT_FLOAT_EQ(master_tempo / patch_tempo, 150.0f / 120.0f) << "tempulse follows the master's tempo";
  EXPECT_GT(running, 0.0f) << "the transport rolls";
  EXPECT_NE(play.Out().find("time from the JACK transport's timebase master"), std::string::npos) << play.Out();
}

TEST_F(PlayJack, AKilledServerEndsPlayWithAMessageAndARestartedOnePlaysAgain)
{
  const std::string patch = std::string(TF_PATCH_DIR) + "/demo.json";
  {
    PlayProcess play({"play", patch, "--duration", "60", "--name", "play_killed", "-q"}, {server.Environment()});
    ASSERT_TRUE(play.WaitFor("first frame", 20)) << play.Err();
    Sleep(0.3);
    server.Kill();
    EXPECT_EQ(play.Wait(15), 1) << play.Err();
    EXPECT_FALSE(play.TimedOut()) << "no hang";
    EXPECT_NE(play.Err().find("the JACK server went away"), std::string::npos) << play.Err();
    EXPECT_NE(play.Out().find("until the JACK server went away"), std::string::npos) << play.Out();
  }
  ASSERT_TRUE(server.Start()) << "the same server again: " << server.Log();
  PlayProcess again({"play", patch, "--duration", "0.5", "--name", "play_killed", "-q"}, {server.Environment()});
  EXPECT_EQ(again.Wait(20), 0) << again.Err();
  EXPECT_NE(again.Out().find("played 0.500 s"), std::string::npos) << again.Out();
}

// Standard input that never ends a line is dropped at the longest line (4096 bytes) and said so; the lines
// after it still work. A stopped (frozen) server does not hold up Ctrl-C or SIGTERM: play ends within about
// a second and says why.
TEST_F(PlayJack, EndlessLinesAndAFrozenServerDoNotHoldPlayUp)
{
  const std::string folder = tftest::WorkFolder("play_frozen");
  const std::string patch = folder + "/level.json";
  tftest::WriteText(patch, "{\"instances\": {\"a\": {\"module\": \"" + kProbe +
                               "\", \"values\": {\"In\": 1}}}, \"outputs\": [\"a.Out\"]}");
  for (int signal : {SIGTERM, SIGINT}) {
    PlayProcess play({"play", patch, "--name", "play_frozen", "-q"}, {server.Environment()});
    ASSERT_TRUE(play.WaitFor("first frame", 20)) << play.Err();
    play.WriteLine(std::string(1 << 20, 'x'));
    EXPECT_TRUE(play.WaitFor("a line longer than 4096 bytes was dropped", 10)) << play.Err();
    play.WriteLine("a.Gain=loud");
    EXPECT_TRUE(play.WaitFor("not a value of this pin", 5)) << "the next line is read: " << play.Err();
    server.Freeze();
    Sleep(0.2);
    play.Signal(signal);
    const int code = play.Wait(5);
    server.Thaw();
    EXPECT_FALSE(play.TimedOut()) << "play waited for the frozen server";
    EXPECT_EQ(code, 128 + signal) << play.Err();
    EXPECT_NE(play.Err().find("did not answer within a second"), std::string::npos) << play.Err();
    EXPECT_NE(play.Err().find(signal == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"), std::string::npos)
        << play.Err();
  }
}

TEST(PlayWithoutServer, SaysHowToStartOne)
{
  // A server name nobody runs.
  PlayProcess play({"play", std::string(TF_PATCH_DIR) + "/demo.json"},
                   {"JACK_DEFAULT_SERVER=tftest_none_" + std::to_string(getpid())});
  EXPECT_EQ(play.Wait(20), 1);
  EXPECT_NE(play.Err().find("no JACK server is running"), std::string::npos) << play.Err();
  EXPECT_NE(play.Err().find("jackd -d dummy"), std::string::npos) << play.Err();
}

// The seconds into the run of each xrun play's summary lists; empty when it lists fewer than it counts.
std::vector<double> XrunSeconds(const std::string& out)
{
  std::vector<double> seconds;
  const size_t at = out.find("\nxruns: ");
  if (at == std::string::npos) return seconds;
  const std::string line = out.substr(at + 8, out.find('\n', at + 8) - (at + 8));
  const size_t open = line.find("(at ");
  if (open == std::string::npos || line.find("more)") != std::string::npos) return seconds;
  for (size_t pos = open + 4; pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos]));) {
    size_t used = 0;
    seconds.push_back(std::stod(line.substr(pos), &used));
    pos += used;
    while (pos < line.size() && (line[pos] == ',' || line[pos] == ' ')) ++pos;
  }
  return seconds;
}

// The test thread, and every process and thread it starts from now on, on one processor (the last it may
// use, as the first takes most interrupts): the server, play and the stall watch then share it, so that
// whatever holds up the server's cycle holds up the watch too.
class OnOneProcessor {
 public:
  OnOneProcessor()
  {
    m_pinned = sched_getaffinity(0, sizeof m_before, &m_before) == 0;
    if (!m_pinned) return;
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &m_before)) last = cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    m_pinned = sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OnOneProcessor()
  {
    if (m_pinned) sched_setaffinity(0, sizeof m_before, &m_before);
  }
  OnOneProcessor(const OnOneProcessor&) = delete;
  OnOneProcessor& operator=(const OnOneProcessor&) = delete;

 private:
  cpu_set_t m_before{};
  bool m_pinned = false;
};

// The longest callback from play's summary: milliseconds, the period's milliseconds, seconds into the run.
struct LongestCallback {
  double ms = -1.0, period_ms = 0.0, at = 0.0;
};
LongestCallback ParseLongestCallback(const std::string& out)
{
  LongestCallback longest;
  const std::string key = "\nlongest callback: ";
  const size_t at = out.find(key);
  if (at == std::string::npos) return longest;
  const std::string line = out.substr(at + key.size(), out.find('\n', at + key.size()) - (at + key.size()));
  if (std::sscanf(line.c_str(), "%lf ms of processor time, %*f %% of its %lf ms period, at %lf s", &longest.ms,
                  &longest.period_ms, &longest.at) != 3)
    longest.ms = -1.0;
  return longest;
}

// The demo patch and the keyboard patch for a minute at 48 kHz with a block of 64, with no xrun of play's
// own. An xrun is play's when one of its callbacks takes more processor time than the period: none may. A
// virtual machine's processor is now and then paused by its host for milliseconds, longer than a cycle of
// 1.3 ms, and the xruns that follow are the machine's (JACK's own example clients meet them too): a watch of
// the highest real-time priority runs on the same processor, the xruns are laid beside the stalls it saw
// and reported, and a long callback where it saw one is the machine's too. Labelled live: `make test` runs
// these after the other tests, one at a time. A sanitizer build is too slow to be judged by its timing.
class PlayMinute : public ::testing::TestWithParam<std::string> {};

TEST_P(PlayMinute, PlaysAMinuteWithNoXrunOfItsOwn)
{
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer build's timing says nothing about play's";
#endif
  const OnOneProcessor pinned;
  JackServer server(48000, 64);
  ASSERT_TRUE(server.Start()) << server.Log();
  const tftest::StallWatch watch;
  PlayProcess play({"play", std::string(TF_PATCH_DIR) + "/" + GetParam(), "--duration", "60", "-q"},
                   {server.Environment()});
  ASSERT_TRUE(play.WaitFor("playing ", 30)) << play.Out() << play.Err();
  // The run's first frame came a few milliseconds before its first line.
  const auto first_frame = tftest::StallWatch::Clock::now();
  const auto into_run = [&](double seconds) {
    return first_frame +
           std::chrono::duration_cast<tftest::StallWatch::Clock::duration>(std::chrono::duration<double>(seconds));
  };
  EXPECT_EQ(play.Wait(120), 0) << play.Out() << play.Err();
  ASSERT_NE(play.Out().find("played 60.000 s"), std::string::npos) << play.Out();
  EXPECT_NE(play.Out().find(kNoRealtimeCalls), std::string::npos) << play.Out();
  const LongestCallback longest = ParseLongestCallback(play.Out());
  ASSERT_GE(longest.ms, 0.0) << play.Out();
  EXPECT_NEAR(longest.period_ms, 64 * 1000.0 / kRate, 0.001) << play.Out();
  if (!watch.Realtime())
    GTEST_SKIP() << "no real-time scheduling here: neither the server nor the watch runs in time, so timing says "
                    "nothing of play";

  const uint64_t xruns = Xruns(play.Out());
  const std::vector<double> seconds = XrunSeconds(play.Out());
  ASSERT_EQ(seconds.size(), xruns) << "every xrun listed with its time\n" << play.Out();
  int at_stalls = 0;
  for (double at : seconds) at_stalls += watch.StalledNear(into_run(at), std::chrono::milliseconds(300)) ? 1 : 0;
  const bool stalled_then = watch.StalledNear(into_run(longest.at), std::chrono::milliseconds(300));
  // What `make bench` writes into its table of live play.
  RecordProperty("xruns", static_cast<int>(xruns));
  RecordProperty("xruns_at_machine_stalls", at_stalls);
  RecordProperty("machine_stalls", static_cast<int>(watch.Stalls()));
  RecordProperty("longest_callback_percent", std::to_string(100.0 * longest.ms / longest.period_ms));
  const size_t load = play.Out().find("DSP load: ");
  if (load != std::string::npos)
    RecordProperty("dsp_load", play.Out().substr(load + 10, play.Out().find('\n', load) - (load + 10)));
  EXPECT_TRUE(longest.ms < longest.period_ms || stalled_then)
      << "a callback took " << longest.ms << " ms of processor time in a " << longest.period_ms << " ms period, at "
      << longest.at << " s, while the machine did not stall (it stalled " << watch.Stalls() << " times in the minute)\n"
      << play.Out();
}

INSTANTIATE_TEST_SUITE_P(Patches, PlayMinute, ::testing::Values("demo.json", "keyboard.json"),
                         [](const auto& info) { return info.param.substr(0, info.param.find('.')); });

}  // namespace
