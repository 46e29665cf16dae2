// The host stand-in driving legacy libraries, alone and mixed with current ones in one patch.
#include <gtest/gtest.h>

#include "tfhost/host.h"

namespace {

using tfhost::Host;
using tfhost::Instance;
using tfhost::Library;

// Uses EXPECT because ASSERT can only be used in functions returning void. A failed load therefore
// comes back as null, and the caller has to check before using it.
std::unique_ptr<Library> LoadFixture(const std::string& name)
{
  std::string error;
  auto library = Library::Load(std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName(name), &error);
  EXPECT_NE(library, nullptr) << error;
  return library;
}

// legacy_probe: 0 "In", 1 "Gain", 2 "Out"; frame_probe: 0 "In", 1 "Out", 2 "Gain", 3 "Hold".
constexpr int kLegacyIn = 0, kLegacyGain = 1, kLegacyOut = 2;
// The output is pin 1 here but pin 2 in the legacy probe, so the two sets of constants are not
// interchangeable.
constexpr int kProbeIn = 0, kProbeOut = 1;

TEST(HostLegacy, FindsTheInterfaceByItsExport)
{
  auto library = LoadFixture("legacy_probe");
  ASSERT_NE(library, nullptr);
  const tfhost::ModuleInfo& info = library->Info();
  EXPECT_EQ(info.interface_kind, tfhost::Interface::kLegacy);
  EXPECT_EQ(info.name, "Legacy Probe");
  EXPECT_EQ(info.id, "TF Legacy Probe");
  EXPECT_EQ(info.magic, 0x7E570003);
  EXPECT_EQ(info.legacy_frame_version, 1000);
  ASSERT_EQ(info.descriptions.size(), 3u);
  EXPECT_EQ(info.descriptions[1].label, "Gain");
}

TEST(HostLegacy, ControlChangesArriveInAdvanceAndTakeEffectAtTheirSample)
{
  auto library = LoadFixture("legacy_probe");
  // Declared after the library, so it is destroyed first, while the module code is still loaded.
  Host host({.sample_rate = 44100.0f, .block_size = 64});
  Instance* probe = host.Add(*library);
  ASSERT_NE(probe, nullptr);
  host.Open();
  float* in = probe->OwnBuffer(kLegacyIn);
  // Starts at 1 so that no sample is zero, where a gain change could not be seen.
  for (int i = 0; i < 64; ++i) in[i] = 1.0f + static_cast<float>(i);
  host.RunBlock();
  EXPECT_EQ(probe->Buffer(kLegacyOut)[10], in[10]);
  // The clock is 64 after the first block, so the event is due at 87, sample 23 of the block
  // 64..127. Sample 22 must still pass as 23, and sample 23 becomes 3 * 24 = 72.
  ASSERT_TRUE(host.SetValue(probe, kLegacyGain, 3.0, host.Clock() + 23));
  host.RunBlock();
  const float* out = probe->Buffer(kLegacyOut);
  EXPECT_EQ(out[22], in[22]);
  EXPECT_EQ(out[23], 3.0f * in[23]) << "the legacy frame cut the block at the event";
  EXPECT_EQ(out[63], 3.0f * in[63]);
  EXPECT_TRUE(host.GuardViolations().empty());
}

TEST(HostLegacy, MixesWithCurrentInstancesInOnePatch)
{
  auto current = LoadFixture("frame_probe");
  auto legacy = LoadFixture("legacy_probe");
  Host host({.sample_rate = 48000.0f, .block_size = 32});
  Instance* source = host.Add(*current, {.name = "source"});
  Instance* middle = host.Add(*legacy, {.name = "middle"});
  Instance* sink = host.Add(*current, {.name = "sink"});
  // The signal crosses the interface boundary twice, from current to legacy and back.
  ASSERT_TRUE(host.Connect(source, kProbeOut, middle, kLegacyIn));
  ASSERT_TRUE(host.Connect(middle, kLegacyOut, sink, kProbeIn));
  host.Open();
  host.SetValue(middle, kLegacyGain, 0.25);
  float* in = source->OwnBuffer(kProbeIn);
  for (int i = 0; i < 32; ++i) in[i] = static_cast<float>(i);
  host.RunBlock();
  host.RunBlock();
  // Only the middle gain is changed, so sample 8 arrives as 0.25 * 8 = 2.
  EXPECT_EQ(sink->Buffer(kProbeOut)[8], 0.25f * in[8]);
  EXPECT_EQ(middle->Status(kLegacyIn), PS_STREAMING) << "the current source's status reached the legacy input";
  EXPECT_EQ(sink->Status(kProbeIn), PS_STREAMING) << "the legacy output's status reached the current input";
}

}  // namespace
