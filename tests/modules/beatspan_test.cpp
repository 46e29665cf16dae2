// beatspan through its library file: identity and pins, note durations, the status rule with the sleep one
// block size after a change (postponed while an event is queued), streaming tempo, and bad inputs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "legacy_module_harness.h"

namespace {

using tftest::Rig;

constexpr int kBpm = 0, kQuantize = 1, kDotted = 2, kDelayTime = 3;

Rig MakeBeatspan(tfhost::HostConfig config = {.sample_rate = 44100.0f, .block_size = 64, .record_calls = true})
{
  Rig rig = Rig::Make("beatspan", config);
  if (rig.Ok()) rig.host->Open();
  return rig;
}

// Seconds of a note of `beats` quarter notes at `bpm`.
double Seconds(double bpm, double beats)
{
  return 60.0 * beats / bpm;
}

bool BlockIs(const float* p, int n, float value)
{
  for (int i = 0; i < n; ++i)
    if (p[i] != value) return false;
  return true;
}

TEST(Beatspan, IdentityAndPinTable)
{
  Rig rig = Rig::Make("beatspan");
  ASSERT_TRUE(rig.Ok());
  const tfhost::ModuleInfo& info = rig.library->Info();
  EXPECT_EQ(info.interface_kind, tfhost::Interface::kLegacy);
  EXPECT_EQ(info.name, "XJ Beatspan");
  EXPECT_EQ(info.id, "XJ Beatspan Time");
  EXPECT_NE(info.about.find("1.0"), std::string::npos) << info.about;
  EXPECT_EQ(static_cast<uint32_t>(info.magic), 0x0110009Fu);
  EXPECT_EQ(info.legacy_frame_version, 0) << "revision 2 answers 0";
  EXPECT_EQ(rig.instance->Dispatch(MO_IS_QUEUE_EMPTY, 0, 0, nullptr, 0.0f), 1) << "revision 2 answers the queue";

  const tftest::PinRow rows[] = {
      {"BPM", DR_IN, DT_FSAMPLE, "120", nullptr},
      {"quantize", DR_IN, DT_ENUM, "1",
       "1 note=0,1/2 note=1,1/4 note=2,1/8 note=3,1/16 note=4,1/32 note=5,1/64 note=6"},
      {"dotted", DR_IN, DT_ENUM, "0", "NO=0,YES=1"},
      {"delay time", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
  };
  tftest::ExpectPins(info, rows);
}

// "delay time" in volts is the note's duration in seconds; a dotted note halves it.
TEST(Beatspan, NoteDurations)
{
  struct Case {
    double bpm_volts;
    int quantize, dotted;
    double beats;  // what the note value is worth
  };
  const Case cases[] = {
      {120, 2, 0, 1.0},   {120, 2, 1, 0.5}, {60, 0, 0, 4.0},     {60, 6, 0, 0.0625},
      {120, 1, 0, 2.0},   {90, 3, 0, 0.5},  {140, 4, 1, 0.125},  {100, 5, 0, 0.125},
      {133.3, 0, 1, 2.0}, {60, 7, 0, 1.0},  {60, 100, 0, 1.0},   {60, -1, 0, 1.0},
      {60, 2, 2, 1.0},    {60, 2, -1, 1.0}, {0.5, 6, 0, 0.0625}, {1e4, 0, 0, 4.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bpm_volts << " V, quantize " << c.quantize << ", dotted " << c.dotted);
    Rig rig = MakeBeatspan();
    ASSERT_TRUE(rig.Ok());
    rig.Fill(kBpm, static_cast<float>(c.bpm_volts / 10.0));
    rig.host->SetValue(rig.instance, kQuantize, c.quantize);
    rig.host->SetValue(rig.instance, kDotted, c.dotted);
    rig.host->RunBlock();
    const double expected_volts = Seconds(c.bpm_volts, c.beats);
    for (int i = 0; i < rig.BlockSize(); ++i)
      ASSERT_NEAR(10.0 * rig.Out(kDelayTime)[i], expected_volts, 1e-6 * expected_volts) << i;
  }
}

// Tempos that change from sample to sample, every kind at every position of a block and in blocks whose
// length is no multiple of four: each output sample is 60 / BPM × beats / 100 in double, rounded to a float
// (t − t / 2 in double when dotted), or 0 where the tempo is not positive, subnormal, or gives a duration
// beyond the float range. Compared bit for bit.
TEST(Beatspan, EverySampleItsOwnTempo)
{
  const float tempos[] = {12.0f, 0.5f,    -1.0f,           0.0f,   -0.0f,  tftest::kNaN, tftest::kInf,
                          1e30f, 5e-39f,  1.17549435e-38f, 1e-30f, 1e-37f, 3.3e38f,      -5e-39f,
                          7.3f,  1.0e-3f, 2.5e-38f};
  constexpr int kKinds = sizeof tempos / sizeof tempos[0];
  const double beats_of[] = {4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 0.0625};
  for (int block : {1, 3, 64, 67}) {
    for (int quantize = 0; quantize <= 6; ++quantize) {
      for (int dotted = 0; dotted <= 1; ++dotted) {
        SCOPED_TRACE(testing::Message() << "block " << block << ", quantize " << quantize << ", dotted " << dotted);
        Rig rig = MakeBeatspan({.sample_rate = 44100.0f, .block_size = block});
        ASSERT_TRUE(rig.Ok());
        rig.host->SetValue(rig.instance, kQuantize, quantize);
        rig.host->SetValue(rig.instance, kDotted, dotted);
        rig.host->SetInputStatus(rig.instance, kBpm, PS_STREAMING);
        for (int b = 0; b < 2 * kKinds; ++b) {
          for (int i = 0; i < block; ++i) rig.In(kBpm)[i] = tempos[(b + 5 * i) % kKinds];
          rig.host->RunBlock();
          for (int i = 0; i < block; ++i) {
            const float v = tempos[(b + 5 * i) % kKinds];
            float expected = 0.0f;
            const double duration = 60.0 / v * beats_of[quantize] / 100.0;
            if (v > 0 && std::fpclassify(v) != FP_SUBNORMAL && duration <= 3.4028234663852886e38) {
              const float t = static_cast<float>(duration);
              expected = dotted ? static_cast<float>(t - t / 2.0) : t;
            }
            ASSERT_EQ(std::bit_cast<uint32_t>(rig.Out(kDelayTime)[i]), std::bit_cast<uint32_t>(expected))
                << "tempo " << v << " at sample " << i << " of block " << b;
          }
        }
      }
    }
  }
}

TEST(Beatspan, QuarterNoteAt120AndNoTempo)
{
  Rig rig = MakeBeatspan();
  ASSERT_TRUE(rig.Ok());
  rig.Fill(kBpm, 12.0f);  // 120 V
  rig.host->SetValue(rig.instance, kQuantize, 2);
  rig.host->RunBlock();
  EXPECT_FLOAT_EQ(rig.Out(kDelayTime)[5], 0.05f) << "a 1/4 note at 120 is 0.5 V";
  rig.host->SetValue(rig.instance, kDotted, 1);
  rig.host->RunBlock();
  EXPECT_FLOAT_EQ(rig.Out(kDelayTime)[5], 0.025f) << "dotted: 0.25 V";
  // Before any change the open values hold: a 1/2 note.
  Rig fresh = MakeBeatspan({.sample_rate = 44100.0f, .block_size = 64, .initial_status_reports = false});
  ASSERT_TRUE(fresh.Ok());
  fresh.host->RunBlock();
  EXPECT_FLOAT_EQ(fresh.Out(kDelayTime)[0], 0.1f) << "120 V, 1/2 note: 1 V";
  for (float bpm : {0.0f, -1.0f, -1e-30f}) {
    fresh.Fill(kBpm, bpm);
    fresh.host->RunBlock();
    EXPECT_EQ(fresh.Out(kDelayTime)[3], 0.0f) << bpm;
  }
}

// With everything static after open, the module writes one block size of samples and then asks to sleep;
// a list change wakes it, is announced as a one-off change at its clock and written for another block size
// of samples.
TEST(Beatspan, StaticInputsSleepOneBlockSizeAfterAChange)
{
  Rig rig = MakeBeatspan();
  ASSERT_TRUE(rig.Ok());
  const int n = rig.BlockSize();
  rig.host->RunBlock();
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kDelayTime), PS_STATIC);
  EXPECT_EQ(rig.host->CallsOf(rig.instance, HO_SLEEP).size(), 1u);
  EXPECT_TRUE(rig.instance->IsSleeping());
  EXPECT_TRUE(BlockIs(rig.Out(kDelayTime), n, 0.1f));
  const uint64_t calls_before = rig.instance->ProcessCallCount();
  rig.host->Run(5 * n);
  EXPECT_EQ(rig.instance->ProcessCallCount(), calls_before) << "asleep: no process calls";

