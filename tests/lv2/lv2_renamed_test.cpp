// Every deliverable copied under another file name bridges to the same LV2 ports: the layout and the Turtle
// come from what the library says about itself, its record included, never from its file name.
#include <gtest/gtest.h>

#include <string>

#include "deliverables.h"
#include "port_layout.h"
#include "renamed_copy.h"
#include "tfhost/library.h"
#include "turtle.h"

namespace {

class Lv2RenamedCopy : public ::testing::TestWithParam<const char*> {};

TEST_P(Lv2RenamedCopy, BridgesToTheSamePorts)
{
  const std::string deliverable = GetParam();
  const std::string folder = std::string(TF_TEST_WORK_DIR) + "/renamed/" + deliverable;
  std::string error;
  auto original = tfhost::Library::Load(tftest::PluginPath(deliverable), &error);
  ASSERT_NE(original, nullptr) << error;
  auto copy = tfhost::Library::Load(tftest::RenamedCopy(deliverable, folder, "renamed_copy"), &error);
  ASSERT_NE(copy, nullptr) << error;

  const tflv2::PortLayout expected = tflv2::LayoutPorts(original->Info());
  const tflv2::PortLayout got = tflv2::LayoutPorts(copy->Info());
  ASSERT_EQ(got.ports.size(), expected.ports.size());
  int audio_inputs = 0;
  for (size_t i = 0; i < expected.ports.size(); ++i) {
    SCOPED_TRACE(expected.ports[i].symbol);
    EXPECT_EQ(got.ports[i].kind, expected.ports[i].kind);
    EXPECT_EQ(got.ports[i].unit, expected.ports[i].unit);
    if (expected.ports[i].kind == tflv2::PortKind::kAudioIn) ++audio_inputs;
  }
  // The record's signal inputs are the audio inputs, under either name.
  EXPECT_EQ(static_cast<size_t>(audio_inputs), original->Record()->SignalInputs().size());
  // The whole description, written under one plug-in name for both, is the same text.
  EXPECT_EQ(tflv2::PluginTurtle(deliverable, copy->Info(), got),
            tflv2::PluginTurtle(deliverable, original->Info(), expected));
}

INSTANTIATE_TEST_SUITE_P(EveryDeliverable, Lv2RenamedCopy,
                         ::testing::ValuesIn(std::begin(tftest::kDeliverables), std::end(tftest::kDeliverables)),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
