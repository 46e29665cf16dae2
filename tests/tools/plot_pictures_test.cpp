// tfhost plot's pictures: the spectrogram's strongest bin at a sine's frequency for every window, the RMS
// envelope in dB, the demo's change of wave at 2 s in the spectrogram, and pictures of several channels of
// the requested size through the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_support.h"
#include "failure.h"
#include "stft.h"
#include "wav.h"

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

// One text of a picture as gnuplot placed it in its SVG output, and the box it covers. The box is wider
// than the glyphs of the 9-point sans (0.62 of the font size per character; digits are 0.56 to 0.64).
struct PlacedText {
  std::string text;
  double left, right, top, bottom;
};

// The value of attribute `name` in the element text `tag`, or "".
std::string Attribute(const std::string& tag, const std::string& name)
{
  const std::string key = " " + name + "=\"";
  const size_t at = tag.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size(), to = tag.find('"', from);
  return to == std::string::npos ? "" : tag.substr(from, to - from);
}

// Every <g transform="translate(x,y)[ rotate(r)]" ... font-size text-anchor> <text>...</text> of gnuplot's SVG.
std::vector<PlacedText> TextsOfSvg(const std::string& svg)
{
  std::vector<PlacedText> texts;
  for (size_t at = svg.find("<g transform=\"translate("); at != std::string::npos;
       at = svg.find("<g transform=\"translate(", at + 1)) {
    const size_t tag_end = svg.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string tag = svg.substr(at, tag_end - at);
    const size_t open = svg.find_first_not_of(" \t\r\n", tag_end + 1);
    if (open == std::string::npos || svg.compare(open, 6, "<text>") != 0) continue;
    const size_t close = svg.find("</text>", open);
    if (close == std::string::npos) break;
    // The text without its inner tags (tspan) and surrounding spaces.
    std::string text;
    bool in_tag = false;
    for (char c : svg.substr(open + 6, close - open - 6)) {
      if (c == '<') in_tag = true;
      if (!in_tag) text += c;
      if (c == '>') in_tag = false;
    }
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    if (text.empty()) continue;
    const std::string transform = Attribute(tag, "transform");
    double x = 0.0, y = 0.0, rotation = 0.0;
    if (std::sscanf(transform.c_str(), "translate(%lf,%lf) rotate(%lf)", &x, &y, &rotation) < 2) continue;
    const double size = std::stod(Attribute(tag, "font-size"));
    const double length = 0.62 * size * static_cast<double>(text.size());
    const std::string anchor = Attribute(tag, "text-anchor");
    const double from = anchor == "start" ? 0.0 : anchor == "middle" ? -length / 2 : -length;
    PlacedText placed{text, x + from, x + from + length, y - 0.8 * size, y + 0.2 * size};
    if (rotation == 270.0) placed = {text, x - 0.8 * size, x + 0.2 * size, y - from - length, y - from};  // upwards
    texts.push_back(placed);
  }
  return texts;
}

