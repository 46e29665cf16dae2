// The host stand-in: creates instances of module libraries, gives them pins and buffers, connects them,
// and runs them block by block the way the Tonfield host does.
//
// Timing conventions the modules rely on, kept here:
// - Buffer index 0 is the first sample of the host's block; HO_GET_BUFFER_START_CLOCK answers its clock.
// - During a process call for (buffer_offset, sample_frames) the sample clock is the clock of the sample at
//   buffer_offset; during an event delivery it is the event's time, and the event's time_stamp equals it.
// - Blocks of current-interface instances are cut at event times. Legacy instances get their events in
//   advance (MO_QUEUE_EVENT) and cut the block themselves.
// - Pin buffers live as long as their instance and are never cleared: an output a module does not write
//   keeps its last values.
// - Blocks may change their size from call to call. A block from buffer index 0 that is longer than the one
//   before first gives every output, beyond where that one ended, the last sample there: an output a module
//   holds (one it wrote for one block size and then left, or the outputs of a sleeping instance) holds that
//   value over the whole longer block, as over blocks of one size.
// - A sleeping instance (HO_SLEEP) gets no process calls until one of its pins receives a status change.
//
// Typical use:
//   tfhost::Host host({.sample_rate = 44100.0f, .block_size = 256});
//   auto library = tfhost::Library::Load(path, &error);
//   tfhost::Instance* delay = host.Add(*library);
//   host.Open();
//   float* in = delay->OwnBuffer(delay->FindPin("In"));   // an unconnected input: the test fills it
//   host.SetInputStatus(delay, 0, PS_STREAMING);
//   for (...) { fill(in, 256); host.RunBlock(); read(delay->Buffer(9), 256); }
//
// Threads. A Host and its instances are one unit: every member of a Host, of its Instances and of a Panel
// made on one of them is called from one thread at a time (any thread, but never two at once; the caller
// orders them, as an LV2 host orders a plug-in's instantiation and audio calls). Different Hosts share
// nothing, so any number of them run side by side on as many threads, each created, run and destroyed while
// the others run:
//   - concurrently, on different Hosts: everything here, including Library::Load, Host::Add, Open, RunBlock,
//     Close and the destructor (a Library may be loaded once and given to Hosts on several threads: after
//     Load it is only read);
//   - never concurrently on one Host: any two of its members (RunBlock beside SetValue, Add or Close);
//   - on the audio path: RunBlock, RunEmptyCall, SetValue, SetInputStatus, PostEvent, Time, UseBuffer and the
//     readers of buffers and values take no lock and, once the host is open with room in its queues, allocate
//     nothing (SetText and SetFromText copy text); Add, Open, Close, Connect and Disconnect allocate.
// A module's callback finds its instance as the one the calling thread is inside a call to (state of the
// thread's own), so instances of other Hosts on other threads never meet in it; a callback from outside the
// host's calls to the object it names is answered 0. Module libraries built on the frame keep no state
// shared between their objects that two threads could write at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modframe/abi.h"
#include "tfhost/library.h"

