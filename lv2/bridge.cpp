#include "bridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "bundle_names.h"
#include "lv2/atom/util.h"
#include "lv2/buf-size/buf-size.h"
#include "lv2/options/options.h"
#include "lv2/patch/patch.h"
#include "lv2/time/time.h"
#include "tfhost/units.h"

namespace tflv2 {

namespace {

// The block size the module is told when the host announces none: blocks larger than it are cut into pieces of
// this size, so it bounds nothing but the cost of one module call.
constexpr int kDefaultBlockSize = 4096;
// The largest block the module is ever told; a host announcing more gets its blocks cut.
constexpr int kLargestBlockSize = 65536;
// Room for a text set while running; a longer text is taken only through the state (Restore).
constexpr size_t kTextCapacity = 8192;

const void* FindFeature(const LV2_Feature* const* features, const char* uri)
{
  // The feature list ends with a null pointer, and a host may pass no list at all. A feature whose
  // data is null looks the same to the caller as an absent one.
  if (features == nullptr) return nullptr;
  for (const LV2_Feature* const* feature = features; *feature != nullptr; ++feature)
    if (std::strcmp((*feature)->URI, uri) == 0) return (*feature)->data;
  return nullptr;
}

// A number atom of any of the four number types; false for another atom.
bool AtomNumber(const LV2_Atom* atom, LV2_URID f, LV2_URID d, LV2_URID i, LV2_URID l, double* out)
{
  if (atom == nullptr) return false;
  // The type says how to read the body and the size confirms that the body is there. Hosts differ
  // in which number type they send, so all four end up as a double.
  if (atom->type == f && atom->size >= sizeof(float))
    *out = reinterpret_cast<const LV2_Atom_Float*>(atom)->body;
  else if (atom->type == d && atom->size >= sizeof(double))
    *out = reinterpret_cast<const LV2_Atom_Double*>(atom)->body;
  else if (atom->type == i && atom->size >= sizeof(int32_t))
    *out = reinterpret_cast<const LV2_Atom_Int*>(atom)->body;
  else if (atom->type == l && atom->size >= sizeof(int64_t))
    *out = static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(atom)->body);
  else
    return false;
  // NaN and infinity count as no number. The output may already have been written by then, so
  // callers must look at the return value first.
  return std::isfinite(*out);
}

}  // namespace

