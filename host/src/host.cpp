#include "tfhost/host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "tfhost/pin_text.h"

namespace tfhost {

namespace {

// Floats kept on each side of every buffer; a module that writes there writes outside its block.
constexpr int kGuardFloats = 16;
constexpr uint32_t kGuardBits = 0x7FC0DEADu;  // a quiet NaN no module computes

float GuardValue()
{
  float value;
  std::memcpy(&value, &kGuardBits, sizeof value);
  return value;
}

bool IsGuard(float value)
{
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits == kGuardBits;
}

// Which instance a callback comes from. The host calls one object at a time, and a module calls back only
// from inside those calls, so the object being called is almost always the caller.
Instance* g_calling = nullptr;
std::unordered_map<const void*, Instance*>& Registry()
{
  static std::unordered_map<const void*, Instance*> registry;
  return registry;
}

const void* DescriptorOf(const Instance* instance)
{
  if (instance->Current() != nullptr) return instance->Current();
  return instance->Legacy();
}

tf_word ModuleCallback(void* descriptor, int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
{
  Instance* instance = g_calling;
  if (instance == nullptr || DescriptorOf(instance) != descriptor) {
    auto found = Registry().find(descriptor);
    if (found == Registry().end()) return 0;
    instance = found->second;
  }
  return instance->GetHost().Answer(instance, opcode, index, value, ptr, opt);
}

// Sets the caller and restores the previous one, so nested use (a host call during a host call) is safe.
class Calling {
 public:
  explicit Calling(Instance* instance) : m_previous(g_calling) { g_calling = instance; }
  ~Calling() { g_calling = m_previous; }

 private:
  Instance* m_previous;
};

// Tells the host's observer, if any, about one call into a module for as long as it lasts.
class Observed {
 public:
  Observed(Instance& instance, const CallInfo& info)
      : m_instance(instance), m_observer(instance.GetHost().Config().observer), m_info(info)
  {
    if (m_observer != nullptr) m_observer->BeforeCall(m_instance, m_info);
  }
  ~Observed()
  {
    if (m_observer != nullptr) m_observer->AfterCall(m_instance, m_info);
  }
  Observed(const Observed&) = delete;
  Observed& operator=(const Observed&) = delete;

 private:
  Instance& m_instance;
  CallObserver* m_observer;
  CallInfo m_info;
};

int32_t SaturateToInt32(double value)
{
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(value);
}

int16_t SaturateToInt16(double value)
{
  const int32_t wide = SaturateToInt32(value);
  return static_cast<int16_t>(std::clamp(wide, -32768, 32767));
}

bool IsControlType(int32_t data_type)
{
  return data_type == DT_ENUM || data_type == DT_BOOL || data_type == DT_FLOAT || data_type == DT_CODE_8;
}

// The word a legacy object receives in int_value2 for a control value.
int32_t LegacyValueWord(const Pin& pin, double number)
{
  switch (pin.Description().data_type) {
    case DT_ENUM:
      return SaturateToInt32(number);
    case DT_BOOL:
      return number != 0.0 ? 1 : 0;
    case DT_FLOAT: {
      const float f = static_cast<float>(number);
      int32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      return bits;
    }
    default:
      return 0;
  }
}

}  // namespace

float VoltsToSample(double volts)
{
  return static_cast<float>(volts / 10.0);
}

// ---------------------------------------------------------------------------------------------------------
// Instance
// ---------------------------------------------------------------------------------------------------------

Instance::~Instance() = default;

int Instance::FindPin(std::string_view label) const
{
  for (const auto& pin : m_pins)
    if (pin->m_description.label == label) return pin->m_index;
  return -1;
}

float* Instance::Buffer(int pin)
{
  if (pin < 0 || pin >= PinCount() || !m_pins[pin]->IsAudio()) return nullptr;
  return m_pins[pin]->m_buffer;
}

float* Instance::OwnBuffer(int pin)
{
  if (pin < 0 || pin >= PinCount() || !m_pins[pin]->IsAudio()) return nullptr;
  return m_pins[pin]->m_own;
}

int Instance::Status(int pin) const
{
  if (pin < 0 || pin >= PinCount()) return PS_STATIC;
  return m_pins[pin]->m_status;
}

double Instance::NumberValue(int pin) const
{
  if (pin < 0 || pin >= PinCount()) return 0.0;
  return m_pins[pin]->m_number;
}

const std::string& Instance::TextValue(int pin) const
{
  static const std::string empty;
  if (pin < 0 || pin >= PinCount()) return empty;
  return m_pins[pin]->m_text;
}

tf_word Instance::Dispatch(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
{
  Calling calling(this);
  m_host->m_context_clock = m_host->m_clock;
  if (m_current == nullptr && m_legacy == nullptr) return 0;
  Observed observed(*this, {.kind = ModuleCall::kDispatch, .opcode = opcode, .clock = m_host->m_context_clock});
  if (m_current != nullptr) return m_current->dispatch(m_current, opcode, index, value, ptr, opt);
  return m_legacy->dispatch(m_legacy, opcode, index, value, ptr, opt);
}

Instance::Pending Instance::PendingQueue::Take()
{
  Pending taken = std::move(m_items[m_head]);
  --m_queued;
  if (++m_head == m_items.size()) {
    m_items.clear();  // keeps the capacity: a steady stream of events allocates nothing
    m_head = 0;
  }
  return taken;
}

void Instance::PendingQueue::Insert(Pending&& pending)
{
  if (m_head > 32 && m_head * 2 > m_items.size()) {
    // A queue that never runs empty drops its taken events now and then.
    m_items.erase(m_items.begin(), m_items.begin() + static_cast<ptrdiff_t>(m_head));
    m_head = 0;
  }
  ++m_queued;
  if (m_queued == 1 || m_items.back().time <= pending.time) {
    m_items.push_back(std::move(pending));
    return;
  }
  auto after = std::upper_bound(m_items.begin() + static_cast<ptrdiff_t>(m_head), m_items.end(), pending.time,
                                [](uint64_t time, const Pending& queued) { return time < queued.time; });
  m_items.insert(after, std::move(pending));
}

void Instance::Enqueue(Pending&& pending)
{
  pending.sequence = m_next_sequence++;
  m_queue.Insert(std::move(pending));
  if (!m_listed && m_open) m_host->Activate(this);
}

void Instance::WriteBufferAddresses()
{
  for (auto& pin : m_pins) {
    if (pin->IsAudio() && pin->m_value_ptr != nullptr) *static_cast<float**>(pin->m_value_ptr) = pin->m_buffer;
  }
  m_buffers_dirty = false;
}

void Instance::WriteControlValue(int index)
{
  Pin& pin = *m_pins[index];
  if (pin.m_value_ptr == nullptr || m_current == nullptr) return;
  switch (pin.m_description.data_type) {
    case DT_ENUM:
      *static_cast<int16_t*>(pin.m_value_ptr) = SaturateToInt16(pin.m_number);
      break;
    case DT_BOOL:
      *static_cast<uint8_t*>(pin.m_value_ptr) = pin.m_number != 0.0 ? 1 : 0;
      break;
    case DT_FLOAT:
    case DT_CODE_8:
      *static_cast<float*>(pin.m_value_ptr) = static_cast<float>(pin.m_number);
      break;
    case DT_TEXT:
      *static_cast<const char**>(pin.m_value_ptr) = pin.m_text.c_str();
      break;
    default:
      break;
  }
}

void Instance::CallProcess(uint64_t start, int32_t offset, int32_t frames)
{
  m_host->m_context_clock = start + static_cast<uint64_t>(offset);
  // Within the block's window of the buffers.
  const int32_t buffer_offset = m_host->m_window_offset + offset;
  ++m_process_call_count;
  if (m_host->m_config.record_calls)
    m_process_calls.push_back({static_cast<uint32_t>(start + static_cast<uint64_t>(offset)), buffer_offset, frames});
  Observed observed(*this, {.kind = ModuleCall::kProcess,
                            .buffer_offset = buffer_offset,
                            .sample_frames = frames,
                            .clock = m_host->m_context_clock});
  if (m_current != nullptr) {
    m_process(m_current->object, buffer_offset, frames);
  } else {
    m_legacy->process(m_legacy, buffer_offset, frames);
  }
}

void Instance::Deliver(Pending& pending, uint64_t clock)
{
  m_host->m_context_clock = clock;
  pending.event.time_stamp = static_cast<uint32_t>(clock);
  pending.event.next = nullptr;
  const tf_word pin = reinterpret_cast<tf_word>(pending.event.ptr_value);
  const bool valid_pin = pin >= 0 && pin < PinCount();
  if (pending.event.event_type == EV_PIN_STATUS) {
    if (valid_pin) {
      Pin& target = *m_pins[pin];
      if (pending.writes_value) {
        target.m_number = pending.number;
        if (pending.text) target.m_text = std::move(*pending.text);
        WriteControlValue(static_cast<int>(pin));
      }
      target.m_status = pending.event.int_value;
    }
    m_sleeping = false;
  }
  Observed observed(*this, {.kind = ModuleCall::kEvent, .opcode = pending.event.event_type, .clock = clock});
  m_current->event(m_current->object, &pending.event);
}

void Instance::RunCurrent(uint64_t start, int frames)
{
  const uint64_t end = start + static_cast<uint64_t>(frames);
  if (m_sleeping && (m_queue.empty() || m_queue.front().time >= end)) return;  // nothing to do while asleep
  if (m_buffers_dirty) WriteBufferAddresses();
  int pos = 0;
  for (;;) {
    const bool due = !m_queue.empty() && m_queue.front().time < end;
    int until = frames;
    if (due) {
      const uint64_t time = std::max(m_queue.front().time, start + static_cast<uint64_t>(pos));
      until = static_cast<int>(time - start);
    }
    if (until > pos && !m_sleeping) CallProcess(start, pos, until - pos);
    pos = until;
    if (!due) break;
    Pending pending = m_queue.Take();
    Deliver(pending, start + static_cast<uint64_t>(pos));
  }
}

void Instance::RunLegacy(uint64_t start, int frames)
{
  const uint64_t end = start + static_cast<uint64_t>(frames);
  if (m_sleeping) {
    bool wakes = false;
    for (const Pending& pending : m_queue) {
      if (pending.time >= end) break;
      if (pending.event.event_type == EV_PIN_STATUS) wakes = true;
    }
    if (!wakes) return;
    m_sleeping = false;
    m_needs_notify = true;
  }
  if (m_buffers_dirty) WriteBufferAddresses();
  m_host->m_context_clock = start;
  if (m_needs_notify) {
    m_needs_notify = false;
    Observed observed(*this, {.kind = ModuleCall::kDispatch, .opcode = MO_NOTIFY, .clock = start});
    m_legacy->dispatch(m_legacy, MO_NOTIFY, 0, 0, nullptr, 0.0f);
  }
  while (!m_queue.empty() && m_queue.front().time < end) {
    Pending pending = m_queue.Take();
    const tf_word pin = reinterpret_cast<tf_word>(pending.event.ptr_value);
    if (pending.event.event_type == EV_PIN_STATUS && pin >= 0 && pin < PinCount()) {
      Pin& target = *m_pins[pin];
      if (pending.writes_value) {
        target.m_number = pending.number;
        if (pending.text) target.m_text = std::move(*pending.text);
      }
      target.m_status = pending.event.int_value;
    }
    // The legacy object times the event itself, from its time stamp.
    pending.event.time_stamp = static_cast<uint32_t>(pending.time);
    pending.event.next = nullptr;
    m_host->m_context_clock = start;
    Observed observed(*this, {.kind = ModuleCall::kDispatch, .opcode = MO_QUEUE_EVENT, .clock = start});
    m_legacy->dispatch(m_legacy, MO_QUEUE_EVENT, 0, 0, &pending.event, 0.0f);
  }
  CallProcess(start, 0, frames);
}

// ---------------------------------------------------------------------------------------------------------
// Host
// ---------------------------------------------------------------------------------------------------------

Host::Host(HostConfig config) : m_config(config)
{
  if (m_config.block_size < 1) m_config.block_size = 1;
  m_time.tempo_bpm = 120.0;
  m_time.position_beats = 0.0;
  m_time.flags = 0;
}

Host::~Host()
{
  while (!m_instances.empty()) Close(m_instances.back().get());
}

Instance* Host::Find(std::string_view name) const
{
  for (const auto& instance : m_instances)
    if (instance->m_name == name) return instance.get();
  return nullptr;
}

Instance* Host::Add(const Library& library, InstanceOptions options, std::string* error)
{
  std::string scratch;
  if (error == nullptr) error = &scratch;
  std::unique_ptr<Instance> instance(new Instance());
  instance->m_host = this;
  instance->m_library = &library;
  instance->m_id = m_next_id++;
  instance->m_handle = 0x4000 + instance->m_id;
  std::string deliverable = library.Path();
  const size_t slash = deliverable.find_last_of("/\\");
  if (slash != std::string::npos) deliverable = deliverable.substr(slash + 1);
  const size_t dot = deliverable.rfind('.');
  if (dot != std::string::npos) deliverable = deliverable.substr(0, dot);
  instance->m_name = options.name.empty() ? deliverable + "#" + std::to_string(instance->m_id) : options.name;

  if (options.process_type != PT_PROCESSING) {
    // A panel object has a descriptor of its own kind: it is created with tfhost::Panel::Create.
    *error = library.Path() + ": process type " + std::to_string(options.process_type) +
             " is not a processing object (panels are created with Panel::Create)";
    return nullptr;
  }
  {
    Calling calling(instance.get());
    m_context_clock = m_clock;
    if (library.Kind() == Interface::kCurrent) {
      instance->m_current = library.MakeEntry()(options.index, options.process_type, &ModuleCallback, instance.get());
      if (instance->m_current == nullptr) {
        *error = library.Path() + ": makeModule refused (index " + std::to_string(options.index) + ", process type " +
                 std::to_string(options.process_type) + ")";
        return nullptr;
      }
      instance->m_process = instance->m_current->process;
    } else {
      instance->m_legacy = library.MainEntry()(&ModuleCallback);
      if (instance->m_legacy == nullptr) {
        *error = library.Path() + ": main refused to create a module object";
        return nullptr;
      }
    }
  }
  Registry()[DescriptorOf(instance.get())] = instance.get();

  // Pins, with the value addresses of this very object.
  std::vector<PinDescription> pins = PinsFromDescriptions(library.Info());
  if (options.pin_count >= 0) {
    const size_t wanted = static_cast<size_t>(options.pin_count);
    if (pins.size() > wanted) pins.resize(wanted);
    while (pins.size() < wanted && !pins.empty()) {
      PinDescription extra = pins.back();
      extra.has_value_ptr = false;
      extra.description_index = -1;
      pins.push_back(extra);
    }
  }
  for (size_t i = 0; i < pins.size(); ++i) {
    auto pin = std::make_unique<Pin>();
    pin->m_description = pins[i];
    pin->m_index = static_cast<int>(i);
    if (pins[i].description_index >= 0) {
      PlugDescription description;
      std::memset(&description, 0, sizeof description);
      if (instance->Dispatch(MO_GET_PIN_DESCRIPTION, pins[i].description_index, 0, &description, 0.0f) != 0)
        pin->m_value_ptr = description.value_ptr;
    }
    const double number = pins[i].has_default ? std::strtod(pins[i].default_text.c_str(), nullptr) : 0.0;
    pin->m_number = std::isfinite(number) ? number : 0.0;
    if (pins[i].data_type == DT_TEXT) pin->m_text = pins[i].default_text;
    instance->m_pins.push_back(std::move(pin));
  }
  AllocateBuffers(instance.get());

  instance->Dispatch(MO_SET_SAMPLE_RATE, 0, 0, nullptr, m_config.sample_rate);
  instance->Dispatch(MO_SET_BLOCK_SIZE, 0, m_config.block_size, nullptr, 0.0f);
  m_instances.push_back(std::move(instance));
  SortInstances();
  return m_instances.back().get();
}

void Host::AllocateBuffers(Instance* instance)
{
  const size_t block = static_cast<size_t>(m_config.block_size);
  for (auto& pin : instance->m_pins) {
    if (!pin->IsAudio()) continue;
    pin->m_storage.assign(block + 2 * kGuardFloats, GuardValue());
    pin->m_own = pin->m_storage.data() + kGuardFloats;
    const float fill = pin->IsInput() && pin->m_description.has_default
                           ? VoltsToSample(std::strtod(pin->m_description.default_text.c_str(), nullptr))
                           : 0.0f;
    std::fill(pin->m_own, pin->m_own + block, fill);
    pin->m_buffer = pin->m_own;
  }
  instance->m_buffers_dirty = true;
}

void Host::Open()
{
  // The active list never holds more than every instance: with its room made here, blocks run in an audio
  // callback never allocate for it.
  m_active.reserve(m_instances.size());
  std::vector<Instance*> opened;
  for (Instance* instance : m_order) {
    if (instance->m_open) continue;
    // Room for the status changes and control changes of a busy block; the queue keeps its room.
    instance->m_queue.Reserve(64);
    Calling calling(instance);
    m_context_clock = m_clock;
    instance->WriteBufferAddresses();
    for (int i = 0; i < instance->PinCount(); ++i) instance->WriteControlValue(i);
    instance->Dispatch(MO_OPEN, 0, 0, nullptr, 0.0f);
    // The host writes every bound value before the first process call.
    instance->WriteBufferAddresses();
    for (int i = 0; i < instance->PinCount(); ++i) instance->WriteControlValue(i);
    instance->m_open = true;
    instance->m_done_until = m_clock;
    m_active_dirty = true;
    opened.push_back(instance);
  }
  if (m_config.initial_status_reports)
    for (Instance* instance : opened) SendInitialReports(instance);
}

void Host::SendInitialReports(Instance* instance)
{
  if (instance->m_initial_reports_sent) return;
  instance->m_initial_reports_sent = true;
  for (auto& pin : instance->m_pins) {
    if (!pin->IsInput()) continue;
    const bool already = std::any_of(instance->m_queue.begin(), instance->m_queue.end(), [&](const auto& p) {
      return p.event.event_type == EV_PIN_STATUS && reinterpret_cast<tf_word>(p.event.ptr_value) == pin->m_index;
    });
    if (already) continue;
    int status = pin->m_status;
    if (pin->m_source != nullptr) status = pin->m_source->m_pins[pin->m_source_pin]->m_status;
    Instance::Pending pending{};
    pending.time = m_clock;
    pending.event.event_type = EV_PIN_STATUS;
    pending.event.int_value = status;
    pending.event.int_value2 = LegacyValueWord(*pin, pin->m_number);
    pending.event.ptr_value = reinterpret_cast<void*>(static_cast<tf_word>(pin->m_index));
    instance->Enqueue(std::move(pending));
  }
}

void Host::Close(Instance* instance)
{
  if (instance == nullptr) return;
  for (auto& pin : instance->m_pins) {
    if (pin->IsInput()) Disconnect(instance, pin->m_index);
    for (auto& [target, target_pin] : std::vector(pin->m_targets)) Disconnect(target, target_pin);
  }
  instance->Dispatch(MO_CLOSE, 0, 0, nullptr, 0.0f);
  Registry().erase(DescriptorOf(instance));
  instance->m_current = nullptr;
  instance->m_legacy = nullptr;
  auto found =
      std::find_if(m_instances.begin(), m_instances.end(), [&](const auto& owned) { return owned.get() == instance; });
  if (found != m_instances.end()) m_instances.erase(found);
  SortInstances();
}

bool Host::Connect(Instance* from, int out_pin, Instance* to, int in_pin, std::string* error)
{
  std::string scratch;
  if (error == nullptr) error = &scratch;
  if (from == nullptr || to == nullptr) {
    *error = "no such instance";
    return false;
  }
  if (out_pin < 0 || out_pin >= from->PinCount()) {
    *error = from->m_name + ": no pin " + std::to_string(out_pin);
    return false;
  }
  if (in_pin < 0 || in_pin >= to->PinCount()) {
    *error = to->m_name + ": no pin " + std::to_string(in_pin);
    return false;
  }
  Pin& out = *from->m_pins[out_pin];
  Pin& in = *to->m_pins[in_pin];
  if (out.IsInput()) {
    *error = from->m_name + "." + out.m_description.label + " is not an output";
    return false;
  }
  if (!in.IsInput()) {
    *error = to->m_name + "." + in.m_description.label + " is an output: an output cannot feed an output";
    return false;
  }
  if (out.m_description.data_type != in.m_description.data_type || !in.IsAudio()) {
    *error = from->m_name + "." + out.m_description.label + " -> " + to->m_name + "." + in.m_description.label +
             ": only audio outputs connect to audio inputs";
    return false;
  }
  Disconnect(to, in_pin);
  in.m_source = from;
  in.m_source_pin = out_pin;
  out.m_targets.emplace_back(to, in_pin);
  SortInstances();
  if (to->m_open) ForwardStatus(from, out_pin, out.m_status, m_clock);
  return true;
}

void Host::Disconnect(Instance* to, int in_pin)
{
  if (to == nullptr || in_pin < 0 || in_pin >= to->PinCount()) return;
  Pin& in = *to->m_pins[in_pin];
  if (in.m_source == nullptr) return;
  auto& targets = in.m_source->m_pins[in.m_source_pin]->m_targets;
  targets.erase(std::remove(targets.begin(), targets.end(), std::make_pair(to, in_pin)), targets.end());
  in.m_source = nullptr;
  in.m_source_pin = -1;
  in.m_delayed_connection = false;
  in.m_buffer = in.m_own;
  to->m_buffers_dirty = true;
}

void Host::SortInstances()
{
  std::unordered_map<Instance*, int> state;  // 0 unvisited, 1 on the path, 2 placed
  m_order.clear();
  m_loop_pins.clear();
  m_active_dirty = true;
  std::function<void(Instance*)> visit = [&](Instance* instance) {
    state[instance] = 1;
    for (auto& pin : instance->m_pins) {
      if (pin->m_source == nullptr) continue;
      Instance* source = pin->m_source;
      const bool closes_loop = state[source] == 1;
      pin->m_delayed_connection = closes_loop;
      if (closes_loop) {
        const size_t block = static_cast<size_t>(m_config.block_size);
        if (pin->m_delay_storage.size() != block + 2 * kGuardFloats)
          pin->m_delay_storage.assign(block + 2 * kGuardFloats, GuardValue());
        pin->m_delayed = pin->m_delay_storage.data() + kGuardFloats;
        std::fill(pin->m_delayed, pin->m_delayed + block, 0.0f);
        pin->m_buffer = pin->m_delayed;
        m_loop_pins.push_back(pin.get());
      } else {
        pin->m_buffer = source->m_pins[pin->m_source_pin]->m_own;
        if (state[source] == 0) visit(source);
      }
      instance->m_buffers_dirty = true;
    }
    state[instance] = 2;
    instance->m_order_index = m_order.size();
    m_order.push_back(instance);
  };
  for (auto& instance : m_instances)
    if (state[instance.get()] == 0) visit(instance.get());
}

void Host::RunBlock(int frames, int offset)
{
  const int block = m_config.block_size;
  const int w = std::clamp(offset, 0, block);
  const int n = frames < 0 ? block - w : std::min(frames, block - w);
  if (n <= 0) return;
  m_block_frames = n;
  m_window_offset = w;
  const uint64_t start = m_clock;
  if (m_active_dirty) RebuildActive();
  // Without records and without an observer a plain block needs nothing around its process call.
  const bool plain = !m_config.record_calls && m_config.observer == nullptr;
  m_block_start = start;
  m_running = true;
  // Indexed, not iterated: an instance woken during the block joins the list in its place.
  for (m_run_index = 0; m_run_index < m_active.size(); ++m_run_index) {
    Instance* instance = m_active[m_run_index];
    m_running_order = instance->m_order_index;
    Calling calling(instance);
    if (instance->m_current != nullptr) {
      if (plain && !instance->m_sleeping && instance->m_queue.empty() && !instance->m_buffers_dirty) {
        // The usual block: nothing queued, so nothing cuts it; one process call, as RunCurrent would make.
        m_context_clock = start;
        ++instance->m_process_call_count;
        instance->m_process(instance->m_current->object, w, n);
      } else {
        instance->RunCurrent(start, n);
      }
    } else if (instance->m_legacy != nullptr) {
      if (plain && !instance->m_sleeping && instance->m_queue.empty() && !instance->m_buffers_dirty &&
          !instance->m_needs_notify) {
        // Nothing to hand over in advance: the object's block, as RunLegacy would call it.
        m_context_clock = start;
        ++instance->m_process_call_count;
        instance->m_legacy->process(instance->m_legacy, w, n);
      } else {
        instance->RunLegacy(start, n);
      }
    }
    instance->m_done_until = start + static_cast<uint64_t>(n);
    if (instance->m_sleeping && instance->m_queue.empty()) {
      instance->m_listed = false;
      m_active.erase(m_active.begin() + static_cast<ptrdiff_t>(m_run_index));
      --m_run_index;
    }
  }
  m_running = false;
  // Connections that close a loop hand this block's output to the next block.
  for (Pin* pin : m_loop_pins) {
    if (!pin->m_delayed_connection) continue;  // disconnected since the last sort
    const float* source = pin->m_source->m_pins[pin->m_source_pin]->m_own;
    std::copy(source + w, source + w + n, pin->m_delayed + w);
  }
  m_window_offset = 0;
  m_clock += static_cast<uint64_t>(n);
  m_context_clock = m_clock;
  if ((m_time.flags & TIME_INFO_TRANSPORT_RUNNING) != 0 && m_config.sample_rate > 0.0f)
    m_time.position_beats += static_cast<double>(n) * m_time.tempo_bpm / 60.0 / m_config.sample_rate;
}

void Host::RebuildActive()
{
  m_active.clear();
  for (Instance* instance : m_order) {
    instance->m_listed = instance->m_open && (!instance->m_sleeping || !instance->m_queue.empty());
    if (instance->m_listed) m_active.push_back(instance);
  }
  m_active_dirty = false;
}

void Host::Activate(Instance* instance)
{
  if (m_active_dirty) return;  // the next block rebuilds the list with it
  auto at = std::lower_bound(m_active.begin(), m_active.end(), instance->m_order_index,
                             [](const Instance* listed, size_t order) { return listed->m_order_index < order; });
  const size_t position = static_cast<size_t>(at - m_active.begin());
  m_active.insert(at, instance);
  instance->m_listed = true;
  // Upstream of the instance being run: its turn in this block is over, as it would be in the order.
  if (m_running && position <= m_run_index) ++m_run_index;
}

// The clock up to which an instance has run: during a block, the end of the block for the instances
// before the one being run, the block's start for that one and the ones after it.
uint64_t Host::DoneUntil(const Instance* instance) const
{
  if (!instance->m_open) return instance->m_done_until;
  if (!m_running) return m_clock;
  return instance->m_order_index < m_running_order ? m_block_start + static_cast<uint64_t>(m_block_frames)
                                                   : m_block_start;
}

void Host::RunEmptyCall(int offset)
{
  m_window_offset = std::clamp(offset, 0, m_config.block_size);
  for (Instance* instance : m_order) {
    if (!instance->m_open || instance->m_sleeping) continue;
    Calling calling(instance);
    if (instance->m_buffers_dirty) instance->WriteBufferAddresses();
    instance->CallProcess(m_clock, 0, 0);
  }
  m_window_offset = 0;
  m_context_clock = m_clock;
}

void Host::PostEvent(Instance* instance, const ModuleEvent& event, uint64_t clock)
{
  if (instance == nullptr) return;
  Instance::Pending pending{};
  pending.time = std::max(clock, m_clock);
  pending.event = event;
  pending.event.next = nullptr;
  instance->Enqueue(std::move(pending));
}

void Host::Run(uint64_t frames)
{
  const uint64_t block = static_cast<uint64_t>(m_config.block_size);
  while (frames > 0) {
    const uint64_t n = std::min(frames, block);
    RunBlock(static_cast<int>(n));
    frames -= n;
  }
}

void Host::SetTransportRunning(bool running)
{
  if (running)
    m_time.flags |= TIME_INFO_TRANSPORT_RUNNING;
  else
    m_time.flags &= ~TIME_INFO_TRANSPORT_RUNNING;
}

bool Host::SetValue(Instance* instance, int pin, double value, std::optional<uint64_t> clock, int status)
{
  if (instance == nullptr || pin < 0 || pin >= instance->PinCount()) return false;
  Pin& target = *instance->m_pins[pin];
  if (!target.IsInput() || !IsControlType(target.m_description.data_type)) return false;
  Instance::Pending pending{};
  pending.time = std::max(clock.value_or(m_clock), m_clock);
  pending.event.event_type = EV_PIN_STATUS;
  pending.event.int_value = status;
  pending.event.int_value2 = LegacyValueWord(target, value);
  pending.event.ptr_value = reinterpret_cast<void*>(static_cast<tf_word>(pin));
  pending.writes_value = true;
  pending.number = value;
  instance->Enqueue(std::move(pending));
  return true;
}

bool Host::SetText(Instance* instance, int pin, std::string text, std::optional<uint64_t> clock, int status)
{
  if (instance == nullptr || pin < 0 || pin >= instance->PinCount()) return false;
  Pin& target = *instance->m_pins[pin];
  if (!target.IsInput() || target.m_description.data_type != DT_TEXT) return false;
  Instance::Pending pending{};
  pending.time = std::max(clock.value_or(m_clock), m_clock);
  pending.event.event_type = EV_PIN_STATUS;
  pending.event.int_value = status;
  pending.event.ptr_value = reinterpret_cast<void*>(static_cast<tf_word>(pin));
  pending.writes_value = true;
  pending.number = target.m_number;
  pending.text = std::make_unique<std::string>(std::move(text));
  instance->Enqueue(std::move(pending));
  return true;
}

bool Host::SetFromText(Instance* instance, int pin, const std::string& text, std::optional<uint64_t> clock,
                       std::string* error)
{
  std::string scratch;
  if (error == nullptr) error = &scratch;
  if (instance == nullptr || pin < 0 || pin >= instance->PinCount()) {
    *error = "no such pin";
    return false;
  }
  const PinDescription& d = instance->m_pins[pin]->m_description;
  if (!instance->m_pins[pin]->IsInput()) {
    *error = instance->m_name + "." + d.label + " is an output and takes no value";
    return false;
  }
  if (d.data_type == DT_TEXT) return SetText(instance, pin, text, clock);
  if (d.data_type == DT_FSAMPLE) {
    *error = instance->m_name + "." + d.label + " is an audio input: connect it, or set its level in volts with" +
             " a source";
    return false;
  }
  std::optional<double> number;
  if (d.data_type == DT_ENUM) {
    number = ListValueFromText(d.range_text, text);
    if (!number) {
      *error = instance->m_name + "." + d.label + ": \"" + text + "\" is not in the list \"" + d.range_text + "\"";
      return false;
    }
  } else {
    number = ParseNumber(text);
    if (!number) {
      *error = instance->m_name + "." + d.label + ": \"" + text + "\" is not a number";
      return false;
    }
  }
  return SetValue(instance, pin, *number, clock);
}

bool Host::SetInputStatus(Instance* instance, int pin, int status, std::optional<uint64_t> clock)
{
  if (instance == nullptr || pin < 0 || pin >= instance->PinCount()) return false;
  Pin& target = *instance->m_pins[pin];
  if (!target.IsInput()) return false;
  if (!instance->m_open) {
    // Before the first block: the initial report carries it.
    target.m_status = status;
    return true;
  }
  Instance::Pending pending{};
  pending.time = std::max(clock.value_or(m_clock), m_clock);
  pending.event.event_type = EV_PIN_STATUS;
  pending.event.int_value = status;
  pending.event.int_value2 = LegacyValueWord(target, target.m_number);
  pending.event.ptr_value = reinterpret_cast<void*>(static_cast<tf_word>(pin));
  instance->Enqueue(std::move(pending));
  return true;
}

float* Host::SharedBlock(const std::string& name)
{
  auto found = m_shared.find(name);
  return found == m_shared.end() ? nullptr : found->second.data();
}

std::vector<CallRecord> Host::CallsOf(const Instance* instance, int32_t opcode) const
{
  std::vector<CallRecord> found;
  for (const CallRecord& call : m_calls)
    if (call.instance_id == instance->Id() && call.opcode == opcode) found.push_back(call);
  return found;
}

std::vector<std::string> Host::GuardViolations() const
{
  std::vector<std::string> violations;
  const size_t block = static_cast<size_t>(m_config.block_size);
  auto check = [&](const Instance& instance, const Pin& pin, const std::vector<float>& storage, const char* what) {
    if (storage.empty()) return;
    bool ok = true;
    for (size_t i = 0; i < kGuardFloats; ++i)
      ok = ok && IsGuard(storage[i]) && IsGuard(storage[kGuardFloats + block + i]);
    if (!ok) violations.push_back(instance.m_name + "." + pin.m_description.label + " (" + what + ")");
  };
  for (const auto& instance : m_instances) {
    for (const auto& pin : instance->m_pins) {
      check(*instance, *pin, pin->m_storage, "buffer");
      check(*instance, *pin, pin->m_delay_storage, "loop buffer");
    }
  }
  return violations;
}

uint64_t Host::Unwrap(uint32_t clock) const
{
  // Module clocks are the low 32 bits of the host's; take the 64-bit clock nearest the current one.
  const uint64_t now = m_context_clock;
  uint64_t candidate = (now & ~0xFFFFFFFFull) | clock;
  if (candidate + 0x80000000ull < now)
    candidate += 0x100000000ull;
  else if (candidate > now + 0x80000000ull && candidate >= 0x100000000ull)
    candidate -= 0x100000000ull;
  return candidate;
}

void Host::ForwardStatus(Instance* from, int pin, int status, uint64_t clock)
{
  Pin& out = *from->m_pins[pin];
  for (auto& [target, target_pin] : out.m_targets) {
    Instance::Pending pending{};
    pending.time = std::max(clock, DoneUntil(target));
    pending.event.event_type = EV_PIN_STATUS;
    pending.event.int_value = status;
    pending.event.ptr_value = reinterpret_cast<void*>(static_cast<tf_word>(target_pin));
    target->Enqueue(std::move(pending));
  }
}

tf_word Host::Answer(Instance* instance, int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
{
  struct ObservedCallback {
    CallObserver* observer;
    Instance& instance;
    int32_t opcode;
    ~ObservedCallback()
    {
      if (observer != nullptr) observer->AfterCallback(instance, opcode);
    }
  } observed{m_config.observer, *instance, opcode};
  if (m_config.observer != nullptr) m_config.observer->BeforeCallback(*instance, opcode);
  tf_word result = 0;
  const bool valid_pin = index >= 0 && index < instance->PinCount();
  switch (opcode) {
    case HO_SET_PIN_STATUS:
      if (valid_pin) {
        Pin& pin = *instance->m_pins[index];
        pin.m_status = static_cast<int>(value);
        if (!pin.IsInput())
          ForwardStatus(instance, static_cast<int>(index), static_cast<int>(value),
                        Unwrap(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ptr))));
      }
      break;
    case HO_IS_PIN_CONNECTED:
      if (valid_pin) {
        const Pin& pin = *instance->m_pins[index];
        result = (pin.m_source != nullptr || !pin.m_targets.empty()) ? 1 : 0;
      }
      break;
    case HO_GET_SAMPLE_CLOCK:
      result = static_cast<tf_word>(static_cast<uint32_t>(m_context_clock));
      break;
    case HO_GET_PIN_BUFFER:
      result = reinterpret_cast<tf_word>(instance->Buffer(valid_pin ? static_cast<int>(index) : -1));
      break;
    case HO_GET_BUFFER_START_CLOCK:
      result = static_cast<tf_word>(static_cast<uint32_t>(m_clock - static_cast<uint64_t>(m_window_offset)));
      break;
    case HO_GET_TIME_INFO:
      result = m_time_available ? reinterpret_cast<tf_word>(&m_time) : 0;
      break;
    case HO_SLEEP:
      instance->m_sleeping = true;
      break;
    case HO_GET_PIN_COUNT:
      result = instance->PinCount();
      break;
    case HO_GET_INSTANCE_HANDLE:
      result = instance->m_handle;
      break;
    case HO_ADD_EVENT:
      if (ptr != nullptr && instance->m_current != nullptr) {
        Instance::Pending pending{};
        std::memcpy(&pending.event, ptr, sizeof pending.event);
        pending.event.next = nullptr;
        pending.time = std::max(Unwrap(pending.event.time_stamp), m_context_clock);
        instance->Enqueue(std::move(pending));
      }
      break;
    case HO_GET_SHARED_MEMORY:
      if (m_shared_available && index != 0 && ptr != nullptr && value > 0) {
        const std::string name(static_cast<const char*>(ptr));
        auto [slot, created] = m_shared.try_emplace(name);
        if (created) slot->second.assign(static_cast<size_t>(value), 0.0f);
        // A block never moves once handed out: a later, larger request cannot be served.
        if (slot->second.size() >= static_cast<size_t>(value)) {
          *reinterpret_cast<float**>(index) = slot->second.data();
          result = 1;
        }
      }
      break;
    case HO_PROCESS_ROUTINE_CHANGED:
      if (instance->m_current != nullptr) instance->m_process = instance->m_current->process;
      break;
    default:
      break;
  }
  if (m_config.record_calls)
    m_calls.push_back({instance->m_id, opcode, index, value, ptr, opt, static_cast<uint32_t>(m_context_clock), result});
  return result;
}

uint64_t Host::CurrentClock() const
{
  return m_context_clock;
}

}  // namespace tfhost
