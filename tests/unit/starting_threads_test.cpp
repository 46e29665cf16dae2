// The exit guard of the Windows test programs: which threads count as still starting, and the wait for them.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "starting_threads.h"

namespace {

// A thread that, once running, waits for `release` and then ends.
struct Parked {
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
  DWORD id = 0;

  explicit Parked(DWORD creation_flags) { thread = CreateThread(nullptr, 0, &Run, this, creation_flags, &id); }
  ~Parked()
  {
    SetEvent(release);
    if (thread != nullptr) {
      ResumeThread(thread);
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
    CloseHandle(release);
  }
  static DWORD WINAPI Run(LPVOID self)
  {
    WaitForSingleObject(static_cast<Parked*>(self)->release, INFINITE);
    return 0;
  }
};

TEST(StartingThreads, AThreadNotYetRunIsStartingAndTheWaitTimesOut)
{
  Parked parked(CREATE_SUSPENDED);
  ASSERT_NE(parked.thread, nullptr);
  EXPECT_FALSE(tftest::ThreadHasStarted(parked.id));
  EXPECT_FALSE(tftest::WaitForStartingThreads(50));
}

TEST(StartingThreads, TheWaitEndsOnceTheThreadRunsAndDoesNotWaitForItToEnd)
{
  Parked parked(CREATE_SUSPENDED);
  ASSERT_NE(parked.thread, nullptr);
  ResumeThread(parked.thread);
  EXPECT_TRUE(tftest::WaitForStartingThreads(10000));
  EXPECT_TRUE(tftest::ThreadHasStarted(parked.id));
  EXPECT_EQ(WaitForSingleObject(parked.thread, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the thread is still parked";
}

TEST(StartingThreads, AThreadThatEndedIsForgotten)
{
  DWORD id = 0;
  {
    Parked parked(0);
    ASSERT_NE(parked.thread, nullptr);
    id = parked.id;
    ASSERT_TRUE(tftest::WaitForStartingThreads(10000));
    ASSERT_TRUE(tftest::ThreadHasStarted(id));
  }
  // Its id may be handed to a new thread, which must not count as started before it has.
  EXPECT_FALSE(tftest::ThreadHasStarted(id));
}

TEST(StartingThreads, TheMainThreadCountsAsStartedSeenFromAnother)
{
  const DWORD main_thread = GetCurrentThreadId();
  bool seen_started = false;
  std::thread asker([&] { seen_started = tftest::ThreadHasStarted(main_thread); });
  asker.join();
  EXPECT_TRUE(seen_started);
}

}  // namespace