std::unique_ptr<Bridge> Bridge::Create(const std::string& deliverable, double sample_rate, const std::string& bundle,
                                       const LV2_Feature* const* features)
{
  std::unique_ptr<Bridge> bridge(new Bridge());
  bridge->m_deliverable = deliverable;
  bridge->m_sample_rate = sample_rate;
  bridge->m_map = static_cast<LV2_URID_Map*>(const_cast<void*>(FindFeature(features, LV2_URID__map)));
  auto* log = static_cast<LV2_Log_Log*>(const_cast<void*>(FindFeature(features, LV2_LOG__log)));
  lv2_log_logger_init(&bridge->m_logger, bridge->m_map, log);

  const auto* options = static_cast<const LV2_Options_Option*>(FindFeature(features, LV2_OPTIONS__options));
  if (bridge->m_map != nullptr) {
    LV2_URID_Map* map = bridge->m_map;
    auto id = [map](const char* uri) { return map->map(map->handle, uri); };
    Urids& u = bridge->m_urids;
    u.atom_blank = id(LV2_ATOM__Blank);
    u.atom_object = id(LV2_ATOM__Object);
    u.atom_float = id(LV2_ATOM__Float);
    u.atom_double = id(LV2_ATOM__Double);
    u.atom_int = id(LV2_ATOM__Int);
    u.atom_long = id(LV2_ATOM__Long);
    u.atom_string = id(LV2_ATOM__String);
    u.atom_sequence = id(LV2_ATOM__Sequence);
    u.time_position = id(LV2_TIME__Position);
    u.time_bpm = id(LV2_TIME__beatsPerMinute);
    u.time_speed = id(LV2_TIME__speed);
    u.time_beat = id(LV2_TIME__beat);
    u.time_bar = id(LV2_TIME__bar);
    u.time_bar_beat = id(LV2_TIME__barBeat);
    u.time_beats_per_bar = id(LV2_TIME__beatsPerBar);
    u.patch_set = id(LV2_PATCH__Set);
    u.patch_property = id(LV2_PATCH__property);
    u.patch_value = id(LV2_PATCH__value);
    u.patch_get = id(LV2_PATCH__Get);
    lv2_atom_forge_init(&bridge->m_forge, map);
    u.atom_urid = id(LV2_ATOM__URID);
    u.max_block = id(LV2_BUF_SIZE__maxBlockLength);
    u.nominal_block = id(LV2_BUF_SIZE__nominalBlockLength);
  }

  // The host's largest block, else its usual one, else our own.
  int block = 0, nominal = 0;
  for (const LV2_Options_Option* o = options; o != nullptr && bridge->m_map != nullptr && o->key != 0; ++o) {
    if (o->size != sizeof(int32_t) || o->value == nullptr || o->type != bridge->m_urids.atom_int) continue;
    const int32_t value = *static_cast<const int32_t*>(o->value);
    if (o->key == bridge->m_urids.max_block) block = value;
    if (o->key == bridge->m_urids.nominal_block) nominal = value;
  }
  if (block <= 0) block = nominal > 0 ? nominal : kDefaultBlockSize;
  bridge->m_block_size = std::clamp(block, 1, kLargestBlockSize);

  if (!(sample_rate > 0.0) || !std::isfinite(sample_rate)) {
    bridge->LogError(deliverable + ": the host gave no usable sample rate");
    return nullptr;
  }
  const std::string folder = bundle.empty() || bundle.back() == '/' ? bundle : bundle + "/";
  std::string error;
  bridge->m_library = tfhost::Library::Load(folder + tfhost::LibraryFileName(deliverable), &error);
  if (bridge->m_library == nullptr) {
    bridge->LogError("cannot load the module: " + error);
    return nullptr;
  }
  bridge->m_layout = LayoutPorts(bridge->m_library->Info());
  for (const TextParameter& text : bridge->m_layout.texts) {
    auto slot = std::make_unique<TextSlot>();
    slot->chars.assign(std::max(kTextCapacity, text.default_text.size() + 1), '\0');
    std::memcpy(slot->chars.data(), text.default_text.data(), text.default_text.size());
    slot->length.store(text.default_text.size());
    bridge->m_texts.push_back(std::move(slot));
    const std::string uri = PluginUri(deliverable) + "#" + text.key;
    bridge->m_urids.texts.push_back(bridge->m_map != nullptr ? bridge->m_map->map(bridge->m_map->handle, uri.c_str())
                                                             : 0);
  }
  bridge->m_notify = std::make_unique<std::atomic<bool>[]>(bridge->m_texts.size());
  const size_t ports = bridge->m_layout.ports.size();
  bridge->m_buffers.assign(ports, nullptr);
  bridge->m_delivered.assign(ports, 0.0f);
  bridge->m_input_status.assign(ports, PS_STATIC);
  for (size_t i = 0; i < ports; ++i) bridge->m_delivered[i] = bridge->m_layout.ports[i].default_value;
  bridge->m_routes.assign(ports, {});
  bridge->m_taken.assign(ports, std::nanf(""));
  for (size_t i = 0; i < ports; ++i) {
    const Port& port = bridge->m_layout.ports[i];
    if (port.kind == PortKind::kAudioIn || port.kind == PortKind::kAudioOut) bridge->m_audio_ports.push_back(i);
    if (port.IsControl()) bridge->m_control_ports.push_back(i);
  }
  if (!bridge->Build(&error)) {
    bridge->LogError(error);
    return nullptr;
  }
  return bridge;
}

Bridge::~Bridge()
{
  m_host.reset();  // the module objects close before their library goes
}

