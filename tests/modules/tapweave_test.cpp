// tapweave through its binary interface: identity and pins, exact delays in inches and milliseconds,
// multitap and independent modes, feedback and polarity, the leaky moving-average damping, growing and
// shrinking delays, mode switching, block-size independence, and bad inputs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "deliverable_checks.h"
#include "tfhost/host.h"

namespace {

using tfhost::Host;
using tfhost::Instance;
using tfhost::Library;

constexpr int kIn = 0;
constexpr int kL1 = 1;
constexpr int kMix1 = 4;
constexpr int kFeedback = 7;
constexpr int kDamping = 8;
constexpr int kOut = 9;
constexpr int kPolarity = 10;
constexpr int kMode = 11;
constexpr int kScale = 12;

constexpr int kMultitap = 0;
constexpr int kIndependent = 1;
constexpr int kInches = 0;
constexpr int kMilliseconds = 1;

using Stream = std::vector<float>;

Stream Constant(size_t frames, float value)
{
  return Stream(frames, value);
}

Stream Impulse(size_t frames, size_t at, float value = 1.0f)
{
  Stream x(frames, 0.0f);
  if (at < frames) x[at] = value;
  return x;
}

// Stream values for the audio pins, in pin order 0..8 (In, L1-L3, Mix1-Mix3, Feedback, Damping).
struct Inputs {
  Stream pins[9];
};

Inputs Quiet(size_t frames)
{
  Inputs inputs;
  inputs.pins[kIn] = Constant(frames, 0.0f);
  for (int i = 0; i < 3; ++i) {
    inputs.pins[kL1 + i] = Constant(frames, 0.0f);
    inputs.pins[kMix1 + i] = Constant(frames, 0.0f);
  }
  inputs.pins[kFeedback] = Constant(frames, 0.0f);
  inputs.pins[kDamping] = Constant(frames, 0.0f);
  return inputs;
}

struct RenderOptions {
  float sample_rate = 44100.0f;
  int block = 256;
  int mode = kIndependent;
  int scale = kInches;
  int polarity = 0;
  std::function<void(Host&, Instance*, size_t)> before_block;
};

Stream Render(const Inputs& inputs, size_t frames, const RenderOptions& options = {})
{
  Host host({.sample_rate = options.sample_rate, .block_size = options.block});
  Instance* module = host.Add(tftest::Deliverable("tapweave"));
  EXPECT_NE(module, nullptr);
  Stream out(frames, 0.0f);
  if (module == nullptr) return out;
  host.Open();
  host.SetValue(module, kMode, options.mode);
  host.SetValue(module, kScale, options.scale);
  host.SetValue(module, kPolarity, options.polarity);
  for (int pin = 0; pin < 9; ++pin) host.SetInputStatus(module, pin, PS_STREAMING);
  for (size_t start = 0; start < frames; start += static_cast<size_t>(options.block)) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(options.block), frames - start));
    if (options.before_block) options.before_block(host, module, start);
    for (int pin = 0; pin < 9; ++pin) {
      float* buffer = module->OwnBuffer(pin);
      for (int i = 0; i < n; ++i) buffer[i] = inputs.pins[pin][start + static_cast<size_t>(i)];
    }
    host.RunBlock(n);
    for (int i = 0; i < n; ++i) out[start + static_cast<size_t>(i)] = module->Buffer(kOut)[i];
  }
  EXPECT_TRUE(host.GuardViolations().empty());
  return out;
}

// Sample indices where the output is not zero.
std::vector<size_t> NonZero(const Stream& x)
{
  std::vector<size_t> at;
  for (size_t t = 0; t < x.size(); ++t)
    if (x[t] != 0.0f) at.push_back(t);
  return at;
}

// What one multitap tap makes of v: (v × 0.333 + 1e-18) − 1e-18 in double, stored as a float.
float TapShare(float v)
{
  return static_cast<float>((static_cast<double>(v) * 0.333 + 1e-18f) - 1e-18f);
}

