// Roomtail through its library file: identity and pins, the twelve comb echoes, the feedback and cutoff
// limits, the resting rule, bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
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
constexpr int kSize = 1;
constexpr int kDamp = 2;
constexpr int kOutput = 3;
constexpr double kPi = 3.14159265358979323846;
constexpr int kCombLength[12] = {640, 610, 569, 538, 507, 465, 436, 404, 363, 334, 301, 261};

using tftest::Constant;
using tftest::Feed;
using tftest::Noise;

// A control value that counts only at the block's first sample: the rest of the block carries `junk`.
Feed FirstSample(float value, float junk)
{
  return [value, junk](float* b, int n, int64_t) {
    std::fill(b, b + n, junk);
    b[0] = value;
  };
}

// The comb bank and low-pass from their published definition, in double precision, with the resting rule
// on a test slot of its own (the module uses its output buffer).
class ReferenceReverb {
 public:
  ReferenceReverb(double rate, int block) : m_rate(rate), m_slot(static_cast<size_t>(block), 0.0)
  {
    for (int k = 0; k < 12; ++k) m_comb[k].assign(static_cast<size_t>(kCombLength[k]), 0.0);
  }

  static double Feedback(double size) { return std::clamp(0.2 * size + 0.8, -0.99, 0.99); }
  double Cutoff(double damp) const
  {
    const double fc = damp * 0.5 * m_rate / 3.0;
    return std::isnan(fc) ? 100.0 : std::clamp(fc, 100.0, m_rate / 3.0);
  }

  // One block; size and damp count for the whole block.
  void Block(const float* in, int n, double size, double damp, std::vector<double>* out)
  {
    const double g = Feedback(size);
    // Cookbook bilinear low-pass with Q = 1.
    const double k = std::tan(kPi * Cutoff(damp) / m_rate);
    const double norm = 1.0 / (1.0 + k + k * k);
    const double a0 = k * k * norm, a1 = 2.0 * a0, a2 = a0;
    const double b1 = 2.0 * (k * k - 1.0) * norm, b2 = (1.0 - k + k * k) * norm;
    for (int i = 0; i < n; ++i) {
      double& slot = m_slot[static_cast<size_t>(i)];
      if (in[i] != 0.0f) slot = in[i];
      if (slot != 0.0) {
        double sum = 0.0;
        for (int c = 0; c < 12; ++c) {
          m_comb[c][m_pos[c]] = g * (in[i] + m_comb[c][m_pos[c]]);
          m_pos[c] = (m_pos[c] + 1) % kCombLength[c];
          sum += m_comb[c][m_pos[c]];
        }
        const double x = 0.09 * sum;
        const double y = a0 * x + a1 * m_x1 + a2 * m_x2 - b1 * m_y1 - b2 * m_y2;
        m_x2 = m_x1;
        m_x1 = x;
        m_y2 = m_y1;
        m_y1 = y;
        m_last = y;
      }
      slot = m_last;
      out->push_back(slot);
    }
  }

 private:
  double m_rate;
  std::vector<double> m_comb[12];
  int m_pos[12] = {};
  double m_x1 = 0, m_x2 = 0, m_y1 = 0, m_y2 = 0, m_last = 0;
  std::vector<double> m_slot;
};