bool Bridge::Build(std::string* error)
{
  m_instance = nullptr;
  m_opened = false;
  m_host.reset();
  m_host = std::make_unique<tfhost::Host>(
      tfhost::HostConfig{.sample_rate = static_cast<float>(m_sample_rate), .block_size = m_block_size});
  m_instance = m_host->Add(*m_library, {.name = m_deliverable}, error);
  if (m_instance == nullptr) return false;
  FindPointablePorts();
  return true;
}

void Bridge::LogError(const std::string& message) const
{
  // The log call wants a logger it may modify, and this method is const, hence the copy. The
  // message goes in through %s, so a percent sign in it is printed as it stands.
  LV2_Log_Logger logger = m_logger;
  lv2_log_error(&logger, "tonfield %s: %s\n", m_deliverable.c_str(), message.c_str());
}

void Bridge::Connect(uint32_t port, void* data)
{
  if (port >= m_buffers.size() || m_buffers[port] == data) return;
  m_buffers[port] = data;
  m_buffers_moved = true;
}

float Bridge::Sanitized(const Port& port, float value) const
{
  switch (port.kind) {
    case PortKind::kToggle:
      return value > 0.0f ? 1.0f : 0.0f;
    case PortKind::kList: {
      // The entry nearest the value: a host that interpolates or rounds still picks an entry. Kept in the range
      // first: far outside it a float cannot tell the entries' distances apart.
      value = std::clamp(value, port.minimum, port.maximum);
      const tfhost::ListEntry* nearest = &port.entries.front();
      for (const auto& entry : port.entries)
        if (std::fabs(static_cast<float>(entry.value) - value) < std::fabs(static_cast<float>(nearest->value) - value))
          nearest = &entry;
      return static_cast<float>(nearest->value);
    }
    default:
      // Inside the range the plug-in declares, in the control's own terms, whatever a host sends (hosts that
      // do not clamp send what their automation or a typed value holds); a unit control's pin value is kept
      // in the pin's range as well.
      return std::clamp(value, port.minimum, port.maximum);
  }
}

// A port without a meaning shows its pin value directly. Otherwise the shown value is converted,
// and an empty result means that no pin value produces it.
std::optional<double> Bridge::PinValueOf(size_t index, float value) const
{
  const Port& port = m_layout.ports[index];
  if (port.meaning == nullptr) return value;
  tfhost::MeaningContext context{.sample_rate = m_sample_rate};
  // The reading may depend on a list control, whose last delivered value is looked up here. That
  // value is an entry's own number, put there by ApplyControl, so the list must be delivered
  // before its dependents are converted.
  for (size_t i = 0; i < m_layout.ports.size(); ++i)
    if (m_layout.ports[i].pin == port.meaning->scale_pin && port.meaning->scale_pin >= 0)
      context.scale_pin_value = static_cast<int>(m_delivered[i]);
  std::optional<double> volts = tfhost::ToVolts(*port.meaning, value, context);
  if (!volts || !std::isfinite(*volts)) return std::nullopt;
  if (port.limited)
    volts = std::clamp(*volts, static_cast<double>(port.pin_minimum), static_cast<double>(port.pin_maximum));
  return volts;
}

// Takes a value already passed through Sanitized, or one delivered earlier.
void Bridge::ApplyControl(size_t index, float value, bool initial)
{
  const Port& port = m_layout.ports[index];
  const std::optional<double> pin_value = PinValueOf(index, value);
  if (!pin_value) return;  // a value no pin value gives (0 Hz on an exponential scale): the last one stays
  // Stored after the conversion succeeded and before the loop below, which needs the new list
  // value when it converts the dependent controls.
  m_delivered[index] = value;
  // Values present when the plug-in starts are the module's settings, as tfhost gives a patch's values: at the
  // first sample, static. Later changes arrive at the start of the block that brings them, as one change.
  const uint64_t clock = initial ? 0 : m_host->Clock();
  const int status = initial ? PS_STATIC : PS_ONE_CHANGE;
  if (port.kind == PortKind::kLevel) {
    float* own = m_instance->OwnBuffer(port.pin);
    // A level control drives an audio input with a constant. The whole block is filled once and
    // stays valid for later spans, because FeedInputs leaves ports of this kind alone.
    std::fill(own, own + m_block_size, tfhost::VoltsToSample(*pin_value));
    if (!initial) m_host->SetInputStatus(m_instance, port.pin, status, clock);
  } else {
    m_host->SetValue(m_instance, port.pin, *pin_value, clock, status);
  }
  // A list that chooses how other controls read (tapweave's Scale: inches or milliseconds) gives them new pin
  // values for the values they show.
  if (port.kind != PortKind::kList) return;
  // The shown value stays and the voltage moves: a control showing 10 with multiplier 1 sits at 10
  // V, and when the list switches the multiplier to 2 it is sent again as 5 V. In Activate this
  // also corrects controls that come before their list in port order.
  for (size_t i = 0; i < m_layout.ports.size(); ++i) {
    const modframe::PinMeaning* row = m_layout.ports[i].meaning;
    if (row != nullptr && row->scale_pin == port.pin) ApplyControl(i, m_delivered[i], initial);
  }
}

