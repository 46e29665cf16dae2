/*
 * Turns MIDI messages into samples in the pins' own buffers and into timed pin changes on the
 * host. For each block a probe first works out how many frames may run, using a copy of the
 * mapper; then Begin, Message and End write the buffers in stretches, each with the state that
 * held before the next message. The file inputs drive this from sorted messages: FramesToRun only
 * looks ahead, while Fill consumes, so it must get the frame count that was finally settled on.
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
  // The first matching level setting wins. A default text that does not parse as a number counts
  // as no default, so the caller's fallback is used.
  for (const PinSetting& setting : patch.settings)
    if (setting.instance == instance && setting.pin == pin && setting.value.kind == PinValue::Kind::kLevel)
      return setting.value.number;
  const tfhost::PinDescription& d = patch.instances[static_cast<size_t>(instance)].pins[static_cast<size_t>(pin)];
  if (d.has_default)
    if (const auto number = tfhost::ParseNumber(d.default_text)) return *number;
  return fallback;
}

}  // namespace

// The feed keeps references to the engine and the MIDI input and raw pointers into pin buffers, so
// all of them must outlive it.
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
    // One entry per pin, however many controls and programs map it: they then change the same
    // level and the latest message wins. The first mapping to arrive also decides the fallback.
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
  // Controls come before programs, so a pin mapped by both falls back to the control's "from".
  // Pins that are not audio need no level, since SetPin passes their values to the host.
  for (const MidiControlMapping& control : input.controls)
    if (control.audio) add_level(control.instance, control.pin, control.from);
  for (const MidiProgramValue& value : input.programs)
    if (value.audio) add_level(value.instance, value.pin, value.value);
}

bool MidiFeed::RetriggerProbe::Give(int offset, const uint8_t* bytes, size_t size)
{
  // The mapper here is a copy and gets no sink, so looking ahead changes neither pins nor the
  // feed's own notes.
  m_mapper.Feed(bytes, size, nullptr);
  if (!m_mapper.TakeRetrigger()) return true;
  // A dip inside the block: the block ends before it. A dip on the block's first sample: one sample.
  m_frames = std::clamp(offset > 0 ? offset : 1, 1, m_frames);
  // With 64 frames and a retrigger at 40 the answer is 40. The next block then meets the same
  // message at offset 0 and gets 1 frame.
  return false;
}

void MidiFeed::Begin(uint64_t clock, int frames)
{
  m_clock = clock;
  m_frames = frames;
  m_cursor = 0;
}

// Fills the samples from the cursor up to offset with the present voltages and moves the cursor.
// Messages at 10 and 30 in a block of 64 give the stretches 0 to 9, 10 to 29 and, from End, 30 to
// 63.
void MidiFeed::WriteUntil(int offset)
{
  const int end = std::clamp(offset, m_cursor, m_frames);
  // Leaving here keeps a pending gate dip: with two messages on one frame nothing is written
  // between them, and the dip must wait for the next real sample.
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
  m_gate_dip = false;
  for (const Level& level : m_levels)
    std::fill(level.buffer + m_cursor, level.buffer + end, tfhost::VoltsToSample(level.volts));
  m_cursor = end;
}

void MidiFeed::Message(int offset, const uint8_t* bytes, size_t size)
{
  // A message beyond the block lands on its last frame; a block of no frames gives 0.
  m_offset = std::clamp(offset, 0, m_frames > 0 ? m_frames - 1 : 0);
  // The samples before the message must be written before the mapper and levels take its new
  // state.
  WriteUntil(m_offset);
  m_mapper.Feed(bytes, size, this);
  if (m_mapper.TakeRetrigger()) m_gate_dip = true;
}

void MidiFeed::End()
{
  WriteUntil(m_frames);
}

void MidiFeed::SetPin(int instance, int pin, bool audio, double value)
{
  if (audio) {
    // Only the stored level changes here; the next WriteUntil puts it into the buffer from the
    // message's frame on.
    for (Level& level : m_levels)
      if (level.instance == instance && level.pin == pin) level.volts = value;
    return;
  }
  // The host takes absolute time: a block from 4800 with the message at frame 12 sets the pin at
  // 4812.
  m_engine.Host().SetValue(m_engine.InstanceAt(instance), pin, value, m_clock + static_cast<uint64_t>(m_offset));
}

void MidiFeed::OnControlChange(int controller, int value)
{
  for (const MidiControlMapping& control : m_input.controls) {
    if (control.controller != controller) continue;
    // Controller value 0 gives "from" and 127 gives "to"; from 2 to 6, a value of 64 gives about
    // 4.02. "from" may be the larger end.
    SetPin(control.instance, control.pin, control.audio, control.from + (control.to - control.from) * value / 127.0);
  }
}

void MidiFeed::OnProgramChange(int program)
{
  // Keyboards show programs from 1; the message carries them from 0.
  for (const MidiProgramValue& stored : m_input.programs)
    if (stored.program == program + 1) SetPin(stored.instance, stored.pin, stored.audio, stored.value);
}

std::vector<std::string> ChosenMidiFiles(const Patch& patch, const std::vector<std::string>& options, bool patch_files)
{
  std::vector<std::string> chosen;
  // One entry per input, empty or not, so that an index into chosen is also an index into
  // patch.midi.
  for (const MidiInput& input : patch.midi) chosen.push_back(patch_files ? input.file : std::string());
  for (const std::string& option : options) {
    // The first equals sign splits the option, so "a=b=c.mid" means input "a" and file "b=c.mid".
    const size_t equals = option.find('=');
    if (equals == std::string::npos) {
      // This also refuses a patch with no MIDI input, so chosen[0] below exists.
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
      // Options run in order, so a later one for the same input replaces an earlier one.
      chosen[i] = option.substr(equals + 1);
      found = true;
    }
    if (!found) throw Failure("--midi " + option + ": the patch has no MIDI input \"" + name + "\"");
  }
  return chosen;
}

int MidiFileMessages::FramesToRun(const MidiFeed& feed, uint64_t clock, int frames) const
{
  const uint64_t end = clock + static_cast<uint64_t>(frames);
  MidiFeed::RetriggerProbe probe(feed, frames);
  // Starts at m_next without moving it, as Fill still has to deliver these messages. Stopping at
  // the first one past the end relies on the messages being in time order.
  for (size_t i = m_next; i < m_messages.size() && m_messages[i].sample < end; ++i) {
    const TimedMidi& message = m_messages[i];
    const int offset = message.sample <= clock ? 0 : static_cast<int>(message.sample - clock);
    if (!probe.Give(offset, message.bytes, message.size)) break;
  }
  return probe.Frames();
}

void MidiFileMessages::Fill(MidiFeed& feed, uint64_t clock, int frames)
{
  const uint64_t end = clock + static_cast<uint64_t>(frames);
  feed.Begin(clock, frames);
  while (m_next < m_messages.size() && m_messages[m_next].sample < end) {
    const TimedMidi& message = m_messages[m_next++];
    // A message from before the block is not dropped but applied at its first frame.
    const int offset = message.sample <= clock ? 0 : static_cast<int>(message.sample - clock);
    feed.Message(offset, message.bytes, message.size);
  }
  feed.End();
}

MidiFileInputs::MidiFileInputs(RenderEngine& engine, const Patch& patch, const std::vector<std::string>& files)
{
  for (const PinSetting& setting : patch.settings)
    if (setting.value.kind == PinValue::Kind::kSource && setting.value.source.kind == SignalSource::Kind::kJack)
      throw Failure(patch.path + ": pin " + setting.where + ": the JACK input \"" + setting.value.source.port +
                    "\" plays only in tfhost play; give the pin a WAV source to render it");
  const std::vector<std::string> chosen = ChosenMidiFiles(patch, files, true);
  for (size_t i = 0; i < patch.midi.size(); ++i) {
    // Checked for each input before its file is read, so no feed is built without messages to
    // play.
    if (chosen[i].empty())
      throw Failure(patch.path + ": MIDI input \"" + patch.midi[i].name +
                    "\" has no file to render from: give one with --midi FILE.mid or \"file\" in the patch");
    Input input;
    input.file = MidiFileMessages(ReadMidiFile(chosen[i], patch.sample_rate));
    input.feed = std::make_unique<MidiFeed>(engine, patch, patch.midi[i]);
    m_feeds.push_back(std::move(input));
  }
}

int MidiFileInputs::FramesToRun(uint64_t clock, int frames)
{
  // Each input gets the count already shortened by those before it, so the result suits all of
  // them: 64 may become 40, then 25.
  for (const Input& input : m_feeds) frames = input.file.FramesToRun(*input.feed, clock, frames);
  return frames;
}

void MidiFileInputs::Fill(uint64_t clock, int frames)
{
  for (Input& input : m_feeds) input.file.Fill(*input.feed, clock, frames);
}

}  // namespace tfcli
