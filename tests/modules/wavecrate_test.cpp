// wavecrate through its binary interface: identity and pins, the eleven rows exactly, the sleep convention
// (announcements, countdown, sleep, waking) and bad "Wave" values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "deliverable_checks.h"
#include "tfhost/host.h"

namespace {

using tfhost::Host;
using tfhost::Instance;
using tfhost::Library;

constexpr int kWave = 0;
constexpr int kOutputs = 18;  // pins 1..18: D01..D16, Freq, Res

// The rows as tabled for the module, D01..D16, Freq, Res.
const float kRows[11][kOutputs] = {
    {0.455f, 0.5f, 0.455f, 0.355f, 0.185f, 0.1f, -0.18f, -0.34f, -0.46f, -0.5f, -0.46f, -0.34f, -0.18f, -0.1f, 0.185f,
     0.355f, 0.05f, 0.0f},
    {0.0625f, 0.125f, 0.1875f, 0.25f, 0.3125f, 0.375f, 0.4375f, 0.5f, -0.4375f, -0.375f, -0.3125f, -0.25f, -0.1875f,
     -0.125f, -0.0625f, 0.0f, 0.4f, 0.0f},
    {0.5f, 0.4375f, 0.375f, 0.3125f, 0.25f, 0.1875f, 0.125f, 0.0625f, 0.0f, -0.0625f, -0.125f, -0.1875f, -0.25f,
     -0.3125f, -0.375f, -0.4375f, 0.4f, 0.0f},
    {0.125f, 0.25f, 0.375f, 0.5f, 0.375f, 0.25f, 0.125f, 0.0f, -0.125f, -0.25f, -0.375f, -0.5f, -0.375f, -0.25f,
     -0.125f, 0.0f, 0.25f, 0.0f},
    {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, 0.25f,
     0.0f},
    {0.455f, -0.5f, 0.455f, -0.355f, 0.185f, -0.1f, 0.18f, -0.34f, 0.46f, -0.5f, 0.46f, -0.34f, 0.18f, -0.1f, -0.185f,
     0.355f, 0.1f, 0.05f},
    {0.4f, -0.4f, 0.35f, -0.35f, 0.3f, -0.3f, 0.25f, -0.25f, 0.2f, -0.2f, 0.15f, -0.15f, 0.1f, -0.1f, -0.05f, -0.05f,
     0.1f, 0.05f},
    {0.5f, 0.375f, 0.25f, 0.125f, 0.0f, -0.125f, -0.25f, -0.375f, -0.5f, 0.375f, 0.25f, 0.135f, 0.0f, -0.125f, -0.25f,
     -0.375f, 0.25f, 0.0f},
    {0.235f, 0.3f, 0.315f, 0.45f, 0.42f, 0.49f, 0.15f, -0.105f, 0.03f, 0.375f, 0.455f, 0.155f, -0.37f, -0.23f, -0.02f,
     0.35f, 0.3f, 0.0f},
    {-0.2f, -0.5f, -0.2f, 0.2f, 0.5f, 0.2f, -0.25f, -0.5f, 0.5f, 0.2f, -0.2f, -0.5f, 0.5f, 0.2f, -0.2f, -0.5f, 0.15f,
     0.5f},
    {-0.2f, -0.5f, -0.2f, 0.2f, 0.5f, 0.2f, -0.25f, -0.5f, 0.5f, 0.2f, -0.2f, -0.5f, -0.2f, 0.2f, 0.5f, 0.2f, 0.15f,
     0.5f},
};

bool SameBits(float a, float b)
{
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Every output holds `row` (1-based wave) from sample `from` to `to` - 1 of the current block.
::testing::AssertionResult HoldsRow(Instance* crate, int wave, int from, int to)
{
  for (int pin = 1; pin <= kOutputs; ++pin) {
    const float* buffer = crate->Buffer(pin);
    for (int i = from; i < to; ++i)
      if (!SameBits(buffer[i], kRows[wave - 1][pin - 1]))
        return ::testing::AssertionFailure() << "pin " << pin << " sample " << i << ": " << buffer[i] << ", row "
                                             << wave << " has " << kRows[wave - 1][pin - 1];
  }
  return ::testing::AssertionSuccess();
}

struct Rig {
  explicit Rig(int block_size, bool record = true)
      : library(tftest::LoadDeliverable("wavecrate")),
        host({.sample_rate = 44100.0f, .block_size = block_size, .record_calls = record})
  {
    crate = host.Add(*library);
    host.Open();
  }
  // Runs blocks until the module sleeps (at most `limit` of them); the number of blocks run.
  int RunUntilAsleep(int frames, int limit)
  {
    for (int b = 1; b <= limit; ++b) {
      host.RunBlock(frames);
      if (crate->IsSleeping()) return b;
    }
    return -1;
  }

  std::unique_ptr<Library> library;  // outlives the host, which closes its instances
  Host host;
  Instance* crate = nullptr;
};

TEST(Wavecrate, IdentityAndPinTable)
{
  auto library = tftest::LoadDeliverable("wavecrate");
  ASSERT_NE(library, nullptr);
  const tfhost::ModuleInfo& info = library->Info();
  EXPECT_EQ(info.interface_kind, tfhost::Interface::kCurrent);
  EXPECT_EQ(info.sdk_version, 2120);
  EXPECT_EQ(info.name, "OKT Wavecrate 1");
  EXPECT_EQ(info.id, "OKT WaveCrate 1");
  EXPECT_NE(info.about.find("Wavecrate"), std::string::npos) << info.about;
  EXPECT_EQ(info.about.find('\n'), std::string::npos) << "one line";
  EXPECT_EQ(info.flags, 0);
  EXPECT_EQ(static_cast<uint32_t>(info.magic), 0x1875ff50u);
  EXPECT_EQ(library->MakeEntry()(1, PT_PROCESSING, nullptr, nullptr), nullptr);
  EXPECT_EQ(library->MakeEntry()(0, PT_PANEL_GRAPHICS, nullptr, nullptr), nullptr);

  std::vector<tftest::PinRow> pins = {
      {"Wave", DR_IN, DT_ENUM, "1",
       "Sine=1,Saw=2,Ramp=3,Triangle=4,Square=5,Helix=6,Cone=7,Dbl Saw=8,Twill=9,DigiRes x3=10,DigiRes x2=11"}};
  const char* labels[kOutputs] = {"D01", "D02", "D03", "D04", "D05", "D06", "D07", "D08",  "D09",
                                  "D10", "D11", "D12", "D13", "D14", "D15", "D16", "Freq", "Res"};
  for (const char* label : labels) pins.push_back({label, DR_OUT, DT_FSAMPLE, nullptr, nullptr});
  tftest::ExpectPins(info, pins);
}

// Each list entry puts its row on the eighteen outputs, in every sample; a change inside a block takes
// effect at its sample.
TEST(Wavecrate, EveryWavePutsItsRowOnTheOutputs)
{
  // The values that break their row's pattern, named so that a "tidied" table shows up here.
  EXPECT_EQ(kRows[7][11], 0.135f);                                // Dbl Saw D12
  EXPECT_TRUE(kRows[6][14] == -0.05f && kRows[6][15] == -0.05f);  // Cone D15, D16
  EXPECT_TRUE(kRows[0][5] == 0.1f && kRows[0][13] == -0.1f);      // Sine D06, D14
  for (int i = 0; i < 12; ++i) EXPECT_EQ(kRows[9][i], kRows[10][i]);

  Rig rig(256);
  ASSERT_TRUE(rig.host.SetFromText(rig.crate, kWave, "Sine", std::nullopt, nullptr));
  rig.host.RunBlock();
  EXPECT_TRUE(HoldsRow(rig.crate, 1, 0, 256));
  for (int wave = 1; wave <= 11; ++wave) {
    SCOPED_TRACE("wave " + std::to_string(wave));
    const int previous = wave == 1 ? 1 : wave - 1;
    const int at = 23 * wave;  // inside the block
    rig.host.SetValue(rig.crate, kWave, wave, rig.host.Clock() + static_cast<uint64_t>(at));
    rig.host.RunBlock();
    EXPECT_TRUE(HoldsRow(rig.crate, previous, 0, at));
    EXPECT_TRUE(HoldsRow(rig.crate, wave, at, 256));
    rig.host.RunBlock();
    EXPECT_TRUE(HoldsRow(rig.crate, wave, 0, 256));
  }
  // By name from the list, as a user picks it.
  ASSERT_TRUE(rig.host.SetFromText(rig.crate, kWave, "Square", std::nullopt, nullptr));
  rig.host.RunBlock();
  EXPECT_TRUE(HoldsRow(rig.crate, 5, 0, 256));
  for (int pin = 1; pin <= 8; ++pin) EXPECT_EQ(rig.crate->Buffer(pin)[100], 0.5f);
  for (int pin = 9; pin <= 16; ++pin) EXPECT_EQ(rig.crate->Buffer(pin)[100], -0.5f);
  EXPECT_EQ(rig.crate->Buffer(17)[100], 0.25f);
  EXPECT_EQ(rig.crate->Buffer(18)[100], 0.0f);
  EXPECT_TRUE(rig.host.GuardViolations().empty());
}

// A change announces PS_ONE_CHANGE on pins 1 to 18 in order at the current clock, asking the clock anew
// for each pin; the routine changes once, the first time.
TEST(Wavecrate, AChangeIsAnnouncedOnAllEighteenOutputs)
{
  Rig rig(1024);
  ASSERT_EQ(rig.RunUntilAsleep(1024, 4), 1) << "the initial report arms the count as well";
  EXPECT_EQ(rig.host.CallsOf(rig.crate, HO_PROCESS_ROUTINE_CHANGED).size(), 2u) << "WritePoints, then counting";

  for (int change = 0; change < 3; ++change) {
    SCOPED_TRACE("change " + std::to_string(change));
    rig.host.ClearCalls();
    const uint64_t at = rig.host.Clock() + 300 + 11 * change;
    rig.host.SetValue(rig.crate, kWave, 2 + change, at);
    rig.host.RunBlock();

    std::vector<tfhost::CallRecord> calls;
    for (const tfhost::CallRecord& call : rig.host.Calls())
      if (call.instance_id == rig.crate->Id() && call.clock == static_cast<uint32_t>(at)) calls.push_back(call);
    size_t i = 0;
    while (i < calls.size() && calls[i].opcode != HO_GET_SAMPLE_CLOCK) ++i;
    ASSERT_GE(calls.size(), i + 36);
    for (int pin = 1; pin <= kOutputs; ++pin, i += 2) {
      EXPECT_EQ(calls[i].opcode, HO_GET_SAMPLE_CLOCK) << "pin " << pin;
      EXPECT_EQ(calls[i + 1].opcode, HO_SET_PIN_STATUS) << "pin " << pin;
      EXPECT_EQ(calls[i + 1].index, pin);
      EXPECT_EQ(calls[i + 1].value, PS_ONE_CHANGE);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(calls[i + 1].ptr), static_cast<uintptr_t>(static_cast<uint32_t>(at)));
    }
    EXPECT_EQ(rig.host.CallsOf(rig.crate, HO_SET_PIN_STATUS).size(), 18u);
    EXPECT_TRUE(rig.host.CallsOf(rig.crate, HO_PROCESS_ROUTINE_CHANGED).empty()) << "the same counting routine";
    for (int pin = 1; pin <= kOutputs; ++pin) EXPECT_EQ(rig.crate->Status(pin), PS_ONE_CHANGE);
    rig.RunUntilAsleep(1024, 4);
  }
}

// The count runs from the change: one block size of samples later the module asks to sleep, at the end of
// the block that completes it and not before. The stand-in's buffers are as long as its block size and it
// runs no longer block than that, so one block of 2048 samples is run with a block size of 2048 - once as
// the module's block size too, and once with the module told 1024.
TEST(Wavecrate, SleepsOneBlockSizeAfterAChange)
{
  struct Case {
    const char* name;
    int host_block;
    int module_block;  // what MO_SET_BLOCK_SIZE tells the module
    int change_at;     // offset of the change inside the first block
    std::vector<int> blocks;
    int sleeps_after;  // the block (1-based) at whose end the request comes
  };
  const std::vector<Case> cases = {
      {"block size 1024, blocks of 256", 1024, 1024, 0, {256, 256, 256, 256, 256, 256}, 4},
      {"one block of 2048, block size 2048", 2048, 2048, 0, {2048, 2048}, 1},
      {"one block of 2048, block size 1024", 2048, 1024, 0, {2048, 2048}, 1},
      {"a change in the middle of a block", 1024, 1024, 512, {1024, 1024, 1024}, 2},
      {"blocks of 7, block size 64", 64, 64, 0, std::vector<int>(12, 7), 10},
      {"uneven blocks", 300, 300, 100, {300, 1, 64, 300, 300}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.host_block);
    EXPECT_EQ(rig.host.Config().block_size, c.host_block);
    rig.crate->Dispatch(MO_SET_BLOCK_SIZE, 0, c.module_block, nullptr, 0.0f);
    ASSERT_EQ(rig.RunUntilAsleep(c.host_block, 4), 1);
    const uint64_t calls_asleep = rig.crate->ProcessCallCount();
    rig.host.RunBlock();
    EXPECT_EQ(rig.crate->ProcessCallCount(), calls_asleep) << "no process calls while asleep";

    rig.host.ClearCalls();
    rig.host.SetValue(rig.crate, kWave, 7, rig.host.Clock() + static_cast<uint64_t>(c.change_at));
    uint64_t last_start = 0;
    for (size_t b = 1; b <= c.blocks.size(); ++b) {
      if (b <= static_cast<size_t>(c.sleeps_after)) last_start = rig.host.Clock();
      rig.host.RunBlock(c.blocks[b - 1]);
      EXPECT_EQ(rig.crate->IsSleeping(), b >= static_cast<size_t>(c.sleeps_after)) << "after block " << b;
    }
    const auto sleeps = rig.host.CallsOf(rig.crate, HO_SLEEP);
    ASSERT_EQ(sleeps.size(), 1u);
    EXPECT_GE(sleeps[0].clock, static_cast<uint32_t>(last_start)) << "asked during the block that completes it";
    EXPECT_TRUE(HoldsRow(rig.crate, 7, 0, c.blocks[static_cast<size_t>(c.sleeps_after) - 1]));
  }
}

// A host whose blocks are shorter than the block size it announced, then as long: the module writes its new
// row into the short blocks' part of the buffers and sleeps; every block after, of any length, holds the row.
TEST(Wavecrate, TheRowHoldsOverLongerBlocksAfterShortOnes)
{
  struct Case {
    const char* name;
    int block_size;
    std::vector<int> blocks;  // the change comes at the start of the first
  };
  const std::vector<Case> cases = {
      {"64-frame blocks, then 4096", 4096, std::vector<int>(70, 64)},
      {"a period of 1024, 256, 1024", 1024, {256, 256, 256, 256, 256}},
      {"1, 64, 4096, 37 of 8192", 8192, {1, 64, 4096, 37, 1, 64, 4096, 37}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.block_size, false);
    ASSERT_EQ(rig.RunUntilAsleep(c.block_size, 4), 1);
    rig.host.SetValue(rig.crate, kWave, 5);
    for (int frames : c.blocks) rig.host.RunBlock(frames);
    ASSERT_TRUE(rig.crate->IsSleeping());
    for (int frames : {c.block_size / 2, c.block_size, 3, c.block_size}) {
      rig.host.RunBlock(frames);
      EXPECT_TRUE(HoldsRow(rig.crate, 5, 0, frames)) << "a block of " << frames;
    }
  }
}

// A change while the module counts restarts the count and announces again; a change while it sleeps wakes it.
TEST(Wavecrate, ChangesRestartTheCountAndWakeTheModule)
{
  Rig rig(1024);
  ASSERT_EQ(rig.RunUntilAsleep(1024, 4), 1);
  rig.host.SetValue(rig.crate, kWave, 2);
  rig.host.RunBlock(256);
  rig.host.RunBlock(256);
  rig.host.ClearCalls();
  rig.host.SetValue(rig.crate, kWave, 3);  // 512 samples into the count
  for (int b = 1; b <= 3; ++b) {
    rig.host.RunBlock(256);
    EXPECT_FALSE(rig.crate->IsSleeping()) << "block " << b << " after the second change";
  }
  EXPECT_EQ(rig.host.CallsOf(rig.crate, HO_SET_PIN_STATUS).size(), 18u);
  rig.host.RunBlock(256);
  EXPECT_TRUE(rig.crate->IsSleeping());
  EXPECT_TRUE(HoldsRow(rig.crate, 3, 0, 256));

  // Asleep: nothing is written. The next change wakes it at its clock.
  for (int pin = 1; pin <= kOutputs; ++pin) rig.crate->Buffer(pin)[200] = 9.0f;
  rig.host.RunBlock(256);
  EXPECT_EQ(rig.crate->Buffer(5)[200], 9.0f);
  rig.host.SetValue(rig.crate, kWave, 4, rig.host.Clock() + 100);
  rig.host.RunBlock(256);
  EXPECT_FALSE(rig.crate->IsSleeping());
  EXPECT_TRUE(HoldsRow(rig.crate, 4, 100, 256));
  EXPECT_EQ(rig.RunUntilAsleep(256, 8), 4) << "100..1124 is one block size";
}

// "Wave" values outside the list, as a patch file or a host may hand them in: nothing is written, the
// buffers keep what they hold, the module still announces, counts and sleeps, and a valid value afterwards
// writes its row again. Nothing is written outside the buffers.
TEST(Wavecrate, BadWaveValues)
{
  const int values[] = {0, 12, -1, 100, 32767, -32768, 13};
  for (int value : values) {
    SCOPED_TRACE("Wave " + std::to_string(value));
    Rig rig(256);
    ASSERT_TRUE(rig.RunUntilAsleep(256, 4) > 0);
    const float sentinel = 0.7734375f;
    for (int pin = 1; pin <= kOutputs; ++pin) std::fill(rig.crate->Buffer(pin), rig.crate->Buffer(pin) + 256, sentinel);
    rig.host.ClearCalls();
    rig.host.SetValue(rig.crate, kWave, value, rig.host.Clock() + 10);
    EXPECT_EQ(rig.RunUntilAsleep(256, 8), 2) << "counts and sleeps as for any change";
    EXPECT_EQ(rig.host.CallsOf(rig.crate, HO_SET_PIN_STATUS).size(), 18u);
    for (int pin = 1; pin <= kOutputs; ++pin)
      for (int i = 0; i < 256; ++i) ASSERT_EQ(rig.crate->Buffer(pin)[i], sentinel) << "pin " << pin << " sample " << i;
    rig.host.SetValue(rig.crate, kWave, 9);
    rig.host.RunBlock();
    EXPECT_TRUE(HoldsRow(rig.crate, 9, 0, 256));
    EXPECT_TRUE(rig.host.GuardViolations().empty());
  }
}

// A host that made fewer pins than described: announcements and writes reach only the pins it has.
TEST(Wavecrate, FewerPinsThanDescribed)
{
  auto library = tftest::LoadDeliverable("wavecrate");
  for (int count : {0, 1, 5, 18}) {
    SCOPED_TRACE(count);
    Host host({.sample_rate = 44100.0f, .block_size = 64, .record_calls = true});
    Instance* crate = host.Add(*library, {.pin_count = count});
    ASSERT_NE(crate, nullptr);
    host.Open();
    if (count > 0) host.SetValue(crate, kWave, 5);
    host.Run(1000);
    EXPECT_TRUE(host.GuardViolations().empty());
    for (const auto& call : host.CallsOf(crate, HO_SET_PIN_STATUS)) EXPECT_LT(call.index, count);
    for (int pin = 1; pin < count; ++pin) EXPECT_EQ(crate->Buffer(pin)[10], kRows[4][pin - 1]);
  }
}

}  // namespace