namespace tfhost {

class Host;
class Instance;
class CallObserver;

struct HostConfig {
  float sample_rate = 44100.0f;
  int block_size = 1024;
  // After opening, deliver one EV_PIN_STATUS to every input and parameter pin (the upstream output's status
  // when connected, else PS_STATIC), as the host does when a patch starts.
  bool initial_status_reports = true;
  // Record every callback a module makes (Host::Calls) and every process call (Instance::ProcessCalls).
  bool record_calls = false;
  // Sees every call into a module and every callback (see CallObserver); not owned. Null: none.
  CallObserver* observer = nullptr;
};

// What a checking host watches: every call the host makes into a module and every callback a module makes
// from inside one, in matched Before/After pairs on the host's thread. Used by the validator to check
// buffers around each process call and to tell the module's own work from the host's.
enum class ModuleCall { kDispatch, kProcess, kEvent };
struct CallInfo {
  ModuleCall kind = ModuleCall::kDispatch;
  int32_t opcode = 0;         // dispatch: the opcode; event: the event type
  int32_t buffer_offset = 0;  // process: the range the module is asked to produce
  int32_t sample_frames = 0;
  uint64_t clock = 0;  // the sample clock the module sees during the call
};
class CallObserver {
 public:
  virtual ~CallObserver() = default;
  // For a process call, the buffer addresses are written before BeforeCall.
  virtual void BeforeCall(Instance& instance, const CallInfo& call) = 0;
  virtual void AfterCall(Instance& instance, const CallInfo& call) = 0;
  // Around the host's answer to a callback the module makes.
  virtual void BeforeCallback(Instance& instance, int32_t opcode) = 0;
  virtual void AfterCallback(Instance& instance, int32_t opcode) = 0;
};

struct InstanceOptions {
  std::string name;    // defaults to "<deliverable>#<id>"
  int pin_count = -1;  // the number of pins the host creates; -1: one per description (the usual case)
  int32_t index = 0;   // makeModule's index argument
  int32_t process_type = PT_PROCESSING;
};

// One callback a module made, as the host saw it.
struct CallRecord {
  int instance_id;
  int32_t opcode;
  tf_word index;
  tf_word value;
  void* ptr;
  float opt;
  uint32_t clock;  // the sample clock at the time of the call
  tf_word result;
};

// One process call the host made.
struct ProcessCall {
  uint32_t clock;  // clock of the first sample
  int32_t buffer_offset;
  int32_t sample_frames;
};

class Pin {
 public:
  const PinDescription& Description() const { return m_description; }
  int Index() const { return m_index; }
  bool IsAudio() const { return m_description.data_type == DT_FSAMPLE; }
  bool IsInput() const { return m_description.direction != DR_OUT; }

 private:
  friend class Host;
  friend class Instance;

  PinDescription m_description;
  int m_index = 0;
  void* m_value_ptr = nullptr;         // the module member bound to this pin in this object, if any
  std::vector<float> m_storage;        // own buffer with guard zones on both sides
  float* m_own = nullptr;              // first sample of the own buffer
  std::vector<float> m_delay_storage;  // the previous block's upstream output, for a connection closing a loop
  float* m_delayed = nullptr;
  float* m_buffer = nullptr;  // what the module reads or writes: own, upstream's, or delayed
  int m_status = PS_STATIC;   // output: last announced; input: last delivered
  // Connection of an input.
  Instance* m_source = nullptr;
  int m_source_pin = -1;
  bool m_delayed_connection = false;
  // Downstream inputs of an output.
  std::vector<std::pair<Instance*, int>> m_targets;
  // Control value.
  double m_number = 0.0;
  std::string m_text;
};

class Instance {
 public:
  ~Instance();
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  int Id() const { return m_id; }
  int32_t Handle() const { return m_handle; }  // HO_GET_INSTANCE_HANDLE
  const std::string& Name() const { return m_name; }
  const Library& GetLibrary() const { return *m_library; }
  Interface Kind() const { return m_library->Kind(); }
  Host& GetHost() const { return *m_host; }

  int PinCount() const { return static_cast<int>(m_pins.size()); }
  const Pin& PinAt(int index) const { return *m_pins.at(static_cast<size_t>(index)); }
  // The index of the first pin with this label, or -1.
  int FindPin(std::string_view label) const;