TEST(Tapweave, IdentityAndPins)
{
  const tfhost::ModuleInfo& info = tftest::Deliverable("tapweave").Info();
  EXPECT_EQ(info.interface_kind, tfhost::Interface::kCurrent);
  EXPECT_EQ(info.sdk_version, 2050);
  EXPECT_EQ(info.name, "Tapweave");
  EXPECT_EQ(info.id, "QRV Tapweave");
  EXPECT_EQ(info.flags, 0);
  EXPECT_EQ(info.magic, 0x04728904);
  for (const char* topic : {"1.0.1", "6160 inches", "12320 inches", "1000 milliseconds", "Feedback", "Polarity",
                            "200 Hz", "Mode", "multitap"})
    EXPECT_NE(info.about.find(topic), std::string::npos) << topic;

  const tftest::PinRow pins[] = {
      {"In", DR_IN, DT_FSAMPLE, "0", nullptr, 0x0200},
      {"L1", DR_IN, DT_FSAMPLE, "14", "6160,1,6160,1", 0},
      {"L2", DR_IN, DT_FSAMPLE, "22", "6160,1,6160,1", 0},
      {"L3", DR_IN, DT_FSAMPLE, "32", "6160,1,6160,1", 0},
      {"Mix1", DR_IN, DT_FSAMPLE, "10", nullptr, 0},
      {"Mix2", DR_IN, DT_FSAMPLE, "10", nullptr, 0},
      {"Mix3", DR_IN, DT_FSAMPLE, "10", nullptr, 0},
      {"Feedback", DR_IN, DT_FSAMPLE, ".6", "1,0,1,0", 0},
      {"Damping", DR_IN, DT_FSAMPLE, "0", "10,0,10,0", 0},
      {"Out", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
      {"Polarity", DR_PARAMETER, DT_ENUM, "0", "normal=0,invert=1", 0},
      {"Mode", DR_PARAMETER, DT_ENUM, "0", "multitap=0,independent=1", 0},
      {"Scale", DR_PARAMETER, DT_ENUM, "0", "inches=0,millisec=1", 0},
  };
  tftest::ExpectPins(info, pins);
}

TEST(Tapweave, OpenSelectsTheRoutineBeforeThePinsAndAnnouncesAStream)
{
  Host host({.record_calls = true});
  Instance* module = host.Add(tftest::Deliverable("tapweave"));
  ASSERT_NE(module, nullptr);
  host.Open();
  std::vector<tfhost::CallRecord> calls;
  for (const tfhost::CallRecord& call : host.Calls())
    if (call.instance_id == module->Id() && call.opcode != HO_GET_SAMPLE_CLOCK) calls.push_back(call);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0].opcode, HO_PROCESS_ROUTINE_CHANGED);
  EXPECT_EQ(calls[1].opcode, HO_GET_PIN_COUNT);
  EXPECT_EQ(calls.back().opcode, HO_SET_PIN_STATUS);
  EXPECT_EQ(calls.back().index, kOut);
  EXPECT_EQ(calls.back().value, PS_STREAMING);
  EXPECT_EQ(module->Status(kOut), PS_STREAMING);
}