struct Rig {
  Rig(int block, float rate = 44100.0f) : host({.sample_rate = rate, .block_size = block}), block(block)
  {
    instance = host.Add(tftest::Deliverable("roomtail"));
    for (int pin : {kInput, kSize, kDamp}) host.SetInputStatus(instance, pin, PS_STREAMING);
    host.Open();
  }
  // Runs `frames` samples in blocks; appends the output. Null feeds leave a buffer as it is.
  void Run(int64_t frames, const Feed& input, const Feed& size, const Feed& damp, std::vector<float>* out = nullptr,
           ReferenceReverb* reference = nullptr, std::vector<double>* expected = nullptr)
  {
    while (frames > 0) {
      const int n = static_cast<int>(std::min<int64_t>(frames, block));
      float* in = instance->OwnBuffer(kInput);
      if (input) input(in, n, clock);
      if (size) size(instance->OwnBuffer(kSize), n, clock);
      if (damp) damp(instance->OwnBuffer(kDamp), n, clock);
      if (reference != nullptr)
        reference->Block(in, n, instance->OwnBuffer(kSize)[0], instance->OwnBuffer(kDamp)[0], expected);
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

// Float arithmetic against double: a low-pass far below the sample rate (100 Hz at 96 kHz) loses about three
// decimal digits in floats; a feedback of 0.98 instead of 0.99 already differs by a percent.
void ExpectClose(const std::vector<float>& out, const std::vector<double>& expected, size_t from = 0)
{
  ASSERT_EQ(out.size(), expected.size());
  for (size_t t = from; t < out.size(); ++t)
    ASSERT_NEAR(out[t], expected[t], 5e-5 + 2e-3 * std::fabs(expected[t])) << "t = " << t;
}

TEST(Roomtail, IdentityAndPins)
{
  const tfhost::ModuleInfo& info = tftest::Deliverable("roomtail").Info();
  EXPECT_EQ(info.interface_kind, tfhost::Interface::kCurrent);
  EXPECT_EQ(info.sdk_version, 2120);
  EXPECT_EQ(info.name, "OKT Roomtail-12");
  EXPECT_EQ(info.id, "OKT Roomtail-12");
  EXPECT_NE(info.about.find("Roomtail"), std::string::npos) << info.about;
  EXPECT_NE(info.about.find("1.0"), std::string::npos) << info.about;
  EXPECT_EQ(info.flags, 0);
  EXPECT_EQ(static_cast<uint32_t>(info.magic), 0x50f5c083u);

  const tftest::PinRow rows[] = {{"Input", DR_IN, DT_FSAMPLE, "1", nullptr},
                                 {"Size", DR_IN, DT_FSAMPLE, "5", nullptr},
                                 {"Damp", DR_IN, DT_FSAMPLE, "5", nullptr},
                                 {"Output", DR_OUT, DT_FSAMPLE, nullptr, nullptr}};
  tftest::ExpectPins(info, rows);
  Rig rig(64);
  EXPECT_EQ(rig.instance->Status(kOutput), PS_STREAMING);
}

// An impulse, with the input kept non-zero (1e-30) at every later sample so that every sample is processed.
// Undoing the low-pass (its coefficients computed here from the cookbook formula) recovers the comb sum:
// 0.09 × g at the first return of each comb, L − 1 samples after the impulse, and 0.09 × g² where the
// shortest combs come round a second time.
TEST(Roomtail, TwelveCombEchoesOfAnImpulse)
{
  constexpr double kRate = 44100.0;
  Rig rig(1024, static_cast<float>(kRate));
  std::vector<float> out;
  const Feed impulse = [](float* b, int n, int64_t t0) {
    std::fill(b, b + n, 1e-30f);
    if (t0 == 0) b[0] = 1.0f;
  };
  rig.Run(1024, impulse, Constant(0.5f), Constant(2.0f), &out);  // g = 0.9, cutoff a third of the rate

  for (int t = 0; t < 260; ++t) ASSERT_EQ(out[t], 0.0f) << "nothing returns before the shortest comb, t = " << t;
  EXPECT_GT(std::fabs(out[260]), 0.01f) << "the shortest comb (261) returns after 260 samples";

  const double k = std::tan(kPi / 3.0);
  const double norm = 1.0 / (1.0 + k + k * k);
  const double a0 = k * k * norm, a1 = 2.0 * a0, a2 = a0;
  const double b1 = 2.0 * (k * k - 1.0) * norm, b2 = (1.0 - k + k * k) * norm;
  std::vector<double> x(out.size(), 0.0);
  for (size_t t = 0; t < 700; ++t) {
    const double y0 = out[t], y1 = t >= 1 ? out[t - 1] : 0.0, y2 = t >= 2 ? out[t - 2] : 0.0;
    const double x1 = t >= 1 ? x[t - 1] : 0.0, x2 = t >= 2 ? x[t - 2] : 0.0;
    x[t] = (y0 + b1 * y1 + b2 * y2 - a1 * x1 - a2 * x2) / a0;
  }
  std::vector<double> expected(700, 0.0);
  const double g = 0.9;
  for (int length : kCombLength) {
    for (int lap = 1; lap * length - 1 < 700; ++lap)
      expected[static_cast<size_t>(lap * length - 1)] += 0.09 * std::pow(g, lap);
  }
  for (size_t t = 0; t < 700; ++t) ASSERT_NEAR(x[t], expected[t], 2e-3) << "comb sum at t = " << t;
}

// g = 0.2 × Size + 0.8 up to 0.99, cutoff = Damp × half of a third of the rate between 100 Hz and a third
// of the rate; both read at the block's first sample only (the rest of each block carries other values).
TEST(Roomtail, FeedbackAndCutoffLimits)
{
  struct Case {
    float size, damp;
  };
  const Case cases[] = {
      {0.5f, 0.5f},   // g 0.9, a twelfth of the rate (3675 Hz at 44100 Hz)
      {0.95f, 0.5f},  // 0.99
      {1.0f, 0.5f},   // 0.99
      {4.0f, 0.5f},   // 0.99
      {0.0f, 0.5f},   // 0.8
      {-0.5f, 0.5f},  // 0.7
      {-3.0f, 0.5f},  // 0.2
      {0.5f, 0.0f},   // 100 Hz
      {0.5f, -1.0f},  // 100 Hz
      {0.5f, 1.0f},   // a sixth of the rate
      {0.5f, 2.0f},   // a third
      {0.5f, 9.0f},   // a third
      {0.9f, 0.01f},  // 0.98, 100 Hz
  };
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "rate " << rate << ", size " << c.size << ", damp " << c.damp);
      constexpr int kBlock = 300;
      Rig rig(kBlock, rate);
      ReferenceReverb reference(rate, kBlock);
      std::vector<float> out;
      std::vector<double> expected;
      rig.Run(12 * kBlock, Noise(5), FirstSample(c.size, 0.0f), FirstSample(c.damp, 3.0f), &out, &reference, &expected);
      ExpectClose(out, expected);
    }
  }
}

