// Tonalift through its library file: identity and pins, the ring and its heads, the pitch mapping, bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "block_feeds.h"
#include "deliverable_checks.h"
#include "tfhost/host.h"

namespace {

using tfhost::Host;
using tfhost::Instance;
using tfhost::Library;

constexpr int kInput = 0;
constexpr int kPitch = 1;
constexpr int kSize = 2;
constexpr int kOutput = 3;
constexpr double kPi = 3.14159265358979323846;

using tftest::Constant;
using tftest::Feed;
using tftest::Noise;

// in[t] = t + 1: every sample names the clock at which it was written (exact in floats up to 2^24).
Feed Ramp()
{
  return [](float* b, int n, int64_t t0) {
    for (int i = 0; i < n; ++i) b[i] = static_cast<float>(t0 + i + 1);
  };
}

// One instance with both audio inputs fed by the test.
struct Rig {
  explicit Rig(int block, int16_t size = 900) : host({.sample_rate = 44100.0f, .block_size = block}), block(block)
  {
    instance = host.Add(tftest::Deliverable("tonalift"));
    host.SetInputStatus(instance, kInput, PS_STREAMING);
    host.SetInputStatus(instance, kPitch, PS_STREAMING);
    host.Open();
    SetSize(size);
  }
  void SetSize(int16_t size) { host.SetValue(instance, kSize, size); }
  // Runs `frames` samples in blocks; appends the output.
  void Run(int64_t frames, const Feed& input, const Feed& pitch, std::vector<float>* out = nullptr)
  {
    while (frames > 0) {
      const int n = static_cast<int>(std::min<int64_t>(frames, block));
      input(instance->OwnBuffer(kInput), n, clock);
      pitch(instance->OwnBuffer(kPitch), n, clock);
      host.RunBlock(n);
      if (out != nullptr) out->insert(out->end(), instance->Buffer(kOutput), instance->Buffer(kOutput) + n);
      clock += n;
      frames -= n;
    }
  }

