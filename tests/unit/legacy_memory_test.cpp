// Memory of the legacy frame: the event queue's nodes, allocation failure, and a steady stream of events.
// This program replaces the global operator new and delete to count allocations and to make them fail.
#include <cstdlib>
#include <new>

#include "legacy_support.h"

namespace {

// The replaced operators serve every thread of the process (on Windows GoogleTest runs a thread of its own,
// which frees what it kept for a thread that ended): what is counted and what is made to fail is the test's
// own thread only, so that no other thread is handed a null pointer or a bad_alloc it never expected, and no
// other thread's allocation is counted.
thread_local long g_allocations = 0;
thread_local long g_deallocations = 0;
thread_local bool g_fail = false;
// No request above this is granted, as on a machine with little memory; nothing else in these programs
// needs that much.
constexpr std::size_t kLargestGranted = std::size_t{1} << 30;

void* Allocate(std::size_t size)
{
  if (g_fail || size > kLargestGranted) return nullptr;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) ++g_allocations;
  return p;
}

void Release(void* p)
{
  if (p == nullptr) return;
  ++g_deallocations;
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size)
{
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size)
{
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
  return Allocate(size);
}
void operator delete(void* p) noexcept
{
  Release(p);
}
void operator delete[](void* p) noexcept
{
  Release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
  Release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
  Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
  Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
  Release(p);
}

namespace legacy_test {
namespace {

// Counts what the frame hands it, and allocates nothing itself.
class Counter : public TFLegacyModule_base {
 public:
  explicit Counter(HostCallback callback) : TFLegacyModule_base(callback)
  {
    SetProcessRoutine(ProcessEntry<&Counter::Count>);
  }
  bool GetPinDescription(int index, PlugDescription* d) override
  {
    if (index != 0) return false;
    *d = {&m_value, DR_IN, DT_FLOAT, "Value", "0", nullptr, 0, 0};
    return true;
  }
  void OnPinStatusChange(TFPin*) override { ++m_changes; }
#if TF_LEGACY_REVISION == 1
  void OnPinWord(uint32_t, int32_t word) override
  {
    Word(word);
  }
#else
  void OnPinWord(uint32_t, int32_t word, uint16_t) override
  {
    Word(word);
  }
#endif
  void Count(int32_t, int32_t frames)
  {
    m_frames += frames;
  }

  long m_frames = 0;
  long m_changes = 0;
  long m_words = 0;
  int32_t m_last_word = 0;
  bool m_words_in_order = true;
  float m_value = 0.0f;

 private:
  void Word(int32_t word)
  {
    if (word <= m_last_word) m_words_in_order = false;
    m_last_word = word;
    ++m_words;
  }
};

Counter& CounterOf(LegacyDescriptor* d)
{
  return *static_cast<Counter*>(ObjectOf(d));
}

class LegacyMemory : public ::testing::Test {
 protected:
  void SetUp() override
  {
    g_fail = false;
    host.pin_count = 1;
    ScriptedHost::Current() = &host;
    host.calls.reserve(1024);  // the scripted host records calls without allocating during the measurements
  }
  void TearDown() override
  {
    g_fail = false;
    ScriptedHost::Current() = nullptr;
  }
  long Live() const { return g_allocations - g_deallocations; }

  // One block's worth of events: `words` pin words and one pin value, spread over the block.
  void QueueBlock(LegacyDescriptor* d, uint32_t start, int words, int32_t& id)
  {
    for (int k = 0; k < words; ++k) QueueWord(d, start + static_cast<uint32_t>(k), ++id);
    PinStatus(d, start + 60, 0, PS_ONE_CHANGE, 0x3F800000);
  }