// One instance whose "Damp" moves between blocks, back to earlier values too: every block's cutoff is that
// block's own, not one left from an earlier block.
TEST(Roomtail, CutoffFollowsDampFromBlockToBlock)
{
  // Per block of 256: the "Damp" at its first sample (none near the lowest cutoff, where the float filter
  // strays furthest from the double reference).
  const float damps[] = {0.5f, 0.5f, 1.0f, 0.5f, 0.1f, 0.1f, 2.0f, 0.5f, 0.25f, 0.75f, 0.5f, 1.5f};
  constexpr int kBlock = 256;
  Rig rig(kBlock);
  ReferenceReverb reference(44100.0, kBlock);
  const Feed damp = [&damps](float* b, int n, int64_t clock) {
    std::fill(b, b + n, 3.0f);
    b[0] = damps[(clock / kBlock) % std::size(damps)];
  };
  std::vector<float> out;
  std::vector<double> expected;
  rig.Run(3 * kBlock * static_cast<int64_t>(std::size(damps)), Noise(7), Constant(0.5f), damp, &out, &reference,
          &expected);
  ExpectClose(out, expected);
}

// With the input unconnected its default 1 V (0.1) feeds the combs for ever: each settles at
// 0.1 g / (1 − g), and the low-pass passes the sum of the twelve unchanged at DC.
TEST(Roomtail, UnconnectedInputFeedsTheCombs)
{
  Host host({.sample_rate = 44100.0f, .block_size = 512});
  Instance* reverb = host.Add(tftest::Deliverable("roomtail"));
  host.Open();
  EXPECT_FLOAT_EQ(reverb->Buffer(kInput)[0], 0.1f);
  host.Run(44100 * 4);
  const double g = 0.9;
  const double settled = 0.09 * 12 * 0.1 * g / (1.0 - g);
  for (int i = 0; i < 512; ++i) ASSERT_NEAR(reverb->Buffer(kOutput)[i], settled, 1e-3) << i;
}

