// Lines typed while a patch plays ("instance.pin=value") take the values --set takes, units included, and
// give the same pin value: checked against the patch loader on the example keyboard patch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure.h"
#include "patch.h"
#include "pin_change_text.h"

namespace {

tfcli::Patch Keyboard(const std::vector<std::string>& sets)
{
  tfcli::PatchOverrides overrides;
  overrides.plugin_folder = TF_PLUGIN_DIR;
  overrides.sets = sets;
  return tfcli::LoadPatch(std::string(TF_PATCH_DIR) + "/keyboard.json", overrides);
}

TEST(LivePinChange, TakesTheUnitsOfSetAndGivesTheSameValue)
{
  const tfcli::Patch plain = Keyboard({});
  const char* kLines[] = {"eq.Low Gain=-6 dB", "eq.Mid Cut=880 Hz", "eq.Mid-Lo BW=0.4 oct", "eq.Hi Gain=3",
                          "room.Size=5"};
  for (const char* line : kLines) {
    const tfcli::Patch with_set = Keyboard({line});
    const tfcli::PinChange change = tfcli::ParsePinChange(plain, line);
    bool found = false;
    for (const tfcli::PinSetting& setting : with_set.settings) {
      if (setting.instance != change.instance || setting.pin != change.pin) continue;
      EXPECT_DOUBLE_EQ(change.value, setting.value.number) << line;
      found = true;
    }
    EXPECT_TRUE(found) << line;
  }
  // A unit the pin does not take is refused with the rule, as --set refuses it.
  EXPECT_THROW(tfcli::ParsePinChange(plain, "eq.Low Gain=880 Hz"), tfcli::Failure);
  EXPECT_THROW(Keyboard({"eq.Low Gain=880 Hz"}), tfcli::Failure);
}

}  // namespace
