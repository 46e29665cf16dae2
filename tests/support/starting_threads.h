// Windows test programs: the process does not end while one of its threads is still starting.
//
// Wine (8.0 at least) can crash the whole process with SIGSEGV when it ends while a thread of it is still in
// its start-up: the termination signal reaches the thread before the thread is set up to handle it. GoogleTest
// on Windows starts such a thread late in a run (a watcher, at the first SCOPED_TRACE, skip or failure of a
// thread), so a short test program can end a millisecond after it. Every Windows test program links
// starting_threads.cpp, which waits at exit until no thread of the process is left starting.
#pragma once

#include <cstdint>

namespace tftest {

// Whether the thread has reached the program's own code (its thread attach has run). The calling thread
// always has.
bool ThreadHasStarted(uint32_t thread_id);

// Waits until every other thread of this process has started, at most `timeout_ms` milliseconds; true when
// none is left starting.
bool WaitForStartingThreads(uint32_t timeout_ms);

}  // namespace tftest