  // The buffer the module reads (inputs) or writes (outputs) for an audio pin, block_size floats; null for
  // other pins or a bad index.
  float* Buffer(int pin);
  // An audio pin's own buffer: for an input, what the module reads while the input is unconnected.
  float* OwnBuffer(int pin);
  // Whether an audio pin can work on a buffer of the caller's in place of its own (UseBuffer): the module
  // reaches the pin's buffer through a member of its own that no other pin shares, which the host writes
  // before every call, and the pin has no connection (a connected pin's buffer is the host's to choose).
  bool TakesOutsideBuffer(int pin) const;
  // Points such a pin at `samples` from now on, or back at its own buffer with null; false, and nothing
  // changes, for a pin that TakesOutsideBuffer refuses. The module then reads (input) or writes (output)
  // [buffer_offset, buffer_offset + sample_frames) of `samples` in each process call, as it would its own
  // buffer, which keeps what it held; the caller keeps `samples` valid for every block it runs until it points
  // the pin elsewhere, and gives the pin back (null) before connecting it. For a bridge that hands a plug-in
  // host's buffers to the module instead of copying them. Audio path: no allocation, no lock.
  bool UseBuffer(int pin, float* samples);
  // Output: the status the module last announced. Input: the status last delivered to the module.
  int Status(int pin) const;
  double NumberValue(int pin) const;
  const std::string& TextValue(int pin) const;

  bool IsSleeping() const { return Holds(kSleeping); }
  // Events wait for the instance (their block is cut at them, or they reach a legacy object with it).
  bool HasPendingEvents() const { return !m_queue.empty(); }
  uint64_t ProcessCallCount() const { return m_process_call_count; }
  const std::vector<ProcessCall>& ProcessCalls() const { return m_process_calls; }
  void ClearProcessCalls() { m_process_calls.clear(); }

  // Direct access for tests that speak the interface themselves.
  ModuleDescriptor* Current() const { return m_current; }
  LegacyDescriptor* Legacy() const { return m_legacy; }
  tf_word Dispatch(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt);

 private:
  friend class Host;
  Instance() = default;

  struct Pending {
    uint64_t time;
    ModuleEvent event;
    bool writes_value;  // a control change: store the value in the pin before delivery
    double number;
    std::unique_ptr<std::string> text;  // the new text of a DT_TEXT pin; null for every other change
  };

  // The instance's pending events in ascending time, equal times in arrival order. Taking the first event
  // and appending a later one are constant time (the host mostly appends: events arrive in time order);
  // an event that arrives out of order is inserted behind the last one not later than it.
  class PendingQueue {
   public:
    bool empty() const { return m_queued == 0; }
    Pending& front() { return m_items[m_head]; }
    std::vector<Pending>::const_iterator begin() const { return m_items.begin() + static_cast<ptrdiff_t>(m_head); }
    std::vector<Pending>::const_iterator end() const { return m_items.end(); }
    Pending Take();
    void Insert(Pending&& pending);
    void Reserve(size_t count) { m_items.reserve(count); }

   private:
    std::vector<Pending> m_items;  // m_items[m_head..] are queued; the ones before were taken
    size_t m_head = 0;
    size_t m_queued = 0;  // m_items.size() - m_head, kept so that the per-block test is one compare
  };

  // The one shape of every status change the host sends to an input: the pin, its status, and the word a
  // legacy object reads for the pin's value `number`, due at `time`.
  static Pending StatusChange(const Pin& pin, int status, double number, uint64_t time);
  void Enqueue(Pending&& pending);
  // A status change reaches its pin: the value it carries, if any, then the status.
  void ApplyStatus(Pending& pending);
  void WriteBufferAddresses();
  void WriteControlValue(int pin);
  void RunBlock(uint64_t start, int frames);
  void RunCurrent(uint64_t start, int frames);
  void RunLegacy(uint64_t start, int frames);
  // The module's process routine, the one place the host calls it.
  void Process(int32_t buffer_offset, int32_t frames);
  // Unwatched, awake, nothing queued, no buffer address or notice to hand over first: a block is one
  // process call.
  bool NothingCutsTheBlock() const;
  // A process call of [offset, offset + frames) of the block starting at `start`, recorded and observed.
  void CallProcess(uint64_t start, int32_t offset, int32_t frames);
  void Deliver(Pending& pending, uint64_t clock);

