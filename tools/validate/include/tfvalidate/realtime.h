// Counts of the calls a module must not make on the processing thread: allocation, locks, sleeping and file
// I/O. The validator program defines malloc, operator new, pthread_mutex_lock, nanosleep, open, write and
// their relatives itself (interpose/interpose.cpp, Linux only); each definition notes its call here and
// forwards to the real function. Notes count only while armed, that is while the host is inside a module's
// process or event call and not answering one of the module's callbacks.
#pragma once

#include <cstdint>

namespace tfvalidate::rt {

enum Kind { kAlloc, kLock, kSleep, kFileIo, kKindCount };

struct Tally {
  uint64_t count[kKindCount] = {};
  uint64_t Total() const
  {
    uint64_t total = 0;
    for (uint64_t c : count) total += c;
    return total;
  }
};

// From now on notes go into *into (null: nowhere). Answers where they went before.
Tally* Arm(Tally* into);
// Called by the interposed functions; must neither allocate nor lock.
void Note(Kind kind);
// True when this program carries the interposed definitions and they forward to the real functions.
bool Measured();
// Set by the interposer when it is linked in and working.
void SetMeasured();

const char* KindName(Kind kind);

}  // namespace tfvalidate::rt
