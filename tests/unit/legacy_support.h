// Test support for the legacy frame: a scripted host callback and a probe module that records what the frame
// does to it. Each legacy test program is built once per base revision and links modframe_legacy<N>.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "modframe/legacy_export.h"

namespace legacy_test {

inline constexpr int kRevision = TF_LEGACY_REVISION;
inline constexpr int32_t kMagic = 0x1E6AC7;
// The identity every object of these tests is made with.
inline constexpr modframe::ModuleIdentity kIdentity = {"Probe", "TF Legacy Probe Test", "records what the frame does",
                                                       kMagic};

// printf-style formatting of log entries.
[[gnu::format(printf, 1, 2)]] inline std::string Format(const char* format, ...)
{
  char text[160];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// One call of the host callback, as the module made it.
struct HostCall {
  void* descriptor;
  int32_t opcode;
  tf_word index;
  tf_word value;
  void* ptr;
  float opt;
};

// The host's side: answers the sample clock, the pin count and pin buffers, and records every call.
struct ScriptedHost {
  uint32_t clock = 0;
  tf_word pin_count = 0;
  tf_word buffer_base = 0;  // HO_GET_PIN_BUFFER answers buffer_base + pin index
  std::vector<HostCall> calls;

  std::vector<HostCall> CallsWith(int32_t opcode) const
  {
    std::vector<HostCall> found;
    for (const HostCall& call : calls)
      if (call.opcode == opcode) found.push_back(call);
    return found;
  }

  static ScriptedHost*& Current()
  {
    static ScriptedHost* host = nullptr;
    return host;
  }

  static tf_word Callback(void* descriptor, int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
  {
    ScriptedHost* host = Current();
    if (host == nullptr) return 0;
    host->calls.push_back({descriptor, opcode, index, value, ptr, opt});
    switch (opcode) {
      case HO_GET_SAMPLE_CLOCK:
        return static_cast<tf_word>(host->clock);
      case HO_GET_PIN_COUNT:
        return host->pin_count;
      case HO_GET_PIN_BUFFER:
        return host->buffer_base + index;
      default:
        return 0;
    }
  }
};

// How the probe answers one pin description question. A negative value_cell writes no value_ptr, so the record
// keeps whatever was there before the question.
struct DescribedPin {
  int data_type;
  int value_cell;
  int flags = 0;
};

// Value locations for the probe's pins, with guard bytes around each: a location is cells[k] + kGuard.
inline constexpr int kGuard = 4;
inline constexpr int kCellBytes = 16;
inline constexpr unsigned char kFill = 0xAA;

// What the probe module does and records; reset by every test.
struct ProbeScript {
  std::vector<DescribedPin> pins;
  unsigned char cells[8][kCellBytes];
  std::vector<int> questions;    // indices of GetPinDescription, in order
  std::vector<std::string> log;  // process segments, handled events, Close and destruction
  std::function<void(TFLegacyModule_base&, TFPin*)> on_status;
  std::function<void(TFLegacyModule_base&, int32_t word)> on_word;

  void* Cell(int k) { return cells[k] + kGuard; }

  static ProbeScript& Get()
  {
    static ProbeScript script;
    return script;
  }
  void Reset()
  {
    pins.clear();
    std::memset(cells, kFill, sizeof cells);
    questions.clear();
    log.clear();
    on_status = nullptr;
    on_word = nullptr;
  }
};

// A legacy module whose behaviour is the script's. Process routine "A" is selected at construction, "B" by
// SelectB(). Log entries:
//   "A 0+64 @1000"       routine A ran with offset 0 and 64 frames when SampleClock() was 1000
//   "W7 t1010 @1010"     OnPinWord with word 7 and clock 1010, SampleClock() 1010 (revisions 2 and 3 add " x<extra>")
//   "S1:2 @1000"         OnPinStatusChange for pin 1 with m_status 2
class Probe : public TFLegacyModule_base {
 public:
  explicit Probe(HostCallback callback) : TFLegacyModule_base(callback)
  {
    SetProcessRoutine(ProcessEntry<&Probe::RoutineA>);
  }
  ~Probe() override { Script().log.push_back("destroyed"); }

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    Script().questions.push_back(index);
    if (index < 0 || index >= static_cast<int>(Script().pins.size())) return false;
    const DescribedPin& described = Script().pins[static_cast<size_t>(index)];
    d->data_type = described.data_type;
    d->direction = DR_IN;
    d->label = "pin";
    d->flags = described.flags;
    if (described.value_cell >= 0) d->value_ptr = Script().Cell(described.value_cell);
    return true;
  }

  void Close() override { Script().log.push_back("close"); }

  void OnPinStatusChange(TFPin* pin) override
  {
    Script().log.push_back(Format("S%d:%d @%u", pin->m_index, pin->m_status, SampleClock()));
    if (Script().on_status) Script().on_status(*this, pin);
  }

#if TF_LEGACY_REVISION == 1
  void OnPinWord(uint32_t clock, int32_t word) override
  {
    Script().log.push_back(Format("W%d t%u @%u", word, clock, SampleClock()));
    if (Script().on_word) Script().on_word(*this, word);
  }
#else
  void OnPinWord(uint32_t clock, int32_t word, uint16_t extra) override
  {
    Script().log.push_back(Format("W%d t%u @%u x%u", word, clock, SampleClock(), unsigned{extra}));
    if (Script().on_word) Script().on_word(*this, word);
  }
#endif

  void RoutineA(int32_t offset, int32_t frames)
  {
    Segment('A', offset, frames);
  }
  void RoutineB(int32_t offset, int32_t frames)
  {
    Segment('B', offset, frames);
  }
  void SelectB()
  {
    SetProcessRoutine(ProcessEntry<&Probe::RoutineB>);
  }

  modframe::PinTable<TFPin>* Table()
  {
    return m_pins;
  }

 private:
  static ProbeScript& Script()
  {
    return ProbeScript::Get();
  }
  void Segment(char routine, int32_t offset, int32_t frames)
  {
    Script().log.push_back(Format("%c %d+%d @%u", routine, offset, frames, SampleClock()));
  }
};

inline tf_word Call(LegacyDescriptor* d, int32_t opcode, tf_word index = 0, tf_word value = 0, void* ptr = nullptr,
                    float opt = 0.0f)
{
  return d->dispatch(d, opcode, index, value, ptr, opt);
}

inline ModuleEvent Event(uint32_t time, int32_t type, int32_t int_value, int32_t int_value2, tf_word ptr_value)
{
  return ModuleEvent{time, type, int_value, int_value2, reinterpret_cast<void*>(ptr_value), nullptr};
}

inline void Queue(LegacyDescriptor* d, ModuleEvent event)
{
  Call(d, MO_QUEUE_EVENT, 0, 0, &event);
}

// A pin word event carrying `id` as its word, so the log shows which event was handled when.
inline void QueueWord(LegacyDescriptor* d, uint32_t time, int32_t id)
{
  Queue(d, Event(time, EV_PIN_WORD, id, 0, 0));
}

inline void PinStatus(LegacyDescriptor* d, uint32_t time, tf_word pin, int32_t status, int32_t value)
{
  Queue(d, Event(time, EV_PIN_STATUS, status, value, pin));
}

inline TFLegacyModule_base* ObjectOf(LegacyDescriptor* d)
{
  return static_cast<TFLegacyModule_base*>(d->object);
}

// Creates a probe through `main`'s factory with the scripted host, and closes it at the end unless the test
// did. Tests set the script and the host before Open().
class LegacyTest : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ProbeScript::Get().Reset();
    ScriptedHost::Current() = &host;
    d = modframe::MakeLegacyObject<Probe>(&ScriptedHost::Callback, kIdentity);
    ASSERT_NE(d, nullptr);
  }
  void TearDown() override
  {
    if (d != nullptr) Call(d, MO_CLOSE);
    ScriptedHost::Current() = nullptr;
  }

  void Open(uint32_t clock)
  {
    host.clock = clock;
    Call(d, MO_OPEN);
  }
  void Process(int32_t offset, int32_t frames) { d->process(d, offset, frames); }
  Probe& probe() { return *static_cast<Probe*>(ObjectOf(d)); }
  std::vector<std::string>& log() { return ProbeScript::Get().log; }
  ProbeScript& script() { return ProbeScript::Get(); }

  ScriptedHost host;
  LegacyDescriptor* d = nullptr;
};

}  // namespace legacy_test