// The sequence number is odd while the characters are being changed and even otherwise, for
// example 4, 5, 6. Save uses it to notice a copy taken during a write. The caller must ensure that
// length + 1 fits in the slot.
void Bridge::StoreSlot(TextSlot& slot, const char* chars, size_t length)
{
  slot.sequence.fetch_add(1, std::memory_order_acq_rel);
  std::memcpy(slot.chars.data(), chars, length);
  slot.chars[length] = '\0';
  slot.length.store(length, std::memory_order_relaxed);
  slot.sequence.fetch_add(1, std::memory_order_acq_rel);
}

// Hands the text to the module but does not touch the slot; callers that bring a new text store it
// there first, so that Save and the next activation see it.
void Bridge::ApplyText(size_t index, const char* chars, size_t length, bool initial)
{
  const int pin = m_layout.texts[index].pin;
  // The host stand-in keeps the text itself: this copy is the one allocation a text change costs while running.
  if (initial)
    m_host->SetText(m_instance, pin, std::string(chars, length), 0, PS_STATIC);
  else
    m_host->SetText(m_instance, pin, std::string(chars, length), m_host->Clock(), PS_ONE_CHANGE);
}

void Bridge::Activate()
{
  if (!m_fresh) {
    // A second activation starts the module afresh, as a newly created one.
    std::string error;
    if (!Build(&error)) {
      LogError(error);
      return;
    }
  }
  if (m_instance == nullptr) return;
  m_fresh = false;
  for (size_t i = 0; i < m_layout.ports.size(); ++i) {
    const Port& port = m_layout.ports[i];
    if (port.IsControl()) {
      const float* value = static_cast<const float*>(m_buffers[i]);
      const float wanted = value != nullptr && std::isfinite(*value) ? Sanitized(port, *value) : m_delivered[i];
      ApplyControl(i, wanted, true);
      m_taken[i] = std::nanf("");
    } else if (port.kind == PortKind::kAudioIn) {
      m_input_status[i] = m_buffers[i] != nullptr ? PS_STREAMING : PS_STATIC;
      m_host->SetInputStatus(m_instance, port.pin, m_input_status[i]);
    }
  }
  for (size_t t = 0; t < m_texts.size(); ++t) {
    // The host stand-in starts a text pin at its default; only another text is handed over.
    const std::string_view text(m_texts[t]->chars.data(), m_texts[t]->length.load());
    if (text != m_layout.texts[t].default_text) ApplyText(t, text.data(), text.size(), true);
  }
  m_host->Open();
  m_opened = true;
}

void Bridge::ReadControls()
{
  for (size_t i : m_control_ports) {
    const float* value = static_cast<const float*>(m_buffers[i]);
    if (value == nullptr) continue;
    // Most runs change no control: a value taken before gives nothing new (a NaN is never taken).
    const float read = *value;
    if (read == m_taken[i] || !std::isfinite(read)) continue;  // NaN: keep the last value
    const float wanted = Sanitized(m_layout.ports[i], read);
    if (wanted != m_delivered[i]) ApplyControl(i, wanted, false);
    // A value no pin value gives is tried again in the next run: a scale that changes may give one.
    if (wanted == m_delivered[i]) m_taken[i] = read;
  }
}

