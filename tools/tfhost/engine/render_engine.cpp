/*
 * Builds a host from a patch and runs it in blocks whose ends fall on the events that need a block
 * start. Step and StepInto both go through Advance, which applies the events now due, settles the
 * block's length, fills the input buffers from sources, ramps and block inputs, and runs the host;
 * they then copy out the outputs and count their statistics. The host's clock is the shared time
 * base. Number and text changes are queued in the host at construction, while levels, ramps,
 * tempo, transport and drags are applied between blocks.
 */
#include "render_engine.h"

#include <algorithm>
#include <cmath>

#include "failure.h"

#if __has_include("tfhost/panel.h")
#include "tfhost/panel.h"
// Drag support is compiled in only where the panel header exists; without it the constructor
// refuses a patch that contains drags.
#define TFHOST_CLI_HAVE_PANEL 1
#endif

namespace tfcli {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Drags in patches are given in the pixels of a 100 × 100 panel, the size the panels ask for.
constexpr int kDragArea = 100;

}  // namespace

// Non-finite samples are counted but kept out of peak and sum, because a single NaN would turn the
// sum into NaN for the rest of the run.
void ChannelStats::Add(float sample)
{
  ++frames;
  if (!std::isfinite(sample)) {
    ++non_finite;
    return;
  }
  peak = std::max(peak, static_cast<double>(std::fabs(sample)));
  sum_squares += static_cast<double>(sample) * sample;
}

double ChannelStats::Rms() const
{
  // The mean covers finite samples only: 0.6, NaN and 0.8 sum to 1.0 over 2 samples, an RMS of
  // about 0.707. With no finite sample the result is 0, not a division by zero.
  const uint64_t finite = frames - non_finite;
  return finite == 0 ? 0.0 : std::sqrt(sum_squares / static_cast<double>(finite));
}

struct RenderEngine::Feed {
  tfhost::Instance* instance = nullptr;
  int pin = 0;
  bool streaming = false;
  SignalSource source;
  // Xorshift never leaves a state of zero, so the default is 1; the constructor replaces it with
  // the source's seed.
  uint32_t noise_state = 1;
  uint64_t position = 0;  // frames of the source used so far
};

struct RenderEngine::Ramp {
  tfhost::Instance* instance = nullptr;
  int pin = 0;
  uint64_t start = 0;           // clock of the ramp's first sample
  uint64_t length = 0;          // samples until the new level is reached
  double from = 0.0, to = 0.0;  // volts, or values in the unit of `row`
  // Null means that from and to are volts; otherwise FillRamps converts each step to volts through
  // this row and context.
  const modframe::PinMeaning* row = nullptr;
  tfhost::MeaningContext context;
};

// Defined without panel support too, because the engine's list of panels is a member in either
// case.
struct RenderEngine::PanelState {
  int instance = 0;
#ifdef TFHOST_CLI_HAVE_PANEL
  std::unique_ptr<tfhost::Panel> panel;
#endif
};

