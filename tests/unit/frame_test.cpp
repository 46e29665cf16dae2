// The current-interface frame driven by a scripted host, compiled once per interface revision.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modframe/module_export.h"
#include "scripted_host.h"

using tftest::ScriptedHost;

namespace {

// Checks how the frame builds a module, answers host opcodes, binds pins and delivers events, with
// a scripted host in place of a real one. Two pieces of global state carry the results:
// ScriptedHost holds what the host answers and which calls it received, and g_script holds what
// the probe module describes and which callbacks it got. A test fills both first, then makes the
// module and sends opcodes or events through the descriptor, and at last compares the records.
// Where interface revisions differ, the expectations are chosen by TF_SDK_REVISION.
constexpr int32_t kMagic = 0x13572468;

// What the test module describes and what it saw; reset by every test.
struct Script {
  std::vector<PlugDescription> descriptions;
  std::vector<int> asked;  // description indices in the order GetPinDescription was asked
  std::vector<std::string> log;
  // Holds m_status as it stood during the callback, which may differ from what the pin holds once
  // the event is done.
  std::vector<int> status_seen;
  // One inner list per call, in the order the arguments arrived: two words in revision 2050, three
  // in the others.
  std::vector<std::vector<tf_word>> generic_calls;
  std::vector<int> notify_values;
  int call_at_runs = 0;
};
Script g_script;

// Records into g_script instead of its own members, so that the record can still be read after
// MO_CLOSE has destroyed the module.
class ProbeModule : public TFModule_base {
 public:
  ProbeModule(HostCallback callback, void* host_data) : TFModule_base(callback, host_data) {}
  ~ProbeModule() override
  {
    // The pin table must still exist while the module's own destructor runs.
    g_script.log.push_back(m_pins != nullptr && PinCount() > 0 && GetPin(0)->m_module == this ? "dtor:pins" : "dtor");
  }

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    g_script.asked.push_back(index);
    // The lower bound matters: revision 2050 asks for index -1 when the host has no pins, and the
    // cast to size_t below would turn that into a huge index.
    if (index < 0 || index >= static_cast<int>(g_script.descriptions.size())) return false;
    *d = g_script.descriptions[static_cast<size_t>(index)];
    return true;
  }
  void Close() override { g_script.log.push_back("close"); }
  void OnPinStatusChange(TFPin* pin) override { g_script.status_seen.push_back(pin->m_status); }
  void OnNotify() override { g_script.log.push_back("notify"); }
#if TF_SDK_REVISION == 2230
  // Kept apart from the "notify" log entry, so a test can tell which notifications also carried a
  // value.
  void OnNotifyValue(int value) override
  {
    g_script.notify_values.push_back(value);
  }
#endif
#if TF_SDK_REVISION == 2050
  void OnGenericCall(int32_t index, void* ptr) override
  {
    g_script.generic_calls.push_back({index, reinterpret_cast<tf_word>(ptr)});
  }
#else
  void OnGenericCall(int32_t value, int32_t index, void* ptr) override
  {
    g_script.generic_calls.push_back({value, index, reinterpret_cast<tf_word>(ptr)});
  }
#endif

  void RoutineA(int32_t, int32_t) {}
  void RoutineB(int32_t, int32_t) {}
  void Later()
  {
    ++g_script.call_at_runs;
  }

  using TFModule_base::m_pins;
  float m_member_float = 0.0f;
  float* m_member_buffer = nullptr;
};

}  // namespace

TF_DEFINE_MODULE(ProbeModule, {"Probe", "TF Probe", "about", kMagic, 0})

namespace {

// The fixture is new for each test, but g_script and the scripted host are global, so SetUp has to
// clear both or one test's records would show up in the next.
class Frame : public ::testing::Test {
 protected:
  void SetUp() override
  {
    ScriptedHost::Reset();
    g_script = Script();
  }
  void TearDown() override
  {
    // MO_CLOSE destroys the module. A test that closes it by itself must set m_descriptor to null,
    // or it would be closed a second time here.
    if (m_descriptor != nullptr) m_descriptor->dispatch(m_descriptor, MO_CLOSE, 0, 0, nullptr, 0.0f);
  }

