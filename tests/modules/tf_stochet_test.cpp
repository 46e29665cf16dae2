// tf_stochet through its library file: identity and pins, the range and distribution of the draws, the
// hold and redraw rules of "Gated" mode, the output status, the generator shared by all instances, and bad
// inputs. The draws are random: the tests check ranges, rules, statistics and the generator's step, never
// particular numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "legacy_module_harness.h"

namespace {

using tftest::Rig;

constexpr int kGate = 0, kRndOut = 1, kMode = 2;
constexpr int kContinuous = 0, kGated = 1;

Rig MakeStochet(tfhost::HostConfig config = {.sample_rate = 44100.0f, .block_size = 256, .record_calls = true})
{
  Rig rig = Rig::Make("tf_stochet", config);
  if (rig.Ok()) rig.host->Open();
  return rig;
}

// A draw is r / 32767 − 0.5 for an integer r from 0 to 32767.
bool IsDraw(float v)
{
  if (!(v >= -0.5f && v <= 0.5f)) return false;
  const double r = (static_cast<double>(v) + 0.5) * 32767.0;
  return std::fabs(r - std::round(r)) < 0.01;
}

bool BlockIs(const float* p, int n, float value)
{
  for (int i = 0; i < n; ++i)
    if (p[i] != value) return false;
  return true;
}

TEST(Stochet, IdentityAndPinTable)
{
  Rig rig = Rig::Make("tf_stochet");
  ASSERT_TRUE(rig.Ok());
  const tfhost::ModuleInfo& info = rig.library->Info();
  EXPECT_EQ(info.interface_kind, tfhost::Interface::kLegacy);
  EXPECT_EQ(info.name, "V-Stochet");
  EXPECT_EQ(info.id, "Valdrenok Stochet");
  EXPECT_NE(info.about.find("1.4"), std::string::npos) << info.about;
  EXPECT_EQ(static_cast<uint32_t>(info.magic), 0xFF8BC340u);
  EXPECT_EQ(info.legacy_frame_version, 0);
  const tftest::PinRow rows[] = {{"Gate", DR_IN, DT_FSAMPLE, "0", nullptr},
                                 {"RndOut", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
                                 {"Mode", DR_IN, DT_ENUM, "0", "Continuous,Gated"}};
  tftest::ExpectPins(info, rows);
}

// A million draws: every one of the form r / 32767 − 0.5, both ends reached, mean 0, variance 1/12,
// flat over 32 bins and no correlation between neighbours.
TEST(Stochet, ContinuousDrawsAreUniformOverTheRange)
{
  Rig rig = MakeStochet({.sample_rate = 44100.0f, .block_size = 1000});
  ASSERT_TRUE(rig.Ok());
  constexpr int kBlocks = 1000;
  constexpr int kBins = 32;
  std::vector<long> bins(kBins, 0);
  double sum = 0.0, sum_squares = 0.0, lag_products = 0.0;
  float low = 1.0f, high = -1.0f, previous = 0.0f;
  long count = 0, not_draws = 0;
  for (int b = 0; b < kBlocks; ++b) {
    rig.host->RunBlock();
    const float* out = rig.Out(kRndOut);
    for (int i = 0; i < rig.BlockSize(); ++i, ++count) {
      const float v = out[i];
      if (!IsDraw(v)) {
        ++not_draws;
        continue;
      }
      low = std::min(low, v);
      high = std::max(high, v);
      sum += v;
      sum_squares += static_cast<double>(v) * v;
      if (count > 0) lag_products += static_cast<double>(v) * previous;
      previous = v;
      ++bins[std::min(kBins - 1, static_cast<int>((v + 0.5f) * kBins))];
    }
  }
  EXPECT_EQ(not_draws, 0);
  EXPECT_EQ(low, -0.5f);
  EXPECT_EQ(high, 0.5f);
  const double mean = sum / count;
  EXPECT_NEAR(mean, 0.0, 0.003);
  EXPECT_NEAR(sum_squares / count - mean * mean, 1.0 / 12.0, 0.002);
  EXPECT_NEAR(lag_products / count / (1.0 / 12.0), 0.0, 0.01);
  for (int k = 0; k < kBins; ++k) EXPECT_NEAR(bins[k], count / kBins, 0.05 * count / kBins) << "bin " << k;
}

// Gated: 0 while the gate is low (0 counts as low), one value held while it is high, a new value after it
// was seen low. The gate is read at the first sample of each sub-block.
TEST(Stochet, GatedHoldsOneValuePerHighGate)
{
  Rig rig = MakeStochet();
  ASSERT_TRUE(rig.Ok());
  const int n = rig.BlockSize();
  rig.host->SetValue(rig.instance, kMode, kGated);
  rig.Fill(kGate, 0.0f);
  rig.host->RunBlock();
  EXPECT_TRUE(BlockIs(rig.Out(kRndOut), n, 0.0f));

  std::set<float> held_values;
  for (int period = 0; period < 40; ++period) {
    rig.Fill(kGate, 0.3f);
    rig.host->RunBlock();
    const float held = rig.Out(kRndOut)[0];
    ASSERT_TRUE(IsDraw(held)) << held;
    ASSERT_TRUE(BlockIs(rig.Out(kRndOut), n, held));
    // Still high over more blocks, even if the gate drops later inside them: the same value.
    for (int b = 0; b < 3; ++b) {
      rig.Fill(kGate, 1.0f);
      for (int i = n / 2; i < n; ++i) rig.In(kGate)[i] = 0.0f;
      rig.host->RunBlock();
      ASSERT_TRUE(BlockIs(rig.Out(kRndOut), n, held));
    }
    held_values.insert(held);
    // Seen low once: 0, and the next high gate brings a new draw.
    rig.Fill(kGate, 0.0f);
    rig.host->RunBlock();
    ASSERT_TRUE(BlockIs(rig.Out(kRndOut), n, 0.0f));
  }
  EXPECT_GT(held_values.size(), 30u) << "each high gate draws anew";
}

// A gate that rises inside a block without an event is seen at the next sub-block; with an event (a gate
// changing by update) the block is cut there and the value starts at exactly that sample.
TEST(Stochet, GateIsSeenAtSubBlockStarts)
{
  Rig rig = MakeStochet();
  ASSERT_TRUE(rig.Ok());
  const int n = rig.BlockSize();
  rig.host->SetValue(rig.instance, kMode, kGated);
  rig.Fill(kGate, 0.0f);
  rig.host->RunBlock();
  for (int i = 100; i < n; ++i) rig.In(kGate)[i] = 1.0f;
  rig.host->RunBlock();
  EXPECT_TRUE(BlockIs(rig.Out(kRndOut), n, 0.0f)) << "no event: the gate is read at sample 0 only";
  rig.Fill(kGate, 1.0f);
  rig.host->RunBlock();
  const float first = rig.Out(kRndOut)[0];
  EXPECT_TRUE(IsDraw(first));
  EXPECT_TRUE(BlockIs(rig.Out(kRndOut), n, first));

  rig.Fill(kGate, 0.0f);
  rig.host->RunBlock();
  for (int i = 77; i < n; ++i) rig.In(kGate)[i] = 1.0f;
  rig.host->SetInputStatus(rig.instance, kGate, PS_ONE_CHANGE, rig.host->Clock() + 77);
  rig.host->RunBlock();
  const float* out = rig.Out(kRndOut);
  EXPECT_TRUE(BlockIs(out, 77, 0.0f));
  EXPECT_TRUE(IsDraw(out[77]));
  EXPECT_TRUE(BlockIs(out + 77, n - 77, out[77]));
}

TEST(Stochet, OutputStatusFollowsTheMode)
{
  Rig rig = MakeStochet();
  ASSERT_TRUE(rig.Ok());
  const auto at_open = rig.host->CallsOf(rig.instance, HO_SET_PIN_STATUS);
  ASSERT_FALSE(at_open.empty());
  EXPECT_EQ(at_open.front().index, kRndOut);
  EXPECT_EQ(at_open.front().value, PS_STREAMING) << "open announces a streaming output";
  rig.host->RunBlock();
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kRndOut), PS_STREAMING);
  rig.host->SetValue(rig.instance, kMode, kGated);
  rig.host->RunBlock();
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kRndOut), PS_STATIC) << "the gate is static";
  rig.host->SetInputStatus(rig.instance, kGate, PS_STREAMING);
  rig.host->RunBlock();
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kRndOut), PS_STREAMING);
  rig.host->SetInputStatus(rig.instance, kGate, PS_ONE_CHANGE);
  rig.host->RunBlock();
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kRndOut), PS_ONE_CHANGE);
  rig.host->SetValue(rig.instance, kMode, kContinuous);
  rig.host->RunBlock();
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kRndOut), PS_STREAMING);
  EXPECT_TRUE(rig.host->CallsOf(rig.instance, HO_SLEEP).empty()) << "never asks to sleep";
}