// A tail goes on through exact silence wherever the previous block left a non-zero output (the first 260
// samples of the first block were 0, so those indices rest in the next silent block); once a whole block
// has decayed to exact 0 the module rests and its combs stand still.
TEST(Roomtail, TailThroughSilenceThenRest)
{
  constexpr int kBlock = 512;
  Rig rig(kBlock);
  ReferenceReverb reference(44100.0, kBlock);
  std::vector<float> out;
  std::vector<double> expected;
  const Feed five = Constant(0.5f);
  const Feed noise_then_silence = [](float* b, int n, int64_t t0) {
    std::fill(b, b + n, 0.0f);
    if (t0 == 0) Noise(9)(b + 300, n - 300, t0 + 300);  // the first block: 300 silent samples, then sound
    if (t0 == kBlock) Noise(9)(b, n, t0);               // the second block: sound
  };
  rig.Run(8 * kBlock, noise_then_silence, five, five, &out, &reference, &expected);
  ExpectClose(out, expected);
  for (int t = 0; t < 560; ++t) ASSERT_EQ(out[t], 0.0f) << "before the first echo, t = " << t;
  // The first echo came at 560, in the second block, so the first silent block rests up to index
  // 560 - 512 = 48, holding the second block's last value, and processes from there on.
  const float* third = out.data() + 2 * kBlock;
  for (int i = 0; i < 48; ++i) EXPECT_EQ(third[i], out[2 * kBlock - 1]) << i;
  EXPECT_NE(third[48], third[47]);
  EXPECT_NE(third[kBlock + 1], third[kBlock]) << "the tail sounds on through silence";

  // Decay to exact zero (flushed) at every index of a block, then rest.
  bool silent_block = false;
  for (int b = 0; b < 20000 && !silent_block; ++b) {
    std::vector<float> block;
    rig.Run(kBlock, Constant(0.0f), five, five, &block);
    silent_block = std::all_of(block.begin(), block.end(), [](float v) { return v == 0.0f; });
  }
  ASSERT_TRUE(silent_block) << "the tail decays to exact 0";

  // A single sample after the rest is written into the combs, but the samples after it rest again (both
  // buffers hold 0), so nothing sounds and the combs do not move...
  std::vector<float> after;
  const Feed single = [](float* b, int n, int64_t) {
    std::fill(b, b + n, 0.0f);
    b[100] = 1.0f;
  };
  rig.Run(kBlock, single, five, five, &after);
  rig.Run(4 * kBlock, Constant(0.0f), five, five, &after);
  for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], 0.0f) << i;
  // ...until the input is non-zero again: the sample then comes back through the shortest comb after
  // 261 − 2 processed samples (its comb had moved one entry past it).
  std::vector<float> resumed;
  rig.Run(2 * kBlock, Constant(1e-20f), five, five, &resumed);
  int first = -1;
  for (int i = 0; i < static_cast<int>(resumed.size()) && first < 0; ++i)
    if (std::fabs(resumed[i]) > 1e-3f) first = i;
  EXPECT_EQ(first, 259);
}

// -0 is silence as much as 0: after the tail has died, a host that feeds -0 (as a sum of 0 and -0 gives)
// gets, bit for bit, what 0 gives: the rest, a lone sample in it, and the sound after it.
TEST(Roomtail, NegativeZeroCountsAsSilence)
{
  constexpr int kBlock = 512;
  std::vector<float> heard[2];
  int blocks_to_rest[2] = {0, 0};
  for (int z = 0; z < 2; ++z) {
    const float zero = z == 0 ? 0.0f : -0.0f;
    Rig rig(kBlock);
    const Feed five = Constant(0.5f);
    rig.Run(2 * kBlock, Noise(9), five, five, &heard[z]);
    bool silent_block = false;
    while (!silent_block && blocks_to_rest[z] < 20000) {
      std::vector<float> block;
      rig.Run(kBlock, Constant(zero), five, five, &block);
      silent_block = std::all_of(block.begin(), block.end(), [](float v) { return v == 0.0f; });
      ++blocks_to_rest[z];
    }
    ASSERT_TRUE(silent_block) << "silence " << zero;
    const Feed single = [zero](float* b, int n, int64_t) {
      std::fill(b, b + n, zero);
      b[100] = 1.0f;
    };
    rig.Run(kBlock, single, five, five, &heard[z]);
    rig.Run(4 * kBlock, Constant(zero), five, five, &heard[z]);
    rig.Run(2 * kBlock, Constant(1e-20f), five, five, &heard[z]);
  }
  EXPECT_EQ(blocks_to_rest[0], blocks_to_rest[1]);
  ASSERT_EQ(heard[0].size(), heard[1].size());
  for (size_t i = 0; i < heard[0].size(); ++i)
    ASSERT_EQ(std::memcmp(&heard[0][i], &heard[1][i], sizeof(float)), 0)
        << i << ": " << heard[0][i] << " after 0, " << heard[1][i] << " after -0";
}

