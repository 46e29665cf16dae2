// Block processing of the legacy frame: cutting blocks at queued events, the queue's order, the clock and the
// resume rule, driven through the descriptor.
#include <algorithm>
#include <cstdio>

#include "legacy_support.h"

namespace legacy_test {
namespace {

using Log = std::vector<std::string>;

// Revisions 2 and 3 pass the low 16 bits of int_value2 to OnPinWord; the pin word events here carry 0.
std::string W(int id, uint32_t time, uint32_t clock)
{
  return kRevision >= 2 ? Format("W%d t%u @%u x0", id, time, clock) : Format("W%d t%u @%u", id, time, clock);
}

struct Block {
  int32_t offset;
  int32_t frames;
};

struct TimedWord {
  int64_t at;  // relative to the clock at open
  int id;
};

struct CutCase {
  const char* name;
  std::vector<TimedWord> events;  // queued in this order before the first block
  std::vector<Block> blocks;
  Log expected;
  uint32_t clock_after;  // SampleClock() after the last block
  bool queue_empty_after;
};
void PrintTo(const CutCase& c, std::ostream* os)
{
  *os << c.name;
}

constexpr uint32_t kStart = 1000;

class BlockCutting : public LegacyTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(BlockCutting, RunsTheRoutineBetweenEventsAndHandlesEachBeforeItsFirstSample)
{
  const CutCase& c = GetParam();
  Open(kStart);
  for (const TimedWord& e : c.events) QueueWord(d, static_cast<uint32_t>(kStart + e.at), e.id);
  for (const Block& b : c.blocks) Process(b.offset, b.frames);
  EXPECT_EQ(log(), c.expected);
  EXPECT_EQ(probe().SampleClock(), c.clock_after);
  EXPECT_EQ(probe().IsEventQueueEmpty(), c.queue_empty_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockCutting,
    ::testing::Values(
        CutCase{"ZeroFramesEmptyQueue", {}, {{5, 0}}, {"A 5+0 @1000"}, 1000, true},
        CutCase{"ZeroFramesHandlesEveryQueuedEventWhateverItsTime",
                {{5, 1}, {100000, 2}, {-3, 3}},
                {{5, 0}},
                {W(3, 997, 1000), W(1, 1005, 1000), W(2, 101000, 1000), "A 5+0 @1000"},
                1000,
                true},
        CutCase{
            "EventAtTheClockComesBeforeAnySample", {{0, 1}}, {{0, 64}}, {W(1, 1000, 1000), "A 0+64 @1000"}, 1064, true},
        CutCase{"EventAtClockPlusFramesWaitsForTheNextCall", {{64, 1}}, {{0, 64}}, {"A 0+64 @1000"}, 1064, false},
        CutCase{"EventAtClockPlusFramesOpensTheNextCall",
                {{64, 1}},
                {{0, 64}, {64, 16}},
                {"A 0+64 @1000", W(1, 1064, 1064), "A 64+16 @1064"},
                1080,
                true},
        CutCase{"EventsInsideTheBlockSplitIt",
                {{10, 1}, {30, 2}},
                {{100, 64}},
                {"A 100+10 @1000", W(1, 1010, 1010), "A 110+20 @1010", W(2, 1030, 1030), "A 130+34 @1030"},
                1064,
                true},
        CutCase{"EventAtTheLastSample",
                {{63, 1}},
                {{0, 64}},
                {"A 0+63 @1000", W(1, 1063, 1063), "A 63+1 @1063"},
                1064,
                true},
        CutCase{"EqualTimesKeepTheirOrderOfArrival",
                {{20, 1}, {20, 2}, {20, 3}, {10, 4}},
                {{0, 64}},
                {"A 0+10 @1000", W(4, 1010, 1010), "A 10+10 @1010", W(1, 1020, 1020), W(2, 1020, 1020),
                 W(3, 1020, 1020), "A 20+44 @1020"},
                1064,
                true},
        CutCase{"LateEventsAreHandledAtOnce",
                {{0, 1}, {-50, 2}},
                {{0, 8}},
                {W(2, 950, 1000), W(1, 1000, 1000), "A 0+8 @1000"},
                1008,
                true},
        CutCase{"OutOfOrderArrivalIsSortedByTime",
                {{50, 1}, {10, 2}, {30, 3}, {10, 4}, {50, 5}, {5, 6}, {60, 7}, {10, 8}},
                {{0, 0}},
                {W(6, 1005, 1000), W(2, 1010, 1000), W(4, 1010, 1000), W(8, 1010, 1000), W(3, 1030, 1000),
                 W(1, 1050, 1000), W(5, 1050, 1000), W(7, 1060, 1000), "A 0+0 @1000"},
                1000,
                true},
        CutCase{"AnEventBeyondTheBlockStaysQueuedAcrossCalls",
                {{1000, 1}},
                {{0, 64}, {0, 64}},
                {"A 0+64 @1000", "A 0+64 @1064"},
                1128,
                false},
        CutCase{"ANegativeFrameCountIsNoBlock", {{0, 1}}, {{0, -5}}, {}, 1000, false}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return std::string(info.param.name); });

// Notify re-reads the clock; events that fell due during the pause take the new clock as their time.
struct NotifyCase {
  const char* name;
  uint32_t notify_clock;
  Log expected;
  bool queue_empty_after;
};
void PrintTo(const NotifyCase& c, std::ostream* os)
{
  *os << c.name;
}

class Notify : public LegacyTest, public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(Notify, MovesLateEventsToTheNewClock)
{
  const NotifyCase& c = GetParam();
  Open(kStart);
  QueueWord(d, 1100, 1);
  QueueWord(d, 1200, 2);
  QueueWord(d, 6000, 3);
  host.clock = c.notify_clock;
  EXPECT_EQ(Call(d, MO_NOTIFY), 0);
  EXPECT_EQ(probe().SampleClock(), c.notify_clock);
  Process(0, 64);
  EXPECT_EQ(log(), c.expected);
  EXPECT_EQ(probe().IsEventQueueEmpty(), c.queue_empty_after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Notify,
    ::testing::Values(
        NotifyCase{"ClockBeyondTwoEvents", 1500, {W(1, 1500, 1500), W(2, 1500, 1500), "A 0+64 @1500"}, false},
        NotifyCase{
            "ClockBetweenEvents", 1150, {W(1, 1150, 1150), "A 0+50 @1150", W(2, 1200, 1200), "A 50+14 @1200"}, false},
        NotifyCase{
            "ClockBeyondAll", 7000, {W(1, 7000, 7000), W(2, 7000, 7000), W(3, 7000, 7000), "A 0+64 @7000"}, true},
        NotifyCase{"ClockBeforeAllMovesNothing", 900, {"A 0+64 @900"}, false}),
    [](const ::testing::TestParamInfo<NotifyCase>& info) { return std::string(info.param.name); });

TEST_F(LegacyTest, OpenReadsTheClockAndOpeningAgainReadsItAgain)
{
  Open(777);
  Process(0, 10);
  Open(5000);
  Process(0, 10);
  EXPECT_EQ(log(), (Log{"A 0+10 @777", "A 0+10 @5000"}));
}

TEST_F(LegacyTest, ARoutineSelectedWhileAnEventIsHandledRunsFromTheNextSubBlockWithoutTellingTheHost)
{
  script().on_word = [](TFLegacyModule_base& module, int32_t word) {
    if (word == 2) static_cast<Probe&>(module).SelectB();
  };
  Open(kStart);
  QueueWord(d, 1010, 1);
  QueueWord(d, 1020, 2);
  const size_t calls_before = host.calls.size();
  Process(0, 32);
  EXPECT_EQ(log(), (Log{"A 0+10 @1000", W(1, 1010, 1010), "A 10+10 @1010", W(2, 1020, 1020), "B 20+12 @1020"}));
  EXPECT_EQ(host.calls.size(), calls_before) << "process asked the host for something";
}

TEST_F(LegacyTest, TheQueuedEventIsACopyOfTheHostsRecord)
{
  Open(kStart);
  ModuleEvent record = Event(1005, EV_PIN_WORD, 7, 0, 0);
  ModuleEvent junk{};
  record.next = &junk;  // the host's own link is not followed
  EXPECT_EQ(Call(d, MO_QUEUE_EVENT, 0, 0, &record), 0);
  record.time_stamp = 1001;
  record.int_value = 99;
  junk = Event(1002, EV_PIN_WORD, 55, 0, 0);
  Process(0, 10);
  EXPECT_EQ(log(), (Log{"A 0+5 @1000", W(7, 1005, 1005), "A 5+5 @1005"}));
}

// Random blocks and events, checked against what any correct cutting must satisfy: the segments of a block
// tile it exactly, no segment starts before or spans a queued event, every event is handled once, at its
// time or (when late) at the block's start, in time order with ties in arrival order.
TEST_F(LegacyTest, RandomBlocksAreCutExactlyAtEveryEvent)
{
  struct Queued {
    uint32_t time;
    int id;
  };
  std::vector<Queued> pending;  // queued, not yet handled, in arrival order
  struct Record {
    bool segment;
    int32_t offset_or_id;
    int32_t frames;
    uint32_t clock;
  };
  std::vector<Record> records;
  script().on_word = [&records](TFLegacyModule_base& module, int32_t word) {
    records.push_back({false, word, 0, module.SampleClock()});
  };

  // The probe's log holds the segments; they are read back from it below, in order with the handled events.
  uint32_t lcg = 12345;
  auto next = [&lcg](uint32_t range) {
    lcg = lcg * 1664525u + 1013904223u;
    return (lcg >> 8) % range;
  };

  Open(kStart);
  uint32_t clock = kStart;
  int next_id = 1;
  for (int round = 0; round < 300; ++round) {
    const int new_events = static_cast<int>(next(5));
    for (int k = 0; k < new_events; ++k) {
      const uint32_t time = clock + next(300) - 20;  // some late, some beyond the block
      pending.push_back({time, next_id});
      QueueWord(d, time, next_id);
      ++next_id;
    }
    const int32_t offset = static_cast<int32_t>(next(50));
    const int32_t frames = next(8) == 0 ? 0 : static_cast<int32_t>(next(200));
    const uint32_t end = clock + static_cast<uint32_t>(frames);

    log().clear();
    records.clear();
    Process(offset, frames);

    // Read the segments back from the log in order with the handled events.
    std::vector<Record> sequence;
    size_t word = 0;
    for (const std::string& entry : log()) {
      if (entry[0] == 'A') {
        int32_t seg_offset = 0, seg_frames = 0;
        unsigned seg_clock = 0;
        ASSERT_EQ(std::sscanf(entry.c_str(), "A %d+%d @%u", &seg_offset, &seg_frames, &seg_clock), 3) << entry;
        sequence.push_back({true, seg_offset, seg_frames, seg_clock});
      } else {
        ASSERT_LT(word, records.size());
        sequence.push_back(records[word++]);
      }
    }

    // Which events this block must handle, in which order: stable order by time.
    std::vector<Queued> due;
    std::vector<Queued> still;
    std::vector<Queued> sorted = pending;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Queued& a, const Queued& b) { return a.time < b.time; });
    for (const Queued& q : sorted) (frames == 0 || q.time < end ? due : still).push_back(q);

