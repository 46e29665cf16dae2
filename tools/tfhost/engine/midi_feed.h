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
  // Where a block that starts now must end for a retrigger: its dip (the first sample of the new note) is a
  // block of one sample, so a module that reads its inputs once per block reads the dip for that one sample
  // and the new note from the next. Give the coming messages in time order to CutBefore of the probe; it
  // answers the frames the block may run (`frames` when no message retriggers).
  class RetriggerProbe {
   public:
    RetriggerProbe(const MidiFeed& feed, int frames) : m_mapper(feed.m_mapper), m_frames(frames) {}
    // False once the cut is found: later messages need not be given.
    bool Give(int offset, const uint8_t* bytes, size_t size);
    int Frames() const { return m_frames; }

   private:
    MidiMapper m_mapper;
    int m_frames;
  };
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

// The file each MIDI input of the patch reads, in the order of patch.midi (empty: none): the options
// ("FILE.mid" for the patch's only MIDI input, or "input=FILE.mid"), else, with `patch_files`, the input's
// own "file". Throws a Failure for an option that names no input.
std::vector<std::string> ChosenMidiFiles(const Patch& patch, const std::vector<std::string>& options, bool patch_files);

// The messages of one MIDI file at their samples of the run, handed to a feed block by block.
class MidiFileMessages {
 public:
  MidiFileMessages() = default;
  explicit MidiFileMessages(std::vector<TimedMidi> messages) : m_messages(std::move(messages)) {}
  // The frames a block from `clock` may run for the feed's retriggers (see MidiFeed::RetriggerProbe).
  int FramesToRun(const MidiFeed& feed, uint64_t clock, int frames) const;
  // Begin, the messages before clock + frames, End.
  void Fill(MidiFeed& feed, uint64_t clock, int frames);
  size_t Count() const { return m_messages.size(); }

 private:
  std::vector<TimedMidi> m_messages;
  size_t m_next = 0;
};

// The MIDI inputs of a render, each reading its file; built before the output file is opened, so that a
// missing or bad MIDI file stops the render first.
class MidiFileInputs : public BlockInputs {
 public:
  // files: "FILE.mid" (the patch's only MIDI input) or "input=FILE.mid" from the command line, before the
  // patch's own "file".
  MidiFileInputs(RenderEngine& engine, const Patch& patch, const std::vector<std::string>& files);
  int FramesToRun(uint64_t clock, int frames) override;
  void Fill(uint64_t clock, int frames) override;
  bool Empty() const { return m_feeds.empty(); }

 private:
  struct Input {
    std::unique_ptr<MidiFeed> feed;
    MidiFileMessages file;
  };
  std::vector<Input> m_feeds;
};

}  // namespace tfcli