// A host that clears the output between blocks: every silent input sample then rests, so the tail stops at
// the first silent sample and the output holds the last processed value.
TEST(Roomtail, HostClearingTheOutputStopsTheTail)
{
  constexpr int kBlock = 256;
  Rig rig(kBlock);
  std::vector<float> out;
  const Feed five = Constant(0.5f);
  rig.Run(8 * kBlock, Noise(4), five, five, &out);
  const float held = out.back();
  ASSERT_NE(held, 0.0f);
  for (int b = 0; b < 3; ++b) {
    std::fill(rig.instance->Buffer(kOutput), rig.instance->Buffer(kOutput) + kBlock, 0.0f);
    std::vector<float> block;
    rig.Run(kBlock, Constant(0.0f), five, five, &block);
    for (int i = 0; i < kBlock; ++i) ASSERT_EQ(block[i], held) << "block " << b << ", sample " << i;
  }
}

// The same input gives the same output bits however the host cuts it into blocks: blocks in which every
// sample runs the combs go comb by comb in pieces, the others sample by sample, and the cuts fall at comb
// wraps, piece ends and resting samples alike. The host clears the output before each block, so that the
// resting test sees the input alone, whatever the cut.
TEST(Roomtail, OutputBitsDoNotDependOnTheBlocks)
{
  constexpr int64_t kFrames = 6000;
  // Noise with runs of exact zeros: short ones, and one of 700 samples in which the tail rests.
  std::vector<float> input(static_cast<size_t>(kFrames));
  Noise(9)(input.data(), static_cast<int>(kFrames), 0);
  for (int64_t t = 0; t < kFrames; ++t)
    if (t % 997 < 5 || t % 311 == 17 || (t >= 3000 && t < 3700)) input[static_cast<size_t>(t)] = 0.0f;
  auto run = [&input](int block) {
    Host host({.sample_rate = 44100.0f, .block_size = block});
    Instance* instance = host.Add(tftest::Deliverable("roomtail"));
    host.SetInputStatus(instance, kInput, PS_STREAMING);
    host.Open();
    std::vector<float> out;
    for (int64_t t = 0; t < kFrames; t += block) {
      const int n = static_cast<int>(std::min<int64_t>(block, kFrames - t));
      std::copy(input.begin() + t, input.begin() + t + n, instance->OwnBuffer(kInput));
      std::fill(instance->Buffer(kOutput), instance->Buffer(kOutput) + block, 0.0f);
      host.RunBlock(n);
      out.insert(out.end(), instance->Buffer(kOutput), instance->Buffer(kOutput) + n);
    }
    return out;
  };
  const std::vector<float> by_one = run(1);
  size_t sounding = 0;
  for (float v : by_one) sounding += v != 0.0f;
  ASSERT_GT(sounding, by_one.size() / 2);
  for (int block : {7, 64, 260, 261, 300, 1024, 2048}) {
    SCOPED_TRACE(block);
    const std::vector<float> out = run(block);
    ASSERT_EQ(out.size(), by_one.size());
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(by_one[i])) << "sample " << i;
  }
}

