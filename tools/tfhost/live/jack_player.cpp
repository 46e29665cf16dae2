/*
 * Plays a patch live inside JACK's process callback. The constructor registers the ports and ties
 * them to the pins' own buffers, Start activates the client, and from then on Process does the
 * work of each cycle: it brings the engine level with the server's clock, takes in transport and
 * queued pin changes, and steps the engine until the period is full. As the engine's block inputs,
 * FramesToRun and Fill turn an engine clock into an offset within the cycle, so m_cycle_clock and
 * the MIDI buffers have to be set before the first step. The controlling thread reads the
 * callback's results from atomics and sends its changes through a queue.
 */
#include "jack_player.h"

#include <jack/transport.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "failure.h"

namespace tfcli {

jack_client_t* JackPlayer::Open(const std::string& name)
{
  jack_status_t status{};
  jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (client != nullptr) return client;
  if ((status & JackServerFailed) != 0 || (status & JackServerError) != 0 || (status & JackFailure) != 0)
    throw Failure("no JACK server is running (JACK_DEFAULT_SERVER=" +
                  std::string(getenv("JACK_DEFAULT_SERVER") != nullptr ? getenv("JACK_DEFAULT_SERVER") : "default") +
                  "). Start one first, for example: jackd -d alsa -d hw:0 -r 48000 -p 256 (or with qjackctl); "
                  "without a sound card: jackd -d dummy -r 48000 -p 256");
  if ((status & JackNameNotUnique) != 0) throw Failure("a JACK client named \"" + name + "\" runs already; use --name");
  throw Failure("the JACK server refused the client \"" + name + "\" (status " + std::to_string(status) + ")");
}

JackPlayer::JackPlayer(jack_client_t* client, const Patch& patch, RenderEngine& engine,
                       const std::vector<std::string>& midi_files)
    : m_client(client), m_patch(patch), m_engine(engine)
{
  m_block_size = static_cast<int>(jack_get_buffer_size(client));
  // A constructor that throws gets no destructor call, so the client has to be closed here;
  // closing it also gives back the ports registered so far.
  auto fail = [&](const std::string& what) {
    jack_client_close(m_client);
    m_client = nullptr;
    throw Failure(what);
  };
  for (const PatchOutput& output : patch.outputs) {
    jack_port_t* port = jack_port_register(client, output.name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (port == nullptr) fail("cannot make the JACK output port \"" + output.name + "\"");
    m_outputs.push_back(port);
  }
  m_output_buffers.assign(m_outputs.size(), nullptr);
  // Each scratch buffer holds one patch block, and the pointers below are taken once: resizing
  // m_scratch later would leave them dangling.
  m_scratch.assign(m_outputs.size(), std::vector<float>(static_cast<size_t>(patch.block_size)));
  for (auto& scratch : m_scratch) m_scratch_pointers.push_back(scratch.data());
  // Atomics can be neither copied nor moved, which rules out a growing vector; make_unique starts
  // each peak at zero.
  m_peaks = std::make_unique<std::atomic<float>[]>(m_outputs.size());
  for (const PinSetting& setting : patch.settings) {
    if (setting.value.kind != PinValue::Kind::kSource || setting.value.source.kind != SignalSource::Kind::kJack)
      continue;
    const std::string& name = setting.value.source.port;
    jack_port_t* port = nullptr;
    for (const InputPort& known : m_input_ports)
      if (known.name == name) port = known.port;  // one port may feed several pins
    if (port == nullptr) {
      port = jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
      if (port == nullptr) fail("cannot make the JACK input port \"" + name + "\"");
      m_input_ports.push_back({name, port, false});
    }
    // The feed keeps the address of the pin's own buffer, so that buffer has to stay in place as
    // long as the player lives. Two pins that name the same port get two feeds with one port
    // between them.
    m_jack_feeds.push_back({port, engine.InstanceAt(setting.instance)->OwnBuffer(setting.pin)});
  }
  for (size_t i = 0; i < patch.midi.size(); ++i) {
    const MidiInput& input = patch.midi[i];
    MidiPort midi;
    // The list may be shorter than the patch's inputs; a missing or empty entry means a live port.
    if (i < midi_files.size() && !midi_files[i].empty()) {
      try {
        midi.file = MidiFileMessages(ReadMidiFile(midi_files[i], patch.sample_rate));
      } catch (const Failure& failure) {
        // Passing the message through fail closes the client before the Failure leaves the
        // constructor.
        fail(failure.what());
      }
    } else {
      midi.port = jack_port_register(client, input.name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
      if (midi.port == nullptr) fail("cannot make the JACK MIDI port \"" + input.name + "\"");
      m_input_ports.push_back({input.name, midi.port, true});
    }
    midi.feed = std::make_unique<MidiFeed>(engine, patch, input);
    m_midi.push_back(std::move(midi));
  }
  // The callbacks come last, when every port, buffer and feed they use exists, and before Start,
  // because JACK takes callbacks only while the client is inactive.
  engine.SetBlockInputs(this);
  jack_set_process_callback(client, &JackPlayer::OnProcess, this);
  jack_set_buffer_size_callback(client, &JackPlayer::OnBufferSize, this);
  jack_set_xrun_callback(client, &JackPlayer::OnXrun, this);
  jack_on_info_shutdown(client, &JackPlayer::OnShutdown, this);
}

JackPlayer::~JackPlayer()
{
  // The order matters: first the callback stops, then the client closes, and only then does the
  // engine lose its pointer to this object, so no cycle can run with its inputs gone.
  Stop();
  if (m_client != nullptr) jack_client_close(m_client);
  m_engine.SetBlockInputs(nullptr);
}

void JackPlayer::Start()
{
  if (jack_activate(m_client) != 0) throw Failure("the JACK server did not start the client");
  // Set only after success, so that Stop does not deactivate a client that never started.
  m_active = true;
}

void JackPlayer::Stop()
{
  // With the server gone there is nothing to deactivate. Clearing m_active makes a second call,
  // such as the destructor's, do nothing.
  if (m_active && !m_gone) jack_deactivate(m_client);
  m_active = false;
}

std::string JackPlayer::ClientName() const
{
  // Asked of JACK rather than remembered, because the server may alter a requested name to make it
  // unique.
  return jack_get_client_name(m_client);
}

// Call this after Start: JACK refuses to connect the ports of an inactive client. Connections that
// fail, or exist already, are not counted.
JackPlayer::Connections JackPlayer::ConnectSystem()
{
  Connections made;
  // The flags are seen from JACK's side: a playback port is an input, since it takes in samples.
  // The answer is null when nothing matches, otherwise a null-terminated array that the caller
  // frees.
  const char** playback =
      jack_get_ports(m_client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
  if (playback != nullptr) {
    size_t count = 0;
    while (playback[count] != nullptr) ++count;
    // The outputs go round the playback ports: with two ports, outputs 0, 1 and 2 go to ports 0, 1
    // and 0. A single output reaches the first port only.
    for (size_t c = 0; c < m_outputs.size() && count > 0; ++c)
      if (jack_connect(m_client, jack_port_name(m_outputs[c]), playback[c % count]) == 0) ++made.playback;
    jack_free(playback);
  }
  // Every keyboard the system has plays every MIDI input of the patch.
  const char** keyboards =
      jack_get_ports(m_client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsPhysical | JackPortIsOutput);
  if (keyboards != nullptr) {
    // An input played from a file has no entry in m_input_ports, so no keyboard is connected to
    // it.
    for (const InputPort& input : m_input_ports) {
      if (!input.midi) continue;
      for (size_t k = 0; keyboards[k] != nullptr; ++k)
        if (jack_connect(m_client, keyboards[k], jack_port_name(input.port)) == 0) ++made.keyboards;
    }
    jack_free(keyboards);
  }
  return made;
}

double JackPlayer::TakePeak(size_t output)
{
  // Reading and clearing are one step. If this falls between the callback's comparison and its
  // store, the old peak has been reported and the new one waits for the next call.
  return m_peaks[output].exchange(0.0f);
}

int JackPlayer::OnProcess(jack_nframes_t frames, void* self)
{
  // JACK takes a client out of its graph when this returns anything but 0.
  return static_cast<JackPlayer*>(self)->Process(frames);
}

int JackPlayer::OnBufferSize(jack_nframes_t frames, void* self)
{
  // The engine runs a larger period as several of its blocks, so nothing is rebuilt here.
  static_cast<JackPlayer*>(self)->m_block_size = static_cast<int>(frames);
  return 0;
}

int JackPlayer::OnXrun(void* self)
{
  auto* player = static_cast<JackPlayer*>(self);
  // The old count serves as the index: the first xrun goes to slot 0 and the 64th to slot 63,
  // while later ones only raise the count.
  const uint64_t index = player->m_xruns++;
  if (index < kXrunFramesKept) player->m_xrun_frames[index] = jack_frame_time(player->m_client);
  return 0;
}

void JackPlayer::OnShutdown(jack_status_t, const char* reason, void* self)
{
  auto* player = static_cast<JackPlayer*>(self);
  // The reason is written before the flag, so a thread that sees ServerGone() true can read the
  // complete text.
  player->m_gone_reason = reason != nullptr ? reason : "";
  player->m_gone = true;
}

// Runs once a cycle before the first engine block, so tempo, position and running state are those
// of the cycle's start.
void JackPlayer::FollowTransport()
{
  jack_position_t position;
  const jack_transport_state_t state = jack_transport_query(m_client, &position);
  // Only a timebase master fills in bars and beats; without one the patch's tempo goes on.
  const bool master = (position.valid & JackPositionBBT) != 0;
  m_timebase.store(master, std::memory_order_relaxed);
  if (!master) return;
  tfhost::Host& host = m_engine.Host();
  host.SetTempo(position.beats_per_minute);
  const double beat_fraction = position.ticks_per_beat > 0 ? position.tick / position.ticks_per_beat : 0.0;
  // Bars and beats count from 1, the host's position from 0: bar 3, beat 2, tick 480 of 960 in 4/4
  // gives 2 * 4 + 1 + 0.5 = 9.5 beats.
  host.SetPosition((position.bar - 1) * static_cast<double>(position.beats_per_bar) + (position.beat - 1) +
                   beat_fraction);
  host.SetTransportRunning(state == JackTransportRolling);
}

// Empties the queue between engine blocks, so no pin buffer is rewritten while a block is being
// made.
void JackPlayer::ApplyChanges()
{
  PinChange change;
  tfhost::Host& host = m_engine.Host();
  while (m_changes.Pop(&change)) {
    tfhost::Instance* instance = m_engine.InstanceAt(change.instance);
    if (change.audio) {
      float* own = instance->OwnBuffer(change.pin);
      // The whole patch block is filled, not just the frames about to run, so the new level holds
      // whatever length the next blocks have. The status follows once the samples are in place.
      std::fill(own, own + m_patch.block_size, tfhost::VoltsToSample(change.value));
      host.SetInputStatus(instance, change.pin, PS_ONE_CHANGE, host.Clock());
    } else {
      host.SetValue(instance, change.pin, change.value);
    }
  }
}

// Answers how many frames the next block may take. The count passes through the MIDI inputs in
// turn, each starting from what the one before it left, so the result suits them all.
int JackPlayer::FramesToRun(uint64_t clock, int frames)
{
  const auto offset = static_cast<size_t>(clock - m_cycle_clock);
  for (MidiPort& midi : m_midi) {
    if (midi.port == nullptr) {
      frames = midi.file.FramesToRun(*midi.feed, clock, frames);
      continue;
    }
    // During catch-up, m_cycle_clock and the port's buffer still belong to the previous cycle, so
    // neither the offset nor the events would mean anything.
    if (m_catching_up) continue;
    MidiFeed::RetriggerProbe probe(*midi.feed, frames);
    const uint32_t count = jack_midi_get_event_count(midi.buffer);
    for (uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, midi.buffer, i) != 0) continue;
      // This window has to match the one in Fill, or the probe would judge other events than those
      // delivered. With offset 64 and 64 frames, an event at time 70 lands on sample 6 and one at
      // 130 waits for a later block.
      if (event.time < offset || event.time >= offset + static_cast<size_t>(frames)) continue;
      if (!probe.Give(static_cast<int>(event.time - offset), event.buffer, event.size)) break;
    }
    frames = probe.Frames();
  }
  return frames;
}

void JackPlayer::Fill(uint64_t clock, int frames)
{
  // A MIDI file plays at its samples of the run, whatever the server does.
  for (MidiPort& midi : m_midi)
    if (midi.port == nullptr) midi.file.Fill(*midi.feed, clock, frames);
  if (m_catching_up) {
    // Nothing arrived in frames the server skipped: the audio inputs are silent, the keys as they were.
    for (const JackFeed& feed : m_jack_feeds) std::fill(feed.buffer, feed.buffer + frames, 0.0f);
    for (MidiPort& midi : m_midi) {
      if (midi.port == nullptr) continue;
      // With no message in between, this pair writes the values still held over the whole block.
      midi.feed->Begin(clock, frames);
      midi.feed->End();
    }
    return;
  }
  // JACK's buffers cover the whole period, the engine's blocks only part of it: the second
  // 64-frame block of a cycle copies samples 64 to 127.
  const auto offset = static_cast<size_t>(clock - m_cycle_clock);
  for (const JackFeed& feed : m_jack_feeds) {
    const auto* in = static_cast<const float*>(
        jack_port_get_buffer(feed.port, static_cast<jack_nframes_t>(offset + static_cast<size_t>(frames))));
    std::copy(in + offset, in + offset + static_cast<size_t>(frames), feed.buffer);
  }
  for (MidiPort& midi : m_midi) {
    if (midi.port == nullptr) continue;
    midi.feed->Begin(clock, frames);
    const uint32_t count = jack_midi_get_event_count(midi.buffer);
    for (uint32_t i = 0; i < count; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, midi.buffer, i) != 0) continue;
      if (event.time < offset || event.time >= offset + static_cast<size_t>(frames)) continue;
      midi.feed->Message(static_cast<int>(event.time - offset), event.buffer, event.size);
    }
    // Writes the samples after the last message, or the whole block if none came.
    midi.feed->End();
  }
}

