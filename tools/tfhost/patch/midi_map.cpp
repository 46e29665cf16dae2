#include "midi_map.h"

namespace tfcli {

namespace {

// Data bytes a channel message carries after its status byte.
int DataBytes(uint8_t status)
{
  switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
      return 1;
    default:
      return 2;
  }
}

}  // namespace

MidiMapper::MidiMapper(const MidiMapSettings& settings) : m_settings(settings) {}

double MidiMapper::PitchVolts() const
{
  const double bend = static_cast<double>(m_bend - 8192) / 8192.0 * m_settings.bend_range;
  return (static_cast<double>(m_note - 9) + bend) / 12.0;
}

bool MidiMapper::TakeRetrigger()
{
  const bool pending = m_retrigger;
  m_retrigger = false;
  return pending;
}

void MidiMapper::Feed(const uint8_t* bytes, size_t count, MidiControlSink* sink)
{
  for (size_t i = 0; i < count; ++i) {
    const uint8_t byte = bytes[i];
    if (byte >= 0xF8) continue;  // clock, start, stop, active sensing: between any two bytes
    if (byte >= 0x80) {
      m_have = 0;
      if (byte == 0xF0) {
        m_in_sysex = true;
        m_status = 0;
      } else if (byte >= 0xF0) {
        // End of exclusive and the system common messages cancel running status; their data is skipped.
        m_in_sysex = false;
        m_status = 0;
      } else {
        m_in_sysex = false;
        m_status = byte;
      }
      continue;
    }
    if (m_in_sysex || m_status == 0) continue;
    m_data[m_have++] = byte;
    if (m_have == DataBytes(m_status)) {
      Apply(sink);
      m_have = 0;  // the status stays for the next data bytes
    }
  }
}

void MidiMapper::Apply(MidiControlSink* sink)
{
  const int channel = (m_status & 0x0F) + 1;
  if (m_settings.channel != 0 && channel != m_settings.channel) return;
  switch (m_status & 0xF0) {
    case 0x90:
      // A note-on of velocity 0 is a note-off: keyboards send it so to keep running status.
      if (m_data[1] == 0)
        NoteOff(m_data[0]);
      else
        NoteOn(m_data[0], m_data[1]);
      break;
    case 0x80:
      NoteOff(m_data[0]);
      break;
    case 0xB0:
      if (m_data[0] == 123 || m_data[0] == 120) m_held = 0;  // all notes off, all sound off
      if (sink != nullptr) sink->OnControlChange(m_data[0], m_data[1]);
      break;
    case 0xC0:
      if (sink != nullptr) sink->OnProgramChange(m_data[0]);
      break;
    case 0xE0:
      m_bend = m_data[0] | (m_data[1] << 7);
      break;
    default:
      break;  // aftertouch: not mapped
  }
}

void MidiMapper::NoteOn(int note, int velocity)
{
  NoteOff(note);  // a key pressed again moves to the top of the held keys
  if (m_held == kHeldKeys) {
    for (int i = 1; i < m_held; ++i) m_keys[i - 1] = m_keys[i];
    --m_held;
  }
  if (m_held > 0 && m_settings.retrigger) m_retrigger = true;
  m_keys[m_held++] = note;
  m_note = note;
  m_velocity = velocity;
}

void MidiMapper::NoteOff(int note)
{
  int kept = 0;
  for (int i = 0; i < m_held; ++i)
    if (m_keys[i] != note) m_keys[kept++] = m_keys[i];
  m_held = kept;
  // Last-note priority: the newest key still held sounds again; after the last one the pitch stays.
  if (m_held > 0) m_note = m_keys[m_held - 1];
}

}  // namespace tfcli
