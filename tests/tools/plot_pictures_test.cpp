// tfhost plot's pictures: the spectrogram's strongest bin at a sine's frequency for every window, the RMS
// envelope in dB, the demo's change of wave at 2 s in the spectrogram, and pictures of several channels of
// the requested size through the real program.
#include <gtest/gtest.h>

#include <cmath>

#include "cli_support.h"
#include "failure.h"
#include "stft.h"

namespace {

using tftest::Result;
using tftest::Tfhost;

TEST(Spectrogram, StrongestBinIsTheSinesFrequencyInEveryWindow)
{
  const int rate = 44100;
  for (const double hz : {100.0, 1000.0, 5512.5}) {
    const std::vector<float> sine = tftest::Sine(rate, hz, 0.5, 1.0);
    for (const tfcli::Window window :
         {tfcli::Window::kHann, tfcli::Window::kHamming, tfcli::Window::kBlackman, tfcli::Window::kRectangular}) {
      SCOPED_TRACE(std::string(tfcli::WindowName(window)) + " " + std::to_string(hz));
      const tfcli::Spectrogram s = tfcli::ComputeSpectrogram(sine, rate, window);
      ASSERT_FALSE(s.times.empty());
      const double bin = s.frequencies[1];
      for (const std::vector<double>& column : {s.decibels[s.decibels.size() / 2], s.average_db}) {
        const size_t strongest = static_cast<size_t>(std::max_element(column.begin(), column.end()) - column.begin());
        EXPECT_NEAR(s.frequencies[strongest], hz, bin);
        // The amplitude reads within the window's scalloping loss of 20 log10(0.5).
        EXPECT_NEAR(column[strongest], 20.0 * std::log10(0.5), 4.0);
      }
    }
  }
  EXPECT_THROW(tfcli::ParseWindow("gauss"), tfcli::UsageError);
}

TEST(Spectrogram, RmsEnvelopeInDecibels)
{
  const int rate = 48000;
  std::vector<float> signal = tftest::Sine(rate, 1000.0, 0.5, 1.0);
  for (size_t i = signal.size() / 2; i < signal.size(); ++i) signal[i] *= 0.1f;  // -20 dB in the second half
  const std::vector<tfcli::EnvelopePoint> envelope = tfcli::RmsEnvelopeDb(signal, rate, 100);
  ASSERT_EQ(envelope.size(), 100u);
  EXPECT_NEAR(envelope[10].decibels, 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.05);
  EXPECT_NEAR(envelope[90].decibels, 20.0 * std::log10(0.05 / std::sqrt(2.0)), 0.05);
  EXPECT_NEAR(envelope[10].time, 0.105, 1e-3);
}

// The demo's staircase changes from Saw to Square at 2 s: its even harmonics (440 Hz for 220 Hz) vanish,
// which the spectrogram must show.
TEST(Spectrogram, TheDemosChangeAtTwoSecondsShows)
{
  const std::string folder = tftest::WorkFolder("plot_demo_change");
  const Result r = Tfhost({"render", "--plugins", TF_PLUGIN_DIR, std::string(TF_PATCH_DIR) + "/demo.json", "-o",
                           folder + "/demo.wav", "--plot", folder + "/demo.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(tftest::PngSize(folder + "/demo.png"), std::make_pair(1000, 700));
  const tftest::Sound sound = tftest::ReadSound(folder + "/demo.wav");
  ASSERT_EQ(sound.channels, 3);
  const tfcli::Spectrogram s = tfcli::ComputeSpectrogram(sound.data[2], sound.rate, tfcli::Window::kHann);
  const size_t k440 = static_cast<size_t>(std::llround(440.0 / s.frequencies[1]));
  const size_t k220 = static_cast<size_t>(std::llround(220.0 / s.frequencies[1]));
  auto level_at = [&](double t, size_t k) {
    size_t f = 0;
    while (f + 1 < s.times.size() && s.times[f] < t) ++f;
    return std::max({s.decibels[f][k - 1], s.decibels[f][k], s.decibels[f][k + 1]});
  };
  EXPECT_GT(level_at(1.5, k440) - level_at(3.0, k440), 20.0) << "the second harmonic goes at 2 s";
  // The square's fundamental is 4/pi of its level against the saw's 2/pi: 6 dB up.
  EXPECT_NEAR(level_at(3.0, k220) - level_at(1.5, k220), 6.0, 2.0) << "the fundamental stays, stronger";
}

TEST(Plot, SeveralChannelsAndWindowsInOnePictureOfTheRequestedSize)
{
  const std::string folder = tftest::WorkFolder("plot_channels");
  ASSERT_TRUE(tftest::WriteSound(folder + "/two.wav", 44100,
                                 {tftest::Sine(44100, 440, 0.5, 0.5), tftest::Sine(44100, 3000, 0.25, 0.5)}));
  struct Case {
    std::vector<std::string> extra;
    int exit_code;
    std::pair<int, int> size;
  };
  const Case kCases[] = {
      {{"--channel", "1", "--channel", "2", "--size", "1200x900"}, 0, {1200, 900}},
      {{"--window", "blackman"}, 0, {1000, 700}},
      {{"--window", "rect", "--channel", "2", "--start", "0.1", "--length", "0.2"}, 0, {1000, 700}},
      {{"--window", "gauss"}, 2, {0, 0}},
      {{"--channel", "1", "--channel", "3"}, 2, {0, 0}},
  };
  for (const Case& c : kCases) {
    const std::string png = folder + "/p.png";
    tftest::fs::remove(png);
    std::vector<std::string> args = {"plot", folder + "/two.wav", "-o", png};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = Tfhost(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(tftest::PngSize(png), c.size);
  }
}

}  // namespace
