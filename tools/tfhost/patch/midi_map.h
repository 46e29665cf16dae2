// The MIDI-to-voltage mapping of a keyboard input: note as pitch (one volt per octave, note n is (n - 9) / 12 V,
// so that 0 V is 13.75 Hz like every pitch input of the modules), a gate of 10 V while a key is held with
// last-note priority, the velocity of the last note-on, pitch bend added to the pitch, and control and
// program changes handed on to whoever maps them onto pins. Plain and allocation-free: it runs in the audio
// callback.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tfcli {

struct MidiMapSettings {
  // Legato: a key pressed while another is held changes the pitch without a new gate edge. Retrigger: the
  // gate drops to 0 V for one sample at every key press while another key is held (the feed makes that
  // sample a block of its own, see MidiFeed::RetriggerProbe).
  bool retrigger = false;
  double bend_range = 2.0;  // semitones at full bend, up and down
  int channel = 0;          // 1 to 16; 0 listens to every channel
};

// What the mapper hands on besides its voltages.
class MidiControlSink {
 public:
  virtual void OnControlChange(int controller, int value) = 0;  // 0..127 each
  virtual void OnProgramChange(int program) = 0;                // 0..127
 protected:
  ~MidiControlSink() = default;
};

class MidiMapper {
 public:
  static constexpr double kGateVolts = 10.0;
  static constexpr int kHeldKeys = 32;  // keys remembered for last-note priority; older ones are forgotten

  explicit MidiMapper(const MidiMapSettings& settings);

  // Parses a stream of MIDI bytes (running status honoured, system real-time bytes skipped without
  // breaking it, system exclusive skipped) and applies every complete channel message.
  void Feed(const uint8_t* bytes, size_t count, MidiControlSink* sink);

  double PitchVolts() const;
  double GateVolts() const { return m_held > 0 ? kGateVolts : 0.0; }
  double VelocityVolts() const { return m_velocity * 10.0 / 127.0; }
  // True once after a key press that needs a new gate edge (retrigger mode, another key held).
  bool TakeRetrigger();

 private:
  void Apply(MidiControlSink* sink);
  void NoteOn(int note, int velocity);
  void NoteOff(int note);

  MidiMapSettings m_settings;
  uint8_t m_status = 0;  // running status; 0 when none
  uint8_t m_data[2] = {};
  int m_have = 0;
  bool m_in_sysex = false;

  int m_keys[kHeldKeys] = {};  // held keys, oldest first
  int m_held = 0;
  int m_note = 69;  // the sounding note; 69 (440 Hz) before the first key
  int m_velocity = 0;
  int m_bend = 8192;
  bool m_retrigger = false;
};

}  // namespace tfcli