RenderEngine::RenderEngine(const Patch& patch) : m_patch(patch), m_total(patch.TotalFrames())
{
  tfhost::HostConfig config;
  config.sample_rate = static_cast<float>(patch.sample_rate);
  config.block_size = patch.block_size;
  m_host = std::make_unique<tfhost::Host>(config);
  m_host->SetTempo(patch.tempo);
  m_host->SetPosition(patch.position);
  m_host->SetTransportRunning(patch.transport);

  // A module that fails to load throws and is never skipped, so m_instances keeps the order of
  // patch.instances. Settings, connections, events and outputs all refer to instances by that
  // index.
  for (const PatchInstance& instance : patch.instances) {
    std::string error;
    tfhost::Instance* added = m_host->Add(*instance.library, {.name = instance.name}, &error);
    if (added == nullptr) throw Failure(patch.path + ": instance \"" + instance.name + "\": " + error);
    m_instances.push_back(added);
  }
  for (const PatchConnection& c : patch.connections) {
    std::string error;
    if (!m_host->Connect(m_instances[c.from], c.from_pin, m_instances[c.to], c.to_pin, &error))
      throw Failure(patch.path + ": " + error);
  }
  for (const PinSetting& setting : patch.settings) {
    tfhost::Instance* instance = m_instances[static_cast<size_t>(setting.instance)];
    switch (setting.value.kind) {
      case PinValue::Kind::kNumber:
        m_host->SetValue(instance, setting.pin, setting.value.number, 0, PS_STATIC);
        break;
      case PinValue::Kind::kText:
        m_host->SetText(instance, setting.pin, setting.value.text, 0, PS_STATIC);
        break;
      // The whole buffer is filled once here. FillFeeds does not touch this pin, so blocks of any
      // length read the level until an event or a block input writes it.
      case PinValue::Kind::kLevel: {
        float* own = instance->OwnBuffer(setting.pin);
        std::fill(own, own + patch.block_size, tfhost::VoltsToSample(setting.value.number));
        break;
      }
      // MIDI and JACK sources get a feed and the streaming status as well, although FillFeeds
      // leaves their buffers to the block inputs.
      case PinValue::Kind::kSource: {
        Feed feed;
        feed.instance = instance;
        feed.pin = setting.pin;
        feed.streaming = true;
        feed.source = setting.value.source;
        feed.noise_state = setting.value.source.seed;
        m_feeds.push_back(feed);
        m_host->SetInputStatus(instance, setting.pin, PS_STREAMING);
        break;
      }
    }
  }
  m_host->Open();
  // Room for every ramp the events start, so that starting one in an audio callback does not allocate.
  m_ramps.reserve(static_cast<size_t>(std::count_if(patch.events.begin(), patch.events.end(),
                                                    [](const PatchEvent& event) { return event.ramp_frames > 0; })));
  // Timed control changes go to the instances' own queues; the host cuts their blocks at those times.
  for (const PatchEvent& event : patch.events) {
    // Level changes are not queued here: they are writes into a buffer, which ApplyHostEvent makes
    // when their block starts.
    if (event.kind != PatchEvent::Kind::kSet) continue;
    const PinSetting& setting = event.setting;
    tfhost::Instance* instance = m_instances[static_cast<size_t>(setting.instance)];
    if (setting.value.kind == PinValue::Kind::kNumber)
      m_host->SetValue(instance, setting.pin, setting.value.number, event.sample);
    else if (setting.value.kind == PinValue::Kind::kText)
      m_host->SetText(instance, setting.pin, setting.value.text, event.sample);
  }
  for (const PatchOutput& output : patch.outputs) {
    (void)output;
    // One entry per output in patch order, since Step and StepInto index the statistics by output.
    // Made here, they need no allocation while running.
    m_stats.emplace_back();
  }
#ifndef TFHOST_CLI_HAVE_PANEL
  for (const PatchEvent& event : patch.events) {
    // Refused at construction, so that a render does not stop halfway when it reaches the drag.
    if (event.kind == PatchEvent::Kind::kDrag)
      throw Failure(patch.path + ": instance \"" + patch.instances[event.instance].name +
                    "\": panel drags need panel support, which is not built yet");
  }
#endif
}

// Defined here because the header only declares Feed, Ramp and PanelState, and destroying their
// containers needs the full types.
RenderEngine::~RenderEngine()
{
  m_panels.clear();  // panels close before their instances
}

// The panel object is created at the first drag, when the instance holds the patch's texts.
void RenderEngine::Drag(const PatchEvent& event)
{
#ifdef TFHOST_CLI_HAVE_PANEL
  PanelState* state = nullptr;
  for (auto& known : m_panels)
    if (known->instance == event.instance) state = known.get();
  const std::string& name = m_patch.instances[static_cast<size_t>(event.instance)].name;
  // Each instance gets one panel, which is kept for its later drags.
  if (state == nullptr) {
    auto created = std::make_unique<PanelState>();
    created->instance = event.instance;
    std::string error;
    created->panel = tfhost::Panel::Create(*m_instances[static_cast<size_t>(event.instance)], &error);
    if (created->panel == nullptr) throw Failure(m_patch.path + ": instance \"" + name + "\": " + error);
    created->panel->SetArea(kDragArea, kDragArea);
    created->panel->Open();
    // The pointer stays good after the move, as only the owning pointer goes into the list and the
    // object stays where it is.
    state = created.get();
    m_panels.push_back(std::move(created));
  }
  // Set for each drag, because the path is given in that drag's own panel size, which may differ
  // from the last one's.
  state->panel->SetArea(event.drag_width, event.drag_height);
  state->panel->Drag(event.drag_path);
  m_notes.push_back("drag on " + name + " at sample " + std::to_string(event.sample) + ": " + name +
                    " shape is now \"" + state->panel->PinText(0) + "\"");
#else
  (void)event;
#endif
}