// A length of v volts delays by v × SR / 6160 samples in inches (sound at 12320 inches per second, there and
// back) and v × SR / 1000 in milliseconds; delays beyond the 1.1 s line wrap around it.
TEST(Tapweave, ExactDelaysInInchesAndMilliseconds)
{
  struct Case {
    int scale;
    float length;  // stream value; volts / 10
    float rate;
  };
  const Case cases[] = {
      {kInches, 1.4f, 44100.0f},         {kInches, 2.2f, 48000.0f},        {kInches, 100.0f, 96000.0f},
      {kInches, 600.0f, 44100.0f},       {kMilliseconds, 0.35f, 44100.0f}, {kMilliseconds, 75.37f, 48000.0f},
      {kMilliseconds, 300.7f, 44100.0f},
  };
  for (const Case& c : cases) {
    const double volts = 10.0 * c.length;
    const double exact = volts * c.rate / (c.scale == kInches ? 6160.0 : 1000.0);
    SCOPED_TRACE(testing::Message() << volts << (c.scale == kInches ? " in" : " ms") << " at " << c.rate << " Hz");
    // The case is not at an integer, where the stored constants could round either way.
    ASSERT_GT(exact - std::floor(exact), 0.01);
    ASSERT_LT(exact - std::floor(exact), 0.99);
    const size_t delay = static_cast<size_t>(exact);
    const size_t line = static_cast<size_t>(c.rate * 1.1);
    // A write at distance d is read (d - 1) mod line + 1 samples later.
    const size_t heard = (delay - 1) % line + 1;
    const size_t at = 7;
    const size_t frames = at + heard + 10;
    for (int mode : {kIndependent, kMultitap}) {
      Inputs inputs = Quiet(frames);
      inputs.pins[kIn] = Impulse(frames, at);
      inputs.pins[kL1] = Constant(frames, c.length);
      inputs.pins[kMix1] = Constant(frames, 1.0f);
      RenderOptions options;
      options.sample_rate = c.rate;
      options.mode = mode;
      options.scale = c.scale;
      const Stream out = Render(inputs, frames, options);
      EXPECT_EQ(NonZero(out), std::vector<size_t>{at + heard}) << "mode " << mode;
      EXPECT_EQ(out[at + heard], mode == kIndependent ? 1.0f : TapShare(1.0f)) << "mode " << mode;
    }
  }
}

// A length of 0 or below gives a delay of 0: the tap adds into the same sample's output.
TEST(Tapweave, ZeroAndNegativeLengthsAddIntoTheSameSample)
{
  for (float length : {0.0f, -3.0f}) {
    for (int mode : {kIndependent, kMultitap}) {
      SCOPED_TRACE(testing::Message() << "length " << length << " mode " << mode);
      const size_t frames = 300;
      Inputs inputs = Quiet(frames);
      inputs.pins[kIn] = Impulse(frames, 100, 0.5f);
      inputs.pins[kL1] = Constant(frames, length);
      inputs.pins[kMix1] = Constant(frames, 1.0f);
      RenderOptions options;
      options.mode = mode;
      const Stream out = Render(inputs, frames, options);
      EXPECT_EQ(NonZero(out), std::vector<size_t>{100});
      EXPECT_EQ(out[100], mode == kIndependent ? 0.5f : TapShare(0.5f));
    }
  }
}