void Bridge::ReadTexts(const LV2_Atom_Sequence* sequence)
{
  LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
  {
    const LV2_Atom* atom = &event->body;
    if (atom->type != m_urids.atom_object && atom->type != m_urids.atom_blank) continue;
    const auto* object = reinterpret_cast<const LV2_Atom_Object*>(atom);
    if (object->body.otype == m_urids.patch_get) {
      for (size_t t = 0; t < m_texts.size(); ++t) AskNotification(t);
      continue;
    }
    if (object->body.otype != m_urids.patch_set) continue;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(object, m_urids.patch_property, &property, m_urids.patch_value, &value, 0);
    if (property == nullptr || value == nullptr || property->type != m_urids.atom_urid) continue;
    if (value->type != m_urids.atom_string) continue;
    const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
    for (size_t t = 0; t < m_texts.size(); ++t) {
      if (m_urids.texts[t] != key) continue;
      const char* chars = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
      const size_t length = strnlen(chars, value->size);
      if (length + 1 > m_texts[t]->chars.size()) break;  // too long to take while running
      StoreSlot(*m_texts[t], chars, length);
      ApplyText(t, chars, length, false);
      AskNotification(t);  // told back, so every UI of the host shows it
    }
  }
}

// A position message may carry just some of its fields; what is absent leaves the host's setting
// as it was.
void Bridge::ApplyPosition(const LV2_Atom_Object* object)
{
  const LV2_Atom *bpm = nullptr, *speed = nullptr, *beat = nullptr, *bar = nullptr, *bar_beat = nullptr,
                 *beats_per_bar = nullptr;
  const Urids& u = m_urids;
  lv2_atom_object_get(object, u.time_bpm, &bpm, u.time_speed, &speed, u.time_beat, &beat, u.time_bar, &bar,
                      u.time_bar_beat, &bar_beat, u.time_beats_per_bar, &beats_per_bar, 0);
  auto number = [&](const LV2_Atom* atom, double* out) {
    return AtomNumber(atom, u.atom_float, u.atom_double, u.atom_int, u.atom_long, out);
  };
  double value = 0.0, bars = 0.0, in_bar = 0.0, per_bar = 0.0;
  // A tempo of zero or less is ignored, while a speed of zero is meaningful and stops the
  // transport.
  if (number(bpm, &value) && value > 0.0) m_host->SetTempo(value);
  if (number(speed, &value)) m_host->SetTransportRunning(value != 0.0);
  // The absolute beat is preferred. Otherwise bar 2 with 4 beats per bar and 1.5 beats into the
  // bar gives 2 * 4 + 1.5 = 9.5, and all three fields are needed for that.
  if (number(beat, &value))
    m_host->SetPosition(value);
  else if (number(bar, &bars) && number(bar_beat, &in_bar) && number(beats_per_bar, &per_bar))
    m_host->SetPosition(bars * per_bar + in_bar);
}

void Bridge::FindPointablePorts()
{
  // The module's record decides for its outputs: one it reads back needs its last samples where it wrote them,
  // and one it may leave unwritten keeps what it held; both stay in the pin's own buffer. A module without a
  // record is one nothing is known of, not even that it leaves its inputs as they are (which the frame's
  // modules do, and an LV2 host's input buffers need): its ports are copied.
  const tfhost::ModuleRecord* record = m_library->Record();
  m_pointable.clear();
  m_buffers_moved = true;
  for (size_t i : m_audio_ports) {
    AudioRoute& route = m_routes[i];
    const int pin = m_layout.ports[i].pin;
    route = {.own = m_instance->OwnBuffer(pin)};
    if (record == nullptr || !m_instance->TakesOutsideBuffer(pin)) continue;
    if (m_layout.ports[i].kind == PortKind::kAudioOut) {
      const tfhost::PinDescription& description = m_instance->PinAt(pin).Description();
      if (record->ReadsBack(description.description_index)) continue;
      const auto& unwritten = record->Unwritten();
      if (std::any_of(unwritten.begin(), unwritten.end(), [&](const tfhost::UnwrittenOutput& u) {
            return u.output == "*" || u.output == description.label;
          }))
        continue;
    }
    route.pointable = true;
    m_pointable.push_back(i);
  }
}

