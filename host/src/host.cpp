// The host's instances and their pins: creation, opening and closing, connections and the order they
// imply, buffers, and the control changes a caller sends. The scheduler (scheduler.cpp) runs the blocks;
// the module callback (module_callback.cpp) answers the modules.
#include "tfhost/host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "call_scope.h"
#include "control_words.h"
#include "guard_zone.h"
#include "module_callback.h"
#include "tfhost/pin_value.h"

namespace tfhost {

// A sample of 1.0 stands for 10 volts, so 5 V gives 0.5 and -20 V gives -2.0: nothing is clamped.
// The division runs in double and is narrowed once at the end.
float VoltsToSample(double volts)
{
  return static_cast<float>(volts / 10.0);
}

// ---------------------------------------------------------------------------------------------------------
// Instance
// ---------------------------------------------------------------------------------------------------------

Instance::~Instance() = default;

// Labels are compared exactly, and when two pins share one the lower index wins. The -1 for an
// unknown label can go straight into the accessors below, which treat it like any index outside
// the pins.
int Instance::FindPin(std::string_view label) const
{
  for (const auto& pin : m_pins)
    if (pin->m_description.label == label) return pin->m_index;
  return -1;
}

// The memory the pin works on now: its own block, the source's output block, or the delayed block
// of a loop. Connecting, disconnecting and sorting can change it, so ask again afterwards.
float* Instance::Buffer(int pin)
{
  if (pin < 0 || pin >= PinCount() || !m_pins[pin]->IsAudio()) return nullptr;
  return m_pins[pin]->m_buffer;
}

// Unlike Buffer, this stays the pin's own block while the pin is connected; an input falls back to
// it when disconnected.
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

// The static empty string lets an index outside the pins still return a reference that stays
// valid.
const std::string& Instance::TextValue(int pin) const
{
  static const std::string empty;
  if (pin < 0 || pin >= PinCount()) return empty;
  return m_pins[pin]->m_text;
}

// The caller is set before anything else, so a callback made during the call finds this instance.
// An instance without a module object, not yet created or already closed, answers 0 and the
// observer hears nothing.
tf_word Instance::Dispatch(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
{
  Calling calling(this);
  m_host->m_context_clock = m_host->m_clock;
  if (m_current == nullptr && m_legacy == nullptr) return 0;
  Observed observed(*this, {.kind = ModuleCall::kDispatch, .opcode = opcode, .clock = m_host->m_context_clock});
  if (m_current != nullptr) return m_current->dispatch(m_current, opcode, index, value, ptr, opt);
  return m_legacy->dispatch(m_legacy, opcode, index, value, ptr, opt);
}

void Instance::WriteBufferAddresses()
{
  for (auto& pin : m_pins) {
    // For an audio pin the bound member is itself a float pointer, so what is written is the
    // block's address, not a sample.
    if (pin->IsAudio() && pin->m_value_ptr != nullptr) *static_cast<float**>(pin->m_value_ptr) = pin->m_buffer;
  }
  // Code that changes a pin's m_buffer must set this hold again, or the module goes on using the
  // old address.
  SetHold(kBuffersDirty, false);
}

// ---------------------------------------------------------------------------------------------------------
// Host
// ---------------------------------------------------------------------------------------------------------

Host::Host(HostConfig config) : m_config(config)
{
  // Every audio block is sized from this, so it is raised to at least one sample.
  if (m_config.block_size < 1) m_config.block_size = 1;
  m_fresh_end = m_config.block_size;
  m_time.tempo_bpm = 120.0;
  m_time.position_beats = 0.0;
  m_time.flags = 0;
}

Host::~Host()
{
  // Each Close would sort the rest again (n^2 for n instances); the order no longer matters.
  m_tearing_down = true;
  // These lists hold plain pointers to instances that the loop below destroys, so they are emptied
  // first.
  m_order.clear();
  m_active.clear();
  m_active_dirty = true;
  while (!m_instances.empty()) Close(m_instances.back().get());
}

Instance* Host::Find(std::string_view name) const
{
  for (const auto& instance : m_instances)
    if (instance->m_name == name) return instance.get();
  return nullptr;
}

// Creates the module object, builds its pins and buffers, then tells it the sample rate and block
// size; MO_OPEN waits for Open. A failure returns before the instance joins any list, so the host
// keeps nothing of it but the used id.
Instance* Host::Add(const Library& library, InstanceOptions options, std::string* error)
{
  std::string scratch;
  if (error == nullptr) error = &scratch;
  std::unique_ptr<Instance> instance(new Instance());
  instance->m_host = this;
  instance->m_library = &library;
  instance->m_id = m_next_id++;
  instance->m_handle = 0x4000 + instance->m_id;
  if (m_config.record_calls || m_config.observer != nullptr) instance->SetHold(Instance::kWatched, true);
  // Without a given name, the instance with id 3 from "build/plugins/tapweave.so" is called
  // "tapweave#3".
  instance->m_name =
      options.name.empty() ? DeliverableName(library.Path()) + "#" + std::to_string(instance->m_id) : options.name;

  if (options.process_type != PT_PROCESSING) {
    // A panel object has a descriptor of its own kind: it is created with tfhost::Panel::Create.
    *error = library.Path() + ": process type " + std::to_string(options.process_type) +
             " is not a processing object (panels are created with Panel::Create)";
    return nullptr;
  }
  {
    // The module may call back while it is still being created. Dispatch cannot set the caller
    // here, because it needs the object this call returns.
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
      // The legacy entry receives only the callback and no instance pointer, so the caller set
      // above is what ties a callback to this instance.
      instance->m_legacy = library.MainEntry()(&ModuleCallback);
      if (instance->m_legacy == nullptr) {
        *error = library.Path() + ": main refused to create a module object";
        return nullptr;
      }
    }
  }

  // Pins, with the value addresses of this very object.
  std::vector<PinDescription> pins = PinsFromDescriptions(library.Info());
  // A pin count from the caller overrides the descriptions. With five descriptions, 3 keeps the
  // first three, and 7 adds two copies of the last one. A module that yields no pins gets none,
  // whatever the count, as there is nothing to copy.
  if (options.pin_count >= 0) {
    const size_t wanted = static_cast<size_t>(options.pin_count);
    if (pins.size() > wanted) pins.resize(wanted);
    while (pins.size() < wanted && !pins.empty()) {
      PinDescription extra = pins.back();
      // An added pin has no description of its own: the index of -1 keeps the loop below from
      // asking the module about it, so its value address stays null.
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
      // The library's descriptions came from a probe object that is already closed, so the address
      // must be asked of this object. Zeroing first leaves a null address when the module fills in
      // none.
      PlugDescription description;
      std::memset(&description, 0, sizeof description);
      if (instance->Dispatch(MO_GET_PIN_DESCRIPTION, pins[i].description_index, 0, &description, 0.0f) != 0)
        pin->m_value_ptr = description.value_ptr;
    }
    // strtod reads a leading number and gives 0 for a text without one; a default that reads as
    // infinite or NaN also becomes 0.
    const double number = pins[i].has_default ? std::strtod(pins[i].default_text.c_str(), nullptr) : 0.0;
    pin->m_number = std::isfinite(number) ? number : 0.0;
    if (pins[i].data_type == DT_TEXT) pin->m_text = pins[i].default_text;
    instance->m_pins.push_back(std::move(pin));
  }
  AllocateBuffers(instance.get());

  instance->Dispatch(MO_SET_SAMPLE_RATE, 0, 0, nullptr, m_config.sample_rate);
  instance->Dispatch(MO_SET_BLOCK_SIZE, 0, m_config.block_size, nullptr, 0.0f);
  // A new instance has no connections yet: it goes last in the dependency order, as a sort would place it,
  // without sorting again (which made setting up n instances take n^2).
  instance->m_order_index = m_order.size();
  m_order.push_back(instance.get());
  m_active_dirty = true;
  // m_instances takes ownership here, while m_order keeps a plain pointer to the same object. The
  // returned pointer is valid until Close.
  m_instances.push_back(std::move(instance));
  return m_instances.back().get();
}

// Each audio pin gets its block with guard floats on both sides. For a block size of 64 the
// storage is 96 floats, and m_own covers indexes 16 to 79.
void Host::AllocateBuffers(Instance* instance)
{
  const size_t block = static_cast<size_t>(m_config.block_size);
  for (auto& pin : instance->m_pins) {
    if (!pin->IsAudio()) continue;
    pin->m_storage.assign(block + 2 * kGuardFloats, GuardValue());
    pin->m_own = pin->m_storage.data() + kGuardFloats;
    // An unconnected input reads its default as a constant level: a default of "5" fills the block
    // with 0.5. Outputs start silent.
    const float fill = pin->IsInput() && pin->m_description.has_default
                           ? VoltsToSample(std::strtod(pin->m_description.default_text.c_str(), nullptr))
                           : 0.0f;
    std::fill(pin->m_own, pin->m_own + block, fill);
    pin->m_buffer = pin->m_own;
  }
  instance->SetHold(Instance::kBuffersDirty, true);
}

// Instances that are already open are skipped, so this can be called again after adding more.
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
    // Addresses and values are in place before MO_OPEN so that the module can already read them
    // there. They are written again afterwards in case the module changed its members while
    // opening.
    instance->WriteBufferAddresses();
    for (int i = 0; i < instance->PinCount(); ++i) instance->WriteControlValue(i);
    instance->Dispatch(MO_OPEN, 0, 0, nullptr, 0.0f);
    // The host writes every bound value before the first process call.
    instance->WriteBufferAddresses();
    for (int i = 0; i < instance->PinCount(); ++i) instance->WriteControlValue(i);
    instance->m_open = true;
    m_active_dirty = true;
    // Initial reports wait until all these instances are open, because a report may read the
    // status of a source that comes later in the order, as in a loop.
    opened.push_back(instance);
  }
  if (m_config.initial_status_reports)
    for (Instance* instance : opened) SendInitialReports(instance);
}

