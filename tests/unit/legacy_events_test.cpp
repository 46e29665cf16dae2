// Event handling of the legacy frame: pin values carried in EV_PIN_STATUS, pin statuses, pin words, and
// events the frame must ignore.
#include "legacy_support.h"

namespace legacy_test {
namespace {

using Bytes = std::vector<unsigned char>;
using Log = std::vector<std::string>;

// Must stay a value the frame has no store rule for; the cases for pin 5 depend on it.
constexpr int kUnknownType = 7;

// Pins 0 to 5, each bound to its own cell: enum, bool, float, audio, text, an unknown type.
void DescribeOnePinPerType(ScriptedHost& host)
{
  // Pin and cell numbers agree, so the tests use one index for both. This has to run before the
  // module is opened, because the pin table is built then and revision 3 takes its size from the
  // host's count.
  ProbeScript::Get().pins = {{DT_ENUM, 0},    {DT_BOOL, 1}, {DT_FLOAT, 2},
                             {DT_FSAMPLE, 3}, {DT_TEXT, 4}, {kUnknownType, 5}};
  host.pin_count = 6;
}

Bytes CellBytes(int cell)
{
  const unsigned char* c = ProbeScript::Get().cells[cell];
  return Bytes(c, c + kCellBytes);
}

// The cell as it must read after a store of `written` at its value location.
Bytes Expected(const Bytes& written)
{
  // The value location begins kGuard bytes into the cell and the rest keeps kFill, so a store that
  // is too wide is caught: an enum written as four bytes would change cell[kGuard + 2]. An empty
  // `written` describes an untouched cell.
  Bytes cell(kCellBytes, kFill);
  for (size_t i = 0; i < written.size(); ++i) cell[kGuard + i] = written[i];
  return cell;
}

Bytes FloatBytes(float f)
{
  Bytes b(4);
  std::memcpy(b.data(), &f, 4);
  return b;
}

int32_t FloatWord(float f)
{
  // Copies the bit pattern, since a conversion would turn 2.5 into 2; as bits, 2.5f becomes
  // 0x40200000.
  int32_t w;
  std::memcpy(&w, &f, 4);
  return w;
}

struct StoreCase {
  const char* name;
  int pin;
  int32_t value;
  Bytes written;  // bytes at the value location, the rest of the cell untouched
};
void PrintTo(const StoreCase& c, std::ostream* os)
{
  *os << c.name;
}

class PinValue : public LegacyTest, public ::testing::WithParamInterface<StoreCase> {};

// The hook copies the cell during the status notification, so a value stored only afterwards would
// be missing from `seen_by_module`. The copy starts out empty and therefore also fails the test
// when no notification comes, even for types that store nothing.
TEST_P(PinValue, IsStoredByDataTypeBeforeTheModuleHearsOfTheChange)
{
  const StoreCase& c = GetParam();
  DescribeOnePinPerType(host);
  Open(0);
  Bytes seen_by_module;
  script().on_status = [&seen_by_module, &c](TFLegacyModule_base&, TFPin*) { seen_by_module = CellBytes(c.pin); };
  host.calls.clear();

  PinStatus(d, 0, c.pin, PS_ONE_CHANGE, c.value);
  Process(0, 4);

  EXPECT_EQ(CellBytes(c.pin), Expected(c.written));
  EXPECT_EQ(seen_by_module, Expected(c.written));
  for (int other = 0; other < 6; ++other) {
    if (other == c.pin) continue;
    EXPECT_EQ(CellBytes(other), Expected({})) << "cell " << other;
  }

  // A text pin's cell stays untouched; the frame instead passes the pin index and the event's
  // value to the host, exactly once.
  const std::vector<HostCall> text_updates = host.CallsWith(HO_LEGACY_TEXT_UPDATE);
  if (c.pin == 4) {
    ASSERT_EQ(text_updates.size(), 1u);
    EXPECT_EQ(text_updates[0].descriptor, d);
    EXPECT_EQ(text_updates[0].index, 4);
    EXPECT_EQ(text_updates[0].value, c.value);
  } else {
    EXPECT_TRUE(text_updates.empty());
  }
}

// The expected bytes are little-endian. An enum keeps the low 16 bits: 65537 is 0x10001 and stores
// 1, and 0x12345678 stores 0x5678. A bool tests the whole word: 256 has a zero low byte, so plain
// truncation would wrongly store 0.
INSTANTIATE_TEST_SUITE_P(Cases, PinValue,
                         ::testing::Values(StoreCase{"Enum65537StoresOne", 0, 65537, {0x01, 0x00}},
                                           StoreCase{"EnumLow16BitsAreSigned", 0, 0xFFFF, {0xFF, 0xFF}},
                                           StoreCase{"EnumMinusTwo", 0, -2, {0xFE, 0xFF}},
                                           StoreCase{"EnumHighBitsDropped", 0, 0x12345678, {0x78, 0x56}},
                                           StoreCase{"BoolMinusFiveStoresOne", 1, -5, {0x01}},
                                           StoreCase{"BoolZero", 1, 0, {0x00}},
                                           StoreCase{"Bool256IsNotZero", 1, 256, {0x01}},
                                           StoreCase{"FloatIsTheWordsBits", 2, FloatWord(2.5f), FloatBytes(2.5f)},
                                           StoreCase{"FloatNaNPayloadKept", 2, 0x7FC00001, {0x01, 0x00, 0xC0, 0x7F}},
                                           StoreCase{"AudioStoresNothing", 3, 1234, {}},
                                           StoreCase{"TextGoesToTheHost", 4, 77, {}},
                                           StoreCase{"UnknownTypeStoresNothing", 5, 99, {}}),
                         [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

struct StatusCase {
  const char* name;
  std::vector<int> statuses;  // delivered in this order at one time
  Log seen;                   // OnPinStatusChange entries
  int after;                  // m_status afterwards
};
void PrintTo(const StatusCase& c, std::ostream* os)
{
  *os << c.name;
}

class PinStatusChange : public LegacyTest, public ::testing::WithParamInterface<StatusCase> {};

// A log entry such as "S1:1 @50" gives pin, status and clock as the module saw them during the
// call. One-change reads 1 there but 0 afterwards, and it ends in static even when the pin was
// streaming before.
TEST_P(PinStatusChange, IsSeenInsideTheNotificationAndOneChangeFallsBackToStatic)
{
  const StatusCase& c = GetParam();
  DescribeOnePinPerType(host);
  Open(50);
  for (int status : c.statuses) PinStatus(d, 50, 1, status, 1);
  Process(0, 0);
  Log seen;
  // The zero-frame call also logs a run of the routine, which is not of interest here.
  for (const std::string& entry : log())
    if (entry[0] == 'S') seen.push_back(entry);
  EXPECT_EQ(seen, c.seen);
  EXPECT_EQ(probe().GetPin(1)->m_status, c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, PinStatusChange,
                         ::testing::Values(StatusCase{"OneChange", {PS_ONE_CHANGE}, {"S1:1 @50"}, PS_STATIC},
                                           StatusCase{"Streaming", {PS_STREAMING}, {"S1:2 @50"}, PS_STREAMING},
                                           StatusCase{"Static", {PS_STATIC}, {"S1:0 @50"}, PS_STATIC},
                                           StatusCase{"StreamingThenOneChange",
                                                      {PS_STREAMING, PS_ONE_CHANGE},
                                                      {"S1:2 @50", "S1:1 @50"},
                                                      PS_STATIC}),
                         [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST_F(LegacyTest, APinIndexOutsideTheTableIsIgnored)
{
  DescribeOnePinPerType(host);
  Open(0);
  host.calls.clear();
  // The table holds pins 0 to 5, so 6 is the first index outside it. With a 64-bit tf_word the low
  // 32 bits of INTPTR_MIN are zero, so a range check made after narrowing to 32 bits would take it
  // for pin 0.
  const tf_word outside[] = {6, 7, -1, 0x7FFFFFFF, static_cast<tf_word>(INTPTR_MIN)};
  for (tf_word index : outside) PinStatus(d, 0, index, PS_ONE_CHANGE, 1);
  // A valid event queued last shows that the ignored ones do not hold up the queue.
  PinStatus(d, 0, 0, PS_ONE_CHANGE, 3);
  Process(0, 4);
  EXPECT_EQ(log(), (Log{"S0:1 @0", "A 0+4 @0"}));
  for (int cell = 1; cell < 8; ++cell) EXPECT_EQ(CellBytes(cell), Expected({})) << "cell " << cell;
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(LegacyTest, APinEventBeforeOpenFindsNoTableAndIsIgnored)
{
  DescribeOnePinPerType(host);
  PinStatus(d, 0, 0, PS_ONE_CHANGE, 3);
  Process(0, 0);
  EXPECT_EQ(log(), (Log{"A 0+0 @0"}));
  EXPECT_EQ(CellBytes(0), Expected({}));
}

// Revisions 1 and 2 give a pin no storage: one described without a value location gets its status but has
// nowhere to store the value. Revision 3 gives it storage of its own.
TEST_F(LegacyTest, APinWithoutValueLocationStillHearsItsStatus)
{
  script().pins = {{DT_ENUM, -1}};
  host.pin_count = 1;
  Open(0);
  // Streaming carries a value too: where the pin has storage, the low 16 bits of 65537 are stored
  // as 1.
  PinStatus(d, 0, 0, PS_STREAMING, 65537);
  Process(0, 0);
  EXPECT_EQ(log(), (Log{"S0:2 @0", "A 0+0 @0"}));
  TFPin* pin = probe().GetPin(0);
  if (kRevision < 3) {
    EXPECT_EQ(pin->m_value_ptr, nullptr);
  } else {
    ASSERT_NE(pin->m_value_ptr, nullptr);
    EXPECT_EQ(*static_cast<int16_t*>(pin->m_value_ptr), 1);
  }
}

// A global, because a plain function that receives only a void* cannot capture a local; the test
// resets it before use.
bool g_call_at_routine_ran = false;
void CallAtRoutine(void*)
{
  g_call_at_routine_ran = true;
}

TEST_F(LegacyTest, OtherEventTypesAreIgnored)
{
  DescribeOnePinPerType(host);
  Open(0);
  host.calls.clear();
  g_call_at_routine_ran = false;
  // EV_CALL_AT belongs to the current interface: the legacy frame must not call what it points at.
  Queue(d, Event(0, EV_CALL_AT, 0, 0, reinterpret_cast<tf_word>(&CallAtRoutine)));
  Queue(d, Event(0, 1, 0, 1, 0));
  Queue(d, Event(0, 3, PS_STREAMING, 1, 0));
  Queue(d, Event(0, 99, PS_STREAMING, 1, 0));
  Process(0, 4);
  EXPECT_EQ(log(), (Log{"A 0+4 @0"}));
  EXPECT_FALSE(g_call_at_routine_ran);
  EXPECT_TRUE(host.calls.empty());
  // Two of the events above carry PS_STREAMING, so a pin still static shows that they were not
  // taken for status events.
  EXPECT_EQ(probe().GetPin(0)->m_status, PS_STATIC);
}

TEST_F(LegacyTest, PinWordPassesTheEventsClockTheWordAndFromRevisionTwoTheLow16Bits)
{
  Open(1000);
  // The low 16 bits of 0x0001FFFE are 0xFFFE, which reads as 65534 because the argument is
  // unsigned, while the word itself keeps its sign. Time 1003 cuts the 8 frames into 3 and 5.
  Queue(d, Event(1003, EV_PIN_WORD, -5, 0x0001FFFE, 0));
  Process(0, 8);
  const std::string word = kRevision == 1 ? "W-5 t1003 @1003" : "W-5 t1003 @1003 x65534";
  EXPECT_EQ(log(), (Log{"A 0+3 @1000", word, "A 3+5 @1003"}));
}

TEST_F(LegacyTest, TransmitStatusTellsTheHostThePinTheStatusAndTheClock)
{
  DescribeOnePinPerType(host);
  Open(0);
  host.calls.clear();
  // The time is the caller's and not the module's own clock, which is 0 here. It travels to the
  // host as an integer in the pointer argument, beside the pin as index and the status as value.
  probe().GetPin(2)->TransmitStatus(1234, PS_STREAMING);
  ASSERT_EQ(host.calls.size(), 1u);
  const HostCall& call = host.calls[0];
  EXPECT_EQ(call.descriptor, d);
  EXPECT_EQ(call.opcode, HO_SET_PIN_STATUS);
  EXPECT_EQ(call.index, 2);
  EXPECT_EQ(call.value, PS_STREAMING);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(call.ptr), 1234u);
}

}  // namespace
}  // namespace legacy_test