void Bridge::FindSharedBuffers(uint32_t frames)
{
  // Hosts mostly keep their buffers from run to run: they are looked at again when one moved or the run is
  // longer than the one they were looked at for.
  if (!m_buffers_moved && frames <= m_shared_frames) return;
  m_buffers_moved = false;
  m_shared_frames = frames;
  // LV2 lets a host give an input and an output one buffer (in place). The input is then copied into the pin's
  // own buffer before the module writes the output, which may still be the host's buffer. Buffers that overlap
  // in any other way, or two outputs on one buffer, are copied on both sides, as the module never expects.
  const uintptr_t bytes = static_cast<uintptr_t>(frames) * sizeof(float);
  for (size_t i : m_pointable) {
    const bool i_out = m_layout.ports[i].kind == PortKind::kAudioOut;
    m_routes[i].shared = false;
    for (size_t j : m_audio_ports) {
      const bool j_out = m_layout.ports[j].kind == PortKind::kAudioOut;
      if (j == i || (!i_out && !j_out)) continue;  // inputs are only read
      const auto p = reinterpret_cast<uintptr_t>(m_buffers[i]), q = reinterpret_cast<uintptr_t>(m_buffers[j]);
      if (p == 0 || q == 0 || p >= q + bytes || q >= p + bytes) continue;
      if (!(p == q && i_out && !j_out)) m_routes[i].shared = true;  // in place, the output keeps the buffer
    }
  }
}

void Bridge::PointPin(size_t port, float* samples)
{
  AudioRoute& route = m_routes[port];
  if (route.pointed == samples) return;
  if (m_instance->UseBuffer(m_layout.ports[port].pin, samples)) route.pointed = samples;
}

void Bridge::FeedInputs(uint32_t from, uint32_t frames)
{
  for (size_t i : m_audio_ports) {
    const Port& port = m_layout.ports[i];
    if (port.kind != PortKind::kAudioIn) continue;
    // The module only reads its inputs: an LV2 input buffer, which is the host's and read-only, serves as it is.
    float* samples = static_cast<float*>(m_buffers[i]);
    if (samples != nullptr) {
      if (m_input_status[i] != PS_STREAMING) {
        m_input_status[i] = PS_STREAMING;
        m_host->SetInputStatus(m_instance, port.pin, PS_STREAMING, m_host->Clock());
      }
      if (m_routes[i].pointable && !m_routes[i].shared) {
        PointPin(i, samples + from);
        continue;
      }
      PointPin(i, nullptr);
      std::copy(samples + from, samples + from + frames, m_routes[i].own);
      continue;
    }
    PointPin(i, nullptr);
    if (m_input_status[i] == PS_STREAMING) {
      // A host that takes the buffer away leaves the input as an unconnected one: at its default level.
      float* own = m_routes[i].own;
      const tfhost::PinDescription& pin = m_instance->PinAt(port.pin).Description();
      const float level =
          pin.has_default ? tfhost::VoltsToSample(std::strtod(pin.default_text.c_str(), nullptr)) : 0.0f;
      std::fill(own, own + m_block_size, std::isfinite(level) ? level : 0.0f);
      m_input_status[i] = PS_STATIC;
      m_host->SetInputStatus(m_instance, port.pin, PS_STATIC, m_host->Clock());
    }
  }
}

void Bridge::PointOutputs(uint32_t from)
{
  // The module writes into the host's buffer only where it surely writes every sample of the block there: an
  // awake module writes every sample of every process call (but for the outputs its record names), and with no
  // event to cut it the block is one process call. Otherwise it writes its own buffer, which keeps what it wrote
  // last (a sleeping module's output), copied out after the block.
  const bool whole_block = !m_instance->IsSleeping() && !m_instance->HasPendingEvents();
  for (size_t i : m_audio_ports) {
    const Port& port = m_layout.ports[i];
    if (port.kind != PortKind::kAudioOut) continue;
    float* out = static_cast<float*>(m_buffers[i]);
    const bool point = whole_block && out != nullptr && m_routes[i].pointable && !m_routes[i].shared;
    PointPin(i, point ? out + from : nullptr);
  }
}