  ScriptedHost host;
};

TEST_F(LegacyMemory, ASteadyStreamOfEventsAllocatesNothingAfterWarmUp)
{
  LegacyDescriptor* d = modframe::MakeLegacyObject<Counter>(&ScriptedHost::Callback, kIdentity);
  ASSERT_NE(d, nullptr);
  Call(d, MO_OPEN);
  int32_t id = 0;
  uint32_t clock = 0;
  constexpr int kWordsPerBlock = 50;  // more than a small pool holds
  for (int block = 0; block < 3; ++block, clock += 64) {
    QueueBlock(d, clock, kWordsPerBlock, id);
    d->process(d, 0, 64);
  }

  const long allocations = g_allocations;
  const long deallocations = g_deallocations;
  for (int block = 0; block < 200; ++block, clock += 64) {
    QueueBlock(d, clock, kWordsPerBlock, id);
    d->process(d, 0, 64);
  }
  EXPECT_EQ(g_allocations - allocations, 0);
  EXPECT_EQ(g_deallocations - deallocations, 0);

  const Counter& counter = CounterOf(d);
  EXPECT_EQ(counter.m_words, 203L * kWordsPerBlock);
  EXPECT_EQ(counter.m_changes, 203);
  EXPECT_TRUE(counter.m_words_in_order);
  EXPECT_EQ(counter.m_frames, 203L * 64);
  EXPECT_EQ(Call(d, MO_CLOSE), 1);
}

TEST_F(LegacyMemory, ProcessNeitherAllocatesNorFrees)
{
  LegacyDescriptor* d = modframe::MakeLegacyObject<Counter>(&ScriptedHost::Callback, kIdentity);
  ASSERT_NE(d, nullptr);
  Call(d, MO_OPEN);
  int32_t id = 0;
  QueueBlock(d, 0, 300, id);  // beyond any pool: these nodes come from the heap
  const long allocations = g_allocations;
  const long deallocations = g_deallocations;
  d->process(d, 0, 100);
  d->process(d, 0, 0);
  d->process(d, 0, 400);
  EXPECT_EQ(g_allocations - allocations, 0);
  EXPECT_EQ(g_deallocations - deallocations, 0);
  EXPECT_EQ(CounterOf(d).m_words, 300);
  EXPECT_EQ(Call(d, MO_CLOSE), 1);
}

TEST_F(LegacyMemory, ClosingFreesEveryNodeQueuedOrHandled)
{
  const long before = Live();
  LegacyDescriptor* d = modframe::MakeLegacyObject<Counter>(&ScriptedHost::Callback, kIdentity);
  ASSERT_NE(d, nullptr);
  Call(d, MO_OPEN);
  int32_t id = 0;
  QueueBlock(d, 0, 200, id);
  d->process(d, 0, 100);        // half handled, their nodes kept for reuse
  QueueBlock(d, 100, 200, id);  // and the rest still queued at close
  EXPECT_GT(Live(), before);
  EXPECT_EQ(Call(d, MO_CLOSE), 1);
  EXPECT_EQ(Live(), before);
}

TEST_F(LegacyMemory, MainAnswersNullWhenTheObjectCannotBeAllocated)
{
  g_fail = true;
  LegacyDescriptor* d = modframe::MakeLegacyObject<Counter>(&ScriptedHost::Callback, kIdentity);
  g_fail = false;
  EXPECT_EQ(d, nullptr);
}

TEST_F(LegacyMemory, AnEventThatCannotBeQueuedIsDroppedAndTheRestRunOn)
{
  LegacyDescriptor* d = modframe::MakeLegacyObject<Counter>(&ScriptedHost::Callback, kIdentity);
  ASSERT_NE(d, nullptr);
  Call(d, MO_OPEN);
  constexpr int kQueued = 200;
  g_fail = true;
  for (int32_t id = 1; id <= kQueued; ++id) QueueWord(d, 5, id);
  g_fail = false;
  QueueWord(d, 6, kQueued + 1);
  d->process(d, 0, 10);

  const Counter& counter = CounterOf(d);
  EXPECT_LT(counter.m_words, kQueued + 1) << "no event was dropped, so no allocation failed";
  EXPECT_TRUE(counter.m_words_in_order);
  EXPECT_EQ(counter.m_last_word, kQueued + 1) << "queuing works again once memory is back";
  EXPECT_EQ(counter.m_frames, 10);
  EXPECT_EQ(Call(d, MO_CLOSE), 1);
}

TEST_F(LegacyMemory, WithoutMemoryForThePinTableOpenBuildsNoPinsAndPinEventsAreIgnored)
{
  LegacyDescriptor* d = modframe::MakeLegacyObject<Counter>(&ScriptedHost::Callback, kIdentity);
  ASSERT_NE(d, nullptr);
  g_fail = true;
  Call(d, MO_OPEN);
  g_fail = false;
  EXPECT_EQ(CounterOf(d).PinCount(), 0);
  PinStatus(d, 0, 0, PS_ONE_CHANGE, 0x3F800000);
  d->process(d, 0, 16);
  EXPECT_EQ(CounterOf(d).m_changes, 0);
  EXPECT_EQ(CounterOf(d).m_value, 0.0f);
  EXPECT_EQ(CounterOf(d).m_frames, 16);
  EXPECT_EQ(Call(d, MO_CLOSE), 1);
}

// A host pin count whose table does not fit in memory (on a 32-bit target its size in bytes would not even fit
// in a size_t) builds no pins rather than a table too small for the count.
TEST_F(LegacyMemory, AHostPinCountTooLargeForMemoryBuildsNoPins)
{
  if (kRevision == 1) GTEST_SKIP() << "revision 1 does not ask the host for its pin count";
  LegacyDescriptor* d = modframe::MakeLegacyObject<Counter>(&ScriptedHost::Callback, kIdentity);
  ASSERT_NE(d, nullptr);
  const std::size_t wrapping = SIZE_MAX / sizeof(TFPin) + 1;
  host.pin_count = static_cast<tf_word>(wrapping > 0x7FFFFFFF ? 0x7FFFFFFF : wrapping);
  Call(d, MO_OPEN);
  EXPECT_EQ(CounterOf(d).PinCount(), 0);
  PinStatus(d, 0, 0, PS_ONE_CHANGE, 0x3F800000);
  d->process(d, 0, 16);
  EXPECT_EQ(CounterOf(d).m_changes, 0);
  EXPECT_EQ(Call(d, MO_CLOSE), 1);
}

}  // namespace
}  // namespace legacy_test