void RenderEngine::ApplyHostEvent(const PatchEvent& event)
{
  switch (event.kind) {
    case PatchEvent::Kind::kTempo:
      m_host->SetTempo(event.number);
      break;
    case PatchEvent::Kind::kPosition:
      m_host->SetPosition(event.number);
      break;
    case PatchEvent::Kind::kTransport:
      m_host->SetTransportRunning(event.running);
      break;
    case PatchEvent::Kind::kDrag:
      Drag(event);
      break;
    // Number and text changes also pass through here when they fall due, but need nothing more:
    // the constructor has already queued them in the host.
    case PatchEvent::Kind::kSet:
      if (event.setting.value.kind == PinValue::Kind::kLevel) {
        tfhost::Instance* instance = m_instances[static_cast<size_t>(event.setting.instance)];
        // A new value for a pin ends a ramp still running on it.
        std::erase_if(m_ramps, [&](const Ramp& r) { return r.instance == instance && r.pin == event.setting.pin; });
        // A ramp writes its pin block by block from now on, so the buffer is not filled with the
        // target level here.
        if (event.ramp_frames > 0) {
          StartRamp(event);
          break;
        }
        float* own = instance->OwnBuffer(event.setting.pin);
        std::fill(own, own + m_patch.block_size, tfhost::VoltsToSample(event.setting.value.number));
        m_host->SetInputStatus(instance, event.setting.pin, PS_ONE_CHANGE, m_host->Clock());
      }
      break;
  }
}

void RenderEngine::StartRamp(const PatchEvent& event)
{
  Ramp ramp;
  ramp.instance = m_instances[static_cast<size_t>(event.setting.instance)];
  ramp.pin = event.setting.pin;
  // Events are applied before the block is filled, so the clock is the time of the coming block's
  // first sample, which is also the ramp's first.
  ramp.start = m_host->Clock();
  ramp.length = event.ramp_frames;
  const double from_volts = 10.0 * static_cast<double>(ramp.instance->OwnBuffer(ramp.pin)[0]);
  ramp.from = from_volts;
  ramp.to = event.setting.value.number;
  // Given in a unit, the ramp is linear in that unit ("880 Hz" over 0.5 s: Hz move evenly), where both
  // ends have a value in it; else linear in volts.
  if (const modframe::PinMeaning* row = event.setting.value.unit_row) {
    const auto from = tfhost::FromVolts(*row, from_volts, event.setting.value.unit_context);
    const auto to = tfhost::FromVolts(*row, ramp.to, event.setting.value.unit_context);
    // Both ends must convert, since a ramp from volts to a unit value would mix two scales.
    // Otherwise row stays null and both ends remain in volts.
    if (from && to) {
      ramp.row = row;
      ramp.context = event.setting.value.unit_context;
      ramp.from = *from;
      ramp.to = *to;
    }
  }
  m_ramps.push_back(ramp);
  m_host->SetInputStatus(ramp.instance, ramp.pin, PS_STREAMING, m_host->Clock());
}

