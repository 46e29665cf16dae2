// Broken preconditions stop a debug build with the expression text (the frame built with its checks on).
#include <gtest/gtest.h>

#include "modframe/module_export.h"
#include "scripted_host.h"

using tftest::ScriptedHost;

namespace {

// Expects a debug build to stop when a precondition of the frame is broken, and matches the failed
// expression in the death message. The module is made through makeModule and driven through its
// descriptor, while ScriptedHost's shared state supplies the clock and pin count the checks
// compare against. The early checks run before MO_OPEN, when no pin table exists; the later ones
// need the opened pin.
class Checked : public TFModule_base {
 public:
  Checked(HostCallback callback, void* host_data) : TFModule_base(callback, host_data) {}
  bool GetPinDescription(int index, PlugDescription* d) override
  {
    if (index != 0) return false;
    *d = {nullptr, DR_IN, DT_FLOAT, "F", nullptr, nullptr, 0, 0};
    return true;
  }
  void Nothing() {}
};

}  // namespace

TF_DEFINE_MODULE(Checked, {"Checked", "TF Checked", "about", 0x1, 0})

namespace {

Checked* Make(ModuleDescriptor** descriptor)
{
  *descriptor = makeModule(0, PT_PROCESSING, &ScriptedHost::Callback, nullptr);
  return static_cast<Checked*>(static_cast<TFModule_base*>((*descriptor)->object));
}

TEST(FrameChecksDeathTest, StopWithTheExpressionText)
{
  ScriptedHost::Reset();
  ModuleDescriptor* descriptor = nullptr;
  Checked* module = Make(&descriptor);
  EXPECT_DEATH(module->GetPin(0), "m_pins != 0");

  ScriptedHost::Current().sample_clock = 10;
  ModuleEvent early{9, EV_PIN_STATUS, 0, 0, nullptr, nullptr};
  // The event is stamped 9 while the clock reads 10. The pattern is a regular expression, hence
  // the escaped parentheses.
  EXPECT_DEATH(descriptor->event(descriptor->object, &early), "e->time_stamp == SampleClock\\(\\)");
  EXPECT_DEATH(module->AddEvent(9, EV_CALL_AT, 0, 0, nullptr), "p_time_stamp >= SampleClock\\(\\)");

  ScriptedHost::Current().pin_count = 1;
  descriptor->dispatch(descriptor, MO_OPEN, 0, 0, nullptr, 0.0f);
  TFPin* pin = module->GetPin(0);
  // The pin is described as DT_FLOAT, so reading it as a sample stream breaks the precondition.
  EXPECT_DEATH(pin->GetValue(), "m_datatype == DT_FSAMPLE");
  EXPECT_DEATH(pin->TransmitWord(9, 1), "sampleclock >= m_module->SampleClock\\(\\)");
  descriptor->dispatch(descriptor, MO_CLOSE, 0, 0, nullptr, 0.0f);
}

}  // namespace