void Bridge::CopyOutputs(uint32_t from, uint32_t frames)
{
  // A pin that wrote into the host's buffer left its own behind. When the next block may leave the own buffer
  // unwritten, in whole or in part (the module fell asleep, or posted an event that cuts the block), the own
  // buffer takes this block's samples now, while the host's buffer still holds them.
  const bool own_next = m_instance->IsSleeping() || m_instance->HasPendingEvents();
  for (size_t i : m_audio_ports) {
    const Port& port = m_layout.ports[i];
    if (port.kind != PortKind::kAudioOut) continue;
    float* own = m_routes[i].own;
    const float* pointed = m_routes[i].pointed;
    float* out = static_cast<float*>(m_buffers[i]);
    if (pointed != nullptr) {
      if (own_next) std::copy(pointed, pointed + frames, own);
    } else if (out != nullptr) {
      std::copy(own, own + frames, out + from);
    }
  }
}

void Bridge::RunSpan(uint32_t from, uint32_t frames)
{
  FeedInputs(from, frames);
  PointOutputs(from);
  m_host->RunBlock(static_cast<int>(frames));
  CopyOutputs(from, frames);
}

void Bridge::Run(uint32_t frames)
{
  if (!m_opened || m_instance == nullptr) {
    for (size_t i = 0; i < m_layout.ports.size(); ++i) {
      float* out = static_cast<float*>(m_buffers[i]);
      if (m_layout.ports[i].kind == PortKind::kAudioOut && out != nullptr) std::fill(out, out + frames, 0.0f);
    }
    WriteNotifications();
    return;
  }
  ReadControls();
  FindSharedBuffers(frames);
  const LV2_Atom_Sequence* sequence = nullptr;
  if (m_layout.message_port >= 0 && m_map != nullptr) {
    sequence = static_cast<const LV2_Atom_Sequence*>(m_buffers[static_cast<size_t>(m_layout.message_port)]);
    if (sequence != nullptr && sequence->atom.type != m_urids.atom_sequence) sequence = nullptr;
  }
  if (sequence != nullptr && !m_texts.empty()) ReadTexts(sequence);

  // Tempo and transport take effect at their frame: the block is cut there. Blocks longer than the module's block
  // size are cut into pieces of that size.
  const LV2_Atom_Event* event = sequence != nullptr ? lv2_atom_sequence_begin(&sequence->body) : nullptr;
  auto at_end = [&]() {
    return event == nullptr || lv2_atom_sequence_is_end(&sequence->body, sequence->atom.size, event);
  };
  uint32_t pos = 0;
  while (pos < frames) {
    for (; !at_end() && event->time.frames <= static_cast<int64_t>(pos); event = lv2_atom_sequence_next(event)) {
      const LV2_Atom* atom = &event->body;
      if (atom->type != m_urids.atom_object && atom->type != m_urids.atom_blank) continue;
      const auto* object = reinterpret_cast<const LV2_Atom_Object*>(atom);
      if (object->body.otype == m_urids.time_position) ApplyPosition(object);
    }
    uint32_t end = std::min<uint32_t>(frames, pos + static_cast<uint32_t>(m_block_size));
    if (!at_end() && event->time.frames < static_cast<int64_t>(end)) end = static_cast<uint32_t>(event->time.frames);
    RunSpan(pos, end - pos);
    pos = end;
  }
  WriteNotifications();
}

void Bridge::AskNotification(size_t text)
{
  m_notify[text].store(true, std::memory_order_release);
}