    uint32_t at = clock;
    int32_t at_offset = offset;
    size_t handled = 0;
    for (const Record& r : sequence) {
      if (r.segment) {
        EXPECT_EQ(r.clock, at) << "round " << round;
        EXPECT_EQ(r.offset_or_id, at_offset) << "round " << round;
        // Nothing due may start at or inside this segment unless it was handled already.
        for (size_t k = handled; k < due.size(); ++k)
          EXPECT_FALSE(r.frames > 0 && due[k].time < at + static_cast<uint32_t>(r.frames))
              << "round " << round << ": segment at " << at << "+" << r.frames << " spans event " << due[k].id;
        at += static_cast<uint32_t>(r.frames);
        at_offset += r.frames;
      } else {
        ASSERT_LT(handled, due.size()) << "round " << round << ": event " << r.offset_or_id << " handled early";
        EXPECT_EQ(r.offset_or_id, due[handled].id) << "round " << round;
        // At its time, or at the block's start when late; a zero-frame call handles everything at once.
        const uint32_t handled_at = frames == 0 ? clock : std::max(due[handled].time, clock);
        EXPECT_EQ(r.clock, handled_at) << "round " << round;
        EXPECT_EQ(r.clock, at) << "round " << round;
        ++handled;
      }
    }
    EXPECT_EQ(handled, due.size()) << "round " << round;
    EXPECT_EQ(at, end) << "round " << round << ": segments do not tile the block";
    ASSERT_FALSE(sequence.empty());
    EXPECT_TRUE(sequence.back().segment) << "a block ends with a run of the routine";
    EXPECT_EQ(probe().SampleClock(), end);