// Three taps of one line at 10, 20 and 30 ms (at 1 kHz), each taking a third; a tap with a level of 0 or
// less writes nothing. Then feedback (0.5 per pass) and polarity (any value but 0 inverts), which inverts what
// enters the delay only.
TEST(Tapweave, MultitapFeedbackAndPolarity)
{
  const size_t frames = 200;
  {
    Inputs inputs = Quiet(frames);
    inputs.pins[kIn] = Impulse(frames, 0);
    for (int i = 0; i < 3; ++i) inputs.pins[kL1 + i] = Constant(frames, static_cast<float>(i + 1));
    inputs.pins[kMix1] = Constant(frames, 1.0f);
    inputs.pins[kMix1 + 1] = Constant(frames, 0.0f);
    inputs.pins[kMix1 + 2] = Constant(frames, 0.5f);
    RenderOptions options;
    options.sample_rate = 1000.0f;
    options.mode = kMultitap;
    options.scale = kMilliseconds;
    const Stream out = Render(inputs, frames, options);
    EXPECT_EQ(NonZero(out), (std::vector<size_t>{10, 30}));
    EXPECT_EQ(out[10], TapShare(1.0f));
    EXPECT_EQ(out[30], TapShare(0.5f));
  }
  struct Case {
    int mode;
    int polarity;
  };
  for (const Case& c :
       {Case{kIndependent, 0}, Case{kIndependent, 1}, Case{kIndependent, -2}, Case{kMultitap, 0}, Case{kMultitap, 1}}) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " polarity " << c.polarity);
    Inputs inputs = Quiet(frames);
    inputs.pins[kIn] = Impulse(frames, 0);
    inputs.pins[kL1] = Constant(frames, 1.0f);  // 10 samples
    inputs.pins[kMix1] = Constant(frames, 1.0f);
    inputs.pins[kFeedback] = Constant(frames, 0.05f);  // fb 0.5
    RenderOptions options;
    options.sample_rate = 1000.0f;
    options.mode = c.mode;
    options.scale = kMilliseconds;
    options.polarity = c.polarity;
    const Stream out = Render(inputs, frames, options);
    // Echo k (k = 1, 2, ...) at 10k: each pass recirculates 0.5 of the last one (a third of that in multitap).
    float echo = c.polarity != 0 ? -1.0f : 1.0f;
    if (c.mode == kMultitap) echo = TapShare(echo);
    std::vector<size_t> expected_at;
    for (size_t k = 1; 10 * k < frames && echo != 0.0f; ++k) {
      expected_at.push_back(10 * k);
      ASSERT_EQ(out[10 * k], echo) << k;
      echo = c.mode == kMultitap ? TapShare(0.5f * echo) : 0.5f * echo;
    }
    EXPECT_EQ(NonZero(out), expected_at);
  }
}

// The damping reference: a moving average of the last n line outputs whose running sum leaks by 0.9999 per
// step and is summed afresh (exactly) whenever the window length changes.
struct LeakyAverage {
  std::vector<float> history;
  float sum = 0.0f;
  int window = 0;

  float Back(int k) const { return k < static_cast<int>(history.size()) ? history[history.size() - 1 - k] : 0.0f; }
  float Step(float y, int n)
  {
    history.push_back(y);
    float result;
    if (n <= 1) {
      sum = y;
      result = y;
    } else if (n == window) {
      sum = static_cast<float>(static_cast<double>(sum + y - Back(n)) * 0.9999);
      result = sum / static_cast<float>(n);
    } else {
      double exact = 0.0;
      for (int k = 0; k < n; ++k) exact += Back(k);
      sum = static_cast<float>(exact);
      result = sum / static_cast<float>(n);
    }
    window = n;
    return result;
  }
};

// Windows of several lengths at 44100 Hz (a ring of 101 samples): 51, 30, the whole ring (101, "Damping"
// 1.0), above the range (held at the whole ring, so the running sum simply goes on), off (0), 2 and 51 again.
TEST(Tapweave, DampingIsALeakyMovingAverage)
{
  struct Segment {
    size_t until;
    float damping;
    int window;
  };
  const Segment segments[] = {{3000, 0.5f, 51}, {6000, 0.3f, 30},  {9000, 1.0f, 101}, {12000, 2.0f, 101},
                              {15000, 0.0f, 0}, {18000, 0.02f, 2}, {30000, 0.5f, 51}};
  const size_t frames = 30000;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  Inputs inputs = Quiet(frames);
  for (size_t t = 0; t < frames; ++t) inputs.pins[kIn][t] = noise(random);
  inputs.pins[kL1] = Constant(frames, 1.4f);  // 100 samples
  inputs.pins[kMix1] = Constant(frames, 1.0f);
  std::vector<int> window(frames);
  size_t s = 0;
  for (size_t t = 0; t < frames; ++t) {
    while (t >= segments[s].until) ++s;
    inputs.pins[kDamping][t] = segments[s].damping;
    window[t] = segments[s].window;
  }
  const Stream out = Render(inputs, frames);
  LeakyAverage reference;
  for (size_t t = 0; t < frames; ++t) {
    const float y = t >= 100 ? inputs.pins[kIn][t - 100] : 0.0f;
    const float expected = reference.Step(y, window[t]);
    ASSERT_NEAR(out[t], expected, 1e-6) << t;
  }
}