// Frames the server skipped are run unheard, so that the patch stays on the server's clock: what plays at
// frame F + n is sample n of the run, as in a render, and MIDI lands where it was sent. A gap longer than
// this is not caught up (it would overrun the cycle); the summary reports it.
constexpr jack_nframes_t kCatchUpLimit = 8192;

// Steps the engine through the skipped frames and drops the sound. The flag makes Fill and
// FramesToRun leave the ports alone, and it has to be down again before the cycle's own frames
// run.
void JackPlayer::CatchUp(jack_nframes_t frames)
{
  m_catching_up = true;
  while (frames > 0 && !m_engine.Finished()) {
    // The pointers are not moved on, so each step overwrites the last. This relies on StepInto
    // making no more than one patch block a call, however many frames are asked for.
    const int made = m_engine.StepInto(static_cast<int>(frames), m_scratch_pointers.data());
    if (made == 0) break;
    frames -= static_cast<jack_nframes_t>(made);
  }
  m_catching_up = false;
}

// The processor time of the calling thread: what the patch itself takes, without the time the thread
// waited while others ran or the machine stood still. It neither blocks nor allocates.
static uint64_t ThreadProcessorNs()
{
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

int JackPlayer::Process(jack_nframes_t frames)
{
  // The first cycle is counted apart: it carries the modules' opening events.
  const bool first_cycle = !m_started.load(std::memory_order_relaxed);
  RealtimeTally& tally = first_cycle ? m_first_tally : m_tally;
  tally.Arm();
  const uint64_t entered = ThreadProcessorNs();
  // JACK's buffer addresses hold for this cycle only. They are needed even after the patch has
  // finished, to write the silence.
  for (size_t c = 0; c < m_outputs.size(); ++c)
    m_output_buffers[c] = static_cast<float*>(jack_port_get_buffer(m_outputs[c], frames));
  const jack_nframes_t cycle_start = jack_last_frame_time(m_client);
  if (!m_started.load(std::memory_order_relaxed)) {
    // Stored before m_started, so a thread that sees Started() true finds the first frame in
    // place.
    m_first_frame = cycle_start;
    m_started = true;
  } else if (cycle_start != m_next_cycle) {
    // The frame counter wraps; the difference is small either way.
    const auto moved = static_cast<int32_t>(cycle_start - m_next_cycle);
    if (moved < 0) {
      // Widened before the sign is turned, because the lowest 32-bit value has no positive
      // counterpart.
      m_went_back.fetch_add(static_cast<uint64_t>(-static_cast<int64_t>(moved)), std::memory_order_relaxed);
    } else if (static_cast<jack_nframes_t>(moved) <= kCatchUpLimit && !m_finished.load(std::memory_order_relaxed)) {
      CatchUp(static_cast<jack_nframes_t>(moved));
      m_caught_up.fetch_add(static_cast<uint64_t>(moved), std::memory_order_relaxed);
    } else {
      m_skipped.fetch_add(static_cast<uint64_t>(moved), std::memory_order_relaxed);
    }
  }
  m_next_cycle = cycle_start + frames;
  jack_nframes_t done = 0;
  if (!m_finished.load(std::memory_order_relaxed)) {
    // Both come after the catch-up, so the new transport state and pin values apply from this
    // cycle's frames on, not to the skipped ones.
    FollowTransport();
    ApplyChanges();
    for (MidiPort& midi : m_midi) {
      if (midi.port == nullptr) continue;
      midi.buffer = jack_port_get_buffer(midi.port, frames);
      // Counted here, once a cycle, because Fill goes through the same event list for every engine
      // block.
      m_midi_messages.fetch_add(jack_midi_get_event_count(midi.buffer), std::memory_order_relaxed);
    }
    // Read after the catch-up, which moves the engine's clock on: this is the clock of frame 0 in
    // JACK's buffers.
    m_cycle_clock = m_engine.Done();
    // A period of 256 with engine blocks of 64 takes four steps, each moving the output pointers
    // on by what was made. The loop ends early when the engine makes nothing more.
    while (done < frames) {
      const int made = m_engine.StepInto(static_cast<int>(frames - done), m_output_buffers.data());
      if (made == 0) break;
      done += static_cast<jack_nframes_t>(made);
      for (float*& buffer : m_output_buffers) buffer += made;
    }
    if (m_engine.Finished()) m_finished = true;
  }
  for (size_t c = 0; c < m_outputs.size(); ++c) {
    // The pointers stand `done` samples in, so this steps back to the start of the period. After
    // the patch has finished, `done` is 0 and the whole period is silenced.
    float* start = m_output_buffers[c] - done;
    std::fill(start + done, start + frames, 0.0f);  // after the end: silence
    float peak = 0.0f;
    for (jack_nframes_t i = 0; i < done; ++i) peak = std::max(peak, std::fabs(start[i]));
    if (peak > m_peaks[c].load(std::memory_order_relaxed)) m_peaks[c].store(peak, std::memory_order_relaxed);
  }
  // The processor time the patch took, from the second cycle on (the first carries the modules' opening
  // events): the one xrun cause that is play's own is a cycle that takes longer than the period.
  const uint64_t took = ThreadProcessorNs() - entered;
  // The time includes any catch-up made at the start of this cycle.
  if (!first_cycle && took > m_longest_ns.load(std::memory_order_relaxed)) {
    m_longest_ns.store(took, std::memory_order_relaxed);
    m_longest_frame.store(cycle_start, std::memory_order_relaxed);
    m_longest_period.store(frames, std::memory_order_relaxed);
  }
  tally.Disarm();
  return 0;
}

}  // namespace tfcli