  Host* m_host = nullptr;
  const Library* m_library = nullptr;
  int m_id = 0;
  int32_t m_handle = 0;
  std::string m_name;
  ModuleDescriptor* m_current = nullptr;
  LegacyDescriptor* m_legacy = nullptr;
  ModuleProcessEntry m_process = nullptr;  // cached; re-read after HO_PROCESS_ROUTINE_CHANGED
  std::vector<std::unique_ptr<Pin>> m_pins;
  PendingQueue m_queue;
  size_t m_order_index = 0;  // position in the host's dependency order
  bool m_listed = false;     // in the host's list of instances that a block runs
  bool m_open = false;
  bool m_initial_reports_sent = false;
  // What makes a block more than one process call, besides a queued event: bits of one byte, so that the
  // usual block tests them all at once.
  enum Hold : uint8_t {
    kSleeping = 1,
    kNeedsNotify = 2,   // legacy: send MO_NOTIFY before the next process call
    kBuffersDirty = 4,  // the bound buffer addresses are to be written before the next call
    kWatched = 8,       // the host records or observes calls: every block is cut and watched (for good)
  };
  uint8_t m_holds = kBuffersDirty;
  bool Holds(Hold hold) const { return (m_holds & hold) != 0; }
  void SetHold(Hold hold, bool on) { m_holds = static_cast<uint8_t>(on ? m_holds | hold : m_holds & ~hold); }
  uint64_t m_process_call_count = 0;
  std::vector<ProcessCall> m_process_calls;
};

class Host {
 public:
  explicit Host(HostConfig config = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const HostConfig& Config() const { return m_config; }
  // The clock of the first sample of the next block.
  uint64_t Clock() const { return m_clock; }

  // Creates an instance: makeModule (or main), pins from the descriptions, sample rate and block size.
  // Null with a reason in *error when the module refuses.
  Instance* Add(const Library& library, InstanceOptions options = {}, std::string* error = nullptr);
  // Opens every instance not yet open (MO_OPEN), upstream first.
  void Open();
  // MO_CLOSE; the instance is gone afterwards.
  void Close(Instance* instance);
  const std::vector<std::unique_ptr<Instance>>& Instances() const { return m_instances; }
  Instance* Find(std::string_view name) const;

  // Connects an output to an input of the same data type. A connection that closes a loop carries the
  // previous block's output.
  bool Connect(Instance* from, int out_pin, Instance* to, int in_pin, std::string* error = nullptr);
  void Disconnect(Instance* to, int in_pin);

  // Runs one block of `frames` samples (at most the block size; -1 = the block size) on every open instance
  // in dependency order. The block occupies buffer indexes [offset, offset + frames): process calls get
  // buffer offsets from `offset` on, and HO_GET_BUFFER_START_CLOCK answers the clock of index 0, `offset`
  // samples before the block's first. offset + frames is cut to the block size.
  void RunBlock(int frames = -1, int offset = 0);
  // One process call of zero samples at buffer index `offset` to every open instance that is awake; no event
  // is delivered and the clock stays.
  void RunEmptyCall(int offset = 0);
  // Queues a raw event for an instance, delivered (current interface) or queued (legacy) at `clock` like the
  // host's own; for checking hosts that send what a patch never would. ptr_value and the values are as given.
  void PostEvent(Instance* instance, const ModuleEvent& event, uint64_t clock);
  // Runs `frames` samples in blocks of the block size (the last one shorter).
  void Run(uint64_t frames);

  // Control changes. The value reaches the module at `clock` (default: the next block's first sample), with
  // an EV_PIN_STATUS carrying `status`. False for a bad pin or a pin of another kind.
  bool SetValue(Instance* instance, int pin, double value, std::optional<uint64_t> clock = std::nullopt,
                int status = PS_ONE_CHANGE);
  bool SetText(Instance* instance, int pin, std::string text, std::optional<uint64_t> clock = std::nullopt,
               int status = PS_ONE_CHANGE);
  // Sets a control pin from text as a user types it, read as tfhost::PinNumberFromText reads it (a list
  // entry's name or value, a switch's word, a number inside the pin's range); a text pin takes the text.
  bool SetFromText(Instance* instance, int pin, const std::string& text, std::optional<uint64_t> clock,
                   std::string* error);
  // Announces a status on an input that the caller feeds itself (for example PS_STREAMING for a signal).
  bool SetInputStatus(Instance* instance, int pin, int status, std::optional<uint64_t> clock = std::nullopt);

  // The time record answered to HO_GET_TIME_INFO; its position advances with the blocks while the transport
  // runs.
  TimeInfo& Time() { return m_time; }
  void SetTimeInfoAvailable(bool available) { m_time_available = available; }
  void SetTempo(double bpm) { m_time.tempo_bpm = bpm; }
  void SetPosition(double beats) { m_time.position_beats = beats; }
  void SetTransportRunning(bool running);

  // Named shared blocks (HO_GET_SHARED_MEMORY): zero-filled, owned by the host.
  void SetSharedMemoryAvailable(bool available) { m_shared_available = available; }
  float* SharedBlock(const std::string& name);

  // The host's record of module callbacks (kept when record_calls is set).
  const std::vector<CallRecord>& Calls() const { return m_calls; }
  void ClearCalls() { m_calls.clear(); }
  std::vector<CallRecord> CallsOf(const Instance* instance, int32_t opcode) const;

  // Guard-zone check: the names of pins whose buffers a module wrote outside [0, block size).
  std::vector<std::string> GuardViolations() const;

  // Called by the module callback.
  tf_word Answer(Instance* instance, int32_t opcode, tf_word index, tf_word value, void* ptr, float opt);

 private:
  friend class Instance;
  uint64_t Unwrap(uint32_t clock) const;
  void ForwardStatus(Instance* from, int pin, int status, uint64_t clock);
  void SortInstances();
  void SortIfPending()
  {
    if (m_order_pending) SortInstances();
  }
  void SendInitialReports(Instance* instance);
  void AllocateBuffers(Instance* instance);

  HostConfig m_config;
  uint64_t m_clock = 0;
  uint64_t m_context_clock = 0;  // the sample clock answered to the module being called
  int m_block_frames = 0;        // frames of the block being run
  int m_window_offset = 0;       // buffer index of the block's first sample
  int m_next_id = 1;
  std::vector<std::unique_ptr<Instance>> m_instances;
  std::vector<Instance*> m_order;  // dependency order
  // The open instances a block runs, in dependency order: awake, or asleep with an event queued. A
  // sleeping instance leaves the list and costs a block nothing; an event queued for it brings it back.
  std::vector<Instance*> m_active;
  bool m_active_dirty = true;
  bool m_order_pending = false;  // connections changed since the last sort; m_active_dirty is set with it
  bool m_tearing_down = false;   // the destructor closes every instance: no sorting in between
  bool m_running = false;        // inside RunBlock
  size_t m_run_index = 0;        // m_active index of the instance being run
  void RebuildActive();
  // The window of a block that is not the whole block from index 0: false when it holds no sample.
  [[gnu::noinline]] bool TakeWindow(int frames, int offset);
  // Every output's own buffer, and every loop connection's, from `from` to `to` takes the sample at from - 1.
  void HoldOutputs(int from, int to);
  // Buffer indexes [0, m_fresh_end) hold every output's latest samples: the last block ran from index 0 to
  // there (or covered the buffers otherwise).
  int m_fresh_end = 0;
  void Activate(Instance* instance);
  uint64_t DoneUntil(const Instance* instance) const;
  std::vector<Pin*> m_loop_pins;  // inputs on connections that close a loop (carry the previous block)
  TimeInfo m_time{};
  bool m_time_available = true;
  bool m_shared_available = true;
  std::map<std::string, std::vector<float>> m_shared;
  std::vector<CallRecord> m_calls;
};

// Stream value of a number in volts, as unconnected audio inputs carry their default texts.
float VoltsToSample(double volts);

}  // namespace tfhost