// A constant input: right after a window change the average is exact; then the running sum leaks with a
// time constant of 10000 samples.
TEST(Tapweave, DampingLeaksWithATimeConstantOf10000Samples)
{
  const size_t frames = 12000;
  const size_t change = 1000;
  Inputs inputs = Quiet(frames);
  inputs.pins[kIn] = Constant(frames, 0.5f);
  inputs.pins[kL1] = Constant(frames, 1.4f);
  inputs.pins[kMix1] = Constant(frames, 1.0f);
  for (size_t t = 0; t < frames; ++t) inputs.pins[kDamping][t] = t < change ? 0.5f : 0.3f;
  const Stream out = Render(inputs, frames);
  EXPECT_EQ(out[change], 0.5f);
  EXPECT_NEAR(out[change + 10000], 0.5 * std::exp(-10000 / 10000.0), 1e-3);
}

// A delay that grows from 10 to 20 samples writes the current sample into distances 10 to 20 at once; one
// that shrinks from 20 to 10 drops the next ten input samples. A jump to an enormous length fills at most
// the longest delay of the length range (6160 ms) and wraps around the line, each wrap adding one more copy.
TEST(Tapweave, GrowingAndShrinkingDelays)
{
  const size_t frames = 7200;
  Inputs inputs = Quiet(frames);
  for (size_t t = 0; t < frames; ++t) {
    inputs.pins[kIn][t] = static_cast<float>(t + 1);
    inputs.pins[kL1][t] = (t >= 100 && t < 300) ? 2.0f : 1.0f;
  }
  inputs.pins[kL1][500] = 1e30f;
  inputs.pins[kMix1] = Constant(frames, 1.0f);
  RenderOptions options;
  options.sample_rate = 1000.0f;  // a line of 1100 samples
  options.scale = kMilliseconds;
  const Stream out = Render(inputs, frames, options);
  auto x = [&](size_t t) { return inputs.pins[kIn][t]; };
  for (size_t t = 10; t < 110; ++t) ASSERT_EQ(out[t], x(t - 10)) << t;
  for (size_t t = 110; t <= 120; ++t) ASSERT_EQ(out[t], x(100)) << "gap filled with the sample at the change, " << t;
  for (size_t t = 121; t < 320; ++t) ASSERT_EQ(out[t], x(t - 20)) << t;
  for (size_t t = 320; t <= 500; ++t) ASSERT_EQ(out[t], x(t - 10)) << "ten samples dropped, none repeated, " << t;

  const size_t longest = 6160, line = 1100;
  for (size_t r = 1; r <= line; ++r) {  // read r samples after the jump at 500
    size_t copies = 0;
    for (size_t d = r; d <= longest; d += line) copies += d >= 10 ? 1 : 0;
    const float regular = r < 10 ? x(500 + r - 10) : 0.0f;
    ASSERT_EQ(out[500 + r], regular + static_cast<float>(copies) * x(500)) << r;
  }
  // Back at 10 samples the tap closes in one sample per sample: 6150 inputs are dropped.
  for (size_t t = 1601; t < 6661; ++t) ASSERT_EQ(out[t], 0.0f) << t;
  for (size_t t = 6661; t < frames; ++t) ASSERT_EQ(out[t], x(t - 10)) << t;
}