// Continuous draws follow the generator step by step, however the blocks fall: the first draw's fifteen bits
// and the few draws after it fix the seed's seventeen low bits, and from there every draw of the run is the
// top fifteen bits of the next state, state × 1664525 + 1013904223 modulo 2^32, blocks of any length and
// every position in them alike.
TEST(Stochet, ContinuousDrawsAreTheGeneratorsSequence)
{
  for (int block : {1, 5, 8, 64, 67, 1024}) {
    SCOPED_TRACE(block);
    Rig rig = MakeStochet({.sample_rate = 44100.0f, .block_size = block});
    ASSERT_TRUE(rig.Ok());
    std::vector<uint32_t> draws;
    while (draws.size() < 4000) {
      rig.host->RunBlock();
      for (int i = 0; i < block; ++i) {
        const float v = rig.Out(kRndOut)[i];
        ASSERT_TRUE(IsDraw(v)) << v;
        draws.push_back(static_cast<uint32_t>(std::lround((static_cast<double>(v) + 0.5) * 32767.0)));
      }
    }
    auto next = [](uint32_t state) { return state * 1664525u + 1013904223u; };
    std::vector<uint32_t> seeds;
    for (uint32_t low = 0; low < (1u << 17); ++low) {
      uint32_t state = draws[0] << 17 | low;
      bool fits = true;
      for (size_t i = 1; i < 6 && fits; ++i) {
        state = next(state);
        fits = state >> 17 == draws[i];
      }
      if (fits) seeds.push_back(draws[0] << 17 | low);
    }
    ASSERT_EQ(seeds.size(), 1u) << "six draws fix one state";
    uint32_t state = seeds[0];
    for (size_t i = 1; i < draws.size(); ++i) {
      state = next(state);
      ASSERT_EQ(state >> 17, draws[i]) << "draw " << i;
    }
  }
}