// tfhost plot at its default size, from 10 ms to an hour: no two texts of the picture (tick labels, axis
// labels, titles) touch, the time ticks among them; the RMS trace states its averaging time and its axis
// reaches the signal's floor; the spectrogram's window fits the length shown, and a stretch too short for
// one says so in its panel. Measured on gnuplot's own placement (its SVG output of the same picture).
TEST(Plot, TextsNeverTouchAtAnyLength)
{
  const std::string folder = tftest::WorkFolder("plot_lengths");
  // A tone whose second half is 40 dB down: -9 dB and -49 dB RMS.
  auto tone = [](int rate, double seconds) {
    std::vector<float> samples = tftest::Sine(rate, rate / 20.0, 0.5, seconds);
    for (size_t i = samples.size() / 2; i < samples.size(); ++i) samples[i] *= 0.01f;
    return samples;
  };
  ASSERT_TRUE(tftest::WriteSound(folder + "/short.wav", 48000, {tone(48000, 2.0)}));
  ASSERT_TRUE(tftest::WriteSound(folder + "/long.wav", 1000, {tone(1000, 3600.0)}));
  struct Case {
    const char* file;
    double start, length;
    bool spectrogram;
  };
  const Case kCases[] = {
      {"short.wav", 0.995, 0.002, false}, {"short.wav", 0.995, 0.01, true}, {"short.wav", 0.9, 0.2, true},
      {"short.wav", 0.0, 2.0, true},      {"long.wav", 1799.0, 2.5, true},  {"long.wav", 1790.0, 20.0, true},
      {"long.wav", 1500.0, 600.0, true},  {"long.wav", 0.0, 3600.0, true},  {"long.wav", 3000.0, 599.0, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.file) + " from " + std::to_string(c.start) + " s, " + std::to_string(c.length) + " s");
    const std::string svg = folder + "/p.svg";
    const Result r = Tfhost({"plot", folder + "/" + c.file, "-o", svg, "--start", std::to_string(c.start), "--length",
                             std::to_string(c.length)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<PlacedText> texts = TextsOfSvg(tftest::ReadText(svg));
    ASSERT_GT(texts.size(), 20u);
    for (size_t i = 0; i < texts.size(); ++i) {
      for (size_t j = i + 1; j < texts.size(); ++j) {
        const PlacedText &a = texts[i], &b = texts[j];
        const bool apart = a.right <= b.left || b.right <= a.left || a.bottom <= b.top || b.bottom <= a.top;
        EXPECT_TRUE(apart) << "\"" << a.text << "\" at " << a.left << ".." << a.right << " x " << a.top << ".."
                           << a.bottom << " touches \"" << b.text << "\" at " << b.left << ".." << b.right << " x "
                           << b.top << ".." << b.bottom;
      }
    }
    auto find = [&](const std::string& part) {
      return std::find_if(texts.begin(), texts.end(),
                          [&](const PlacedText& t) { return t.text.find(part) != std::string::npos; });
    };
    ASSERT_NE(find("RMS over "), texts.end()) << "the RMS trace states its averaging time";
    // The RMS axis: the numbers beside its label, down to the quieter half's -49 dB where the stretch shows it.
    const auto rms_label = find("RMS (dB)");
    ASSERT_NE(rms_label, texts.end());
    double lowest = 0.0;
    for (const PlacedText& t : texts) {
      char* end = nullptr;
      const double value = std::strtod(t.text.c_str(), &end);
      if (*end == '\0' && t.right < rms_label->left && t.left > rms_label->left - 40.0)
        lowest = std::min(lowest, value);
    }
    const bool quiet_half_shown = c.start + c.length > (std::string(c.file) == "short.wav" ? 1.0 : 1800.0);
    if (quiet_half_shown) {
      EXPECT_LE(lowest, -49.0) << "the RMS axis stops above the signal's floor";
    }
    if (c.spectrogram) {
      EXPECT_NE(find("spectrogram in dB"), texts.end());
      EXPECT_EQ(find("too short"), texts.end());
    } else {
      EXPECT_NE(find("samples: too short"), texts.end()) << "an empty spectrogram panel says why";
    }
  }
}

// tfhost render writes the outputs' names into the file, and tfhost plot titles each row with the name
// where the file carries it, else with the channel's number.
TEST(Plot, RowsAreTitledWithTheOutputsNames)
{
  const std::string folder = tftest::WorkFolder("plot_names");
  const Result render = Tfhost({"render", "--plugins", TF_PLUGIN_DIR, std::string(TF_PATCH_DIR) + "/demo.json", "-o",
                                folder + "/demo.wav", "--seconds", "0.5", "-q"});
  ASSERT_EQ(render.exit_code, 0) << render.err;
  ASSERT_TRUE(tftest::WriteSound(folder + "/plain.wav", 44100, {tftest::Sine(44100, 440, 0.5, 0.5)}));
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> titles;
  };
  const Case kCases[] = {
      {{folder + "/demo.wav", "--channel", "1", "--channel", "3"}, {"room.Output", "osc.Output"}},
      {{folder + "/demo.wav", "--channel", "2"}, {"delay.Out"}},
      {{folder + "/plain.wav"}, {"channel 1"}},
  };
  for (const Case& c : kCases) {
    std::vector<std::string> args = {"plot", "-o", folder + "/p.svg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Tfhost(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<PlacedText> texts = TextsOfSvg(tftest::ReadText(folder + "/p.svg"));
    std::vector<std::string> rows;
    for (const PlacedText& t : texts) {
      const std::string key = "average spectrum (Hann), ";
      if (t.text.rfind(key, 0) == 0) rows.push_back(t.text.substr(key.size()));
    }
    EXPECT_EQ(rows, c.titles);
  }
  EXPECT_EQ(tfcli::ChannelNamesFromComment(tfcli::ChannelNamesComment({"a.Out", "eq.Mid Gain"}), 2),
            (std::vector<std::string>{"a.Out", "eq.Mid Gain"}));
  EXPECT_TRUE(tfcli::ChannelNamesFromComment(tfcli::ChannelNamesComment({"a.Out"}), 2).empty());
  EXPECT_TRUE(tfcli::ChannelNamesFromComment("recorded on a sunny day", 1).empty());
}

}  // namespace