  Host host;
  Instance* instance = nullptr;
  int block;
  int64_t clock = 0;
};

// The read-head speed that a pitch gives: 2^(p·10 − 5) in double, kept as a float.
float RatioOf(float pitch)
{
  return static_cast<float>(std::pow(2.0, static_cast<double>(pitch) * 10.0 - 5.0));
}

// What the ring holds, from its definition: the ring has max(len, 0) + 1 entries and the write head, starting
// at entry 0 after open, writes one entry per clock, so entry j last received the ramp sample of the latest
// clock t_w <= t with t_w ≡ j (mod ring length). Entries never written, and those outside the ring, hold 0.
float RampEntry(int64_t len, int64_t j, int64_t t)
{
  const int64_t ring = std::max<int64_t>(len, 0) + 1;
  if (j >= ring || j > t) return 0.0f;
  const int64_t written = t - ((t - j) % ring);
  return static_cast<float>(written + 1);
}

// The expected output for a ramp input and a fixed ring: the read head starts at 0, moves by the block's
// speed after every sample and restarts at exactly 0 once it passes the last entry; the output interpolates
// linearly between the entry at the head and the next one.
std::vector<float> ExpectedRampOutput(int64_t len, const std::vector<float>& ratio_per_sample)
{
  std::vector<float> expected;
  float read = 0.0f;
  for (int64_t t = 0; t < static_cast<int64_t>(ratio_per_sample.size()); ++t) {
    const int64_t i = static_cast<int64_t>(std::floor(read));
    const float fr = read - static_cast<float>(i);
    const float a = RampEntry(len, i, t);
    const float b = RampEntry(len, i + 1, t);
    expected.push_back(a + (b - a) * fr);
    read += ratio_per_sample[static_cast<size_t>(t)];
    if (read > static_cast<float>(len)) read = 0.0f;
  }
  return expected;
}

TEST(Tonalift, IdentityAndPins)
{
  const tfhost::ModuleInfo& info = tftest::Deliverable("tonalift").Info();
  EXPECT_EQ(info.interface_kind, tfhost::Interface::kCurrent);
  EXPECT_EQ(info.sdk_version, 2120);
  EXPECT_EQ(info.name, "OKT Tonalift");
  EXPECT_EQ(info.id, "OKT Tonalift");
  EXPECT_NE(info.about.find("1.0"), std::string::npos) << info.about;
  EXPECT_EQ(info.flags, 0);
  EXPECT_EQ(static_cast<uint32_t>(info.magic), 0x8b000037u);
  EXPECT_FALSE(info.has_panel);

  const tftest::PinRow rows[] = {
      {"Input", DR_IN, DT_FSAMPLE, "0", nullptr},
      {"Pitch", DR_IN, DT_FSAMPLE, "5", nullptr},
      {"Bufer Size", DR_IN, DT_ENUM, "900", "Small=225,Medium=450,Average=900,Large=1800,Extra Large=3600"},
      {"Output", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
  };
  tftest::ExpectPins(info, rows);

  // Open announces the output as streaming.
  Rig rig(64);
  EXPECT_EQ(rig.instance->Status(kOutput), PS_STREAMING);
}

// 5 V gives speed 1: after a fresh open both heads stand together, so (write before read) the output is the
// input itself, sample for sample, for every ring size and block size.
TEST(Tonalift, FiveVoltsPassesTheInputThrough)
{
  for (int16_t size : {225, 450, 900, 1800, 3600}) {
    for (int block : {1, 7, 64, 300, 1024}) {
      SCOPED_TRACE(testing::Message() << "size " << size << ", block " << block);
      Rig rig(block, size);
      std::vector<float> out;
      rig.Run(9000, Noise(7), Constant(0.5f), &out);
      std::vector<float> reference(9000);
      Noise(7)(reference.data(), 9000, 0);
      ASSERT_EQ(out, reference);
      EXPECT_TRUE(rig.host.GuardViolations().empty());
    }
  }
}

// The ring of len + 1 entries, the wrap that drops the overshoot and the linear interpolation, for every list
// value and for values outside the list, at speeds that floats hold exactly (1/32 at 0 V, 32 at 10 V, 1).
TEST(Tonalift, RingLengthWrapAndInterpolation)
{
  for (int16_t size : {225, 450, 900, 1800, 3600, 1, 2, 226, 32767, 0, -1, -32768}) {
    for (float pitch : {0.0f, 1.0f, 0.5f}) {
      SCOPED_TRACE(testing::Message() << "size " << size << ", pitch " << pitch);
      ASSERT_EQ(RatioOf(0.0f), 1.0f / 32.0f);
      ASSERT_EQ(RatioOf(1.0f), 32.0f);
      constexpr int kFrames = 12000;
      Rig rig(256, size);
      std::vector<float> out;
      rig.Run(kFrames, Ramp(), Constant(pitch), &out);
      const std::vector<float> expected = ExpectedRampOutput(size, std::vector<float>(kFrames, RatioOf(pitch)));
      for (int t = 0; t < kFrames; ++t) ASSERT_EQ(out[t], expected[t]) << "t = " << t;
      EXPECT_TRUE(rig.host.GuardViolations().empty());
    }
  }
}

// 6 V doubles the speed: a sine comes out an octave up between the jumps. Rising zero crossings of the input
// lie 64 samples apart; those of the output 32 apart, except around the jumps.
TEST(Tonalift, SixVoltsIsAnOctaveUp)
{
  constexpr int kPeriod = 64;
  const Feed sine = [](float* b, int n, int64_t t0) {
    for (int i = 0; i < n; ++i)
      b[i] = static_cast<float>(0.5 * std::sin(2.0 * kPi * static_cast<double>(t0 + i) / kPeriod + 0.3));
  };
  Rig rig(512, 3600);
  std::vector<float> out;
  rig.Run(40000, sine, Constant(0.6f), &out);

  std::vector<double> crossings;
  for (size_t t = 1; t < out.size(); ++t)
    if (out[t - 1] < 0.0f && out[t] >= 0.0f) crossings.push_back(t - 1 + out[t - 1] / (out[t - 1] - out[t]));
  std::vector<double> periods;
  for (size_t k = 1; k < crossings.size(); ++k) periods.push_back(crossings[k] - crossings[k - 1]);
  ASSERT_GT(periods.size(), 1000u);
  int octave = 0;
  for (double p : periods) octave += std::fabs(p - kPeriod / 2.0) < 0.05 ? 1 : 0;
  // A 3601-entry ring read at double speed jumps where the read head restarts (every 1800 samples) and where
  // it laps the write head (every 3601 samples); a jump spoils at most the few periods around it.
  const int at_most_spoiled = 3 * (40000 / 1800 + 40000 / 3601 + 2);
  EXPECT_GE(octave, static_cast<int>(periods.size()) - at_most_spoiled)
      << octave << " of " << periods.size() << " periods are half the input's";
}

// At 6 V the read head wraps about every len / 2 samples and restarts at entry 0. The input marks entry 0:
// it is 1 exactly when the write head stands there and 0 elsewhere, so the output is 1 exactly when the read
// head reads entry 0 (always at fraction 0, right after a restart) and 0 at every other sample.
TEST(Tonalift, SixVoltsRestartsTheReadHeadEveryHalfRing)
{
  for (int16_t size : {225, 450, 900, 1800, 3600}) {
    SCOPED_TRACE(testing::Message() << "size " << size);
    const int ring = size + 1;
    const Feed marks = [ring](float* b, int n, int64_t t0) {
      for (int i = 0; i < n; ++i) b[i] = (t0 + i) % ring == 0 ? 1.0f : 0.0f;
    };
    Rig rig(333, size);
    std::vector<float> out;
    rig.Run(30000, marks, Constant(0.6f), &out);
    std::vector<int> restarts;
    for (int t = 0; t < static_cast<int>(out.size()); ++t) {
      if (out[t] == 1.0f)
        restarts.push_back(t);
      else
        ASSERT_EQ(out[t], 0.0f) << "t = " << t;
    }
    ASSERT_GE(restarts.size(), 5u);
    EXPECT_EQ(restarts[0], 0);
    for (size_t k = 1; k < restarts.size(); ++k) {
      const int interval = restarts[k] - restarts[k - 1];
      EXPECT_NEAR(interval, (size + 1) / 2.0, 1.0) << "restart " << k;
    }
  }
}

// "Pitch" is read at the first sample of each block only: the other samples of the block carry other speeds
// that must have no effect. Each block's speed comes from its own first sample.
TEST(Tonalift, PitchIsReadOncePerBlock)
{
  constexpr int kBlock = 200;
  const float firsts[] = {0.5f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f, 1.0f, 0.5f};
  const Feed pitch = [&](float* b, int n, int64_t t0) {
    std::fill(b, b + n, 0.8f);  // never the block's speed
    b[0] = firsts[t0 / kBlock];
  };
  Rig rig(kBlock, 1800);
  std::vector<float> out;
  rig.Run(kBlock * 10, Ramp(), pitch, &out);
  std::vector<float> ratios;
  for (float first : firsts) ratios.insert(ratios.end(), kBlock, RatioOf(first));
  const std::vector<float> expected = ExpectedRampOutput(1800, ratios);
  for (size_t t = 0; t < out.size(); ++t) ASSERT_EQ(out[t], expected[t]) << "t = " << t;
}

// Switching from 3600 to 225 while both heads stand at entry 1024: each head works once more at its old
// position and then restarts at entry 0; the ring keeps its contents.
TEST(Tonalift, ShrinkingTheRingRestartsBothHeads)
{
  constexpr int kBlock = 256;
  Rig rig(kBlock, 3600);
  std::vector<float> out;
  rig.Run(1024, Ramp(), Constant(0.5f), &out);  // speed 1: both heads at 1024 now
  rig.SetSize(225);
  rig.Run(kBlock, Ramp(), Constant(1.0f), &out);  // speed 32 from here
  const float* block = out.data() + 1024;
  // t = 1024: the write head writes entry 1024 once more (value 1025) and restarts; the read head reads
  // entry 1024 once more, then restarts.
  EXPECT_EQ(block[0], 1025.0f);
  // t = 1025: both heads at entry 0; write before read gives the sample just written.
  EXPECT_EQ(block[1], 1026.0f);
  // t = 1026..1031: entries 32, 64, ..., 192 still hold what the first lap wrote (value = entry + 1).
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(block[1 + k], static_cast<float>(32 * k + 1)) << k;
  // t = 1032: entry 224, the last read position below 225; 256 is past the new end, so t = 1033 reads
  // entry 0 again, which the write head filled at t = 1025.
  EXPECT_EQ(block[8], 225.0f);
  EXPECT_EQ(block[9], 1026.0f);
  EXPECT_EQ(block[10], 33.0f);
  EXPECT_TRUE(rig.host.GuardViolations().empty());
}

// What goes into the ring, bit for bit, against a model of the heads written from the rule: a NaN or an
// infinity is stored as +0, a subnormal as a zero of its sign, everything else (an exact zero of either sign
// and the smallest normal numbers among them) as it is. The input is noise in which blocks in turn hold
// nothing special, an exact zero, a subnormal, or a NaN or an infinity, in blocks shorter and longer than the
// module's cleaning pieces.
TEST(Tonalift, WhatGoesIntoTheRing)
{
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kMin = std::numeric_limits<float>::min();
  const float kinds[4][4] = {
      {0.25f, -0.125f, kMin, -kMin},               // stored as they are
      {0.0f, -0.0f, 0.0f, -0.0f},                  // exact zeros, stored as they are
      {1e-40f, -1e-45f, 1.1754942e-38f, -3e-39f},  // subnormals, the largest among them
      {kNaN, kInf, -kInf, -kNaN},                  // stored as +0
  };
  const Feed noise = Noise(11);
  // One special per block, each block at another position, so that every lane of the block's quick look
  // and its tail meets one alone.
  const auto input = [&](int block) {
    return [&, block](float* b, int n, int64_t t0) {
      noise(b, n, t0);
      const int64_t k = t0 / block;
      b[(k * 5 + k / 4) % n] = kinds[k % 4][(k / 4) % 4];
    };
  };
  const auto stored = [](float x) {
    if (std::isnan(x) || std::isinf(x)) return 0.0f;
    if (std::fpclassify(x) == FP_SUBNORMAL) return std::copysign(0.0f, x);
    return x;
  };
  for (float pitch : {0.5f, 0.5583f, 0.43f}) {
    for (int block : {1, 7, 64, 300, 1024}) {
      SCOPED_TRACE(testing::Message() << "pitch " << pitch << ", block " << block);
      Rig rig(block, 900);
      std::vector<float> in_all, out;
      const auto feed = input(block);
      const Feed recorded = [&](float* b, int n, int64_t t0) {
        feed(b, n, t0);
        in_all.insert(in_all.end(), b, b + n);
      };
      rig.Run(8000, recorded, Constant(pitch), &out);

      std::vector<float> ring(902, 0.0f);
      const float ratio = RatioOf(pitch);
      int write = 0;
      float read = 0.0f;
      for (size_t t = 0; t < in_all.size(); ++t) {
        ring[static_cast<size_t>(write)] = stored(in_all[t]);
        write = write == 900 ? 0 : write + 1;
        const size_t i = static_cast<size_t>(read);
        const float expected = ring[i] + (ring[i + 1] - ring[i]) * (read - static_cast<float>(i));
        ASSERT_EQ(std::memcmp(&expected, &out[t], sizeof expected), 0)
            << "t = " << t << ": " << out[t] << ", expected " << expected;
        read += ratio;
        if (read > 900.0f) read = 0.0f;
      }
    }
  }
}

// Bad input of every kind: no access outside the buffers (the guard zones and, in the sanitizer build, the
// object), outputs finite again once the input is, and the chosen behaviour for a NaN "Pitch".
TEST(Tonalift, BadInput)
{
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    int16_t size;                       // for the whole run
    Feed warmup_pitch;                  // 4 blocks before the bad stretch
    Feed bad_input;                     // 6 blocks
    Feed bad_pitch;                     // 6 blocks
    std::optional<float> like;          // during the bad stretch the output equals a run with this pitch
    std::optional<int16_t> after_size;  // "Bufer Size" after the bad stretch
    float after_pitch = 0.55f;          // "Pitch" after the bad stretch
  };
  const Feed five = Constant(0.5f);
  const Case cases[] = {
      {"NaN pitch from the start counts as 5 V", 900, Constant(kNaN), Noise(3), Constant(kNaN), 0.5f, {}},
      {"NaN pitch holds the last valid one", 900, Constant(0.6f), Noise(3), Constant(kNaN), 0.6f, {}},
      {"NaN pitch holds a slow one", 3600, Constant(0.13f), Noise(3), Constant(kNaN), 0.13f, {}},
      {"+Inf pitch restarts every sample", 900, five, Noise(3), Constant(kInf), 3.5f, {}},
      {"huge pitch restarts every sample", 3600, five, Noise(3), Constant(1e30f), 3.5f, {}},
      {"largest float pitch", 32767, five, Noise(3), Constant(3.4e38f), 3.5f, {}},
      {"-Inf pitch stops the head", 900, five, Noise(3), Constant(-kInf), -20.0f, {}},
      {"huge negative pitch", 900, five, Noise(3), Constant(-1e30f), -20.0f, {}},
      {"denormal pitch", 225, five, Noise(3), Constant(1e-40f), {}, {}},
      {"pitch alternating NaN and numbers",
       450,
       five,
       Noise(3),
       [](float* b, int n, int64_t t0) { std::fill(b, b + n, (t0 / 256) % 2 ? kNaN : 0.55f); },
       {},
       {}},
      {"NaN input", 1800, five, Constant(kNaN), Constant(0.57f), {}, {}},
      {"+Inf input", 3600, five, Constant(kInf), Constant(0.6f), {}, {}},
      {"-Inf input", 225, five, Constant(-kInf), Constant(0.4f), {}, {}},
      {"huge input", 900, five, Constant(3.4e38f), Constant(0.63f), {}, {}},
      {"denormal input", 900, five, Constant(1e-42f), Constant(0.6f), {}, {}},
      {"size 0", 0, five, Noise(3), Constant(0.7f), {}, {}},
      {"size -1", -1, five, Noise(3), Constant(1e30f), {}, {}},
      {"size -32768", -32768, five, Noise(3), Constant(0.2f), {}, {}},
      {"size 32767", 32767, five, Noise(3), Constant(1.0f), {}, {}},
      {"size 1", 1, five, Noise(3), Constant(0.9f), {}, {}},
      // A NaN stored beyond the new end of a shrunk ring is what the head weighs with 0 on the last entry.
      // The bad stretch fills the whole 901-entry ring; at speed 1 the head then stands on the last entry
      // of the shrunk ring once per lap.
      {"NaN left beyond a shrunk ring", 900, five, Constant(kNaN), Constant(0.5f), {}, 225, 0.5f},
      {"Inf left beyond a ring shrunk to 0", 900, five, Constant(kInf), Constant(0.5f), {}, 0, 0.5f},
  };
  constexpr int kBlock = 256;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(kBlock, c.size);
    std::vector<float> out;
    rig.Run(4 * kBlock, Noise(1), c.warmup_pitch, &out);
    const size_t bad_begin = out.size();
    rig.Run(6 * kBlock, c.bad_input, c.bad_pitch, &out);
    const size_t bad_end = out.size();
    if (c.after_size) rig.SetSize(*c.after_size);
    rig.Run(200 * kBlock, Noise(2), Constant(c.after_pitch), &out);
    EXPECT_TRUE(rig.host.GuardViolations().empty());

    if (c.like) {
      // The twin sees the same pitch where it was a number, and the expected pitch where it was not.
      const float like = *c.like;
      const Feed warmup = [&](float* b, int n, int64_t t0) {
        c.warmup_pitch(b, n, t0);
        for (int i = 0; i < n; ++i)
          if (std::isnan(b[i])) b[i] = like;
      };
      Rig twin(kBlock, c.size);
      std::vector<float> twin_out;
      twin.Run(4 * kBlock, Noise(1), warmup, &twin_out);
      twin.Run(6 * kBlock, c.bad_input, Constant(*c.like), &twin_out);
      for (size_t t = bad_begin; t < bad_end; ++t) ASSERT_EQ(out[t], twin_out[t]) << "t = " << t;
    }
    // Every ring entry has been written again within one lap of the write head (at most 32768 clocks here);
    // from then on every output sample is finite and within the input's range.
    const size_t settled = bad_end + 32768 + kBlock;
    for (size_t t = settled; t < out.size(); ++t) {
      ASSERT_TRUE(std::isfinite(out[t])) << "t = " << t;
      ASSERT_LE(std::fabs(out[t]), 0.5f) << "t = " << t;
    }
  }
}

}  // namespace
