/*
 * Turns timed MIDI messages into pin input that changes at the exact sample. For each block the
 * caller runs Begin, then Message for each event in time order, then End; between them WriteUntil
 * fills the pins' own buffers with the values held so far, and m_cursor marks how far the block is
 * written. The mapper keeps the note state and hands controller and program changes back to the
 * feed, which sets a level or a host value. For rendering, ChosenMidiFiles settles which file
 * plays each input, and MidiFileInputs drives one feed per input from those files.
 */
#include "midi_feed.h"

#include <algorithm>
#include <cmath>

#include "failure.h"
#include "tfhost/pin_text.h"

namespace tfcli {

namespace {

// The level an audio input starts from: the patch's, else the pin's default, else the mapping's lowest.
double StartVolts(const Patch& patch, int instance, int pin, double fallback)
{
  // The first level set for the pin wins. A pin set to a signal source is passed over here and
  // falls through to its default.
  for (const PinSetting& setting : patch.settings)
    if (setting.instance == instance && setting.pin == pin && setting.value.kind == PinValue::Kind::kLevel)
      return setting.value.number;
  const tfhost::PinDescription& d = patch.instances[static_cast<size_t>(instance)].pins[static_cast<size_t>(pin)];
  // A default that does not parse as a number counts as none.
  if (d.has_default)
    if (const auto number = tfhost::ParseNumber(d.default_text)) return *number;
  return fallback;
}

}  // namespace

MidiFeed::MidiFeed(RenderEngine& engine, const Patch& patch, const MidiInput& input)
    : m_engine(engine), m_name(input.name), m_input(input), m_mapper(input.settings)
{
  for (const PinSetting& setting : patch.settings) {
    if (setting.value.kind != PinValue::Kind::kSource || setting.value.source.kind != SignalSource::Kind::kMidi ||
        setting.value.source.port != input.name)
      continue;
    m_signals.push_back({engine.InstanceAt(setting.instance)->OwnBuffer(setting.pin), setting.value.source.signal});
  }
  auto add_level = [&](int instance, int pin, double fallback) {
    // A pin driven by several controllers or programs gets one level, and the first mapping met
    // supplies the fallback. As controls are added before programs, a control's `from` goes before
    // a program's value.
    for (const Level& level : m_levels)
      if (level.instance == instance && level.pin == pin) return;
    Level level;
    level.instance = instance;
    level.pin = pin;
    level.buffer = engine.InstanceAt(instance)->OwnBuffer(pin);
    level.volts = StartVolts(patch, instance, pin, fallback);
    m_levels.push_back(level);
    // From now on the pin changes at any sample: it streams like a source.
    engine.Host().SetInputStatus(engine.InstanceAt(instance), pin, PS_STREAMING);
  };
  for (const MidiControlMapping& control : input.controls)
    if (control.audio) add_level(control.instance, control.pin, control.from);
  for (const MidiProgramValue& value : input.programs)
    if (value.audio) add_level(value.instance, value.pin, value.value);
}

void MidiFeed::Begin(uint64_t clock, int frames)
{
  m_clock = clock;
  m_frames = frames;
  m_cursor = 0;
}

void MidiFeed::WriteUntil(int offset)
{
  // An offset at or before the cursor writes nothing, so several messages at one sample all take
  // effect before the next sample is written.
  const int end = std::clamp(offset, m_cursor, m_frames);
  // Leaving here keeps m_gate_dip set until samples are really written; otherwise a retrigger
  // could be lost.
  if (end == m_cursor) return;
  const float pitch = tfhost::VoltsToSample(m_mapper.PitchVolts());
  const float gate = tfhost::VoltsToSample(m_mapper.GateVolts());
  const float velocity = tfhost::VoltsToSample(m_mapper.VelocityVolts());
  for (const Signal& signal : m_signals) {
    float value = pitch;
    if (signal.signal == SignalSource::MidiSignal::kGate) value = gate;
    if (signal.signal == SignalSource::MidiSignal::kVelocity) value = velocity;
    std::fill(signal.buffer + m_cursor, signal.buffer + end, value);
    // A retriggered gate is low for the first sample of the new note.
    if (signal.signal == SignalSource::MidiSignal::kGate && m_gate_dip) signal.buffer[m_cursor] = 0.0f;
  }
  // Cleared after the loop, so that every gate pin gets the dip, not just the first.
  m_gate_dip = false;
  for (const Level& level : m_levels)
    std::fill(level.buffer + m_cursor, level.buffer + end, tfhost::VoltsToSample(level.volts));
  m_cursor = end;
}

// The order is the point: the old values are written up to the message, then the mapper changes. A
// note at sample 10 of 64 leaves samples 0 to 9 as they were, and the next write starts at 10.
void MidiFeed::Message(int offset, const uint8_t* bytes, size_t size)
{
  // Kept inside the block: offset 64 in a block of 64 becomes 63, and an empty block gives 0.
  m_offset = std::clamp(offset, 0, m_frames > 0 ? m_frames - 1 : 0);
  WriteUntil(m_offset);
  m_mapper.Feed(bytes, size, this);
  if (m_mapper.TakeRetrigger()) m_gate_dip = true;
}

void MidiFeed::End()
{
  // Needed even when no message came, or the buffers would keep the last block's samples.
  WriteUntil(m_frames);
}

// Relies on the m_offset that Message sets before it feeds the mapper. An audio pin only has its
// level changed, which the next WriteUntil writes from that sample on; other pins get a host value
// stamped with the absolute sample, such as 48000 + 10.
void MidiFeed::SetPin(int instance, int pin, bool audio, double value)
{
  if (audio) {
    for (Level& level : m_levels)
      if (level.instance == instance && level.pin == pin) level.volts = value;
    return;
  }
  m_engine.Host().SetValue(m_engine.InstanceAt(instance), pin, value, m_clock + static_cast<uint64_t>(m_offset));
}

void MidiFeed::OnControlChange(int controller, int value)
{
  for (const MidiControlMapping& control : m_input.controls) {
    if (control.controller != controller) continue;
    // A straight line from `from` at 0 to exactly `to` at 127: with 0 to 5 volts, value 64 gives
    // about 2.52. A `from` above `to` turns the direction round.
    SetPin(control.instance, control.pin, control.audio, control.from + (control.to - control.from) * value / 127.0);
  }
}

void MidiFeed::OnProgramChange(int program)
{
  // Keyboards show programs from 1; the message carries them from 0.
  for (const MidiProgramValue& stored : m_input.programs)
    if (stored.program == program + 1) SetPin(stored.instance, stored.pin, stored.audio, stored.value);
}

std::vector<std::string> ChosenMidiFiles(const Patch& patch, const std::vector<std::string>& files)
{
  // Starts with the files named in the patch, one entry per input in the patch's order; the
  // options then replace them, a later one overriding an earlier one.
  std::vector<std::string> chosen;
  for (const MidiInput& input : patch.midi) chosen.push_back(input.file);
  for (const std::string& option : files) {
    const size_t equals = option.find('=');
    if (equals == std::string::npos) {
      // This check also guarantees that chosen[0] exists.
      if (patch.midi.size() != 1)
        throw Failure("--midi " + option + ": the patch has " + std::to_string(patch.midi.size()) +
                      " MIDI inputs; write --midi INPUT=FILE.mid");
      chosen[0] = option;
      continue;
    }
    const std::string name = option.substr(0, equals);
    bool found = false;
    for (size_t i = 0; i < patch.midi.size(); ++i) {
      if (patch.midi[i].name != name) continue;
      // The split is at the first equals sign, so the file name may contain more: keys=a=b.mid
      // gives input keys and file a=b.mid.
      chosen[i] = option.substr(equals + 1);
      found = true;
    }
    if (!found) throw Failure("--midi " + option + ": the patch has no MIDI input \"" + name + "\"");
  }
  // Checked after the options, so that one of them can supply a file the patch leaves out; an
  // option with nothing after the equals sign fails here too.
  for (size_t i = 0; i < patch.midi.size(); ++i)
    if (chosen[i].empty())
      throw Failure(patch.path + ": MIDI input \"" + patch.midi[i].name +
                    "\" has no file to render from: give one with --midi FILE.mid or \"file\" in the patch");
  return chosen;
}

MidiFileInputs::MidiFileInputs(RenderEngine& engine, const Patch& patch, const std::vector<std::string>& files)
{
  // Refused before any file is read or any feed touches the engine.
  for (const PinSetting& setting : patch.settings)
    if (setting.value.kind == PinValue::Kind::kSource && setting.value.source.kind == SignalSource::Kind::kJack)
      throw Failure(patch.path + ": pin " + setting.where + ": the JACK input \"" + setting.value.source.port +
                    "\" plays only in tfhost play; give the pin a WAV source to render it");
  const std::vector<std::string> chosen = ChosenMidiFiles(patch, files);
  for (size_t i = 0; i < patch.midi.size(); ++i) {
    Input input;
    // Read at the patch's sample rate, so that message times count the same samples as the
    // engine's clock.
    input.messages = ReadMidiFile(chosen[i], patch.sample_rate);
    input.feed = std::make_unique<MidiFeed>(engine, patch, patch.midi[i]);
    m_feeds.push_back(std::move(input));
  }
}

void MidiFileInputs::Fill(uint64_t clock, int frames)
{
  const uint64_t end = clock + static_cast<uint64_t>(frames);
  for (Input& input : m_feeds) {
    input.feed->Begin(clock, frames);
    // `next` carries on from block to block, which relies on the messages being in time order.
    // With clock 1024 and 256 frames, a message at 1100 gets offset 76 and one at 1280 waits for
    // the next block.
    while (input.next < input.messages.size() && input.messages[input.next].sample < end) {
      const TimedMidi& message = input.messages[input.next++];
      // A message from before this block plays at its first sample; the comparison comes first
      // because the unsigned difference would wrap.
      const int offset = message.sample <= clock ? 0 : static_cast<int>(message.sample - clock);
      input.feed->Message(offset, message.bytes, message.size);
    }
    input.feed->End();
  }
}

}  // namespace tfcli
