// The scope of one call the host makes into a module: which instance is being called (so that a callback
// made from inside the call finds its caller), and what the host's observer is told around the call.
#pragma once

#include "tfhost/host.h"

namespace tfhost {

// The instance this thread is calling, or null between calls. A module calls back only from inside the
// host's calls to it, so the callback finds its caller here. Each thread has its own: instances of other
// hosts run, are created and are closed on other threads at the same time. Reading and writing it takes
// no lock and allocates nothing (on Linux the variable lives in the static thread-local block even when the
// host is linked into a library loaded at run time; on Windows it is a slot of the thread's own block).
#if defined(_WIN32)
Instance* CallingInstance();
void SetCallingInstance(Instance* instance);
#else
inline constinit thread_local Instance* t_calling_instance __attribute__((tls_model("initial-exec"))) = nullptr;
inline Instance* CallingInstance()
{
  return t_calling_instance;
}
inline void SetCallingInstance(Instance* instance)
{
  t_calling_instance = instance;
}
#endif

// Sets the caller and restores the previous one, so nested use (a host call during a host call) is safe.
class Calling {
 public:
  explicit Calling(Instance* instance) : m_previous(CallingInstance()) { SetCallingInstance(instance); }
  ~Calling() { SetCallingInstance(m_previous); }
  Calling(const Calling&) = delete;
  Calling& operator=(const Calling&) = delete;

 private:
  Instance* m_previous;
};

// Restores, when the scope ends, the caller from before it, for a scope that sets callers itself.
class CallerRestored {
 public:
  CallerRestored() : m_previous(CallingInstance()) {}
  ~CallerRestored() { SetCallingInstance(m_previous); }
  CallerRestored(const CallerRestored&) = delete;
  CallerRestored& operator=(const CallerRestored&) = delete;

 private:
  Instance* m_previous;
};

// Tells an observer, if there is one, that something begins now and ends with the scope: kBefore and
// kAfter are the observer's pair of members for it.
template <typename What, auto kBefore, auto kAfter>
class Watched {
 public:
  Watched(CallObserver* observer, Instance& instance, const What& what)
      : m_observer(observer), m_instance(instance), m_what(what)
  {
    if (m_observer != nullptr) (m_observer->*kBefore)(m_instance, m_what);
  }
  ~Watched()
  {
    if (m_observer != nullptr) (m_observer->*kAfter)(m_instance, m_what);
  }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

 private:
  CallObserver* m_observer;
  Instance& m_instance;
  What m_what;
};

// One call into a module, for as long as it lasts.
class Observed : public Watched<CallInfo, &CallObserver::BeforeCall, &CallObserver::AfterCall> {
 public:
  Observed(Instance& instance, const CallInfo& info) : Watched(instance.GetHost().Config().observer, instance, info) {}
};

// The host's answer to one callback a module makes from inside a call.
using ObservedCallback = Watched<int32_t, &CallObserver::BeforeCallback, &CallObserver::AfterCallback>;

}  // namespace tfhost