  // A change of "quantize" at the start of a block: the new value for one block, then sleep again.
  rig.host->SetValue(rig.instance, kQuantize, 0);
  rig.host->RunBlock();
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kDelayTime), PS_ONE_CHANGE);
  EXPECT_TRUE(BlockIs(rig.Out(kDelayTime), n, 0.2f)) << "1 note at 120: 2 V";
  EXPECT_EQ(rig.host->CallsOf(rig.instance, HO_SLEEP).size(), 2u);
  EXPECT_TRUE(rig.instance->IsSleeping());
}

// A change inside a block: the count runs one block size from that sample, so the sleep comes in the next
// block. At the first sub-block of the waking block the count has long run out, but the change is still
// queued: the module must not sleep then, or the host would not call it for the next block.
TEST(Beatspan, SleepWaitsWhileAnEventIsQueued)
{
  Rig rig = MakeBeatspan();
  ASSERT_TRUE(rig.Ok());
  const int n = rig.BlockSize();
  rig.host->RunBlock();
  ASSERT_TRUE(rig.instance->IsSleeping());
  rig.host->Run(3 * n);
  const uint64_t change_block = rig.host->Clock();
  const int at = 10;
  rig.host->SetValue(rig.instance, kQuantize, 3, change_block + at);  // a 1/8 note: 0.25 V
  rig.host->RunBlock();
  const float* out = rig.Out(kDelayTime);
  EXPECT_TRUE(BlockIs(out, at, 0.1f)) << "the old value before the change";
  EXPECT_TRUE(BlockIs(out + at, n - at, 0.025f));
  EXPECT_FALSE(rig.instance->IsSleeping());
  auto sleeps = rig.host->CallsOf(rig.instance, HO_SLEEP);
  ASSERT_EQ(sleeps.size(), 1u) << "only the sleep after open so far";
  const auto status = rig.host->CallsOf(rig.instance, HO_SET_PIN_STATUS).back();
  EXPECT_EQ(status.value, PS_ONE_CHANGE);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(status.ptr), static_cast<uintptr_t>(change_block + at));

  rig.host->RunBlock();
  EXPECT_TRUE(BlockIs(rig.Out(kDelayTime), n, 0.025f)) << "the whole next block carries the new value";
  sleeps = rig.host->CallsOf(rig.instance, HO_SLEEP);
  ASSERT_EQ(sleeps.size(), 2u);
  EXPECT_EQ(sleeps.back().clock, static_cast<uint32_t>(change_block + n));
  EXPECT_TRUE(rig.instance->IsSleeping());
}