void RenderEngine::FillRamps(int frames)
{
  const uint64_t clock = m_host->Clock();
  for (Ramp& ramp : m_ramps) {
    float* own = ramp.instance->OwnBuffer(ramp.pin);
    for (int i = 0; i < frames; ++i) {
      // Counts from 1, so the first sample already moves and the last one hits the target: from 0
      // to 8 V over 4 samples gives 2, 4, 6 and 8 V.
      const uint64_t done = clock + static_cast<uint64_t>(i) - ramp.start + 1;
      // Blocks are not cut where a ramp ends, so done can pass the length inside a block; those
      // samples stay at the target.
      const double t = done >= ramp.length ? 1.0 : static_cast<double>(done) / static_cast<double>(ramp.length);
      const double value = ramp.from + (ramp.to - ramp.from) * t;
      double volts = value;
      if (ramp.row != nullptr) volts = tfhost::ToVolts(*ramp.row, value, ramp.context).value_or(value);
      own[i] = tfhost::VoltsToSample(volts);
    }
    // Past its end the level holds: the rest of the buffer carries it for the blocks after this one.
    if (clock + static_cast<uint64_t>(frames) - ramp.start >= ramp.length)
      std::fill(own + frames, own + m_patch.block_size, own[frames > 0 ? frames - 1 : 0]);
  }
  // The clock of the next block. A ramp of 100 samples started at 0 stays after a first block of
  // 64 and leaves the list after the second, when next is 128.
  const uint64_t next = clock + static_cast<uint64_t>(frames);
  std::erase_if(m_ramps, [&](const Ramp& r) {
    if (next - r.start < r.length) return false;
    m_host->SetInputStatus(r.instance, r.pin, PS_ONE_CHANGE, next);
    return true;
  });
}

// Writes only the frames of this block and carries each source's position or noise state on, so
// the signal does not depend on how the run is cut into blocks.
void RenderEngine::FillFeeds(int frames)
{
  const double rate = m_patch.sample_rate;
  for (Feed& feed : m_feeds) {
    float* buffer = feed.instance->OwnBuffer(feed.pin);
    const SignalSource& source = feed.source;
    switch (source.kind) {
      case SignalSource::Kind::kSine: {
        // The phase comes from the sample count, so that it does not drift over long renders.
        const double amplitude = source.volts / 10.0;
        const double cycles_per_sample = source.frequency / rate;
        for (int i = 0; i < frames; ++i) {
          // Only the fraction of a cycle matters to the sine, and dropping whole cycles keeps its
          // argument small. At 12000 Hz and a rate of 48000 the cycles run 0, 0.25, 0.5, 0.75 and
          // then 0 again.
          const double cycles = std::fmod(cycles_per_sample * static_cast<double>(feed.position++), 1.0);
          buffer[i] = static_cast<float>(amplitude * std::sin(kTwoPi * cycles));
        }
        break;
      }
      case SignalSource::Kind::kNoise: {
        // A sample of 1.0 stands for 10 volts, so a source of 5 volts has an amplitude of 0.5.
        const double amplitude = source.volts / 10.0;
        for (int i = 0; i < frames; ++i) {
          // xorshift32: the same noise for the same seed on every machine.
          uint32_t x = feed.noise_state;
          x ^= x << 13;
          x ^= x >> 17;
          x ^= x << 5;
          feed.noise_state = x;
          // Maps the 32-bit state to the range from -1 to just below 1: 3221225472 gives 1.5 - 1,
          // or 0.5, before the amplitude.
          buffer[i] = static_cast<float>(amplitude * (static_cast<double>(x) / 2147483648.0 - 1.0));
        }
        break;
      }
      case SignalSource::Kind::kWav: {
        const Audio& audio = *source.audio;
        for (int i = 0; i < frames; ++i) {
          uint64_t frame = feed.position++;
          // A looped file of 1000 frames reads frame 500 at position 2500. The test for an empty
          // file avoids a remainder by zero.
          if (source.loop && audio.frames > 0) frame %= static_cast<uint64_t>(audio.frames);
          // A file that does not loop is silent after its last frame, and an empty one is silent
          // throughout.
          const bool inside = frame < static_cast<uint64_t>(audio.frames);
          buffer[i] =
              inside ? static_cast<float>(audio.At(static_cast<int64_t>(frame), source.channel) * source.gain) : 0.0f;
        }
        break;
      }
      case SignalSource::Kind::kMidi:
      case SignalSource::Kind::kJack:
        break;  // filled by the block inputs
    }
  }
}

