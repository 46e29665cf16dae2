// The MIDI-to-voltage mapping on its own: each case feeds a byte stream and reads the voltages, the
// retrigger edge and the control and program changes handed on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "midi_map.h"

namespace {

// Feeds raw MIDI bytes to a tfcli::MidiMapper and compares the result with values worked out by
// hand. Voltages are polled from the mapper once Feed has returned, while control and program
// changes are pushed into a sink during Feed, which stores them in arrival order. Each table row
// gets a fresh mapper and sink, so no held key, bend or running status carries over to the next
// row. The split message at the end does the opposite and feeds one mapper twice.
struct Recorder : tfcli::MidiControlSink {
  std::vector<std::pair<int, int>> controls;
  std::vector<int> programs;
  void OnControlChange(int controller, int value) override { controls.emplace_back(controller, value); }
  void OnProgramChange(int program) override { programs.push_back(program); }
};

// One volt per octave with note 9 at 0 V: note 69 gives (69 - 9) / 12 = 5 V, and a bend of 2
// semitones adds a sixth of a volt. The double bend makes the division a floating-point one, so
// notes between octaves keep their fraction.
double NoteVolts(int note, double bend_semitones = 0.0)
{
  return (note - 9 + bend_semitones) / 12.0;
}

TEST(MidiMapper, VoltagesFollowTheMessages)
{
  struct Case {
    std::string name;
    tfcli::MidiMapSettings settings;
    std::vector<uint8_t> bytes;
    // Velocity 127 is 10 V. The newest note-on sets it and a release leaves it alone: after 67
    // (velocity 60) is released, pitch returns to note 60 but velocity stays at 60 * 10 / 127.
    double pitch, gate, velocity;
    bool retrigger;
  };
  const tfcli::MidiMapSettings legato{};
  const tfcli::MidiMapSettings retrigger{.retrigger = true};
  // A bend is 14 bits, low seven first, centred on 8192. The bytes 0 0 are exactly -12 semitones
  // here, while 0x7F 0x7F is 16383, which reaches 8191/8192 of the range.
  const tfcli::MidiMapSettings bend12{.bend_range = 12.0};
  // The setting counts channels from 1 and the status byte from 0, so channel 3 hears 0x92 and
  // must ignore 0x90.
  const tfcli::MidiMapSettings channel3{.channel = 3};
  const std::vector<Case> cases = {
      {"nothing yet: A 440 at rest", legato, {}, NoteVolts(69), 0.0, 0.0, false},
      {"note 69 is 5 V", legato, {0x90, 69, 100}, 5.0, 10.0, 100 * 10.0 / 127, false},
      {"note 9 is 0 V", legato, {0x90, 9, 127}, 0.0, 10.0, 10.0, false},
      {"note-off keeps the pitch", legato, {0x90, 60, 64, 0x80, 60, 0}, NoteVolts(60), 0.0, 64 * 10.0 / 127, false},
      {"velocity 0 is a note-off", legato, {0x90, 60, 64, 0x90, 60, 0}, NoteVolts(60), 0.0, 64 * 10.0 / 127, false},
      {"running status: three notes, the last sounds",
       legato,
       {0x90, 60, 10, 62, 20, 64, 30},
       NoteVolts(64),
       10.0,
       30 * 10.0 / 127,
       false},
      {"running status note-off by velocity 0",
       legato,
       {0x90, 60, 10, 60, 0},
       NoteVolts(60),
       0.0,
       10 * 10.0 / 127,
       false},
      {"last-note priority: release the newest, the older sounds",
       legato,
       {0x90, 60, 50, 0x90, 67, 60, 0x80, 67, 0},
       NoteVolts(60),
       10.0,
       60 * 10.0 / 127,
       false},
      {"release the older: the newest stays",
       legato,
       {0x90, 60, 50, 0x90, 67, 60, 0x80, 60, 0},
       NoteVolts(67),
       10.0,
       60 * 10.0 / 127,
       false},
      {"legato: no new edge", legato, {0x90, 60, 50, 0x90, 62, 50}, NoteVolts(62), 10.0, 50 * 10.0 / 127, false},
      {"retrigger: a new edge while a key is held",
       retrigger,
       {0x90, 60, 50, 0x90, 62, 50},
       NoteVolts(62),
       10.0,
       50 * 10.0 / 127,
       true},
      {"retrigger: no edge for the first key", retrigger, {0x90, 60, 50}, NoteVolts(60), 10.0, 50 * 10.0 / 127, false},
      {"bend up fully, 2 semitones",
       legato,
       {0x90, 60, 1, 0xE0, 0x7F, 0x7F},
       NoteVolts(60, 2.0 * 8191 / 8192),
       10.0,
       10.0 / 127,
       false},
      {"bend down fully, 12 semitones",
       bend12,
       {0x90, 60, 1, 0xE0, 0, 0},
       NoteVolts(60, -12.0),
       10.0,
       10.0 / 127,
       false},
      {"bend centre", bend12, {0xE0, 0, 0, 0x90, 60, 1, 0xE0, 0x00, 0x40}, NoteVolts(60), 10.0, 10.0 / 127, false},
      {"other channel ignored", channel3, {0x90, 60, 100}, NoteVolts(69), 0.0, 0.0, false},
      {"own channel heard", channel3, {0x92, 60, 100}, NoteVolts(60), 10.0, 100 * 10.0 / 127, false},
      {"clock bytes inside a message",
       legato,
       {0x90, 0xF8, 60, 0xFE, 100},
       NoteVolts(60),
       10.0,
       100 * 10.0 / 127,
       false},
      {"system exclusive skipped, running status ends",
       legato,
       {0x90, 60, 100, 0xF0, 1, 2, 3, 0xF7, 62, 100},
       NoteVolts(60),
       10.0,
       100 * 10.0 / 127,
       false},
      {"data without a status is ignored", legato, {60, 100}, NoteVolts(69), 0.0, 0.0, false},
      {"all notes off",
       legato,
       {0x90, 60, 100, 0x90, 62, 100, 0xB0, 123, 0},
       NoteVolts(62),
       0.0,
       100 * 10.0 / 127,
       false},
  };
  for (const Case& c : cases) {
    tfcli::MidiMapper mapper(c.settings);
    Recorder sink;
    mapper.Feed(c.bytes.data(), c.bytes.size(), &sink);
    EXPECT_NEAR(mapper.PitchVolts(), c.pitch, 1e-12) << c.name;
    // The gate is 0 or 10, both exact in floating point, so it needs no tolerance; pitch and
    // velocity are quotients.
    EXPECT_EQ(mapper.GateVolts(), c.gate) << c.name;
    EXPECT_NEAR(mapper.VelocityVolts(), c.velocity, 1e-12) << c.name;
    // TakeRetrigger clears the edge it returns, so the order counts: this first call sees the
    // case's value, the next must see false.
    EXPECT_EQ(mapper.TakeRetrigger(), c.retrigger) << c.name;
    EXPECT_FALSE(mapper.TakeRetrigger()) << c.name << ": the edge is taken once";
  }
}

TEST(MidiMapper, ControlAndProgramChangesAreHandedOn)
{
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<int, int>> controls;
    std::vector<int> programs;
  };
  const std::vector<Case> cases = {
      {"one control", {0xB0, 1, 64}, {{1, 64}}, {}},
      {"running status controls", {0xB5, 74, 0, 74, 127, 1, 3}, {{74, 0}, {74, 127}, {1, 3}}, {}},
      {"program change has one data byte", {0xC0, 4, 0xC0, 0}, {}, {4, 0}},
      {"program change with running status", {0xC0, 4, 5}, {}, {4, 5}},
      {"a message split over two feeds", {0xB0, 7}, {}, {}},
  };
  for (const Case& c : cases) {
    tfcli::MidiMapper mapper({});
    Recorder sink;
    mapper.Feed(c.bytes.data(), c.bytes.size(), &sink);
    EXPECT_EQ(sink.controls, c.controls) << c.name;
    EXPECT_EQ(sink.programs, c.programs) << c.name;
  }
  // The rest of the split message completes it.
  tfcli::MidiMapper mapper({});
  // The last row above stops after two bytes and expects nothing. Here the status and controller
  // number must survive between the two Feed calls for 99 to complete control 7.
  Recorder sink;
  const uint8_t first[] = {0xB0, 7}, second[] = {99};
  mapper.Feed(first, sizeof first, &sink);
  mapper.Feed(second, sizeof second, &sink);
  EXPECT_EQ(sink.controls, (std::vector<std::pair<int, int>>{{7, 99}}));
}

}  // namespace