// Queues one status event per input, once in the life of an instance. It carries the pin's current
// number, so the module learns of values that never changed.
void Host::SendInitialReports(Instance* instance)
{
  if (instance->m_initial_reports_sent) return;
  instance->m_initial_reports_sent = true;
  for (auto& pin : instance->m_pins) {
    if (!pin->IsInput()) continue;
    // The event holds the pin index in its pointer field. An input that already has a status event
    // waiting, for example from a value set before opening, gets no second one.
    const bool already = std::any_of(instance->m_queue.begin(), instance->m_queue.end(), [&](const auto& p) {
      return p.event.event_type == EV_PIN_STATUS && reinterpret_cast<tf_word>(p.event.ptr_value) == pin->m_index;
    });
    if (already) continue;
    int status = pin->m_status;
    // A connected input reports its source's status, not the one stored on the input itself.
    if (pin->m_source != nullptr) status = pin->m_source->m_pins[pin->m_source_pin]->m_status;
    instance->Enqueue(Instance::StatusChange(*pin, status, pin->m_number, m_clock));
  }
}

// Connections go first, while both ends still exist, then the module object is closed, then the
// instance is destroyed. The caller's pointer is invalid afterwards.
void Host::Close(Instance* instance)
{
  if (instance == nullptr) return;
  for (auto& pin : instance->m_pins) {
    if (pin->IsInput()) Disconnect(instance, pin->m_index);
    // Disconnect erases from m_targets, so the loop runs over a copy.
    for (auto& [target, target_pin] : std::vector(pin->m_targets)) Disconnect(target, target_pin);
  }
  instance->Dispatch(MO_CLOSE, 0, 0, nullptr, 0.0f);
  // The module's object is gone after MO_CLOSE; with both pointers null, any later Dispatch
  // answers 0 instead of reaching it.
  instance->m_current = nullptr;
  instance->m_legacy = nullptr;
  auto found =
      std::find_if(m_instances.begin(), m_instances.end(), [&](const auto& owned) { return owned.get() == instance; });
  if (found != m_instances.end()) m_instances.erase(found);
  // m_order still holds the pointer just destroyed, and sorting rebuilds it from the instances
  // that remain. During teardown the list is already empty.
  if (!m_tearing_down) SortInstances();
}