// A streaming tempo streams the output, sample by sample, and never sleeps; back to static it sleeps again.
TEST(Beatspan, StreamingTempoStreamsAndNeverSleeps)
{
  Rig rig = MakeBeatspan();
  ASSERT_TRUE(rig.Ok());
  const int n = rig.BlockSize();
  rig.host->SetInputStatus(rig.instance, kBpm, PS_STREAMING);
  rig.host->SetValue(rig.instance, kQuantize, 2);
  for (int b = 0; b < 20; ++b) {
    float* bpm = rig.In(kBpm);
    for (int i = 0; i < n; ++i) bpm[i] = static_cast<float>((60.0 + b * n + i) / 10.0);
    rig.host->RunBlock();
    for (int i = 0; i < n; ++i)
      ASSERT_NEAR(10.0 * rig.Out(kDelayTime)[i], Seconds(10.0 * bpm[i], 1.0), 1e-6) << b << " " << i;
  }
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kDelayTime), PS_STREAMING);
  EXPECT_TRUE(rig.host->CallsOf(rig.instance, HO_SLEEP).empty());
  rig.host->SetInputStatus(rig.instance, kBpm, PS_STATIC);
  rig.host->RunBlock();
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kDelayTime), PS_STATIC);
  EXPECT_EQ(rig.host->CallsOf(rig.instance, HO_SLEEP).size(), 1u);
  EXPECT_TRUE(rig.instance->IsSleeping());
}