void Bridge::WriteNotifications()
{
  if (m_layout.notify_port < 0 || m_map == nullptr) return;
  auto* out = static_cast<LV2_Atom_Sequence*>(m_buffers[static_cast<size_t>(m_layout.notify_port)]);
  if (out == nullptr) return;
  // The host gives the buffer's capacity in the sequence's size; a text that does not fit is told next time.
  lv2_atom_forge_set_buffer(&m_forge, reinterpret_cast<uint8_t*>(out), out->atom.size);
  LV2_Atom_Forge_Frame sequence;
  if (lv2_atom_forge_sequence_head(&m_forge, &sequence, 0) == 0) return;
  for (size_t t = 0; t < m_texts.size(); ++t) {
    if (!m_notify[t].load(std::memory_order_acquire)) continue;
    // Run is the only writer of a slot while running: its text is read as it stands.
    const TextSlot& slot = *m_texts[t];
    const uint32_t length = static_cast<uint32_t>(slot.length.load(std::memory_order_relaxed));
    // The event's header, the object's, the property and the string's header with padding: within 96 bytes.
    if (m_forge.size - m_forge.offset < length + 96u) break;
    LV2_Atom_Forge_Frame object;
    if (lv2_atom_forge_frame_time(&m_forge, 0) == 0 ||
        lv2_atom_forge_object(&m_forge, &object, 0, m_urids.patch_set) == 0)
      break;
    lv2_atom_forge_key(&m_forge, m_urids.patch_property);
    lv2_atom_forge_urid(&m_forge, m_urids.texts[t]);
    lv2_atom_forge_key(&m_forge, m_urids.patch_value);
    const LV2_Atom_Forge_Ref written = lv2_atom_forge_string(&m_forge, slot.chars.data(), length);
    lv2_atom_forge_pop(&m_forge, &object);
    if (written == 0) break;
    m_notify[t].store(false, std::memory_order_release);
  }
  lv2_atom_forge_pop(&m_forge, &sequence);
}

// May be called while Run is working, so the texts are copied through the slots' sequence numbers
// and not read directly.
LV2_State_Status Bridge::Save(LV2_State_Store_Function store, LV2_State_Handle handle)
{
  if (m_texts.empty()) return LV2_STATE_SUCCESS;
  if (m_map == nullptr) return LV2_STATE_ERR_NO_FEATURE;
  for (size_t t = 0; t < m_texts.size(); ++t) {
    TextSlot& slot = *m_texts[t];
    std::string text;
    for (;;) {
      const uint32_t before = slot.sequence.load(std::memory_order_acquire);
      if ((before & 1u) != 0) continue;  // Run is writing it
      // The length is capped by the slot's size because it may belong to a different moment than
      // the characters; a mixed copy is then discarded by the check below.
      text.assign(slot.chars.data(), std::min(slot.length.load(std::memory_order_relaxed), slot.chars.size() - 1));
      if (slot.sequence.load(std::memory_order_acquire) == before) break;
    }
    // The stored size includes the terminator. The flags tell the host that the value is plain
    // bytes and can be moved to another machine.
    const LV2_State_Status status = store(handle, m_urids.texts[t], text.c_str(), text.size() + 1, m_urids.atom_string,
                                          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
    if (status != LV2_STATE_SUCCESS) return status;
  }
  return LV2_STATE_SUCCESS;
}

LV2_State_Status Bridge::Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
  if (m_texts.empty()) return LV2_STATE_SUCCESS;
  if (m_map == nullptr) return LV2_STATE_ERR_NO_FEATURE;
  for (size_t t = 0; t < m_texts.size(); ++t) {
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    const void* value = retrieve(handle, m_urids.texts[t], &size, &type, &flags);
    // A state without the text gives the module its default, as a fresh plug-in has.
    std::string text = m_layout.texts[t].default_text;
    if (value != nullptr && type == m_urids.atom_string)
      text.assign(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), size));
    TextSlot& slot = *m_texts[t];
    if (slot.chars.size() < text.size() + 1) slot.chars.assign(text.size() + 1, '\0');
    StoreSlot(slot, text.data(), text.size());
    if (m_opened) ApplyText(t, text.data(), text.size(), false);
    AskNotification(t);
  }
  return LV2_STATE_SUCCESS;
}

}  // namespace tflv2
