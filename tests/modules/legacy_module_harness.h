// A module library loaded with the host stand-in, one instance of it opened in a host of its own: the common
// set-up of the legacy module tests.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "deliverable_checks.h"
#include "tfhost/host.h"

namespace tftest {

struct Rig {
  // The library outlives the host, which closes its instances when it goes.
  std::unique_ptr<tfhost::Library> library;
  std::unique_ptr<tfhost::Host> host;
  tfhost::Instance* instance = nullptr;

  // Loads the deliverable and adds one instance; Open() is left to the test, so that it can set up pins.
  static Rig Make(const std::string& deliverable, tfhost::HostConfig config = {})
  {
    Rig rig;
    rig.library = LoadDeliverable(deliverable);
    if (rig.library == nullptr) return rig;
    rig.host = std::make_unique<tfhost::Host>(config);
    std::string error;
    rig.instance = rig.host->Add(*rig.library, {}, &error);
    EXPECT_NE(rig.instance, nullptr) << error;
    return rig;
  }

  bool Ok() const { return instance != nullptr; }
  int BlockSize() const { return host->Config().block_size; }
  float* In(int pin) { return instance->OwnBuffer(pin); }
  const float* Out(int pin) { return instance->Buffer(pin); }
  void Fill(int pin, float value)
  {
    float* buffer = In(pin);
    for (int i = 0; i < BlockSize(); ++i) buffer[i] = value;
  }
  // Runs one block and appends `frames` samples of output pin `pin` to *collected.
  void RunBlock(int pin, std::vector<float>* collected, int frames = -1)
  {
    const int n = frames < 0 ? BlockSize() : frames;
    host->RunBlock(n);
    const float* out = Out(pin);
    if (collected != nullptr) collected->insert(collected->end(), out, out + n);
  }
};

inline bool AllFinite(const float* p, int n)
{
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(p[i])) return false;
  return true;
}
inline bool AllFinite(const std::vector<float>& v)
{
  return AllFinite(v.data(), static_cast<int>(v.size()));
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kDenormal = 1.0e-40f;

// The last status the module announced for `pin` through HO_SET_PIN_STATUS, or -1 if none.
inline int LastReportedStatus(const tfhost::Host& host, const tfhost::Instance* instance, int pin)
{
  int status = -1;
  for (const tfhost::CallRecord& call : host.CallsOf(instance, HO_SET_PIN_STATUS))
    if (call.index == pin) status = static_cast<int>(call.value);
  return status;
}

}  // namespace tftest
