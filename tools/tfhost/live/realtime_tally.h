// Counting what the audio callback must never do (allocate, lock, sleep, touch a file) with the validator's
// interposed functions, where the program carries them; elsewhere the tally stays empty and says so.
#pragma once

#include <cstdint>

#ifdef TF_HAVE_VALIDATE
#include "tfvalidate/realtime.h"
#endif

namespace tfcli {

class RealtimeTally {
 public:
#ifdef TF_HAVE_VALIDATE
  void Arm()
  {
    m_previous = tfvalidate::rt::Arm(&m_tally);
  }
  void Disarm()
  {
    tfvalidate::rt::Arm(m_previous);
  }
  bool Measured() const
  {
    return tfvalidate::rt::Measured();
  }
  uint64_t Allocations() const
  {
    return m_tally.count[tfvalidate::rt::kAlloc];
  }
  uint64_t Locks() const
  {
    return m_tally.count[tfvalidate::rt::kLock];
  }
  uint64_t Sleeps() const
  {
    return m_tally.count[tfvalidate::rt::kSleep];
  }
  uint64_t FileAccesses() const
  {
    return m_tally.count[tfvalidate::rt::kFileIo];
  }

 private:
  tfvalidate::rt::Tally m_tally;
  tfvalidate::rt::Tally* m_previous = nullptr;
#else
  void Arm() {}
  void Disarm() {}
  bool Measured() const
  {
    return false;
  }
  uint64_t Allocations() const
  {
    return 0;
  }
  uint64_t Locks() const
  {
    return 0;
  }
  uint64_t Sleeps() const
  {
    return 0;
  }
  uint64_t FileAccesses() const
  {
    return 0;
  }
#endif
};

}  // namespace tfcli