// All checks come before the first change, so a refused connection leaves the existing ones as
// they were. An output may feed many inputs, but an input has one source.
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
  // Equal data types together with an audio input mean that both ends are audio.
  if (out.m_description.data_type != in.m_description.data_type || !in.IsAudio()) {
    *error = from->m_name + "." + out.m_description.label + " -> " + to->m_name + "." + in.m_description.label +
             ": only audio outputs connect to audio inputs";
    return false;
  }
  // Removes an earlier source, and this input from that source's targets, before the new one is
  // entered.
  Disconnect(to, in_pin);
  in.m_source = from;
  in.m_source_pin = out_pin;
  out.m_targets.emplace_back(to, in_pin);
  SortInstances();
  // An input that is not open yet needs no forwarding: its initial report, when those are enabled,
  // reads the source's status.
  if (to->m_open) ForwardStatus(from, out_pin, out.m_status, m_clock);
  return true;
}

// Does nothing for an unconnected input. The order is not sorted again, since removing a
// connection cannot put a source after its reader.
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
  // Back on its own block, the input reads the level it was filled with at creation. The module
  // still holds the old address until the addresses are written again, hence the hold.
  in.m_buffer = in.m_own;
  to->SetHold(Instance::kBuffersDirty, true);
}

// Walks depth first from each instance to its sources and places an instance after them, so
// signals pass through a chain within one block. For A -> B -> C, starting at C gives the order A,
// B, C.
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
      // A source still on the path depends on this instance, so this connection closes a loop, and
      // so does an instance feeding itself. With A and B feeding each other and A visited first,
      // B's input from A is delayed and the order is B, A.
      const bool closes_loop = state[source] == 1;
      pin->m_delayed_connection = closes_loop;
      if (closes_loop) {
        const size_t block = static_cast<size_t>(m_config.block_size);
        // Storage of the right size is kept, so its address and guards survive another sort. The
        // block itself is silenced each time, which also drops what an existing loop was carrying.
        if (pin->m_delay_storage.size() != block + 2 * kGuardFloats)
          pin->m_delay_storage.assign(block + 2 * kGuardFloats, GuardValue());
        pin->m_delayed = pin->m_delay_storage.data() + kGuardFloats;
        std::fill(pin->m_delayed, pin->m_delayed + block, 0.0f);
        pin->m_buffer = pin->m_delayed;
        m_loop_pins.push_back(pin.get());
      } else {
        // The input reads the source's output block directly, without a copy. This works because
        // the source is placed earlier in the order.
        pin->m_buffer = source->m_pins[pin->m_source_pin]->m_own;
        if (state[source] == 0) visit(source);
      }
      instance->SetHold(Instance::kBuffersDirty, true);
    }
    state[instance] = 2;
    instance->m_order_index = m_order.size();
    m_order.push_back(instance);
  };
  // Starting in creation order keeps unconnected instances in that order and also decides which
  // connection of a loop is delayed.
  for (auto& instance : m_instances)
    if (state[instance.get()] == 0) visit(instance.get());
}