// Runs one block and returns its frames, or 0 once the patch's length is reached. Events must be
// sorted by sample, because both the step that applies them and the search for a cut walk forward
// from m_next_event.
int RenderEngine::Advance(int max_frames)
{
  const uint64_t clock = m_host->Clock();
  if (clock >= m_total) return 0;
  const auto& events = m_patch.events;
  while (m_next_event < events.size() && events[m_next_event].sample <= clock) ApplyHostEvent(events[m_next_event++]);
  // The last block is shortened to the patch's length: at 960 of 1000 samples a block of 64
  // becomes 40.
  uint64_t end = std::min(m_total, clock + static_cast<uint64_t>(std::min(max_frames, m_patch.block_size)));
  // Host-side events (tempo, transport, position, levels, drags) take effect at a block start: cut there.
  for (size_t i = m_next_event; i < events.size() && events[i].sample < end; ++i) {
    const PatchEvent& event = events[i];
    // Queued number and text changes need no cut here, so the search goes on past them to the next
    // event that does. That event lies after the clock, as those due were applied above, so the
    // block is never empty because of it.
    const bool host_side = event.kind != PatchEvent::Kind::kSet || event.setting.value.kind == PinValue::Kind::kLevel;
    if (host_side) {
      end = event.sample;
      break;
    }
  }
  // A block an input cut short (a retrigger's dip) is finished before the next one starts, so that the
  // blocks keep to the grid they had: the same blocks as play, whose periods end where they end.
  if (m_cut_block_end > clock && m_cut_block_end < end) end = m_cut_block_end;
  int frames = static_cast<int>(end - clock);
  if (m_inputs != nullptr) {
    // At least one frame runs whatever the inputs answer, so the clock always moves on, and they
    // can only shorten the block.
    frames = std::clamp(m_inputs->FramesToRun(clock, frames), 1, frames);
    // For a block of 64 from 0 with a retrigger at 40 this remembers 64: the blocks are 40, then
    // 1, then 23, and the next starts on the grid again.
    if (frames < static_cast<int>(end - clock)) m_cut_block_end = end;
  }
  // All buffers must be filled before RunBlock, at the clock where the block starts. The block
  // inputs write last, so on a pin that a ramp also drives their samples are the ones the block
  // reads.
  FillFeeds(frames);
  FillRamps(frames);
  if (m_inputs != nullptr) m_inputs->Fill(clock, frames);
  m_host->RunBlock(frames);
  return frames;
}

int RenderEngine::Step(std::vector<float>* out)
{
  int wanted = m_patch.block_size;
  // The schedule moves on by one size per call, even when the block comes out shorter than asked.
  if (!m_schedule.empty()) wanted = m_schedule[m_next_size++ % m_schedule.size()];
  const int frames = Advance(wanted);
  if (frames == 0) return 0;
  const size_t channels = m_patch.outputs.size();
  const size_t base = out->size();
  // Appends after what the caller already holds, frame by frame: with 2 channels, frame 3 of
  // channel 1 goes to base + 7.
  out->resize(base + static_cast<size_t>(frames) * channels);
  for (size_t c = 0; c < channels; ++c) {
    const PatchOutput& output = m_patch.outputs[c];
    const float* buffer = m_instances[static_cast<size_t>(output.instance)]->Buffer(output.pin);
    for (int i = 0; i < frames; ++i) {
      (*out)[base + static_cast<size_t>(i) * channels + c] = buffer[i];
      m_stats[c].Add(buffer[i]);
    }
  }
  return frames;
}

int RenderEngine::StepInto(int max_frames, float* const* outputs)
{
  // At the end of the patch this is 0 and the caller's buffers are left as they were, so a caller
  // that needs silence must write it.
  const int frames = Advance(max_frames);
  for (size_t c = 0; c < m_patch.outputs.size(); ++c) {
    const PatchOutput& output = m_patch.outputs[c];
    const float* buffer = m_instances[static_cast<size_t>(output.instance)]->Buffer(output.pin);
    for (int i = 0; i < frames; ++i) {
      outputs[c][i] = buffer[i];
      m_stats[c].Add(buffer[i]);
    }
  }
  return frames;
}

}  // namespace tfcli
