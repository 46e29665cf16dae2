// The legacy descriptor and the host's opcodes, per base revision.
#include "legacy_support.h"

namespace legacy_test {
namespace {

using Log = std::vector<std::string>;

TEST_F(LegacyTest, TheDescriptorHoldsMagicDispatchObjectVersionAndProcessAndZeroElsewhere)
{
  EXPECT_EQ(d->magic, kMagic);
  EXPECT_NE(d->dispatch, nullptr);
  EXPECT_EQ(d->object, static_cast<void*>(ObjectOf(d)));
  EXPECT_EQ(d->version, 1);
  EXPECT_NE(d->process, nullptr);
  for (tf_word w : d->zero_a) EXPECT_EQ(w, 0);
  EXPECT_EQ(d->zero_b, 0);
  for (tf_word w : d->zero_c) EXPECT_EQ(w, 0);
  // The padding after the 32-bit fields on a 64-bit target is zero as well.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(d);
  // This is the gap between the end of `magic` and the aligned pointer after it: bytes 4 to 7 with
  // a 4-byte magic and 8-byte pointers. Without a gap the loop body does not run.
  for (size_t i = sizeof d->magic; i < offsetof(LegacyDescriptor, dispatch); ++i) EXPECT_EQ(bytes[i], 0) << i;
  for (size_t i = offsetof(LegacyDescriptor, version) + sizeof d->version; i < offsetof(LegacyDescriptor, process); ++i)
    EXPECT_EQ(bytes[i], 0) << i;
}

// No MO_OPEN is sent, so these values are the constructor's own. The pin table is built only at
// open, hence the null table and the count of 0.
TEST_F(LegacyTest, ConstructionSetsTheDefaultsWithoutCallingTheHost)
{
  EXPECT_TRUE(host.calls.empty());
  TFLegacyModule_base& object = *ObjectOf(d);
  EXPECT_EQ(object.SampleRate(), 44100.0f);
  EXPECT_EQ(object.BlockSize(), 1024);
  EXPECT_EQ(object.SampleClock(), 0u);
  EXPECT_EQ(object.PinCount(), 0);
  EXPECT_EQ(probe().Table(), nullptr);
  EXPECT_TRUE(object.IsEventQueueEmpty());
}

// One opcode sent to an opened module; `answer` is indexed by kRevision - 1, so revision 3 reads
// answer[2].
struct OpcodeCase {
  const char* name;
  int32_t opcode;
  bool event_queued;
  tf_word answer[3];  // revisions 1, 2, 3
};
void PrintTo(const OpcodeCase& c, std::ostream* os)
{
  *os << c.name;
}

class Opcode : public LegacyTest, public ::testing::WithParamInterface<OpcodeCase> {};

// Sends the opcode with a telling value in each argument. Were it mistaken for a setter, 3.0 would
// replace the sample rate of 44100 or 67890 the block size of 1024, and a write through the
// pointer would break the 0x5C fill.
TEST_P(Opcode, AnswersPerRevisionAndChangesNothing)
{
  const OpcodeCase& c = GetParam();
  Open(1000);
  if (c.event_queued) QueueWord(d, 5000, 1);
  unsigned char record[64];
  std::memset(record, 0x5C, sizeof record);
  // Opening reads the host's clock; dropping those calls makes the empty list expected below speak
  // for this opcode alone.
  host.calls.clear();

  EXPECT_EQ(Call(d, c.opcode, 12345, 67890, record, 3.0f), c.answer[kRevision - 1]);

  TFLegacyModule_base& object = *ObjectOf(d);
  EXPECT_EQ(object.SampleRate(), 44100.0f);
  EXPECT_EQ(object.BlockSize(), 1024);
  EXPECT_EQ(object.SampleClock(), 1000u);
  EXPECT_EQ(object.IsEventQueueEmpty(), !c.event_queued);
  EXPECT_TRUE(log().empty());
  EXPECT_TRUE(host.calls.empty());
  for (unsigned char b : record) EXPECT_EQ(b, 0x5C);
}

// Revision 1 answers 0 to MO_IS_QUEUE_EMPTY whether or not an event waits, so only revisions 2 and
// 3 tell the two states apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, Opcode,
    ::testing::Values(OpcodeCase{"QueueEmptyWithEmptyQueue", MO_IS_QUEUE_EMPTY, false, {0, 1, 1}},
                      OpcodeCase{"QueueEmptyWithAnEventQueued", MO_IS_QUEUE_EMPTY, true, {0, 0, 0}},
                      OpcodeCase{"FrameVersion", MO_GET_FRAME_VERSION, false, {0, 0, 1000}},
                      OpcodeCase{"Code4", 4, false, {0, 0, 0}}, OpcodeCase{"Code5", 5, false, {0, 0, 0}},
                      OpcodeCase{"Code12", 12, false, {0, 0, 0}}, OpcodeCase{"Code13", 13, true, {0, 0, 0}},
                      OpcodeCase{"Code14", 14, false, {0, 0, 0}}, OpcodeCase{"Code1000", 1000, false, {0, 0, 0}},
                      OpcodeCase{"LargestCode", 0x7FFFFFFF, false, {0, 0, 0}},
                      OpcodeCase{"NegativeCode", -1, false, {0, 0, 0}}),
    [](const ::testing::TestParamInfo<OpcodeCase>& info) { return std::string(info.param.name); });

// The numeric arguments differ within each call, so the result shows which one was read: 48000 can
// only come from the float, and 256 only from `value`, not from the index 64 or the float 512.
TEST_F(LegacyTest, SampleRateComesFromOptAndBlockSizeFromValue)
{
  EXPECT_EQ(Call(d, MO_SET_SAMPLE_RATE, 22050, 96000, nullptr, 48000.0f), 0);
  EXPECT_EQ(ObjectOf(d)->SampleRate(), 48000.0f);
  EXPECT_EQ(Call(d, MO_SET_BLOCK_SIZE, 64, 256, nullptr, 512.0f), 0);
  EXPECT_EQ(ObjectOf(d)->BlockSize(), 256);
}

TEST_F(LegacyTest, GetPropertiesWritesNameIdAndAboutOnly)
{
  const char* const kHostText = "host";
  ModuleProperties properties{kHostText, kHostText, kHostText, 0x11111111, 0x22222222, 0x33333333};
  EXPECT_EQ(Call(d, MO_GET_PROPERTIES, 0, 0, &properties), 1);
  EXPECT_STREQ(properties.name, "Probe");
  EXPECT_STREQ(properties.id, "TF Legacy Probe Test");
  EXPECT_STREQ(properties.about, "records what the frame does");
  EXPECT_EQ(properties.reserved, 0x11111111);
  EXPECT_EQ(properties.flags, 0x22222222);
  EXPECT_EQ(properties.sdk_version, 0x33333333);
}

TEST_F(LegacyTest, NullRecordsAreAnsweredWithZero)
{
  // Pin 0 exists, so the 0 answered for its description is due to the null record and not to a
  // missing pin.
  script().pins = {{DT_FLOAT, 0}};
  EXPECT_EQ(Call(d, MO_GET_PROPERTIES, 0, 0, nullptr), 0);
  EXPECT_EQ(Call(d, MO_GET_PIN_DESCRIPTION, 0, 0, nullptr), 0);
  EXPECT_TRUE(script().questions.empty()) << "the module was asked to fill a null record";
  EXPECT_EQ(Call(d, MO_QUEUE_EVENT, 0, 0, nullptr), 0);
  EXPECT_TRUE(ObjectOf(d)->IsEventQueueEmpty());
}

// Index 2 is one past the last described pin. The recorded questions show that the frame passes
// even this index on to the module, once per request, and leaves the verdict to it.
TEST_F(LegacyTest, GetPinDescriptionAnswersWhetherThePinExists)
{
  script().pins = {{DT_ENUM, 0}, {DT_FLOAT, 1, PF_AUTO_DUPLICATE}};
  PlugDescription description{};
  EXPECT_EQ(Call(d, MO_GET_PIN_DESCRIPTION, 1, 0, &description), 1);
  EXPECT_EQ(description.data_type, DT_FLOAT);
  EXPECT_EQ(description.value_ptr, script().Cell(1));
  EXPECT_EQ(description.flags, PF_AUTO_DUPLICATE);
  EXPECT_EQ(Call(d, MO_GET_PIN_DESCRIPTION, 2, 0, &description), 0);
  EXPECT_EQ(script().questions, (std::vector<int>{1, 2}));
}

TEST_F(LegacyTest, CloseClosesThenDeletesTheObjectAndAnswersOne)
{
  Open(0);
  EXPECT_EQ(Call(d, MO_CLOSE), 1);
  d = nullptr;
  EXPECT_EQ(log(), (Log{"close", "destroyed"}));
}

// The copy keeps the real entry points and loses only `object`. MO_CLOSE answers 0 here where a
// live object answers 1, and the empty log shows that the original object was neither closed nor
// run.
TEST_F(LegacyTest, TheEntriesIgnoreADescriptorWithoutObject)
{
  LegacyDescriptor copy = *d;
  copy.object = nullptr;
  EXPECT_EQ(copy.dispatch(&copy, MO_GET_FRAME_VERSION, 0, 0, nullptr, 0.0f), 0);
  EXPECT_EQ(copy.dispatch(&copy, MO_CLOSE, 0, 0, nullptr, 0.0f), 0);
  copy.process(&copy, 0, 64);
  EXPECT_TRUE(log().empty());
}

// A module that selects no process routine: the base's empty one runs.
class Bare : public TFLegacyModule_base {
 public:
  explicit Bare(HostCallback callback) : TFLegacyModule_base(callback) {}
  bool GetPinDescription(int index, PlugDescription* d) override
  {
    static int16_t list;
    static float level;
    if (index == 0) *d = {&list, DR_IN, DT_ENUM, "List", "0", "a,b", 0, 0};
    if (index == 1) *d = {&level, DR_IN, DT_TEXT, "Text", "", nullptr, 0, 0};
    // Returning false from index 2 on limits the module to two pins, the count expected below for
    // revisions 1 and 2.
    return index == 0 || index == 1;
  }
};

TEST(LegacyWithoutHost, EveryHostRequestAnswersZero)
{
  LegacyDescriptor* d = modframe::MakeLegacyObject<Bare>(nullptr, kIdentity);
  ASSERT_NE(d, nullptr);
  TFLegacyModule_base& object = *ObjectOf(d);
  EXPECT_EQ(object.CallHost(HO_GET_SAMPLE_CLOCK, 0, 0, nullptr, 0.0f), 0);
  Call(d, MO_OPEN);
  EXPECT_EQ(object.SampleClock(), 0u);
  // Revisions 1 and 2 bind what the module describes; revision 3 takes the host's count, which reads 0.
  EXPECT_EQ(object.PinCount(), kRevision == 3 ? 0 : 2);
  if (kRevision < 3) {
    // There is no result to check: the call passes by returning although there is no callback.
    // Revision 3 is left out because it has no pin 0 here.
    object.GetPin(0)->TransmitStatus(0, PS_STREAMING);
    PinStatus(d, 0, 1, PS_ONE_CHANGE, 5);  // a text update goes to the host, which is absent
  }
  // Time 10 lies inside the 64-frame block that starts at 0, so the event must leave the queue and
  // the clock must still advance by 64, even with no routine selected.
  QueueWord(d, 10, 1);
  d->process(d, 0, 64);
  EXPECT_EQ(object.SampleClock(), 64u);
  EXPECT_TRUE(object.IsEventQueueEmpty());
  EXPECT_EQ(Call(d, MO_CLOSE), 1);
}

}  // namespace
}  // namespace legacy_test
