// The scope of one call the host makes into a module: which instance is being called (so that a callback
// made from inside the call finds its caller), and what the host's observer is told around the call.
#pragma once

#include "tfhost/host.h"

namespace tfhost {

// The instance being called, or null between calls. The host calls one object at a time, and a module
// calls back only from inside those calls, so the object being called is almost always the caller.
inline Instance* g_calling_instance = nullptr;

// Sets the caller and restores the previous one, so nested use (a host call during a host call) is safe.
class Calling {
 public:
  explicit Calling(Instance* instance) : m_previous(g_calling_instance) { g_calling_instance = instance; }
  ~Calling() { g_calling_instance = m_previous; }
  Calling(const Calling&) = delete;
  Calling& operator=(const Calling&) = delete;

 private:
  Instance* m_previous;
};

// Tells the host's observer, if any, about one call into a module for as long as it lasts.
class Observed {
 public:
  Observed(Instance& instance, const CallInfo& info)
      : m_instance(instance), m_observer(instance.GetHost().Config().observer), m_info(info)
  {
    if (m_observer != nullptr) m_observer->BeforeCall(m_instance, m_info);
  }
  ~Observed()
  {
    if (m_observer != nullptr) m_observer->AfterCall(m_instance, m_info);
  }
  Observed(const Observed&) = delete;
  Observed& operator=(const Observed&) = delete;

 private:
  Instance& m_instance;
  CallObserver* m_observer;
  CallInfo m_info;
};

}  // namespace tfhost
