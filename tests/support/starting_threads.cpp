// Windows test programs: the exit waits for threads still starting (see starting_threads.h).
#include "starting_threads.h"

#include <windows.h>
// windows.h first: the tool help header needs its types.
#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// The ids of the live threads that have reached the program's thread attach; 0 is a free slot. A thread's
// slot is freed at its thread detach, so a new thread given a reused id is not taken for a started one.
constexpr int kSlots = 1024;
std::atomic<DWORD> g_started[kSlots];
// Set when more threads lived than there are slots: from then on an unknown thread counts as started,
// so the exit does not wait for a thread that could not be recorded.
std::atomic<bool> g_slots_overflowed{false};

void Record(DWORD id)
{
  for (std::atomic<DWORD>& slot : g_started) {
    DWORD free_slot = 0;
    if (slot.compare_exchange_strong(free_slot, id)) return;
  }
  g_slots_overflowed = true;
}

void Forget(DWORD id)
{
  for (std::atomic<DWORD>& slot : g_started) {
    DWORD recorded = id;
    if (slot.compare_exchange_strong(recorded, 0)) return;
  }
}

// The loader calls this in every thread of the process: once a thread is here, its start-up is done.
void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID)
{
  if (reason == DLL_PROCESS_ATTACH || reason == DLL_THREAD_ATTACH) Record(GetCurrentThreadId());
  if (reason == DLL_THREAD_DETACH) Forget(GetCurrentThreadId());
}

// Calls `visit` with the id of every other thread of this process; false when the system gives no list.
template <class Visit>
bool ForEachOtherThread(Visit visit)
{
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) visit(entry.th32ThreadID);
    entry.dwSize = sizeof entry;
  }
  CloseHandle(snapshot);
  return true;
}

bool NoThreadStarting()
{
  bool none = true;
  const bool listed = ForEachOtherThread([&none](DWORD id) {
    if (!tftest::ThreadHasStarted(id)) none = false;
  });
  return !listed || none;
}

// Long enough for a thread to start on a machine under heavy load; a thread that never does only delays
// the exit by this much.
constexpr uint32_t kExitWaitMs = 10000;

void WaitAtExit()
{
  if (!tftest::WaitForStartingThreads(kExitWaitMs))
    std::fprintf(stderr, "a thread of this program was still starting at exit\n");
}

[[maybe_unused]] const bool g_wait_registered = std::atexit(&WaitAtExit) == 0;

}  // namespace

// The loader runs the callbacks listed between the C runtime's .CRT$XLA and .CRT$XLZ entries.
extern "C" __attribute__((section(".CRT$XLT"), used)) const PIMAGE_TLS_CALLBACK tf_test_thread_event = &OnThreadEvent;

namespace tftest {

bool ThreadHasStarted(uint32_t thread_id)
{
  if (thread_id == GetCurrentThreadId() || g_slots_overflowed) return true;
  for (const std::atomic<DWORD>& slot : g_started)
    if (slot == thread_id) return true;
  return false;
}

bool WaitForStartingThreads(uint32_t timeout_ms)
{
  const ULONGLONG deadline = GetTickCount64() + timeout_ms;
  while (!NoThreadStarting()) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(1);
  }
  return true;
}

}  // namespace tftest