// Two instances opened at the same millisecond draw from one sequence, so they do not repeat each other.
TEST(Stochet, InstancesShareOneGenerator)
{
  auto library = tftest::LoadDeliverable("tf_stochet");
  ASSERT_NE(library, nullptr);
  tfhost::Host host({.sample_rate = 44100.0f, .block_size = 512});
  tfhost::Instance* a = host.Add(*library);
  tfhost::Instance* b = host.Add(*library);
  ASSERT_TRUE(a != nullptr && b != nullptr);
  host.Open();
  int equal = 0;
  for (int block = 0; block < 4; ++block) {
    host.RunBlock();
    for (int i = 0; i < 512; ++i) equal += a->Buffer(kRndOut)[i] == b->Buffer(kRndOut)[i] ? 1 : 0;
  }
  EXPECT_LT(equal, 20) << "each instance its own generator seeded alike would repeat the other";
}

// Any float on the gate (high only when greater than 0) and any 16-bit mode value (anything but 0 is
// "Gated"): the output is always a draw or 0.
TEST(Stochet, BadInputs)
{
  struct Case {
    const char* what;
    float gate;
    double mode;
    bool gated;
    bool high;
  };
  const Case cases[] = {
      {"gate NaN", tftest::kNaN, kGated, true, false},
      {"gate +inf", tftest::kInf, kGated, true, true},
      {"gate -inf", -tftest::kInf, kGated, true, false},
      {"gate 1e30", 1e30f, kGated, true, true},
      {"gate -1e30", -1e30f, kGated, true, false},
      {"gate denormal", tftest::kDenormal, kGated, true, true},
      {"gate -denormal", -tftest::kDenormal, kGated, true, false},
      {"gate -0", -0.0f, kGated, true, false},
      {"mode -32768", 1.0f, -32768, true, true},
      {"mode 32767", 1.0f, 32767, true, true},
      {"mode 2", 0.0f, 2, true, false},
      {"mode 65536 keeps the low 16 bits: 0", 1.0f, 65536, false, false},
      {"continuous, gate NaN", tftest::kNaN, kContinuous, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig = MakeStochet();
    ASSERT_TRUE(rig.Ok());
    const int n = rig.BlockSize();
    rig.host->SetValue(rig.instance, kMode, c.mode);
    rig.Fill(kGate, c.gate);
    for (int b = 0; b < 4; ++b) {
      rig.host->RunBlock();
      const float* out = rig.Out(kRndOut);
      for (int i = 0; i < n; ++i) ASSERT_TRUE(IsDraw(out[i]) || out[i] == 0.0f) << out[i];
      if (c.gated && c.high) {
        EXPECT_TRUE(BlockIs(out, n, out[0]));
      } else if (c.gated) {
        EXPECT_TRUE(BlockIs(out, n, 0.0f));
      } else {
        EXPECT_GT(std::set<float>(out, out + n).size(), static_cast<size_t>(n / 2)) << "continuous";
      }
    }
    EXPECT_TRUE(rig.host->GuardViolations().empty());
  }
}

}  // namespace
