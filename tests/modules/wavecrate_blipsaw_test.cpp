// Wavecrate feeding Blipsaw, end to end through the host: the eighteen outputs connected one pin to one pin
// to D01..D16, Freq and Res. Choosing a wave changes what the oscillator plays, the point bank sleeps one
// block size after the change while the oscillator goes on streaming, and the oscillator's fundamental is
// 13.75 x 2^(10 p) Hz for its pitch p.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "deliverable_checks.h"
#include "oscillator_measure.h"
#include "tfhost/host.h"

namespace {

using tfhost::Host;
using tfhost::Instance;
using tfhost::Library;

constexpr int kWave = 0;
constexpr int kPitch = 0;
constexpr int kOutput = 20;

// Magnitudes of the first `count` harmonics of f0, relative to the largest of them.
std::vector<double> HarmonicProfile(const std::vector<float>& y, double f0, double rate, int count)
{
  std::vector<double> profile;
  double largest = 0.0;
  for (int k = 1; k <= count; ++k) {
    profile.push_back(tftest::ToneMagnitude(y, k * f0, rate));
    largest = std::max(largest, profile.back());
  }
  for (double& m : profile) m /= largest;
  return profile;
}

struct Patch {
  Patch(float rate, int block)
      : crate_library(tftest::LoadDeliverable("wavecrate")),
        saw_library(tftest::LoadDeliverable("blipsaw")),
        host({.sample_rate = rate, .block_size = block, .record_calls = true})
  {
    // Added downstream first: the host still runs the point bank first.
    saw = host.Add(*saw_library);
    crate = host.Add(*crate_library);
  }

  std::unique_ptr<Library> crate_library, saw_library;  // outlive the host, which closes its instances
  Host host;
  Instance* saw = nullptr;
  Instance* crate = nullptr;
};

TEST(WavecrateIntoBlipsaw, WavesReachTheOscillatorAndSetItsSound)
{
  const float rate = 44100.0f;
  const int block = 1024;
  Patch patch(rate, block);
  Host& host = patch.host;

  // One pin to one pin, by label: pins 1..18 of the point bank are pins 1..18 of the oscillator.
  for (int pin = 1; pin <= 18; ++pin) {
    const std::string& label = patch.crate->PinAt(pin).Description().label;
    const int input = patch.saw->FindPin(label);
    ASSERT_EQ(input, pin) << label;
    std::string error;
    ASSERT_TRUE(host.Connect(patch.crate, pin, patch.saw, input, &error)) << error;
  }
  host.Open();

  struct Step {
    int wave;
    float pitch;
  };
  const std::vector<Step> steps = {{1, 0.4f}, {2, 0.4f}, {5, 0.25f}, {9, 0.4f},  {11, 0.3f}, {6, 0.4f},
                                   {3, 0.2f}, {4, 0.4f}, {8, 0.35f}, {10, 0.4f}, {7, 0.45f}};
  std::vector<double> previous_profile;
  for (const Step& s : steps) {
    SCOPED_TRACE("wave " + std::to_string(s.wave) + " pitch " + std::to_string(s.pitch));
    float* pitch = patch.saw->OwnBuffer(kPitch);
    std::fill(pitch, pitch + block, s.pitch);

    const uint64_t change = host.Clock() + 300;
    ASSERT_TRUE(host.SetValue(patch.crate, kWave, s.wave, change));
    host.RunBlock();
    EXPECT_FALSE(patch.crate->IsSleeping()) << "300 + 1024 samples are not yet counted";
    host.RunBlock();
    EXPECT_TRUE(patch.crate->IsSleeping()) << "asleep one block size after the change";
    const uint64_t crate_calls = patch.crate->ProcessCallCount();

    // The oscillator's inputs are the point bank's outputs.
    for (int pin = 1; pin <= 18; ++pin) {
      ASSERT_EQ(patch.saw->Buffer(pin), patch.crate->Buffer(pin));
      EXPECT_EQ(patch.saw->Status(pin), PS_ONE_CHANGE) << "the one-off change reached the input";
    }

    const uint64_t total = static_cast<uint64_t>(rate * 1.25);
    std::vector<float> out;
    while (out.size() < total) {
      host.RunBlock();
      const float* y = patch.saw->Buffer(kOutput);
      out.insert(out.end(), y, y + block);
    }
    EXPECT_EQ(patch.crate->ProcessCallCount(), crate_calls) << "the point bank sleeps on";
    EXPECT_EQ(patch.saw->Status(kOutput), PS_STREAMING);

    const std::vector<float> settled(out.begin() + static_cast<long>(rate / 4), out.end());
    const double f0 = 13.75 * std::pow(2.0, 10.0 * static_cast<double>(s.pitch));
    const double peak = tftest::PeakFrequency(settled, rate, 0.9 * f0, 1.1 * f0, 400);
    EXPECT_NEAR(peak, f0, f0 * 2e-3) << "the fundamental";
    const std::vector<double> profile = HarmonicProfile(settled, f0, rate, 8);
    double largest_off = 0.0;  // energy between the harmonics: none if the period is 1 / f0
    for (int k = 0; k < 8; ++k)
      largest_off = std::max(largest_off, tftest::ToneMagnitude(settled, (k + 0.5) * f0, rate));
    double largest_on = 0.0;
    for (int k = 1; k <= 8; ++k) largest_on = std::max(largest_on, tftest::ToneMagnitude(settled, k * f0, rate));
    EXPECT_LT(largest_off, 0.01 * largest_on);
    EXPECT_GT(profile[0], 0.02) << "the fundamental is there";

    if (!previous_profile.empty()) {
      double distance = 0.0;
      for (size_t k = 0; k < profile.size(); ++k) distance += std::fabs(profile[k] - previous_profile[k]);
      EXPECT_GT(distance, 0.1) << "the new wave sounds different";
    }
    previous_profile = profile;
    for (float y : out) ASSERT_TRUE(std::isfinite(y));
  }
  EXPECT_TRUE(host.GuardViolations().empty());
}

}  // namespace
