#include "tfvalidate/realtime.h"

namespace tfvalidate::rt {

namespace {
// Plain globals, zero before any constructor runs: the interposer may note calls during start-up.
// Per thread: a program that arms it on its audio thread counts that thread only.
thread_local Tally* g_armed = nullptr;
bool g_measured = false;
}  // namespace

Tally* Arm(Tally* into)
{
  Tally* previous = g_armed;
  g_armed = into;
  return previous;
}

void Note(Kind kind)
{
  if (g_armed != nullptr) ++g_armed->count[kind];
}

bool Measured()
{
  return g_measured;
}

void SetMeasured()
{
  g_measured = true;
}

const char* KindName(Kind kind)
{
  switch (kind) {
    case kAlloc:
      return "allocation";
    case kLock:
      return "lock";
    case kSleep:
      return "sleep";
    case kFileIo:
      return "file I/O";
    default:
      return "?";
  }
}

}  // namespace tfvalidate::rt

// The interposer's way in (plain C names).
extern "C" void tf_validate_rt_note(int kind)
{
  if (kind >= 0 && kind < tfvalidate::rt::kKindCount) tfvalidate::rt::Note(static_cast<tfvalidate::rt::Kind>(kind));
}

extern "C" void tf_validate_rt_set_measured(void)
{
  tfvalidate::rt::SetMeasured();
}
