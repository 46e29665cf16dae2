// The pin table that Open builds, per base revision.
#include "legacy_support.h"

namespace legacy_test {
namespace {

// Runs a probe module's Open against scripted pin descriptions and a scripted host pin count, then
// checks the pin table it leaves behind. Each case holds the descriptions, the host's count and
// one expectation per base revision, and the build's kRevision picks the one that applies. The
// parameterized test compares the order of the description questions, the table's size, each pin's
// binding and the host calls for audio buffers. A last test sends an event to a pin beyond the
// described ones and reads the effect from the log and the value cell.
enum class Where {
  kCell,        // bound to the test's cell
  kOwnStorage,  // bound to the pin's own storage (revision 3)
  kHostBuffer,  // own storage holding the buffer address the host answered (revision 3 audio pins)
  kNoLocation,  // bound without a value location
  // Module and value location both stay null; the test looks at no other field of such a pin.
  kUnbound,
};

// cell counts only for kCell, and data_type is not compared for kUnbound, so the other factories
// leave them at 0.
struct PinExpect {
  Where where;
  int data_type = 0;
  int cell = 0;
};

// Takes the cell first, while PinExpect stores the data type first: Cell(2, DT_BOOL) becomes
// {kCell, DT_BOOL, 2}.
PinExpect Cell(int cell, int data_type)
{
  return {Where::kCell, data_type, cell};
}
PinExpect Own(int data_type)
{
  return {Where::kOwnStorage, data_type};
}
// Needs no type argument because the host is asked for buffers of audio pins only.
PinExpect HostBuffer()
{
  return {Where::kHostBuffer, DT_FSAMPLE};
}
PinExpect NoLocation(int data_type)
{
  return {Where::kNoLocation, data_type};
}
PinExpect Unbound()
{
  return {Where::kUnbound};
}

struct RevisionExpect {
  std::vector<PinExpect> pins;  // one per pin of the table
  std::vector<int> questions;   // the description indices Open asks, in order
};

struct TableCase {
  // Becomes the last part of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  std::vector<DescribedPin> descriptions;
  // The answer to HO_GET_PIN_COUNT; revision 1 never asks for it.
  tf_word host_pins;
  RevisionExpect revision[3];
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const TableCase& c, std::ostream* os)
{
  *os << c.name;
}

// Nonzero, so a pin storage that received a buffer address differs from one left at 0.
constexpr tf_word kBufferBase = 0x40000;

// LegacyTest is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class PinTableBuild : public LegacyTest, public ::testing::WithParamInterface<TableCase> {};

TEST_P(PinTableBuild, FollowsTheRevisionsRules)
{
  const TableCase& c = GetParam();
  const RevisionExpect& want = c.revision[kRevision - 1];
  // Script and host must be set before Open, which asks its questions while it builds the table.
  script().pins = c.descriptions;
  host.pin_count = c.host_pins;
  host.buffer_base = kBufferBase;
  Open(0);

  EXPECT_EQ(script().questions, want.questions);
  EXPECT_EQ(host.CallsWith(HO_GET_PIN_COUNT).size(), kRevision == 1 ? 0u : 1u);
  ASSERT_NE(probe().Table(), nullptr) << "the table exists after Open, also when it is empty";
  // Fatal on a mismatch, because the loop below indexes want.pins by the table's pin number.
  ASSERT_EQ(probe().PinCount(), static_cast<int>(want.pins.size()));

  std::vector<tf_word> buffers_asked;
  // Keeps the order of the calls, so the comparison after the loop also catches a repeated,
  // missing or swapped request.
  for (const HostCall& call : host.CallsWith(HO_GET_PIN_BUFFER)) buffers_asked.push_back(call.index);
  std::vector<tf_word> buffers_expected;

  for (int i = 0; i < probe().PinCount(); ++i) {
    SCOPED_TRACE(Format("pin %d", i));
    const PinExpect& e = want.pins[static_cast<size_t>(i)];
    TFPin* pin = probe().GetPin(i);
    if (e.where == Where::kUnbound) {
      EXPECT_EQ(pin->m_module, nullptr);
      EXPECT_EQ(pin->m_value_ptr, nullptr);
      continue;
    }
    EXPECT_EQ(pin->m_module, ObjectOf(d));
    EXPECT_EQ(pin->m_index, i);
    EXPECT_EQ(pin->m_status, PS_STATIC);
    EXPECT_EQ(pin->m_datatype, e.data_type);
    switch (e.where) {
      case Where::kCell:
        EXPECT_EQ(pin->m_value_ptr, script().Cell(e.cell));
        break;
      case Where::kNoLocation:
        EXPECT_EQ(pin->m_value_ptr, nullptr);
        break;
      case Where::kOwnStorage:
      case Where::kHostBuffer:
#if TF_LEGACY_REVISION == 3
        EXPECT_EQ(pin->m_value_ptr, static_cast<void*>(&pin->m_storage));
        if (e.where == Where::kHostBuffer) {
          // The host answers base plus pin index: pin 1 holds 0x40001 and pin 2 holds 0x40002, so
          // an address given to the wrong pin shows.
          EXPECT_EQ(pin->m_storage.word, kBufferBase + i);
          buffers_expected.push_back(i);
        } else {
          EXPECT_EQ(pin->m_storage.word, 0);
        }
#else
        ADD_FAILURE() << "revisions 1 and 2 have no pin storage";
#endif
        break;
      case Where::kUnbound:
        break;
    }
  }
  // Pins bound to a cell add nothing to the expected list, so a buffer request for a described
  // audio pin fails here, as does any request in revisions 1 and 2.
  EXPECT_EQ(buffers_asked, buffers_expected);
}

// Each pin has its own type and its own cell, so a pin filled from the wrong description fails on
// type and address alike.
const std::vector<DescribedPin> kThree = {{DT_ENUM, 0}, {DT_FLOAT, 1}, {DT_BOOL, 2}};
const std::vector<DescribedPin> kThreeLastDuplicates = {{DT_ENUM, 0}, {DT_FLOAT, 1}, {DT_BOOL, 2, PF_AUTO_DUPLICATE}};
const std::vector<PinExpect> kThreeBound = {Cell(0, DT_ENUM), Cell(1, DT_FLOAT), Cell(2, DT_BOOL)};

// Takes pins by value, so the shared kThreeBound stays as it is for the other cases.
std::vector<PinExpect> Plus(std::vector<PinExpect> pins, std::vector<PinExpect> more)
{
  pins.insert(pins.end(), more.begin(), more.end());
  return pins;
}

// With three descriptions and five host pins, revisions 1 and 2 ask 0 to 3 to count, where 3 is
// refused, then 0 to 2 again to fill; revision 2 asks for the last one once more for the extra
// pins. Revision 3 makes one pass, which also ends at the host's count, then repeats the last
// accepted index below that count, or asks -1 if there is none. The table has the described size
// in revision 1, the larger of both in revision 2 and the host's in revision 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, PinTableBuild,
    ::testing::Values(TableCase{"HostHasMorePins",
                                kThree,
                                5,
                                {{kThreeBound, {0, 1, 2, 3, 0, 1, 2}},
                                 {Plus(kThreeBound, {Cell(2, DT_BOOL), Cell(2, DT_BOOL)}), {0, 1, 2, 3, 0, 1, 2, 2}},
                                 {Plus(kThreeBound, {Unbound(), Unbound()}), {0, 1, 2, 3, 2}}}},
                      TableCase{"HostHasMorePinsAndTheLastDescriptionDuplicates",
                                kThreeLastDuplicates,
                                5,
                                {{kThreeBound, {0, 1, 2, 3, 0, 1, 2}},
                                 {Plus(kThreeBound, {Cell(2, DT_BOOL), Cell(2, DT_BOOL)}), {0, 1, 2, 3, 0, 1, 2, 2}},
                                 {Plus(kThreeBound, {Own(DT_BOOL), Own(DT_BOOL)}), {0, 1, 2, 3, 2}}}},
                      TableCase{"ADescriptionWithoutValueLocationKeepsThePreviousOneUntilRevisionThree",
                                {{DT_ENUM, 0}, {DT_FLOAT, -1}, {DT_BOOL, 2}},
                                3,
                                {{{Cell(0, DT_ENUM), Cell(0, DT_FLOAT), Cell(2, DT_BOOL)}, {0, 1, 2, 3, 0, 1, 2}},
                                 {{Cell(0, DT_ENUM), Cell(0, DT_FLOAT), Cell(2, DT_BOOL)}, {0, 1, 2, 3, 0, 1, 2, 2}},
                                 {{Cell(0, DT_ENUM), Own(DT_FLOAT), Cell(2, DT_BOOL)}, {0, 1, 2, 3, 2}}}},
                      TableCase{"HostHasFewerPins",
                                kThree,
                                2,
                                {{kThreeBound, {0, 1, 2, 3, 0, 1, 2}},
                                 {kThreeBound, {0, 1, 2, 3, 0, 1, 2, 2}},
                                 {{Cell(0, DT_ENUM), Cell(1, DT_FLOAT)}, {0, 1, 2, 1}}}},
                      TableCase{"HostHasNoPins",
                                {{DT_ENUM, 0}, {DT_FLOAT, 1}},
                                0,
                                {{{Cell(0, DT_ENUM), Cell(1, DT_FLOAT)}, {0, 1, 2, 0, 1}},
                                 {{Cell(0, DT_ENUM), Cell(1, DT_FLOAT)}, {0, 1, 2, 0, 1, 1}},
                                 {{}, {0, -1}}}},
                      TableCase{"NothingDescribed",
                                {},
                                2,
                                {{{}, {0}}, {{Unbound(), Unbound()}, {0}}, {{Unbound(), Unbound()}, {0, -1}}}},
                      TableCase{"AudioPinsBeyondTheDescribedOnes",
                                {{DT_FSAMPLE, 0, PF_AUTO_DUPLICATE}},
                                3,
                                {{{Cell(0, DT_FSAMPLE)}, {0, 1, 0}},
                                 {{Cell(0, DT_FSAMPLE), Cell(0, DT_FSAMPLE), Cell(0, DT_FSAMPLE)}, {0, 1, 0, 0}},
                                 {{Cell(0, DT_FSAMPLE), HostBuffer(), HostBuffer()}, {0, 1, 0}}}},
                      TableCase{"TextPinsBeyondTheDescribedOnes",
                                {{DT_TEXT, 0, PF_AUTO_DUPLICATE}},
                                2,
                                {{{Cell(0, DT_TEXT)}, {0, 1, 0}},
                                 {{Cell(0, DT_TEXT), Cell(0, DT_TEXT)}, {0, 1, 0, 0}},
                                 {{Cell(0, DT_TEXT), NoLocation(DT_TEXT)}, {0, 1, 0}}}}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

// Pin 4 of a host with five pins and a module describing three: revision 1 has no such pin, revision 2 shares
// pin 2's value location, revision 3 leaves it unbound. Only revision 2 may store and notify.
TEST_F(LegacyTest, AnEventForAPinBeyondTheDescribedOnesFollowsTheRevisionsTable)
{
  script().pins = kThree;
  host.pin_count = 5;
  Open(0);
  PinStatus(d, 0, 4, PS_ONE_CHANGE, 7);
  // A block of zero frames still handles the event due at clock 0, so the log shows it ahead of
  // the routine's own entry.
  Process(0, 0);
  const unsigned char* cell = script().cells[2] + kGuard;
  if (kRevision == 2) {
    EXPECT_EQ(log(), (std::vector<std::string>{"S4:1 @0", "A 0+0 @0"}));
    // The event carries 7, but the shared location belongs to a DT_BOOL pin, which stores 1.
    EXPECT_EQ(cell[0], 1);
  } else {
    EXPECT_EQ(log(), (std::vector<std::string>{"A 0+0 @0"}));
    // The fill byte is still there, so the event wrote nothing into pin 2's cell.
    EXPECT_EQ(cell[0], kFill);
  }
}

}  // namespace
}  // namespace legacy_test