// Bad input of every kind: no write outside the buffers, output finite again soon after the input is, and
// bounded. NaN and infinity in the combs must not circulate for ever.
TEST(Roomtail, BadInput)
{
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const Feed one_nan = [](float* b, int n, int64_t) {
    Noise(6)(b, n, 0);
    b[n / 2] = kNaN;
  };
  const Feed lone_nan = [](float* b, int n, int64_t) {  // a single NaN in silence
    std::fill(b, b + n, 0.0f);
    b[3] = kNaN;
  };
  struct Case {
    const char* name;
    Feed warmup;             // input for 4 blocks before
    Feed input, size, damp;  // 3 blocks
    bool finite_throughout;  // the bad value never reaches the output
    float bound = 6.0f;      // on the output after the bad stretch
    // The run equals, sample for sample, one with these values in place of the bad "Size" / "Damp".
    std::optional<float> like_size = std::nullopt, like_damp = std::nullopt;
  };
  const Feed noise = Noise(1);
  const Feed five = Constant(0.5f);
  const Case cases[] = {
      {"one NaN sample", noise, one_nan, five, five, false},
      {"NaN input", noise, Constant(kNaN), five, five, false},
      {"+Inf input", noise, Constant(kInf), five, five, false},
      {"-Inf input", noise, Constant(-kInf), five, five, false},
      {"largest floats", noise, Constant(3.4e38f), five, five, false},
      {"alternating largest floats", noise,
       [](float* b, int n, int64_t) {
         for (int i = 0; i < n; ++i) b[i] = i % 2 ? 3.4e38f : -3.4e38f;
       },
       five, five, false},
      {"huge input (a finite tail that takes long to decay)", noise, Constant(1e30f), five, five, true, 1e32f},
      {"denormal input", noise, Constant(1e-40f), five, five, true},
      {"a NaN left in the combs by a lone sample after rest", Constant(0.0f), lone_nan, five, five, false},
      {"NaN size: the upper limit", noise, noise, Constant(kNaN), five, true, 6.0f, 1.0f},
      {"+Inf size", noise, noise, Constant(kInf), five, true, 6.0f, 1.0f},
      {"huge size", noise, noise, Constant(1e30f), five, true, 6.0f, 1.0f},
      {"-Inf size: the lower limit", noise, noise, Constant(-kInf), five, true, 6.0f, -20.0f},
      {"huge negative size", noise, noise, Constant(-1e30f), five, true, 6.0f, -20.0f},
      {"size -20 (feedback below -1)", noise, noise, Constant(-20.0f), five, true},
      {"denormal size", noise, noise, Constant(1e-40f), five, true, 6.0f, 0.0f},
      {"NaN damp: 100 Hz", noise, noise, five, Constant(kNaN), true, 6.0f, std::nullopt, 0.0f},
      {"-Inf damp", noise, noise, five, Constant(-kInf), true, 6.0f, std::nullopt, 0.0f},
      {"+Inf damp: a third of the rate", noise, noise, five, Constant(kInf), true, 6.0f, std::nullopt, 2.0f},
      {"largest damp", noise, noise, five, Constant(3.4e38f), true, 6.0f, std::nullopt, 2.0f},
      {"NaN everywhere", noise, Constant(kNaN), Constant(kNaN), Constant(kNaN), false},
  };
  for (int block : {64, 256}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", block " << block);
      Rig rig(block);
      std::vector<float> out;
      rig.Run(4 * block, c.warmup, five, five, &out);
      rig.Run(3 * block, c.input, c.size, c.damp, &out);
      const size_t bad_end = out.size();
      rig.Run(20 * 1024, Noise(2), five, five, &out);
      EXPECT_TRUE(rig.host.GuardViolations().empty());
      if (c.like_size || c.like_damp) {
        Rig twin(block);
        std::vector<float> twin_out;
        twin.Run(4 * block, c.warmup, five, five, &twin_out);
        twin.Run(3 * block, c.input, c.like_size ? Constant(*c.like_size) : c.size,
                 c.like_damp ? Constant(*c.like_damp) : c.damp, &twin_out);
        twin.Run(20 * 1024, Noise(2), five, five, &twin_out);
        ASSERT_EQ(out, twin_out);
      }
      // The fault shows at the output when it comes round a comb (within 640 samples) and is cleared at the
      // end of that block.
      const size_t settled = c.finite_throughout ? 0 : bad_end + 640 + 2 * static_cast<size_t>(block);
      for (size_t t = settled; t < out.size(); ++t) {
        ASSERT_TRUE(std::isfinite(out[t])) << "t = " << t;
        if (t >= bad_end) {
          ASSERT_LE(std::fabs(out[t]), c.bound) << "t = " << t;
        }
      }
    }
  }
}

}  // namespace
