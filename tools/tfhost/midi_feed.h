// One MIDI input of a running patch: its messages, given at their frame within a block, become the voltages
// of the pins its sources feed and the control and program changes of the pins it maps. The same class
// serves tfhost render (messages from a MIDI file) and tfhost play (messages from a JACK MIDI port), so both
// produce the same samples. Allocation-free once built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "midi_file.h"
#include "midi_map.h"
#include "patch.h"
#include "render_engine.h"

namespace tfcli {

class MidiFeed final : private MidiControlSink {
 public:
  MidiFeed(RenderEngine& engine, const Patch& patch, const MidiInput& input);

  const std::string& Name() const { return m_name; }
  // A block of `frames` samples from `clock`: Begin, the messages in time order, End.
  void Begin(uint64_t clock, int frames);
  void Message(int offset, const uint8_t* bytes, size_t size);
  void End();

 private:
  struct Signal {
    float* buffer = nullptr;
    SignalSource::MidiSignal signal = SignalSource::MidiSignal::kPitch;
  };
  struct Level {  // an audio input that controls or programs hold at a level
    int instance = 0, pin = 0;
    float* buffer = nullptr;
    double volts = 0.0;
  };

  void OnControlChange(int controller, int value) override;
  void OnProgramChange(int program) override;
  void WriteUntil(int offset);
  void SetPin(int instance, int pin, bool audio, double value);

  RenderEngine& m_engine;
  std::string m_name;
  const MidiInput& m_input;
  MidiMapper m_mapper;
  std::vector<Signal> m_signals;
  std::vector<Level> m_levels;
  uint64_t m_clock = 0;
  int m_frames = 0;
  int m_cursor = 0;  // samples of the block written
  int m_offset = 0;  // the frame of the message being applied
  bool m_gate_dip = false;
};

// The file each MIDI input of a render reads, in the patch's order: "FILE.mid" (the patch's only MIDI input)
// or "input=FILE.mid" from the command line, before the patch's own "file". Throws a Failure for an input
// without a file or an option that names no input.
std::vector<std::string> ChosenMidiFiles(const Patch& patch, const std::vector<std::string>& files);

// The MIDI inputs of a render, each reading its file; built before the output file is opened, so that a
// missing or bad MIDI file stops the render first.
class MidiFileInputs : public BlockInputs {
 public:
  // files: "FILE.mid" (the patch's only MIDI input) or "input=FILE.mid" from the command line, before the
  // patch's own "file".
  MidiFileInputs(RenderEngine& engine, const Patch& patch, const std::vector<std::string>& files);
  void Fill(uint64_t clock, int frames) override;
  bool Empty() const { return m_feeds.empty(); }

 private:
  struct Input {
    std::unique_ptr<MidiFeed> feed;
    std::vector<TimedMidi> messages;
    size_t next = 0;
  };
  std::vector<Input> m_feeds;
};

}  // namespace tfcli