    // `still` is stably sorted by time, so ties keep their order of arrival for the next round.
    pending = still;
    clock = end;
  }
}

TEST(LegacyObjects, TwoObjectsShareNothing)
{
  ProbeScript::Get().Reset();
  ScriptedHost host;
  ScriptedHost::Current() = &host;
  LegacyDescriptor* first = modframe::MakeLegacyObject<Probe>(&ScriptedHost::Callback, kIdentity);
  LegacyDescriptor* second = modframe::MakeLegacyObject<Probe>(&ScriptedHost::Callback, kIdentity);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(first->object, second->object);

  host.clock = 100;
  Call(first, MO_OPEN);
  host.clock = 5000;
  Call(second, MO_OPEN);
  QueueWord(first, 110, 1);
  second->process(second, 0, 64);
  first->process(first, 0, 64);
  EXPECT_EQ(ProbeScript::Get().log, (Log{"A 0+64 @5000", "A 0+10 @100", W(1, 110, 110), "A 10+54 @110"}));

  EXPECT_EQ(Call(first, MO_CLOSE), 1);
  second->process(second, 0, 8);  // still alive after the other one closed
  EXPECT_EQ(ProbeScript::Get().log.back(), "A 0+8 @5064");
  EXPECT_EQ(Call(second, MO_CLOSE), 1);
  ScriptedHost::Current() = nullptr;
}

}  // namespace
}  // namespace legacy_test