// Switching from independent to multitap leaves lines 2 and 3 as they were, and switching back replays them;
// a tap whose level drops to 0 keeps its line the same way.
TEST(Tapweave, LinesKeepTheirContentWhileUnused)
{
  const size_t frames = 1200;
  const size_t back = 1105;  // one line (1100 samples) and 5 later
  struct Case {
    const char* name;
    bool by_mode;
    std::vector<size_t> heard;
  };
  const Case cases[] = {{"mode", true, {10, 1120, 1130}}, {"level of tap 2", false, {10, 30, 1120}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs inputs = Quiet(frames);
    inputs.pins[kIn] = Impulse(frames, 0);
    for (int i = 0; i < 3; ++i) {
      inputs.pins[kL1 + i] = Constant(frames, static_cast<float>(i + 1));
      inputs.pins[kMix1 + i] = Constant(frames, 1.0f);
    }
    if (!c.by_mode)
      for (size_t t = 5; t < back; ++t) inputs.pins[kMix1 + 1][t] = 0.0f;
    RenderOptions options;
    options.sample_rate = 1000.0f;
    options.scale = kMilliseconds;
    options.block = 64;
    if (c.by_mode) {
      options.before_block = [&](Host& host, Instance* module, size_t start) {
        if (start == 0) host.SetValue(module, kMode, kMultitap, 5);
        if (start <= back && back < start + 64) host.SetValue(module, kMode, kIndependent, back);
      };
    }
    const Stream out = Render(inputs, frames, options);
    EXPECT_EQ(NonZero(out), c.heard);
    for (size_t t : c.heard) EXPECT_EQ(out[t], 1.0f) << t;
  }
}

// "Scale" switched alone leaves the delays as they are until a length value changes.
TEST(Tapweave, ScaleAppliesWhenALengthNextChanges)
{
  const size_t frames = 4000;
  Inputs inputs = Quiet(frames);
  inputs.pins[kIn][1100] = 1.0f;
  inputs.pins[kIn][3000] = 1.0f;
  for (size_t t = 0; t < frames; ++t) inputs.pins[kL1][t] = t < 2000 ? 1.4f : 1.41f;
  inputs.pins[kMix1] = Constant(frames, 1.0f);
  RenderOptions options;
  options.before_block = [](Host& host, Instance* module, size_t start) {
    if (start == 768) host.SetValue(module, kScale, kMilliseconds, 1000);
  };
  const Stream out = Render(inputs, frames, options);
  // 14 inches: trunc(14 × 44100 / 6160) = 100; then 14.1 ms: trunc(14.1 × 44.1) = 621.
  EXPECT_EQ(NonZero(out), (std::vector<size_t>{1200, 3621}));
}

// Values too small to show against 1e-18 are flushed to zero before they enter the line.
TEST(Tapweave, TinyValuesAreFlushed)
{
  struct Case {
    int mode;
    float in;
    bool heard;
  };
  const Case cases[] = {{kIndependent, 1e-30f, false},
                        {kIndependent, std::numeric_limits<float>::denorm_min(), false},
                        {kMultitap, std::numeric_limits<float>::denorm_min() * 1000.0f, false},
                        {kIndependent, 1e-10f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " mode " << c.mode);
    const size_t frames = 400;
    Inputs inputs = Quiet(frames);
    inputs.pins[kIn] = Constant(frames, c.in);
    inputs.pins[kL1] = Constant(frames, 1.4f);
    inputs.pins[kMix1] = Constant(frames, 1.0f);
    inputs.pins[kFeedback] = Constant(frames, 0.06f);
    RenderOptions options;
    options.mode = c.mode;
    const Stream out = Render(inputs, frames, options);
    EXPECT_EQ(out[frames - 1] != 0.0f, c.heard);
    if (c.heard) {
      EXPECT_EQ(out[150], c.in);
    }
  }
}

// Cutting the stream into other blocks changes nothing, at several sample rates and in both modes.
TEST(Tapweave, BlockSizeDoesNotChangeTheResult)
{
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    for (int mode : {kMultitap, kIndependent}) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, mode " << mode);
      const size_t frames = 16000;
      std::mt19937 random(3);
      std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
      Inputs inputs = Quiet(frames);
      for (size_t t = 0; t < frames; ++t) {
        const float u = static_cast<float>(t) / frames;
        inputs.pins[kIn][t] = noise(random);
        inputs.pins[kL1][t] = 1.4f + 3.0f * u;                                    // slowly growing
        inputs.pins[kL1 + 1][t] = 2.2f + 1.5f * std::sin(6.2831853f * 3.0f * u);  // swinging
        inputs.pins[kL1 + 2][t] = t < 9000 ? 3.2f : 1.0f;                         // one jump down
        inputs.pins[kMix1][t] = 1.0f;
        inputs.pins[kMix1 + 1][t] = t % 5000 < 4000 ? 0.7f : 0.0f;
        inputs.pins[kMix1 + 2][t] = 0.4f;
        inputs.pins[kFeedback][t] = 0.08f;
        inputs.pins[kDamping][t] = t < 8000 ? 0.4f : 0.4f + 0.5f * u;
      }
      RenderOptions reference_options;
      reference_options.sample_rate = rate;
      reference_options.block = 1024;
      reference_options.mode = mode;
      const Stream reference = Render(inputs, frames, reference_options);
      EXPECT_FALSE(NonZero(reference).empty());
      for (int block : {1, 7, 64, 300}) {
        RenderOptions options = reference_options;
        options.block = block;
        const Stream out = Render(inputs, frames, options);
        for (size_t t = 0; t < frames; ++t) ASSERT_EQ(out[t], reference[t]) << "block " << block << " sample " << t;
      }
    }
  }
}

