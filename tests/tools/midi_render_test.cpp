// MIDI files in tfhost render, through the real program and a module: messages reach the pins at their
// exact sample (also at the first and last frame of a block), tempo changes of the file count, control
// and program changes set audio and control pins, and bad files stop the render before any output. Also
// WAV sources at another rate, resampled.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cli_support.h"
#include "midi_file_writer.h"
#include "tfhost/library.h"

namespace {

using tftest::MidiEvent;
using tftest::Result;
using tftest::Tfhost;

// Runs tfhost render on generated patches with MIDI or WAV files, then reads back the WAV it wrote
// or the error text it printed. Three of the MIDI tests share KeysPatch, whose outputs become
// channels 0 to 4 of the recording: pitch, gate, velocity, level, gain. Each test works in a
// folder of its own: it writes its inputs there, runs the program, and checks the exit code before
// it opens any sound. A refused run must exit with 1, name its cause on standard error and leave
// no output file.
const std::string kProbe = std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("frame_probe");

// Five probes (Out = In × Gain): pitch, gate and velocity of the keys; "level" held by control 7 and
// program 2; "gain" a fixed 1 V whose Gain control 1 and program 2 move.
std::string KeysPatch(const std::string& gate_mode, const std::string& file_key = "")
{
  // This prefix opens an instance and stops where its values object belongs, so each use supplies
  // that object and one more closing brace, as in {"In": 2}}.
  const std::string probe = "{\"module\": \"" + kProbe + "\", \"values\": ";
  // At 48 kHz, 0.02 s is 960 frames, fifteen blocks of 64. The file_key text is pasted right after
  // the bend range, so it must be empty or begin with a comma.
  return "{\"sample_rate\": 48000, \"block_size\": 64, \"seconds\": 0.02,\n"
         " \"midi\": {\"keys\": {\"gate\": \"" +
         gate_mode + "\", \"bend_range\": 12" + file_key +
         ",\n   \"controls\": {\"7\": {\"pin\": \"level.In\", \"from\": 0, \"to\": 10},"
         " \"1\": {\"pin\": \"gain.Gain\", \"from\": 0, \"to\": 2}},\n"
         "   \"programs\": {\"2\": {\"level.In\": -5, \"gain.Gain\": 0.5}}}},\n"
         " \"instances\": {\n"
         "  \"pitch\": " +
         probe + "{\"In\": {\"midi\": \"keys\", \"signal\": \"pitch\"}}},\n  \"gate\": " + probe +
         "{\"In\": {\"midi\": \"keys\", \"signal\": \"gate\"}}},\n  \"velocity\": " + probe +
         "{\"In\": {\"midi\": \"keys\", \"signal\": \"velocity\"}}},\n  \"level\": " + probe + "{\"In\": 2}},\n" +
         "  \"gain\": " + probe + "{\"In\": 1}}},\n" +
         " \"outputs\": [\"pitch.Out\", \"gate.Out\", \"velocity.Out\", \"level.Out\", \"gain.Out\"]}";
}

// A stream value of 1.0 is 10 V.
float Volts(double volts)
{
  // Brings an expected pin voltage to the scale of the recorded samples: 4.25 V becomes 0.425, and
  // the -5 V of program 2 becomes -0.5.
  return static_cast<float>(volts / 10.0);
}

// One volt per octave from note 9, so note 60 is 51 / 12 = 4.25 V. The bend is in semitones, not a
// raw wheel value: -12 brings the same note down to 3.25 V.
double Note(int note, double bend = 0.0)
{
  return (note - 9 + bend) / 12.0;
}

TEST(MidiRender, MessagesReachThePinsAtTheirSample)
{
  const std::string folder = tftest::WorkFolder("midi_render_samples");
  // One tick is one sample: 63 is the last frame of the first block, 64 the first of the second.
  const std::vector<MidiEvent> track = {
      {0, tftest::MidiTempo(10000)}, {63, {0x90, 60, 100}}, {64, {0x90, 64, 50}},
      {200, {0xB0, 7, 127}},         {300, {0xB0, 1, 127}}, {400, {0x80, 64, 0}},
      {500, {0x90, 60, 0}},          {600, {0xC0, 1}},      {700, {0xE0, 0, 0}},
  };
  // MidiFileBytes stores unsigned differences between ticks, so events must stay in tick order; an
  // earlier tick after a later one would wrap round to a huge delay.
  tftest::WriteBytes(folder + "/keys.mid", tftest::MidiFileBytes({track}));
  struct Mode {
    std::string name;
    bool retrigger;
  };
  for (const Mode& mode : {Mode{"legato", false}, Mode{"retrigger", true}}) {
    const std::string patch = folder + "/" + mode.name + ".json";
    tftest::WriteText(patch, KeysPatch(mode.name));
    const std::string wav = folder + "/" + mode.name + ".wav";
    // The patch has a single MIDI input and the file is given without naming it; the tempo test
    // uses the keys=FILE form.
    const Result run = Tfhost({"render", patch, "--midi", folder + "/keys.mid", "-o", wav, "-q"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const tftest::Sound sound = tftest::ReadSound(wav);
    ASSERT_EQ(sound.channels, 5);
    // These two assertions guard the indexing below, which reaches channel 4 and sample 959.
    ASSERT_EQ(sound.data[0].size(), 960u);
    struct Expect {
      size_t sample;
      double pitch, gate, velocity, level, gain;
    };
    // From sample 64 on, v50 is expected to the end. Key 60 was struck at velocity 100, but when
    // it sounds again at 400 the velocity of the newest note-on still stands.
    const double v100 = 100 * 10.0 / 127, v50 = 50 * 10.0 / 127;
    const std::vector<Expect> expected = {
        {0, Note(69), 0, 0, 2, 1},  // before any message: A 440, the patch's level and gain
        {62, Note(69), 0, 0, 2, 1},
        {63, Note(60), 10, v100, 2, 1},                          // the last frame of a block
        {64, Note(64), mode.retrigger ? 0.0 : 10.0, v50, 2, 1},  // the first frame of the next
        {65, Note(64), 10, v50, 2, 1},
        {199, Note(64), 10, v50, 2, 1},
        {200, Note(64), 10, v50, 10, 1},  // control 7 at full: 10 V
        {299, Note(64), 10, v50, 10, 1},
        {300, Note(64), 10, v50, 10, 2},  // control 1 at full: gain 2 on 1 V, 2 V
        {400, Note(60), 10, v50, 10, 2},  // back to the key still held
        {499, Note(60), 10, v50, 10, 2},
        {500, Note(60), 0, v50, 10, 2},         // velocity 0: released
        {600, Note(60), 0, v50, -5, 0.5},       // program 2 (sent as 1)
        {700, Note(60, -12), 0, v50, -5, 0.5},  // full bend down, 12 semitones
        {959, Note(60, -12), 0, v50, -5, 0.5},
    };
    // Rows in pairs hold an event from both sides, as 199 and 200 do for control 7: a message one
    // frame early breaks the first row, one frame late the second.
    for (const Expect& e : expected) {
      const std::string at = mode.name + " sample " + std::to_string(e.sample);
      // EXPECT_FLOAT_EQ allows four units in the last place, so a quotient such as 100 * 10 / 127
      // need not round identically in the render and in Volts.
      EXPECT_FLOAT_EQ(sound.data[0][e.sample], Volts(e.pitch)) << at << " pitch";
      EXPECT_FLOAT_EQ(sound.data[1][e.sample], Volts(e.gate)) << at << " gate";
      EXPECT_FLOAT_EQ(sound.data[2][e.sample], Volts(e.velocity)) << at << " velocity";
      EXPECT_FLOAT_EQ(sound.data[3][e.sample], Volts(e.level)) << at << " level";
      EXPECT_FLOAT_EQ(sound.data[4][e.sample], Volts(e.gain)) << at << " gain";
    }
  }
}

// A retrigger reaches a module that reads an input once per block as it reaches one that reads every
// sample: blipsaw reads Freq (here the gate) once per block, and a key pressed on a block start used to
// close its filter for the whole block, a burst of up to +17.8 dB over the legato note. The block is cut at
// the dip, so 120 presses (every one while the previous key is held, a third of them on a block start)
// render at block 256 exactly as at block size 1, where the dip lasts its one sample anyway.
TEST(MidiRender, ARetriggerIsOneSampleForModulesThatReadOncePerBlock)
{
  const std::string folder = tftest::WorkFolder("midi_retrigger_blocks");
  std::vector<MidiEvent> track = {{0, tftest::MidiTempo(10000)}};  // one tick is one sample
  const int kBlock = 256;
  const uint32_t kPresses = 120, kSpacing = 19 * kBlock;
  const uint32_t kOffsets[] = {0, 1, 128, 255, 0, 64};  // where in its block each press lands
  const uint8_t kNotes[] = {60, 64, 67, 72, 65, 69};
  for (uint32_t k = 0; k < kPresses; ++k) {
    const uint32_t on = 2048 + k * kSpacing + kOffsets[k % 6];
    track.push_back({on, {0x90, kNotes[k % 6], 100}});
    if (k > 0) track.push_back({on + 100, {0x80, kNotes[(k - 1) % 6], 0}});  // the previous key, released later
  }
  // The last key is held past the end: a release, read once per block, is not what is compared here.
  const uint32_t last = 2048 + kPresses * kSpacing;
  track.push_back({last + 48000, {0x80, kNotes[(kPresses - 1) % 6], 0}});
  tftest::WriteBytes(folder + "/presses.mid", tftest::MidiFileBytes({track}));
  const double seconds = last / 48000.0;

  auto render = [&](const std::string& gate, int block_size) {
    const std::string patch = folder + "/" + gate + ".json";
    tftest::WriteText(patch, R"({ "sample_rate": 48000, "seconds": )" + std::to_string(seconds) + R"(,
  "midi": { "keys": { "file": "presses.mid", "gate": ")" +
                                 gate + R"(" } },
  "instances": { "osc": { "module": "blipsaw", "values": {
    "Pitch": { "midi": "keys", "signal": "pitch" }, "Freq": { "midi": "keys", "signal": "gate" },
    "Res": 1, "Mode": "LP" } } },
  "outputs": ["osc.Output"] })");
    const std::string wav = folder + "/" + gate + "-" + std::to_string(block_size) + ".wav";
    const Result run = Tfhost(
        {"render", "--plugins", TF_PLUGIN_DIR, patch, "-o", wav, "-q", "--block-size", std::to_string(block_size)});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return tftest::ReadSound(wav).data.at(0);
  };
  const std::vector<float> retrigger = render("retrigger", kBlock);
  const std::vector<float> per_sample = render("retrigger", 1);
  const std::vector<float> legato = render("legato", kBlock);
  ASSERT_EQ(retrigger.size(), per_sample.size());
  ASSERT_EQ(retrigger.size(), legato.size());
  size_t differ = 0;
  for (size_t n = 0; n < retrigger.size(); ++n) differ += retrigger[n] != per_sample[n];
  EXPECT_EQ(differ, 0u) << "samples where block 256 differs from block size 1";

  // Each note against the legato one: no burst. What remains is blipsaw's own answer to a one-sample
  // closing of its filter, at any block size.
  double worst_db = -100.0;
  uint32_t worst_press = 0;
  for (uint32_t k = 1; k < kPresses; ++k) {
    const size_t from = 2048 + k * kSpacing + kOffsets[k % 6], to = 2048 + (k + 1) * kSpacing;
    float peak = 0.0f, legato_peak = 0.0f;
    for (size_t n = from; n < to && n < retrigger.size(); ++n) {
      peak = std::max(peak, std::fabs(retrigger[n]));
      legato_peak = std::max(legato_peak, std::fabs(legato[n]));
    }
    const double db = 20.0 * std::log10(peak / legato_peak);
    if (db > worst_db) {
      worst_db = db;
      worst_press = k;
    }
  }
  EXPECT_LT(worst_db, 6.0) << "press " << worst_press << " peaks " << worst_db << " dB over its legato note";
}

TEST(MidiRender, TempoChangesOfTheFileMoveTheMessages)
{
  const std::string folder = tftest::WorkFolder("midi_render_tempo");
  tftest::WriteText(folder + "/keys.json", KeysPatch("legato"));
  struct Case {
    std::string name;
    // The outer list holds the tracks. With more than one, MidiFileBytes writes a format 1 header,
    // and ticks start again from 0 in each track.
    std::vector<std::vector<MidiEvent>> tracks;
    size_t gate_sample;  // where the note begins
  };
  const std::vector<Case> cases = {
      {"one tempo", {{{0, tftest::MidiTempo(10000)}, {600, {0x90, 60, 100}}}}, 600},
      // Half as fast from tick 240: 240 samples, then 360 ticks of two samples.
      {"slower from tick 240",
       {{{0, tftest::MidiTempo(10000)}, {240, tftest::MidiTempo(20000)}, {600, {0x90, 60, 100}}}},
       240 + 2 * 360},
      // The tempo map in the first track of a format 1 file rules the notes of the second.
      {"format 1, twice as fast from tick 100",
       {{{0, tftest::MidiTempo(10000)}, {100, tftest::MidiTempo(5000)}}, {{600, {0x90, 60, 100}}}},
       100 + 500 / 2},
  };
  for (const Case& c : cases) {
    const std::string mid = folder + "/tempo.mid";
    tftest::WriteBytes(mid, tftest::MidiFileBytes(c.tracks));
    const std::string wav = folder + "/tempo.wav";
    // The patch's own 0.02 s ends at sample 959, and the second case puts its note at 240 + 720 =
    // 960, just past it. 0.05 s gives 2400 frames, room for all three cases.
    const Result run =
        Tfhost({"render", folder + "/keys.json", "--midi", "keys=" + mid, "--seconds", "0.05", "-o", wav, "-q"});
    ASSERT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
    const tftest::Sound sound = tftest::ReadSound(wav);
    ASSERT_GT(sound.data[1].size(), c.gate_sample) << c.name;
    // Channel 1 is the gate. Silence one sample before and a full 10 V (1.0) at the expected
    // sample leave no room for a note that is off by one; both values are exact in float.
    EXPECT_EQ(sound.data[1][c.gate_sample - 1], 0.0f) << c.name;
    EXPECT_EQ(sound.data[1][c.gate_sample], 1.0f) << c.name;
  }
}

TEST(MidiRender, BadMidiFilesStopTheRenderBeforeAnyOutput)
{
  const std::string folder = tftest::WorkFolder("midi_render_bad");
  tftest::WriteText(folder + "/keys.json", KeysPatch("legato"));
  // Run without --midi below, so the missing file's name can come from nowhere but the patch.
  tftest::WriteText(folder + "/keys_with_file.json", KeysPatch("legato", ", \"file\": \"missing.mid\""));
  const std::vector<uint8_t> good = tftest::MidiFileBytes({{{0, tftest::MidiTempo(10000)}, {10, {0x90, 60, 1}}}});
  // The last five bytes are the end-of-track event (four) and the note's velocity, while the chunk
  // still announces its full 15 bytes.
  tftest::WriteBytes(folder + "/truncated.mid", std::vector<uint8_t>(good.begin(), good.end() - 5));
  // Nine bytes hold the tag, the header length and half of the format field, so the header itself
  // is incomplete.
  tftest::WriteBytes(folder + "/header_only.mid", std::vector<uint8_t>(good.begin(), good.begin() + 9));
  // With no tracks the result is a complete 14-byte header whose track count is 0, so the count is
  // what must be refused.
  tftest::WriteBytes(folder + "/zero_tracks.mid", tftest::MidiFileBytes({}));
  tftest::WriteText(folder + "/not_midi.mid", "RIFF....WAVEfmt ");
  tftest::WriteText(folder + "/empty.mid", "");
  tftest::WriteBytes(folder + "/good.mid", good);
  // One track whose bytes claim more than the track holds: the reader must refuse them before anything
  // parses them.
  const auto one_track = [](const std::vector<uint8_t>& track) {
    std::vector<uint8_t> bytes = {'M', 'T', 'h', 'd'};
    tftest::AppendBig(&bytes, 6, 4);   // the header's length
    tftest::AppendBig(&bytes, 0, 2);   // format 0
    tftest::AppendBig(&bytes, 1, 2);   // one track
    tftest::AppendBig(&bytes, 96, 2);  // ticks per quarter note
    for (uint8_t c : {'M', 'T', 'r', 'k'}) bytes.push_back(c);
    // The chunk length is the true one, so these files are consistent on the outside and must be
    // refused for what the track holds.
    tftest::AppendBig(&bytes, static_cast<uint32_t>(track.size()), 4);
    for (uint8_t b : track) bytes.push_back(b);
    return bytes;
  };
  // A meta event announcing 0x7F = 127 bytes, with two left in the track.
  tftest::WriteBytes(folder + "/long_meta.mid", one_track({0, 0xFF, 0x01, 0x7F, 'a', 'b'}));
  // The length 0x81 0x00 is a two-byte quantity, 1 * 128 + 0 = 128, and three bytes follow.
  tftest::WriteBytes(folder + "/long_sysex.mid", one_track({0, 0xF0, 0x81, 0x00, 1, 2, 3}));
  // A note-on takes two data bytes; the track ends after the first.
  tftest::WriteBytes(folder + "/cut_message.mid", one_track({0, 0x90, 60}));
  // After the delta time, 60 stands where a status byte belongs, and there is no earlier status
  // for running status to repeat.
  tftest::WriteBytes(folder + "/no_status.mid", one_track({0, 60, 64}));
  std::vector<uint8_t> long_chunk = good;
  // The header takes 14 bytes and the track's tag 4, so byte 18 is the top byte of the big-endian
  // length. It turns 15 into 0x7F00000F, over two billion.
  long_chunk[18] = 0x7F;  // the track's length, far beyond the file
  tftest::WriteBytes(folder + "/long_chunk.mid", long_chunk);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    // Fragments that must each appear somewhere in standard error, so the wording around them can
    // change without breaking the case.
    std::vector<std::string> messages;
  };
  const std::string patch = folder + "/keys.json";
  const std::vector<Case> cases = {
      {"truncated", {patch, "--midi", folder + "/truncated.mid"}, {"truncated.mid", "truncated or damaged"}},
      {"header only", {patch, "--midi", folder + "/header_only.mid"}, {"header_only.mid", "truncated"}},
      {"zero tracks", {patch, "--midi", folder + "/zero_tracks.mid"}, {"zero_tracks.mid", "no tracks"}},
      {"not MIDI", {patch, "--midi", folder + "/not_midi.mid"}, {"not_midi.mid", "not a Standard MIDI File"}},
      {"empty", {patch, "--midi", folder + "/empty.mid"}, {"empty.mid", "not a Standard MIDI File"}},
      {"meta event past its track", {patch, "--midi", folder + "/long_meta.mid"}, {"long_meta.mid", "meta event"}},
      {"system exclusive past its track", {patch, "--midi", folder + "/long_sysex.mid"}, {"system-exclusive"}},
      {"message cut by its track's end", {patch, "--midi", folder + "/cut_message.mid"}, {"inside a message"}},
      {"data without a status", {patch, "--midi", folder + "/no_status.mid"}, {"without a status"}},
      {"chunk longer than the file", {patch, "--midi", folder + "/long_chunk.mid"}, {"longer than the file"}},
      {"missing", {patch, "--midi", folder + "/nothing.mid"}, {"nothing.mid", "cannot open"}},
      {"missing from the patch", {folder + "/keys_with_file.json"}, {"missing.mid", "cannot open"}},
      {"no file at all", {patch}, {"MIDI input \"keys\"", "--midi FILE.mid"}},
      {"unknown input", {patch, "--midi", "piano=" + folder + "/good.mid"}, {"no MIDI input \"piano\""}},
  };
  for (const Case& c : cases) {
    // All cases share this name, so a file left by one would also fail the existence check of
    // those after it. That is why the good render, which does create it, comes last.
    const std::string wav = folder + "/out.wav";
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", wav, "-q"});
    const Result run = Tfhost(args);
    EXPECT_EQ(run.exit_code, 1) << c.name << ": " << run.err;
    for (const std::string& message : c.messages)
      EXPECT_NE(run.err.find(message), std::string::npos) << c.name << ": wanted \"" << message << "\" in " << run.err;
    EXPECT_FALSE(tftest::fs::exists(wav)) << c.name << ": no output file";
  }
  // The good file renders, so the failures above are the files' own.
  const Result run = Tfhost({"render", patch, "--midi", folder + "/good.mid", "-o", folder + "/out.wav", "-q"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
}

// A file of the given chunks after a format 0 header for one track (`tracks` tells the header otherwise).
std::vector<uint8_t> MidiChunks(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& chunks,
                                uint16_t division = 480, uint16_t tracks = 1)
{
  std::vector<uint8_t> bytes = {'M', 'T', 'h', 'd'};
  tftest::AppendBig(&bytes, 6, 4);
  tftest::AppendBig(&bytes, 0, 2);
  tftest::AppendBig(&bytes, tracks, 2);
  tftest::AppendBig(&bytes, division, 2);
  for (const auto& [type, body] : chunks) {
    bytes.insert(bytes.end(), type.begin(), type.end());
    tftest::AppendBig(&bytes, static_cast<uint32_t>(body.size()), 4);
    bytes.insert(bytes.end(), body.begin(), body.end());
  }
  return bytes;
}

std::vector<uint8_t> Concat(std::vector<std::vector<uint8_t>> parts)
{
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Files that are unusual but whole play as their notes say; damaged ones are refused with the reason, and
// nothing in a file can crash the reader (the fuzz target fuzz_midi_file tries the rest).
TEST(MidiRender, EveryFileEitherPlaysItsNotesOrIsRefusedWithItsReason)
{
  const std::string folder = tftest::WorkFolder("midi_render_unusual");
  const std::string patch = folder + "/keys.json";
  tftest::WriteText(patch, KeysPatch("legato"));
  // At the tempo of 10000 microseconds per quarter note and 480 ticks, one tick is one sample at 48 kHz.
  const std::vector<uint8_t> tempo = {0x00, 0xFF, 0x51, 0x03, 0x00, 0x27, 0x10};
  const std::vector<uint8_t> note = {0x81, 0x2C, 0x90, 60, 100};  // 172 ticks on: a key at sample 172
  const std::vector<uint8_t> end = {0x00, 0xFF, 0x2F, 0x00};
  const std::vector<uint8_t> track = Concat({tempo, note, end});
  std::vector<uint8_t> a_million = tempo;  // a million key presses and releases, one a tick, after the key
  for (int i = 0; i < 500000; ++i) a_million.insert(a_million.end(), {0x01, 0x90, 61, 1, 0x01, 0x80, 61, 0});
  a_million = Concat({tempo, note, std::vector<uint8_t>(a_million.begin() + 7, a_million.end()), end});
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    const char* refused;  // nullptr: renders with the key at sample 172
  };
  const std::vector<Case> cases = {
      {"plain", MidiChunks({{"MTrk", track}}), nullptr},
      {"an unknown chunk before and after the track", MidiChunks({{"XFIH", {1, 2, 3}}, {"MTrk", track}, {"XFKM", {}}}),
       nullptr},
      {"a track without its end marker", MidiChunks({{"MTrk", Concat({tempo, note})}}), nullptr},
      {"events after the end marker are not the track's",
       MidiChunks({{"MTrk", Concat({tempo, note, end, {0x00, 0x90, 62, 100}})}}), nullptr},
      {"an F7 escape and a system-exclusive message",
       MidiChunks({{"MTrk", Concat({tempo, {0x00, 0xF7, 0x02, 0xF3, 0x01, 0x00, 0xF0, 0x02, 0x7E, 0xF7}, note, end})}}),
       nullptr},
      // Channel pressure carries one data byte: counted as two, the note after it would be misread.
      {"channel pressure before the key", MidiChunks({{"MTrk", Concat({tempo, {0x00, 0xD0, 0x40}, note, end})}}),
       nullptr},
      {"program change before the key", MidiChunks({{"MTrk", Concat({tempo, {0x00, 0xC0, 0x05}, note, end})}}),
       nullptr},
      {"ticks past 2^31 after the key",
       MidiChunks({{"MTrk", Concat({tempo,
                                    note,
                                    {0xFF, 0xFF, 0xFF, 0x7F, 0x80, 60, 0},
                                    {0xFF, 0xFF, 0xFF, 0x7F},
                                    {0x90, 61, 1},
                                    {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 62, 1},
                                    end})}}),
       nullptr},
      {"a million events", MidiChunks({{"MTrk", a_million}}), nullptr},
      {"a tempo change of no bytes", MidiChunks({{"MTrk", Concat({{0x00, 0xFF, 0x51, 0x00}, note, end})}}),
       "tempo change holds 0 bytes"},
      {"a tempo of 0", MidiChunks({{"MTrk", Concat({{0x00, 0xFF, 0x51, 0x03, 0, 0, 0}, note, end})}}),
       "0 microseconds"},
      {"a data byte with its top bit", MidiChunks({{"MTrk", Concat({tempo, {0x00, 0x90, 0x90, 100}, end})}}),
       "top bit"},
      {"SMPTE time", MidiChunks({{"MTrk", track}}, 0xE728), "SMPTE"},
      {"no ticks per quarter note", MidiChunks({{"MTrk", track}}, 0), "0 ticks"},
      {"fewer tracks than the header says", MidiChunks({{"MTrk", track}}, 480, 2), "before its 2 tracks"},
  };
  // A chunk whose length passes the file's end by fewer bytes than a chunk header holds is damaged too.
  for (int beyond = 1; beyond <= 8; ++beyond) {
    std::vector<uint8_t> bytes = MidiChunks({{"MTrk", track}});
    bytes[21] = static_cast<uint8_t>(bytes[21] + beyond);
    EXPECT_EQ(bytes[21] - beyond, static_cast<int>(track.size()));
    const std::string mid = folder + "/long_by_" + std::to_string(beyond) + ".mid";
    tftest::WriteBytes(mid, bytes);
    const Result run = Tfhost({"render", patch, "--midi", mid, "-o", folder + "/out.wav", "-q"});
    EXPECT_EQ(run.exit_code, 1) << beyond << run.err;
    EXPECT_NE(run.err.find("a chunk is longer than the file"), std::string::npos) << beyond << ": " << run.err;
  }
  for (const Case& c : cases) {
    const std::string mid = folder + "/case.mid";
    const std::string wav = folder + "/case.wav";
    tftest::fs::remove(wav);
    tftest::WriteBytes(mid, c.bytes);
    const Result run = Tfhost({"render", patch, "--midi", mid, "-o", wav, "-q"});
    if (c.refused != nullptr) {
      EXPECT_EQ(run.exit_code, 1) << c.name << ": " << run.err;
      EXPECT_NE(run.err.find(c.refused), std::string::npos) << c.name << ": " << run.err;
      EXPECT_NE(run.err.find("case.mid"), std::string::npos) << c.name << ": " << run.err;
      continue;
    }
    ASSERT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
    const tftest::Sound sound = tftest::ReadSound(wav);
    ASSERT_EQ(sound.data.size(), 5u) << c.name;
    EXPECT_EQ(sound.data[1][171], 0.0f) << c.name;
    EXPECT_EQ(sound.data[1][172], 1.0f) << c.name << ": the key at sample 172";
    EXPECT_FLOAT_EQ(sound.data[0][172], Volts(Note(60))) << c.name;
    EXPECT_FLOAT_EQ(sound.data[0][959], Volts(Note(c.name == "a million events" ? 61 : 60))) << c.name;
  }
}

// Last-note priority: when a key is let go, the newest of the keys still held sounds, not the oldest.
TEST(MidiRender, TheNewestKeyStillHeldSounds)
{
  const std::string folder = tftest::WorkFolder("midi_render_priority");
  tftest::WriteText(folder + "/keys.json", KeysPatch("legato"));
  const std::vector<MidiEvent> track = {
      {0, tftest::MidiTempo(10000)}, {100, {0x90, 60, 100}}, {200, {0x90, 64, 100}},
      {300, {0x90, 67, 100}},        {400, {0x80, 67, 0}},   {500, {0x80, 64, 0}},
  };
  tftest::WriteBytes(folder + "/keys.mid", tftest::MidiFileBytes({track}));
  const Result run =
      Tfhost({"render", folder + "/keys.json", "--midi", folder + "/keys.mid", "-o", folder + "/k.wav", "-q"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const tftest::Sound sound = tftest::ReadSound(folder + "/k.wav");
  ASSERT_EQ(sound.data.size(), 5u);
  const std::pair<size_t, int> kExpected[] = {{150, 60}, {250, 64}, {350, 67}, {450, 64}, {550, 60}};
  for (const auto& [sample, key] : kExpected)
    EXPECT_FLOAT_EQ(sound.data[0][sample], Volts(Note(key))) << "sample " << sample;
}

TEST(MidiRender, PatchErrorsOfMidiAndJackSources)
{
  const std::string folder = tftest::WorkFolder("midi_render_patch_errors");
  // Unlike the prefix in KeysPatch this one stops after the module's path, so each case adds
  // either further keys or the closing brace.
  const std::string probe = "{\"module\": \"" + kProbe + "\"";
  struct Case {
    std::string name;
    std::string patch;
    std::vector<std::string> messages;
  };
  // The two number cases sit one step outside their ranges: controls run from 0, so 128 is the
  // first one too high, and programs run from 1, so 0 is the first one too low.
  const std::vector<Case> cases = {
      {"unknown_input",
       "{\"midi\": {\"keys\": {}}, \"instances\": {\"a\": " + probe +
           ", \"values\": {\"In\": {\"midi\": \"piano\", \"signal\": \"pitch\"}}}}, \"outputs\": [\"a.Out\"]}",
       {"pin a.In", "no MIDI input \"piano\"", "keys"}},
      {"no_midi_object",
       "{\"instances\": {\"a\": " + probe +
           ", \"values\": {\"In\": {\"midi\": \"keys\", \"signal\": \"pitch\"}}}}, \"outputs\": [\"a.Out\"]}",
       {"no MIDI input \"keys\"", "no \"midi\" object"}},
      {"bad_signal",
       "{\"midi\": {\"keys\": {}}, \"instances\": {\"a\": " + probe +
           ", \"values\": {\"In\": {\"midi\": \"keys\", \"signal\": \"loudness\"}}}}, \"outputs\": [\"a.Out\"]}",
       {"\"pitch\", \"gate\" or \"velocity\""}},
      {"bad_gate",
       "{\"midi\": {\"keys\": {\"gate\": \"sticky\"}}, \"instances\": {\"a\": " + probe +
           "}}, \"outputs\": [\"a.Out\"]}",
       {"MIDI input \"keys\"", "\"legato\" or \"retrigger\""}},
      {"control_without_range",
       "{\"midi\": {\"keys\": {\"controls\": {\"1\": \"a.Gain\"}}}, \"instances\": {\"a\": " + probe +
           "}}, \"outputs\": [\"a.Out\"]}",
       {"control 1", "a.Gain has no range", "\"from\" and \"to\""}},
      {"control_number",
       "{\"midi\": {\"keys\": {\"controls\": {\"128\": {\"pin\": \"a.Gain\", \"from\": 0, \"to\": 1}}}}, "
       "\"instances\": {\"a\": " +
           probe + "}}, \"outputs\": [\"a.Out\"]}",
       {"control \"128\"", "0 to 127"}},
      {"control_on_a_list",
       "{\"midi\": {\"keys\": {\"controls\": {\"1\": {\"pin\": \"a.Hold\", \"from\": 0, \"to\": 1}}}}, "
       "\"instances\": {\"a\": " +
           probe + "}}, \"outputs\": [\"a.Out\"]}",
       {"control 1", "a.Hold is not a number or audio pin"}},
      {"program_number",
       "{\"midi\": {\"keys\": {\"programs\": {\"0\": {\"a.Gain\": 1}}}}, \"instances\": {\"a\": " + probe +
           "}}, \"outputs\": [\"a.Out\"]}",
       {"program \"0\"", "1 to 128"}},
      {"program_on_output",
       "{\"midi\": {\"keys\": {\"programs\": {\"1\": {\"a.Out\": 1}}}}, \"instances\": {\"a\": " + probe +
           "}}, \"outputs\": [\"a.Out\"]}",
       {"program 1", "a.Out is an output"}},
      {"jack_in_render",
       "{\"instances\": {\"a\": " + probe +
           ", \"values\": {\"In\": {\"jack\": \"guitar\"}}}}, \"outputs\": [\"a.Out\"]}",
       {"JACK input \"guitar\"", "only in tfhost play"}},
  };
  for (const Case& c : cases) {
    // The case name becomes the name of both files, so names must be unique and fit for a file
    // name, hence the underscores.
    const std::string patch = folder + "/" + c.name + ".json";
    const std::string wav = folder + "/" + c.name + ".wav";
    tftest::WriteText(patch, c.patch);
    // No --midi is given, even for patches that declare an input, so the patch's own error has to
    // be reported although a file is absent as well.
    const Result run = Tfhost({"render", patch, "-o", wav, "-q"});
    EXPECT_EQ(run.exit_code, 1) << c.name << ": " << run.err;
    for (const std::string& message : c.messages)
      EXPECT_NE(run.err.find(message), std::string::npos) << c.name << ": wanted \"" << message << "\" in " << run.err;
    EXPECT_FALSE(tftest::fs::exists(wav)) << c.name;
  }
}

TEST(WavSources, AnotherRateIsResampledAndTheSummarySaysSo)
{
  const std::string folder = tftest::WorkFolder("wav_resample");
  struct Case {
    int file_rate;
    int render_rate;
  };
  // A rate ratio that is not a whole number, a halving and a doubling. The 1000 Hz tone lies far
  // below half of the lowest rate, so it must survive all three.
  for (const Case& c : {Case{44100, 48000}, Case{96000, 48000}, Case{22050, 44100}}) {
    const std::string name = std::to_string(c.file_rate) + "_to_" + std::to_string(c.render_rate);
    const double hz = 1000.0, seconds = 0.5;
    ASSERT_TRUE(
        tftest::WriteSound(folder + "/" + name + ".wav", c.file_rate, {tftest::Sine(c.file_rate, hz, 0.5, seconds)}));
    const std::string patch = folder + "/" + name + ".json";
    // The source is named without its folder; it lies beside the patch.
    tftest::WriteText(patch, "{\"sample_rate\": " + std::to_string(c.render_rate) +
                                 ", \"seconds\": 0.5, \"instances\": {\"a\": {\"module\": \"" + kProbe +
                                 "\", \"values\": {\"In\": {\"wav\": \"" + name +
                                 ".wav\"}}}}, \"outputs\": [\"a.Out\"]}");
    const std::string wav = folder + "/" + name + "_out.wav";
    const Result run = Tfhost({"render", patch, "-o", wav, "-q"});
    ASSERT_EQ(run.exit_code, 0) << name << ": " << run.err;
    // The note about resampling is expected on standard output even with -q.
    EXPECT_NE(run.out.find("resampled from " + std::to_string(c.file_rate) + " Hz to " + std::to_string(c.render_rate) +
                           " Hz"),
              std::string::npos)
        << run.out;
    const tftest::Sound sound = tftest::ReadSound(wav);
    ASSERT_EQ(sound.rate, c.render_rate);
    // The length follows the render rate, not the file's: 0.5 s is 24000 frames at 48 kHz and
    // 22050 at 44.1 kHz.
    ASSERT_EQ(sound.data[0].size(), static_cast<size_t>(c.render_rate * seconds));
    // Away from the edges the sine is the same sine at the new rate; the resampler's delay is compensated.
    double worst = 0.0;
    // Compares the middle three quarters, samples 3000 to 20999 of 24000, with a sine that starts
    // at phase zero. This checks timing as well as level: one sample of delay at 48 kHz would
    // already give an error of up to 0.5 * 2π * 1000 / 48000, about 0.065, far above the limit of
    // 0.001.
    for (size_t i = sound.data[0].size() / 8; i < sound.data[0].size() * 7 / 8; ++i)
      worst = std::max(worst, std::fabs(sound.data[0][i] - 0.5 * std::sin(2.0 * M_PI * hz * i / c.render_rate)));
    EXPECT_LT(worst, 1e-3) << name;
    // --no-resample keeps the refusal.
    const Result refused = Tfhost({"render", patch, "-o", folder + "/refused.wav", "-q", "--no-resample"});
    // The same patch rendered a moment ago, so the flag alone makes the difference. The error must
    // give the file's rate.
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("is at " + std::to_string(c.file_rate) + " Hz"), std::string::npos) << refused.err;
    EXPECT_FALSE(tftest::fs::exists(folder + "/refused.wav"));
  }
}

}  // namespace
