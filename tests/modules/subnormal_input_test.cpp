// Subnormal input through the library files: the modules that turn subnormal input samples into zeros of
// their sign (their arithmetic on subnormals ran several times slower) give exactly the output that those
// zeros give, and every other input sample counts as it is. Listed are the modules where a subnormal input
// reaches the output bits at all; in tf_quintiq5, tapweave and blipsaw it vanishes in sums with normal values or in
// the output's flush, and what they gain is time only (the validator's "denormals" figure).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "deliverable_checks.h"
#include "tfhost/host.h"

namespace {

// Input sample t: a normal value in (-0.5, 0.5) at every third clock, a subnormal of either sign between
// them, the largest ones among them (they are what comes closest to a normal value's effect). With
// `zeros`, each subnormal is replaced by a zero of its sign.
float Mixed(int64_t t, uint32_t seed, bool zeros)
{
  uint32_t h = seed ^ static_cast<uint32_t>(t) * 2654435761u;
  h ^= h >> 15;
  h *= 2246822519u;
  h ^= h >> 13;
  if (t % 3 == 0) return 0.5f * (static_cast<float>(h >> 8) / 8388608.0f - 1.0f);
  const uint32_t sign = (h & 1u) << 31;
  const uint32_t magnitude = (h & 2u) != 0 ? 0x007fffffu : ((h >> 9) & 0x007fffffu) | 1u;
  return std::bit_cast<float>(zeros ? sign : sign | magnitude);
}

struct Case {
  std::string deliverable;
  std::vector<int> inputs;  // the inputs fed with the mixed signal
  int output;
  std::function<void(tfhost::Host&, tfhost::Instance&)> prepare;  // after Open
  std::function<void(tfhost::Instance&, int frames)> feed_rest;   // the other inputs, every block
};

void FillConstant(tfhost::Instance& instance, int pin, float value, int frames)
{
  float* buffer = instance.OwnBuffer(pin);
  for (int i = 0; i < frames; ++i) buffer[i] = value;
}

// The output of `blocks` blocks of `frames`, with the subnormals or with their zeros.
std::vector<float> RunCase(const Case& c, bool zeros, int frames, int blocks)
{
  tfhost::Host host({.sample_rate = 44100.0f, .block_size = frames});
  tfhost::Instance* instance = host.Add(tftest::Deliverable(c.deliverable));
  EXPECT_NE(instance, nullptr);
  if (instance == nullptr) return {};
  for (int pin : c.inputs) host.SetInputStatus(instance, pin, PS_STREAMING);
  host.Open();
  if (c.prepare) c.prepare(host, *instance);
  std::vector<float> out;
  for (int b = 0; b < blocks; ++b) {
    const int64_t t0 = static_cast<int64_t>(b) * frames;
    for (size_t k = 0; k < c.inputs.size(); ++k) {
      float* buffer = instance->OwnBuffer(c.inputs[k]);
      for (int i = 0; i < frames; ++i) buffer[i] = Mixed(t0 + i, 17u + static_cast<uint32_t>(k), zeros);
    }
    if (c.feed_rest) c.feed_rest(*instance, frames);
    host.RunBlock();
    const float* o = instance->Buffer(c.output);
    out.insert(out.end(), o, o + frames);
  }
  return out;
}

TEST(SubnormalInput, CountsAsAZeroOfItsSign)
{
  const Case cases[] = {
      // Pitch 5 V: the read head runs at the write head's speed, so the output is the input itself.
      {"tonalift", {0}, 3, nullptr, [](tfhost::Instance& i, int n) { FillConstant(i, 1, 0.5f, n); }},
      // A positive subnormal tempo would give a finite delay time of up to about 5e37 s.
      {"beatspan", {0}, 3, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deliverable);
    for (int frames : {1, 64, 300}) {
      SCOPED_TRACE(frames);
      const int blocks = 6000 / frames;
      const std::vector<float> with_subnormals = RunCase(c, false, frames, blocks);
      const std::vector<float> with_zeros = RunCase(c, true, frames, blocks);
      ASSERT_EQ(with_subnormals.size(), with_zeros.size());
      size_t differing = 0, first = with_zeros.size();
      for (size_t i = 0; i < with_zeros.size(); ++i) {
        if (std::bit_cast<uint32_t>(with_subnormals[i]) == std::bit_cast<uint32_t>(with_zeros[i])) continue;
        if (differing++ == 0) first = i;
      }
      EXPECT_EQ(differing, 0u) << "first at sample " << first;
      // The run is not trivially silent: the normal samples reach the output.
      size_t audible = 0;
      for (float v : with_zeros) audible += v != 0.0f;
      EXPECT_GT(audible, with_zeros.size() / 10);
    }
  }
}

// blipsaw with every one of its sixteen steps a subnormal: its steps count as zeros, so the filter sees
// nothing and the output is exact zero, not a subnormal trickle the next module would compute slowly with.
TEST(SubnormalInput, BlipsawOfSubnormalStepsIsSilent)
{
  for (const float step : {1e-40f, -1e-40f, std::bit_cast<float>(0x007fffffu)}) {
    SCOPED_TRACE(step);
    tfhost::Host host({.sample_rate = 44100.0f, .block_size = 64});
    tfhost::Instance* instance = host.Add(tftest::Deliverable("blipsaw"));
    ASSERT_NE(instance, nullptr);
    for (int pin = 0; pin <= 18; ++pin) host.SetInputStatus(instance, pin, PS_STREAMING);
    host.Open();
    size_t nonzero = 0;
    for (int b = 0; b < 100; ++b) {
      FillConstant(*instance, 0, 0.5f, 64);  // 5 V: 440 Hz
      for (int pin = 1; pin <= 16; ++pin) FillConstant(*instance, pin, step, 64);
      FillConstant(*instance, 17, 0.5f, 64);
      FillConstant(*instance, 18, 0.1f, 64);
      host.RunBlock();
      const float* out = instance->Buffer(20);
      for (int i = 0; i < 64; ++i) nonzero += out[i] != 0.0f;
    }
    EXPECT_EQ(nonzero, 0u);
  }
}

// tapweave's multitap Mix read per sample (while a length moves): a subnormal Mix counts as a zero of its
// sign, so the tap stays shut and the output is, bit for bit, that of a Mix of 0 (not a faint extra echo).
TEST(SubnormalInput, TapweaveSubnormalMixLeavesItsTapShut)
{
  std::vector<float> out[2];
  for (int z = 0; z < 2; ++z) {
    const float mix2 = z == 0 ? 0.0f : 1e-40f;
    tfhost::Host host({.sample_rate = 44100.0f, .block_size = 64});
    tfhost::Instance* instance = host.Add(tftest::Deliverable("tapweave"));
    ASSERT_NE(instance, nullptr);
    for (int pin = 0; pin <= 8; ++pin) host.SetInputStatus(instance, pin, PS_STREAMING);
    host.Open();
    for (int b = 0; b < 200; ++b) {
      const int64_t t0 = static_cast<int64_t>(b) * 64;
      float* in = instance->OwnBuffer(0);
      float* l1 = instance->OwnBuffer(1);
      for (int i = 0; i < 64; ++i) {
        in[i] = Mixed(t0 + i, 5u, true);
        l1[i] = static_cast<float>(20.0 + 10.0 * std::sin(static_cast<double>(t0 + i) * 1e-3)) / 10.0f;  // moving
      }
      FillConstant(*instance, 2, 4.0f, 64);  // L2: 40 V
      FillConstant(*instance, 3, 6.0f, 64);  // L3: 60 V
      FillConstant(*instance, 4, 1.0f, 64);  // Mix1: 10 V
      FillConstant(*instance, 5, mix2, 64);
      FillConstant(*instance, 6, 0.0f, 64);
      FillConstant(*instance, 7, 0.05f, 64);  // Feedback 0.5
      FillConstant(*instance, 8, 0.0f, 64);
      host.RunBlock();
      const float* o = instance->Buffer(9);
      out[z].insert(out[z].end(), o, o + 64);
    }
  }
  ASSERT_EQ(out[0].size(), out[1].size());
  size_t differing = 0, audible = 0;
  for (size_t i = 0; i < out[0].size(); ++i) {
    differing += std::bit_cast<uint32_t>(out[0][i]) != std::bit_cast<uint32_t>(out[1][i]);
    audible += out[0][i] != 0.0f;
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(audible, out[0].size() / 2) << "the first tap sounds";
}

}  // namespace