// Multitap with the controls held still runs a block in pieces; with a length that moves between two
// values of one delay it runs sample by sample. Both give the same bits, through a lap of the line (its
// write position wraps), for taps far ahead, at a place of their own or shared with another tap, at a
// distance of whole lines, close to a lap behind, silent, and after a length changes mid-run.
TEST(Tapweave, HeldControlsGiveTheBitsOfChangingOnes)
{
  struct Case {
    const char* what;
    int scale;
    float lengths[3];
    float mixes[3];
    int polarity;
    float later_length;  // L2 from sample 30000 on, 0 for no change
  };
  const Case cases[] = {
      {"the default taps", kInches, {1.4f, 2.2f, 3.2f}, {1.0f, 1.0f, 1.0f}, 0, 0.0f},
      {"two taps at one place, other levels", kInches, {2.2f, 2.2f, 1.4f}, {0.9f, 0.4f, 0.7f}, 1, 0.0f},
      {"a silent tap, a length that grows and shrinks", kInches, {1.4f, 2.2f, 3.2f}, {1.0f, 0.0f, 0.8f}, 0, 2.9f},
      {"a delay of two whole lines", kMilliseconds, {220.0f, 0.5f, 3.0f}, {1.0f, 1.0f, 0.5f}, 0, 0.0f},
      {"two whole lines, two taps a few short of a lap",
       kMilliseconds,
       {220.0f, 109.99f, 109.98f},
       {1.0f, 0.6f, 0.9f},
       0,
       0.0f},
      {"a tap five samples short of a lap", kMilliseconds, {109.99f, 0.5f, 2.0f}, {0.6f, 1.0f, 0.5f}, 1, 0.3f},
  };
  const size_t frames = 110000;  // more than two laps of the line (48510 samples at 44100 Hz)
  std::mt19937 random(11);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  Stream in(frames);
  for (float& x : in) x = noise(random);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Inputs held = Quiet(frames);
    held.pins[kIn] = in;
    for (int i = 0; i < 3; ++i) {
      held.pins[kL1 + i] = Constant(frames, c.lengths[i]);
      held.pins[kMix1 + i] = Constant(frames, c.mixes[i]);
    }
    if (c.later_length != 0.0f)
      for (size_t t = 30000; t < frames; ++t) held.pins[kL1 + 1][t] = c.later_length;
    held.pins[kFeedback] = Constant(frames, 0.06f);
    held.pins[kDamping] = Constant(frames, 0.3f);
    // Every other sample the next float up: the same delay, but a length that changes.
    Inputs moving = held;
    for (int i = 0; i < 3; ++i)
      for (size_t t = 1; t < frames; t += 2) moving.pins[kL1 + i][t] = std::nextafter(moving.pins[kL1 + i][t], 1.0e9f);
    RenderOptions options;
    options.mode = kMultitap;
    options.scale = c.scale;
    options.polarity = c.polarity;
    const Stream pieces = Render(held, frames, options);
    const Stream per_sample = Render(moving, frames, options);
    EXPECT_GT(NonZero(pieces).size(), frames / 8);
    for (size_t t = 0; t < frames; ++t)
      ASSERT_EQ(std::bit_cast<uint32_t>(pieces[t]), std::bit_cast<uint32_t>(per_sample[t])) << "sample " << t;
  }
}