  ProbeModule* Make()
  {
    m_descriptor = makeModule(0, PT_PROCESSING, &ScriptedHost::Callback, &m_host_data);
    // The descriptor stores a TFModule_base pointer as void*, so the cast goes back through that
    // same type before it goes down to ProbeModule.
    return static_cast<ProbeModule*>(static_cast<TFModule_base*>(m_descriptor->object));
  }
  // Passes the descriptor itself as the first argument, whereas event and process take the
  // descriptor's object.
  tf_word Dispatch(int32_t opcode, tf_word index = 0, tf_word value = 0, void* ptr = nullptr, float opt = 0.0f)
  {
    return m_descriptor->dispatch(m_descriptor, opcode, index, value, ptr, opt);
  }
  // The descriptions and the pin count must be in place before MO_OPEN, because the pin table is
  // built while that opcode runs.
  ProbeModule* OpenWith(int host_pins, std::vector<PlugDescription> descriptions)
  {
    g_script.descriptions = std::move(descriptions);
    ScriptedHost::Current().pin_count = host_pins;
    ProbeModule* module = Make();
    Dispatch(MO_OPEN);
    return module;
  }

  int m_host_data = 0;
  ModuleDescriptor* m_descriptor = nullptr;
};

// Describes an input pin bound to the given module variable. With a null member the pin has no
// variable to bind to, which BindingWithoutModuleMember relies on.
PlugDescription Audio(float** member, int32_t flags = 0)
{
  return {member, DR_IN, DT_FSAMPLE, "A", nullptr, nullptr, flags, 0};
}
PlugDescription Control(int32_t type, void* member, int32_t flags = 0)
{
  return {member, DR_IN, type, "C", nullptr, nullptr, flags, 0};
}

TEST_F(Frame, DescriptorAndConstruction)
{
  ProbeModule* module = Make();
  EXPECT_EQ(m_descriptor->magic, kMagic);
  EXPECT_EQ(m_descriptor->version, 1);
  EXPECT_EQ(m_descriptor->host_data, &m_host_data);
  EXPECT_EQ(m_descriptor->object, static_cast<void*>(static_cast<TFModule_base*>(module)));
  EXPECT_EQ(m_descriptor->reserved0, 0);
  // The OR is zero only if each of the four fields is zero.
  EXPECT_EQ(m_descriptor->reserved1 | m_descriptor->reserved2 | m_descriptor->reserved3 | m_descriptor->reserved4, 0);
  EXPECT_EQ(m_descriptor->process, &TFModule_base::EmptyRoutine);
  EXPECT_EQ(module->SampleRate(), 44100.0f);
  EXPECT_EQ(module->BlockSize(), 1024);
  EXPECT_TRUE(ScriptedHost::Current().calls.empty()) << "construction must not call the host";
  m_descriptor->process(m_descriptor->object, 0, 64);  // the empty routine does nothing
}

TEST_F(Frame, GetModulePropertiesAndMakeModule)
{
  ModuleProperties properties{};
  // The name and flags are filled in beforehand to show which fields a call writes. Index 1 names
  // no module, so that call answers 0 and leaves both as they were, yet still sets sdk_version.
  properties.name = "keep";
  properties.flags = 77;
  EXPECT_EQ(getModuleProperties(1, &properties), 0);
  EXPECT_EQ(properties.sdk_version, TF_SDK_REVISION);
  EXPECT_STREQ(properties.name, "keep");
  EXPECT_EQ(properties.flags, 77);
  EXPECT_EQ(getModuleProperties(0, &properties), 1);
  EXPECT_STREQ(properties.name, "Probe");
  EXPECT_STREQ(properties.id, "TF Probe");
  EXPECT_STREQ(properties.about, "about");
  EXPECT_EQ(properties.flags, 77) << "a module without flags leaves the field alone";

  // This library has one module, at index 0, so index 1 gives null whatever the type. Index 0 in
  // turn gives null for the two types tried below.
  for (int32_t type : {0, 1, 2, 3}) EXPECT_EQ(makeModule(1, type, &ScriptedHost::Callback, nullptr), nullptr);
  EXPECT_EQ(makeModule(0, PT_PANEL_GRAPHICS, &ScriptedHost::Callback, nullptr), nullptr);
  EXPECT_EQ(makeModule(0, 7, &ScriptedHost::Callback, nullptr), nullptr);
}

TEST_F(Frame, DispatchResults)
{
  Make();
  for (int32_t opcode : {4, 5, 7, 9, 10, 11, 14, 99, -1}) EXPECT_EQ(Dispatch(opcode), 0) << "opcode " << opcode;
  // Both value and opt are filled to show which one is read: the sample rate comes from opt
  // (96000, not 12345) and the block size from value (256, not 5).
  EXPECT_EQ(Dispatch(MO_SET_SAMPLE_RATE, 0, 12345, nullptr, 96000.0f), 0);
  EXPECT_EQ(Dispatch(MO_SET_BLOCK_SIZE, 0, 256, nullptr, 5.0f), 0);
  auto* module = static_cast<ProbeModule*>(static_cast<TFModule_base*>(m_descriptor->object));
  EXPECT_EQ(module->SampleRate(), 96000.0f);
  EXPECT_EQ(module->BlockSize(), 256);
  PlugDescription description{};
  EXPECT_EQ(Dispatch(MO_GET_PIN_DESCRIPTION, 0, 0, &description), 0) << "no descriptions";
  g_script.descriptions = {Audio(nullptr)};
  // The answer follows GetPinDescription: 1 for an index that has a description, 0 for one past
  // the last.
  EXPECT_EQ(Dispatch(MO_GET_PIN_DESCRIPTION, 0, 0, &description), 1);
  EXPECT_EQ(Dispatch(MO_GET_PIN_DESCRIPTION, 1, 0, &description), 0);
#if TF_SDK_REVISION != 2230
  EXPECT_EQ(Dispatch(MO_QUERY_PROCESS_SLOT), 0);
#endif
}

TEST_F(Frame, CloseRunsCloseThenDestructorThenFreesPins)
{
  float* buffer = nullptr;
  OpenWith(1, {Audio(&buffer)});
  EXPECT_EQ(Dispatch(MO_CLOSE), 1);
  // The module is gone, so TearDown must not close it again.
  m_descriptor = nullptr;
  // The entry "dtor:pins" is written only if the destructor could still reach pin 0 and find its
  // own module there, so the table is freed after the destructor body has run.
  EXPECT_EQ(g_script.log, (std::vector<std::string>{"close", "dtor:pins"}));
}

// One host pin count set against one number of descriptions, with the binding and the order of
// questions that should follow.
struct PinTableCase {
  const char* name;
  int host_pins;
  int descriptions;
  bool auto_duplicate;
  std::vector<int> bound_to;    // per host pin: the description index bound, -1 unbound, -2 duplicate
  std::vector<int> asked_tail;  // the description indices asked, in order
};

TEST_F(Frame, PinTableFromDescriptions)
{
  // The walk over descriptions stops when one is refused or when no pin is left for it, and the
  // index below that point is then asked again. With 3 pins, description 3 finds no pin, so 2 is
  // asked last; with 6 pins and 4 descriptions, index 4 is refused, so 3 is asked last.
  const std::vector<PinTableCase> cases = {
      {"3 pins, 5 descriptions", 3, 5, false, {0, 1, 2}, {0, 1, 2, 3, 2}},
      {"6 pins, 4 descriptions, duplicate", 6, 4, true, {0, 1, 2, 3, -2, -2}, {0, 1, 2, 3, 4, 3}},
      {"6 pins, 4 descriptions", 6, 4, false, {0, 1, 2, 3, -1, -1}, {0, 1, 2, 3, 4, 3}},
  };
  for (const PinTableCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one test, so the global records are cleared by hand for each of them;
    // otherwise the list of asked indices would keep growing.
    SetUp();
    std::vector<float*> members(static_cast<size_t>(c.descriptions), nullptr);
    std::vector<PlugDescription> descriptions;
    for (int i = 0; i < c.descriptions; ++i) {
      const bool last = i == c.descriptions - 1;
      descriptions.push_back(Audio(&members[static_cast<size_t>(i)], last && c.auto_duplicate ? PF_AUTO_DUPLICATE : 0));
    }
    descriptions.back().data_type = DT_FLOAT;  // so duplicates show the last description's type
    static float host_buffer[8];
    // Eight entries cover the largest case of six pins. The buffer is static, so it outlives each
    // module made in the loop.
    ScriptedHost::Current().buffers.assign(8, host_buffer);
    ProbeModule* module = OpenWith(c.host_pins, descriptions);
    ASSERT_NE(module->m_pins, nullptr);
    ASSERT_EQ(module->PinCount(), c.host_pins);
    for (int p = 0; p < c.host_pins; ++p) {
      TFPin* pin = module->GetPin(p);
      const int expect = c.bound_to[static_cast<size_t>(p)];
      if (expect >= 0) {
        // The pin holds the address of the module's variable, not its content, so the pin and the
        // module look at the same value.
        EXPECT_EQ(pin->m_value_ptr, &members[static_cast<size_t>(expect)]) << "pin " << p;
        EXPECT_EQ(pin->m_module, module);
        EXPECT_EQ(pin->m_index, p);
      } else if (expect == -2) {
        EXPECT_EQ(pin->m_datatype, DT_FLOAT) << "pin " << p;
        EXPECT_EQ(pin->m_value_ptr, &pin->m_storage) << "a duplicate keeps its value itself";
        EXPECT_EQ(pin->m_storage.float_value, 0.0f);
      } else {
        EXPECT_EQ(pin->m_module, nullptr) << "pin " << p;
        EXPECT_EQ(pin->m_value_ptr, nullptr);
        EXPECT_EQ(pin->m_datatype, 0);
      }
    }
    EXPECT_EQ(g_script.asked, c.asked_tail);
    // Closes this case's module. Clearing the pointer afterwards keeps the fixture's own TearDown
    // from closing the last one twice; if an assertion leaves the loop early, the pointer is still
    // set and the fixture closes it.
    TearDown();
    m_descriptor = nullptr;
  }
}

TEST_F(Frame, ZeroHostPins)
{
  ProbeModule* module = OpenWith(0, {Audio(nullptr)});
#if TF_SDK_REVISION == 2050
  ASSERT_NE(module->m_pins, nullptr) << "revision 2050 makes an empty table";
  EXPECT_EQ(module->PinCount(), 0);
  // Description 0 is asked although no pin can take it, then the index below it, which is -1 and
  // is refused.
  EXPECT_EQ(g_script.asked, (std::vector<int>{0, -1}));
#else
  EXPECT_EQ(module->m_pins, nullptr) << "later revisions leave the table null";
#endif
}

TEST_F(Frame, NoPinAndKeepPinFlags)
{
  float* a = nullptr;
  float* b = nullptr;
  float* c = nullptr;
  ProbeModule* module = OpenWith(3, {Audio(&a, PF_NO_PIN), Audio(&b), Audio(&c)});
  ASSERT_EQ(module->PinCount(), 3);
#if TF_SDK_REVISION == 2230
  // Description 0 takes no pin here, so the later ones move up: b lands on pin 0 and c on pin 1.
  // All three descriptions are still asked, index 3 is refused, and 2 is asked again.
  EXPECT_EQ(module->GetPin(0)->m_value_ptr, &b);
  EXPECT_EQ(module->GetPin(1)->m_value_ptr, &c);
  EXPECT_EQ(module->GetPin(2)->m_module, nullptr) << "pin 2 stays unbound";
  EXPECT_EQ(g_script.asked, (std::vector<int>{0, 1, 2, 3, 2}));
#else
  EXPECT_EQ(module->GetPin(0)->m_value_ptr, &a) << "older revisions ignore PF_NO_PIN";
  EXPECT_EQ(module->GetPin(2)->m_value_ptr, &c);
#endif
}

TEST_F(Frame, KeepPinBindsDespiteNoPin)
{
  const char* text = nullptr;
  float* b = nullptr;
  // PF_KEEP_PIN outweighs PF_NO_PIN, so the text keeps pin 0 and b stays on pin 1. The result is
  // the same in revisions that ignore PF_NO_PIN, hence no revision switch.
  ProbeModule* module = OpenWith(2, {Control(DT_TEXT, &text, PF_NO_PIN | PF_KEEP_PIN | 0x100), Audio(&b)});
  EXPECT_EQ(module->GetPin(0)->m_value_ptr, &text);
  EXPECT_EQ(module->GetPin(1)->m_value_ptr, &b);
}

TEST_F(Frame, BindingWithoutModuleMember)
{
  static float host_buffer[64];
  // Only index 1 has a buffer, so the audio pin gets the right pointer only if the host is asked
  // with that pin's own index.
  ScriptedHost::Current().buffers = {nullptr, host_buffer, nullptr, nullptr};
  ProbeModule* module =
      OpenWith(4, {Control(DT_ENUM, nullptr), Audio(nullptr), Control(DT_TEXT, nullptr), Control(DT_BOOL, nullptr)});
  TFPin* list = module->GetPin(0);
  EXPECT_EQ(list->m_value_ptr, &list->m_storage);
  // An enum value is read as 16 bits, and it starts at zero when the pin provides the storage.
  EXPECT_EQ(*static_cast<int16_t*>(list->m_value_ptr), 0);
  TFPin* audio = module->GetPin(1);
  // For audio there is one more level: m_value_ptr points to a pointer, and that pointer holds the
  // host's buffer.
  EXPECT_EQ(*static_cast<float**>(audio->m_value_ptr), host_buffer);
  const auto asks = ScriptedHost::Current().Of(HO_GET_PIN_BUFFER);
  ASSERT_EQ(asks.size(), 1u) << "the buffer is asked once, for the unbound audio pin";
  EXPECT_EQ(asks[0].index, 1);
  EXPECT_EQ(module->GetPin(2)->m_value_ptr, nullptr) << "a text pin gets no storage";
  EXPECT_EQ(module->GetPin(3)->m_value_ptr, &module->GetPin(3)->m_storage);
}

TEST_F(Frame, StatusChangeSeenByModule)
{
  float* a = nullptr;
  ProbeModule* module = OpenWith(1, {Audio(&a)});
  // A pin event carries the pin index in ptr_value, here 0, and the new status in int_value.
  ModuleEvent event{0, EV_PIN_STATUS, PS_ONE_CHANGE, 0, reinterpret_cast<void*>(0), nullptr};
  m_descriptor->event(m_descriptor->object, &event);
  // The callback still sees PS_ONE_CHANGE; the frame turns it into PS_STATIC after the callback
  // has returned.
  EXPECT_EQ(g_script.status_seen, (std::vector<int>{PS_ONE_CHANGE}));
  EXPECT_EQ(module->GetPin(0)->m_status, PS_STATIC) << "a one-off change reads as static afterwards";
  event.int_value = PS_STREAMING;
  m_descriptor->event(m_descriptor->object, &event);
  EXPECT_EQ(module->GetPin(0)->m_status, PS_STREAMING);
}

TEST_F(Frame, EventsForPinsOutsideTheTableAreIgnored)
{
  float* a = nullptr;
  OpenWith(1, {Audio(&a)});
  // The table has one pin, so 1 is the first index past it, -1 tests the lower bound and 100000
  // lies far outside.
  for (tf_word index : {tf_word{1}, tf_word{-1}, tf_word{100000}}) {
    ModuleEvent event{0, EV_PIN_STATUS, PS_STREAMING, 0, reinterpret_cast<void*>(index), nullptr};
    m_descriptor->event(m_descriptor->object, &event);
  }
  // An event type the frame doesn't know must pass without a callback as well.
  ModuleEvent unknown{0, 77, 0, 0, nullptr, nullptr};
  m_descriptor->event(m_descriptor->object, &unknown);
  EXPECT_TRUE(g_script.status_seen.empty());
}

TEST_F(Frame, GetValueReadsAtTheCurrentClock)
{
  static float samples[64];
  for (int i = 0; i < 64; ++i) samples[i] = static_cast<float>(i) * 0.5f;
  float* member = nullptr;
  ProbeModule* module = OpenWith(1, {Audio(&member)});
  // Set after opening on purpose: the pin is bound to the variable's address, so it follows the
  // pointer stored there now.
  member = samples;
  ScriptedHost::Current().buffer_start_clock = 1000;
  // The sample index is the clock less the buffer's start: 1037 - 1000 = 37, which holds 18.5.
  ScriptedHost::Current().sample_clock = 1037;
  EXPECT_EQ(module->GetPin(0)->GetValue(), samples[37]);
}

TEST_F(Frame, SetProcessRoutineReporting)
{
  ProbeModule* module = Make();
  module->SetProcessRoutine(TFModule_base::ProcessEntry<&ProbeModule::RoutineA>);
  module->SetProcessRoutine(TFModule_base::ProcessEntry<&ProbeModule::RoutineA>);
  EXPECT_EQ(m_descriptor->process, TFModule_base::ProcessEntry<&ProbeModule::RoutineA>);
  // Revision 2050 reports each call, so setting RoutineA twice counts 2. The others report only a
  // change and count 1. Moving on to RoutineB is a change in any revision and adds one more.
  const int expected = TF_SDK_REVISION == 2050 ? 2 : 1;
  EXPECT_EQ(ScriptedHost::Current().Count(HO_PROCESS_ROUTINE_CHANGED), expected);
  module->SetProcessRoutine(TFModule_base::ProcessEntry<&ProbeModule::RoutineB>);
  EXPECT_EQ(ScriptedHost::Current().Count(HO_PROCESS_ROUTINE_CHANGED), expected + 1);
  EXPECT_EQ(m_descriptor->process, TFModule_base::ProcessEntry<&ProbeModule::RoutineB>);
}

TEST_F(Frame, CallAtPostsAnEventThatRunsTheRoutineOnce)
{
  ProbeModule* module = Make();
  ScriptedHost::Current().sample_clock = 500;
  module->CallAt(600, TFModule_base::CallAtEntry<&ProbeModule::Later>);
  const auto posts = ScriptedHost::Current().Of(HO_ADD_EVENT);
  ASSERT_EQ(posts.size(), 1u);
  ModuleEvent event = posts[0].event;
  EXPECT_EQ(event.time_stamp, 600u);
  EXPECT_EQ(event.event_type, EV_CALL_AT);
  EXPECT_EQ(event.next, nullptr);
  // The routine travels as a plain address in ptr_value, and the frame calls it when the host
  // sends the event back.
  EXPECT_EQ(event.ptr_value, reinterpret_cast<void*>(TFModule_base::CallAtEntry<&ProbeModule::Later>));
  EXPECT_EQ(g_script.call_at_runs, 0);
  // The clock is moved to the event's time before delivery, since a frame built with its checks on
  // requires the two to be equal.
  ScriptedHost::Current().sample_clock = 600;
  m_descriptor->event(m_descriptor->object, &event);
  EXPECT_EQ(g_script.call_at_runs, 1);
}

TEST_F(Frame, GenericCallArguments)
{
  Make();
  int target = 0;
  // The index is 11 and the value 22. Revision 2050 passes on the index and pointer but no value;
  // the others put the value first, giving 22, 11 and the pointer.
  Dispatch(MO_GENERIC_CALL, 11, 22, &target);
#if TF_SDK_REVISION == 2050
  EXPECT_EQ(g_script.generic_calls, (std::vector<std::vector<tf_word>>{{11, reinterpret_cast<tf_word>(&target)}}));
#else
  EXPECT_EQ(g_script.generic_calls, (std::vector<std::vector<tf_word>>{{22, 11, reinterpret_cast<tf_word>(&target)}}));
#endif
}

TEST_F(Frame, NotifyForwardsAValueIn2230)
{
  Make();
  Dispatch(MO_NOTIFY, 3);
  // OnNotify runs for both calls. In revision 2230 a nonzero index is also handed to
  // OnNotifyValue, so 3 arrives there and 0 does not.
  Dispatch(MO_NOTIFY, 0);
  EXPECT_EQ(g_script.log, (std::vector<std::string>{"notify", "notify"}));
#if TF_SDK_REVISION == 2230
  EXPECT_EQ(g_script.notify_values, (std::vector<int>{3}));
#endif
}

#if TF_SDK_REVISION == 2230
TEST_F(Frame, QueryProcessSlotIsSharedByAllObjects)
{
  ProbeModule* first = Make();
  first->SetProcessRoutine(TFModule_base::ProcessEntry<&ProbeModule::RoutineA>);
  ModuleDescriptor* second_descriptor = makeModule(0, PT_PROCESSING, &ScriptedHost::Callback, nullptr);
  auto* second = static_cast<ProbeModule*>(static_cast<TFModule_base*>(second_descriptor->object));
  // The two objects get different routines, so the record's content shows which of them it
  // describes.
  second->SetProcessRoutine(TFModule_base::ProcessEntry<&ProbeModule::RoutineB>);

  const tf_word a = Dispatch(MO_QUERY_PROCESS_SLOT);
  // Both queries give the same address, so a result has to be read before another object is
  // queried.
  const tf_word b = second_descriptor->dispatch(second_descriptor, MO_QUERY_PROCESS_SLOT, 0, 0, nullptr, 0.0f);
  ASSERT_NE(a, 0);
  EXPECT_EQ(a, b) << "one static record";
  const auto* record = reinterpret_cast<const ProcessRoutineRecord*>(b);
  EXPECT_EQ(record->words[0], 1);
  EXPECT_EQ(record->words[1], 16);
  EXPECT_EQ(record->words[3], 0);
  // Word 2 is the address of a second record, whose first word is the process routine.
  const auto* routine = reinterpret_cast<const ProcessRoutineRecord*>(record->words[2]);
  EXPECT_EQ(routine->words[0], reinterpret_cast<tf_word>(TFModule_base::ProcessEntry<&ProbeModule::RoutineB>))
      << "the record describes the second object";
  EXPECT_EQ(routine->words[1] | routine->words[2] | routine->words[3], 0);
  // TearDown closes just the descriptor held by the fixture, so the second module is closed here.
  second_descriptor->dispatch(second_descriptor, MO_CLOSE, 0, 0, nullptr, 0.0f);
}
#endif

TEST_F(Frame, NullCallbackAnswersZero)
{
  g_script.descriptions = {Audio(nullptr)};
  m_descriptor = makeModule(0, PT_PROCESSING, nullptr, nullptr);
  auto* module = static_cast<ProbeModule*>(static_cast<TFModule_base*>(m_descriptor->object));
  EXPECT_EQ(module->SampleClock(), 0u);
  Dispatch(MO_OPEN);
  // With no callback the pin count question answers 0, so opening binds nothing even though a
  // description exists.
  EXPECT_EQ(module->PinCount(), 0);
}

}  // namespace