void Host::SetTransportRunning(bool running)
{
  if (running)
    m_time.flags |= TIME_INFO_TRANSPORT_RUNNING;
  else
    m_time.flags &= ~TIME_INFO_TRANSPORT_RUNNING;
}

// Queues the change instead of applying it, so NumberValue does not show it on return. A clock in
// the past is raised to now: 500 becomes 1000 when the host stands at 1000. The pin's range is not
// checked here; SetFromText does that while reading the text.
bool Host::SetValue(Instance* instance, int pin, double value, std::optional<uint64_t> clock, int status)
{
  if (instance == nullptr || pin < 0 || pin >= instance->PinCount()) return false;
  Pin& target = *instance->m_pins[pin];
  if (!target.IsInput() || !IsControlType(target.m_description.data_type)) return false;
  Instance::Pending pending = Instance::StatusChange(target, status, value, std::max(clock.value_or(m_clock), m_clock));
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
  Instance::Pending pending =
      Instance::StatusChange(target, status, target.m_number, std::max(clock.value_or(m_clock), m_clock));
  pending.writes_value = true;
  // A text pin's event still carries a number, so the pin's present one is passed on unchanged.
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
  // PinNumberFromText would accept a level in volts for an audio input, so audio pins must be
  // turned away before it is asked.
  if (d.data_type == DT_FSAMPLE) {
    *error = instance->m_name + "." + d.label + " is an audio input: connect it, or set its level in volts with" +
             " a source";
    return false;
  }
  std::string why;
  const std::optional<double> number = PinNumberFromText(d, text, &why);
  if (!number) {
    *error = instance->m_name + "." + d.label + ": " + why;
    return false;
  }
  return SetValue(instance, pin, *number, clock);
}

// Changes only the status: the queued event carries the pin's present number and is not marked as
// writing a value.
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
  instance->Enqueue(
      Instance::StatusChange(target, status, target.m_number, std::max(clock.value_or(m_clock), m_clock)));
  return true;
}

// Only looks the block up; an unknown name gives null and creates nothing.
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

// Checks the guards around each pin's own block and its loop block. With a block size of 64 those
// are indexes 0 to 15 and 80 to 95. Damaged guards are reported but not restored.
std::vector<std::string> Host::GuardViolations() const
{
  std::vector<std::string> violations;
  const size_t block = static_cast<size_t>(m_config.block_size);
  auto check = [&](const Instance& instance, const Pin& pin, const std::vector<float>& storage, const char* what) {
    // Pins that are not audio have no storage, and a pin that never closed a loop has no loop
    // storage.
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

}  // namespace tfhost