// Bad values on every input for a stretch in the middle of a patch that feeds back: no crash, no write
// outside the buffers, and finite output again within a block of the bad stretch reaching the output.
TEST(Tapweave, BadInputs)
{
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float denormal = std::numeric_limits<float>::denorm_min() * 3.0f;
  const float values[] = {nan, inf, -inf, 1e30f, -1e30f, denormal};
  const char* audio_pins[] = {"In", "L1", "L2", "L3", "Mix1", "Mix2", "Mix3", "Feedback", "Damping"};
  struct Case {
    std::string name;
    int pin;
    float value;
  };
  std::vector<Case> cases;
  for (int pin = 0; pin < 9; ++pin)
    for (float v : values) cases.push_back({std::string(audio_pins[pin]) + " " + std::to_string(v), pin, v});
  for (int pin : {kPolarity, kMode, kScale})
    for (float v : {2.0f, -1.0f, 32767.0f, -32768.0f}) cases.push_back({"list pin " + std::to_string(pin), pin, v});

  constexpr int kBlock = 256;
  const size_t frames = 20000;
  const size_t bad_from = 5003, bad_to = 5707;
  const size_t longest_normal_delay = 228;  // 32 inches at 44100 Hz
  for (int mode : {kMultitap, kIndependent}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", mode " << mode);
      std::mt19937 random(11);
      std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
      Inputs inputs = Quiet(frames);
      for (size_t t = 0; t < frames; ++t) inputs.pins[kIn][t] = noise(random);
      for (int i = 0; i < 3; ++i) {
        inputs.pins[kL1 + i] = Constant(frames, i == 0 ? 1.4f : (i == 1 ? 2.2f : 3.2f));
        inputs.pins[kMix1 + i] = Constant(frames, 1.0f);
      }
      inputs.pins[kFeedback] = Constant(frames, 0.06f);
      inputs.pins[kDamping] = Constant(frames, 0.3f);
      RenderOptions options;
      options.block = kBlock;
      options.mode = mode;
      if (c.pin < 9) {
        for (size_t t = bad_from; t < bad_to; ++t) inputs.pins[c.pin][t] = c.value;
      } else {
        const double normal = c.pin == kMode ? mode : 0.0;
        options.before_block = [&c, normal, bad_from, bad_to](Host& host, Instance* module, size_t start) {
          if (start <= bad_from && bad_from < start + kBlock) host.SetValue(module, c.pin, c.value, bad_from);
          if (start <= bad_to && bad_to < start + kBlock) host.SetValue(module, c.pin, normal, bad_to);
        };
      }
      const Stream out = Render(inputs, frames, options);
      const size_t finite_from = ((bad_to + longest_normal_delay) / kBlock + 2) * kBlock;
      for (size_t t = finite_from; t < frames; ++t) ASSERT_TRUE(std::isfinite(out[t])) << t;
      bool heard = false;
      for (size_t t = frames - 2000; t < frames; ++t) heard = heard || out[t] != 0.0f;
      EXPECT_TRUE(heard) << "the delay works again";
    }
  }
}

}  // namespace