// Any float as tempo and any 16-bit list values: the output is always finite, 0 for no usable tempo.
TEST(Beatspan, BadInputs)
{
  struct Case {
    const char* what;
    float bpm;
    int quantize, dotted;
    double expected;  // stream value; negative: 60 / bpm × beats / 100 for the given beats
    double beats;
  };
  const Case cases[] = {
      {"NaN", tftest::kNaN, 2, 0, 0.0, 0},
      {"+inf", tftest::kInf, 2, 0, 0.0, 0},
      {"-inf", -tftest::kInf, 2, 0, 0.0, 0},
      {"-1e30", -1e30f, 2, 0, 0.0, 0},
      {"1e30", 1e30f, 0, 0, -1, 4.0},
      {"denormal", tftest::kDenormal, 0, 0, 0.0, 0},
      {"smallest normal, dotted", 1.17549435e-38f, 0, 1, -1, 2.0},
      {"duration beyond the float range", 5e-39f, 0, 0, 0.0, 0},
      {"tiny but representable", 1e-30f, 6, 0, -1, 0.0625},
      {"quantize -32768", 12.0f, -32768, 0, -1, 1.0},
      {"quantize 32767", 12.0f, 32767, 0, -1, 1.0},
      {"quantize 65536 + 4", 12.0f, 65540, 0, -1, 0.25},
      {"dotted 65537", 12.0f, 2, 65537, -1, 0.5},
      {"dotted -32768", 12.0f, 2, -32768, -1, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig = MakeBeatspan();
    ASSERT_TRUE(rig.Ok());
    rig.Fill(kBpm, c.bpm);
    rig.host->SetValue(rig.instance, kQuantize, c.quantize);
    rig.host->SetValue(rig.instance, kDotted, c.dotted);
    rig.host->RunBlock();
    const float* out = rig.Out(kDelayTime);
    ASSERT_TRUE(tftest::AllFinite(out, rig.BlockSize()));
    const double expected = c.expected >= 0 ? c.expected : 60.0 / c.bpm * c.beats / 100.0;
    EXPECT_NEAR(out[0], expected, 1e-6 * expected);
    EXPECT_TRUE(BlockIs(out, rig.BlockSize(), out[0]));
    // Back to a usable tempo.
    rig.Fill(kBpm, 12.0f);
    rig.host->SetValue(rig.instance, kQuantize, 2);
    rig.host->SetValue(rig.instance, kDotted, 0);
    rig.host->RunBlock();
    EXPECT_FLOAT_EQ(rig.Out(kDelayTime)[0], 0.05f);
    EXPECT_TRUE(rig.host->GuardViolations().empty());
  }
}

}  // namespace
