// resynthon through its binary interface: identity and pins, the tracker's states and transitions with a
// steady tone, transposition, the fade, the output gate, waveforms, phase modulation, block-size
// independence, long idle stretches, and bad inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "deliverable_checks.h"
#include "modframe/detmath.h"
#include "tfhost/host.h"

namespace {

using tfhost::Host;
using tfhost::Instance;
using tfhost::Library;

constexpr int kIn = 0;
constexpr int kMinIn = 1;
constexpr int kTrans = 2;
constexpr int kWave = 3;
constexpr int kPmDepth = 4;
constexpr int kPmRatio = 5;
constexpr int kOut = 6;
constexpr int kFreq = 7;
constexpr int kAmp = 8;
constexpr int kOffRatio = 9;

constexpr float kIdleFreq = 0.01f;

// "Freq" for an output cycle of `period` samples, as the module reports it (kHz).
float FreqOf(double rate, int period)
{
  return static_cast<float>(rate / period * 0.001);
}

// One cycle of the module's sine table: entry i of N.
float TableSine(int64_t i, int n)
{
  return static_cast<float>(modframe::dm::sin(static_cast<double>(i) / n * 6.2831852));
}

// Per-sample inputs; an empty vector means the pin's default stream value.
struct Inputs {
  std::vector<float> in, min_in, trans, depth, ratio;
};

struct Outputs {
  std::vector<float> out, freq, amp;
};

struct RenderOptions {
  float sample_rate = 44100.0f;
  int block = 256;
  int wave = 0;
  float off_ratio = 0.5f;
  // Called before each block with the host, the instance and the block's first sample.
  std::function<void(Host&, Instance*, size_t)> before_block;
};

Outputs Render(const Inputs& inputs, size_t frames, const RenderOptions& options = {})
{
  Host host({.sample_rate = options.sample_rate, .block_size = options.block});
  Instance* module = host.Add(tftest::Deliverable("resynthon"));
  EXPECT_NE(module, nullptr);
  Outputs result;
  if (module == nullptr) return result;
  host.Open();
  host.SetValue(module, kWave, options.wave);
  host.SetValue(module, kOffRatio, options.off_ratio);
  struct Feed {
    int pin;
    const std::vector<float>* values;
  };
  const Feed feeds[] = {{kIn, &inputs.in},
                        {kMinIn, &inputs.min_in},
                        {kTrans, &inputs.trans},
                        {kPmDepth, &inputs.depth},
                        {kPmRatio, &inputs.ratio}};
  for (const Feed& feed : feeds)
    if (!feed.values->empty()) host.SetInputStatus(module, feed.pin, PS_STREAMING);
  result.out.resize(frames);
  result.freq.resize(frames);
  result.amp.resize(frames);
  for (size_t start = 0; start < frames; start += static_cast<size_t>(options.block)) {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(options.block), frames - start));
    if (options.before_block) options.before_block(host, module, start);
    for (const Feed& feed : feeds) {
      if (feed.values->empty()) continue;
      float* buffer = module->OwnBuffer(feed.pin);
      for (int i = 0; i < n; ++i) buffer[i] = (*feed.values)[start + static_cast<size_t>(i)];
    }
    host.RunBlock(n);
    for (int i = 0; i < n; ++i) {
      result.out[start + static_cast<size_t>(i)] = module->Buffer(kOut)[i];
      result.freq[start + static_cast<size_t>(i)] = module->Buffer(kFreq)[i];
      result.amp[start + static_cast<size_t>(i)] = module->Buffer(kAmp)[i];
    }
  }
  EXPECT_TRUE(host.GuardViolations().empty());
  return result;
}

// A pulse train: +level everywhere except a single -level sample at each crossing time, so every negative
// crossing falls exactly where the test puts it and every cycle's positive peak is `level`.
std::vector<float> Pulses(size_t frames, const std::vector<size_t>& crossings, const std::vector<float>& levels)
{
  std::vector<float> x(frames, 0.0f);
  size_t k = 0;
  for (size_t t = 0; t < frames; ++t) {
    while (k + 1 < crossings.size() && crossings[k] < t) ++k;
    x[t] = levels[std::min(k, levels.size() - 1)];
  }
  for (size_t c : crossings)
    if (c < frames) x[c] = -x[c];
  return x;
}

std::vector<size_t> Every(size_t first, size_t period, size_t count)
{
  std::vector<size_t> times;
  for (size_t k = 0; k < count; ++k) times.push_back(first + k * period);
  return times;
}

// Sample indices where the signal steps from below zero to above zero.
std::vector<size_t> RisingEdges(const std::vector<float>& x, size_t from, size_t to)
{
  std::vector<size_t> edges;
  float last = 0.0f;
  for (size_t t = from; t < to; ++t) {
    if (x[t] > 0.0f && last < 0.0f) edges.push_back(t);
    if (x[t] != 0.0f) last = x[t];
  }
  return edges;
}

TEST(Resynthon, IdentityAndPins)
{
  const tfhost::ModuleInfo& info = tftest::Deliverable("resynthon").Info();
  EXPECT_EQ(info.interface_kind, tfhost::Interface::kCurrent);
  EXPECT_EQ(info.sdk_version, 2050);
  EXPECT_EQ(info.name, "Resynthon");
  EXPECT_EQ(info.id, "QRV Resynthon");
  EXPECT_EQ(info.flags, 0);
  EXPECT_EQ(info.magic, 0x1973e80c);
  EXPECT_NE(info.about.find("1.1.1"), std::string::npos);
  // The about text names its topics in this order.
  size_t at = 0;
  for (const char* topic :
       {"synthetic waveform", "Off ratio", "PM Ratio", "PM Depth", "compressor", "kilohertz", "\"Amp\""}) {
    const size_t found = info.about.find(topic, at);
    EXPECT_NE(found, std::string::npos) << topic;
    if (found != std::string::npos) at = found;
  }

  const tftest::PinRow pins[] = {
      {"In", DR_IN, DT_FSAMPLE, "0", nullptr},        {"MinIn", DR_IN, DT_FSAMPLE, ".1", nullptr},
      {"Trans", DR_IN, DT_FSAMPLE, "0", "4,-4,4,-4"}, {"Wave", DR_IN, DT_ENUM, "0", "square=0,sine=1,triangle=2"},
      {"PM Depth", DR_IN, DT_FSAMPLE, "0", nullptr},  {"PM Ratio", DR_IN, DT_FSAMPLE, "2", "10,.1,10,.1"},
      {"Out", DR_OUT, DT_FSAMPLE, nullptr, nullptr},  {"Freq", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
      {"Amp", DR_OUT, DT_FSAMPLE, nullptr, nullptr},  {"Off ratio", DR_PARAMETER, DT_FLOAT, ".5", nullptr},
  };
  tftest::ExpectPins(info, pins);
}

TEST(Resynthon, OpenSelectsTheRoutineBeforeThePinsAndAnnouncesThreeStreams)
{
  Host host({.record_calls = true});
  Instance* module = host.Add(tftest::Deliverable("resynthon"));
  ASSERT_NE(module, nullptr);
  host.Open();
  std::vector<tfhost::CallRecord> calls;
  for (const tfhost::CallRecord& call : host.Calls())
    if (call.instance_id == module->Id() && call.opcode != HO_GET_SAMPLE_CLOCK) calls.push_back(call);
  ASSERT_GE(calls.size(), 5u);
  EXPECT_EQ(calls[0].opcode, HO_PROCESS_ROUTINE_CHANGED);
  EXPECT_EQ(calls[1].opcode, HO_GET_PIN_COUNT);
  const size_t n = calls.size();
  for (int k = 0; k < 3; ++k) {
    const tfhost::CallRecord& status = calls[n - 3 + static_cast<size_t>(k)];
    EXPECT_EQ(status.opcode, HO_SET_PIN_STATUS);
    EXPECT_EQ(status.index, kOut + k);
    EXPECT_EQ(status.value, PS_STREAMING);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(status.ptr), 0u);
  }
  for (int pin = kOut; pin <= kAmp; ++pin) EXPECT_EQ(module->Status(pin), PS_STREAMING);
}

// A steady tone: the first sound starts at the second negative crossing and ramps up from 0; from then on
// every output cycle has the input's period and ramps from the previous input peak to the latest one.
TEST(Resynthon, FollowsASteadyToneCycleByCycle)
{
  constexpr size_t kPeriod = 100;
  constexpr size_t kCycles = 30;
  const size_t frames = kPeriod * kCycles;
  std::vector<float> peaks;
  for (size_t k = 0; k < kCycles; ++k) peaks.push_back(0.2f + 0.01f * static_cast<float>(k));
  const std::vector<size_t> crossings = Every(50, kPeriod, kCycles);
  Inputs inputs;
  inputs.in = Pulses(frames, crossings, peaks);
  // The peak of the cycle ending at crossing k: the pulse train's level before it.
  auto peak_before = [&](size_t k) { return peaks[k]; };
  const Outputs o = Render(inputs, frames);

  const size_t first_sound = crossings[1];
  for (size_t t = 0; t < first_sound; ++t) {
    ASSERT_EQ(o.amp[t], 0.0f) << t;
    ASSERT_EQ(o.out[t], 0.0f) << t;
    ASSERT_EQ(o.freq[t], kIdleFreq) << t;
  }
  for (size_t k = 1; k + 1 < kCycles; ++k) {
    for (size_t ph = 0; ph < kPeriod; ++ph) {
      const size_t t = crossings[k] + ph;
      const double from = k == 1 ? 0.0 : peak_before(k - 1);
      const double to = peak_before(k);
      const double expected = from + (to - from) * static_cast<double>(ph) / kPeriod;
      ASSERT_NEAR(o.amp[t], expected, 1e-6) << "cycle " << k << " phase " << ph;
      const float square = ph < kPeriod / 2 ? 1.0f : -1.0f;
      ASSERT_EQ(o.out[t], o.amp[t] > 0.0f ? square * o.amp[t] : 0.0f) << t;
      ASSERT_EQ(o.freq[t], FreqOf(44100.0, kPeriod)) << t;
    }
  }
  const std::vector<size_t> edges = RisingEdges(o.out, first_sound, crossings.back());
  ASSERT_GE(edges.size(), 20u);
  for (size_t i = 1; i < edges.size(); ++i) EXPECT_EQ(edges[i] - edges[i - 1], kPeriod);
}

// "Trans" 0.1 raises the output an octave (half the period, twice "Freq"), -0.1 lowers it an octave.
TEST(Resynthon, TranspositionScalesThePeriod)
{
  constexpr size_t kPeriod = 100;
  const size_t frames = 6000;
  struct Case {
    float trans;
    size_t out_period;
  };
  const Case cases[] = {{0.0f, 100}, {0.1f, 50}, {-0.1f, 200}, {0.2f, 25}, {0.05f, 71}};
  float plain_freq = 0.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trans);
    Inputs inputs;
    inputs.in = Pulses(frames, Every(50, kPeriod, frames / kPeriod), {0.3f});
    inputs.trans.assign(frames, c.trans);
    const Outputs o = Render(inputs, frames);
    const std::vector<size_t> edges = RisingEdges(o.out, 1000, frames);
    ASSERT_GE(edges.size(), 10u);
    for (size_t i = 1; i < edges.size(); ++i) EXPECT_EQ(edges[i] - edges[i - 1], c.out_period);
    EXPECT_EQ(o.freq[frames - 1], FreqOf(44100.0, static_cast<int>(c.out_period)));
    if (c.trans == 0.0f) plain_freq = o.freq[frames - 1];
    if (c.trans == 0.1f) {
      EXPECT_EQ(o.freq[frames - 1], 2.0f * plain_freq);
    }
    if (c.trans == -0.1f) {
      EXPECT_EQ(2.0f * o.freq[frames - 1], plain_freq);
    }
  }
}

// When the input stops, the tracker waits for more than 1.5 input periods, fades over one output cycle and
// returns to idle.
TEST(Resynthon, FadesOutWhenTheInputStops)
{
  constexpr size_t kPeriod = 100;
  const float level = 0.3f;
  const size_t frames = 3000;
  std::vector<float> in = Pulses(2000, Every(50, kPeriod, 20), {level});
  in.resize(frames, 0.0f);  // silence from sample 2000; the last crossing is at 1950
  Inputs inputs;
  inputs.in = in;
  const Outputs o = Render(inputs, frames);
  const size_t last_crossing = 1950;
  const size_t release = last_crossing + 151;  // in_count first exceeds trunc(100 × 1.5)
  for (size_t t = 1000; t <= release; ++t) ASSERT_EQ(o.amp[t], level) << t;
  for (size_t j = 0; j < kPeriod; ++j) {
    const size_t t = release + 1 + j;
    const float expected = static_cast<float>(static_cast<double>(kPeriod - j) * level / kPeriod);
    ASSERT_EQ(o.amp[t], expected) << t;
  }
  const size_t reset = release + kPeriod;
  for (size_t t = release + 1; t < reset; ++t) {
    ASSERT_EQ(o.freq[t], FreqOf(44100.0, kPeriod)) << t;
    ASSERT_EQ(std::fabs(o.out[t]), o.amp[t]) << "the waveform keeps running while it fades, " << t;
  }
  EXPECT_EQ(o.freq[reset], kIdleFreq);
  EXPECT_EQ(o.out[reset], 0.0f);
  for (size_t t = reset + 1; t < frames; ++t) {
    ASSERT_EQ(o.amp[t], 0.0f) << t;
    ASSERT_EQ(o.out[t], 0.0f) << t;
    ASSERT_EQ(o.freq[t], kIdleFreq) << t;
  }
}

// The attack gives up when a new period is shorter than two thirds of the current one: it fades over the new
// period, and after the reset two new crossings are needed before the module sounds again.
TEST(Resynthon, AttackGivesUpOnAMuchShorterPeriodAndRestarts)
{
  const float level = 0.4f;
  const std::vector<size_t> crossings = {10, 160, 250, 400, 500, 600, 700};
  const size_t frames = 800;
  Inputs inputs;
  inputs.in = Pulses(frames, crossings, {level});
  const Outputs o = Render(inputs, frames);

  for (size_t t = 0; t < 160; ++t) ASSERT_EQ(o.amp[t], 0.0f) << "idle, then armed: " << t;
  for (size_t ph = 0; ph < 90; ++ph)
    ASSERT_EQ(o.amp[160 + ph], static_cast<float>(ph * static_cast<double>(level) / 150)) << "attack " << ph;
  // At 250 a period of 90 < trunc(150 × 2/3) = 100 arrives.
  const float at_release = static_cast<float>(90 * static_cast<double>(level) / 150);
  EXPECT_EQ(o.amp[250], at_release);
  for (size_t j = 0; j < 90; ++j)
    ASSERT_EQ(o.amp[251 + j], static_cast<float>(static_cast<double>(90 - j) * at_release / 90)) << j;
  EXPECT_EQ(o.freq[340], kIdleFreq) << "reset when the fade count reaches 0";
  for (size_t t = 341; t < 500; ++t) {
    ASSERT_EQ(o.amp[t], 0.0f) << t;
    ASSERT_EQ(o.freq[t], kIdleFreq) << t;
  }
  // 400 arms, 500 starts a new attack with the period 100.
  EXPECT_EQ(o.freq[500], FreqOf(44100.0, 100));
  EXPECT_EQ(o.amp[500], 0.0f);
  EXPECT_EQ(o.amp[501], static_cast<float>(static_cast<double>(level) / 100));
  EXPECT_EQ(o.amp[650], level) << "sustain after one attack cycle";
}

// Threshold: a magnitude exactly equal to "MinIn" is loud enough; anything below keeps the module quiet.
// The gate: "Out" sounds only for cycle frequencies strictly between 20 Hz and 20 kHz, while "Amp" follows.
TEST(Resynthon, ThresholdAndOutputGate)
{
  struct Case {
    const char* name;
    size_t period;
    float level;
    bool tracks;
    bool sounds;
  };
  const float min_in = 0.01f;  // ".1" volts
  const Case cases[] = {
      {"level at the threshold", 100, min_in, true, true},
      {"level just below the threshold", 100, std::nextafter(min_in, 0.0f), false, false},
      {"20 Hz exactly", 2205, 0.3f, true, false},
      {"just above 20 Hz", 2204, 0.3f, true, true},
      {"14.7 kHz", 3, 0.3f, true, true},
      {"22.05 kHz", 2, 0.3f, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t frames = c.period * 12 + 64;
    Inputs inputs;
    inputs.in = Pulses(frames, Every(c.period / 2, c.period, 12), {c.level});
    inputs.min_in.assign(frames, min_in);
    const Outputs o = Render(inputs, frames);
    bool any_amp = false, any_out = false;
    for (size_t t = 0; t < frames; ++t) {
      any_amp = any_amp || o.amp[t] != 0.0f;
      any_out = any_out || o.out[t] != 0.0f;
    }
    EXPECT_EQ(any_amp, c.tracks);
    EXPECT_EQ(any_out, c.sounds);
    const size_t late = c.period / 2 + 10 * c.period + 1;
    if (c.tracks) {
      EXPECT_EQ(o.freq[late], FreqOf(44100.0, static_cast<int>(c.period)));
    } else {
      EXPECT_EQ(o.freq[late], kIdleFreq);
    }
  }
}

// Each waveform over one sustained cycle of constant amplitude; list values the module does not know give
// silence while "Freq" and "Amp" go on.
TEST(Resynthon, Waveforms)
{
  constexpr int kPeriod = 100;
  const float level = 0.5f;
  const size_t frames = 2000;
  const size_t cycle_start = 50 + 10 * kPeriod;  // a crossing, deep in sustain
  auto square = [](int ph) { return ph * 2 < kPeriod ? 1.0f : -1.0f; };
  auto sine = [](int ph) { return TableSine(44100 * ph / kPeriod, 44100); };
  auto triangle = [](int ph) {
    const double x = 4.0 * ph / kPeriod;
    return static_cast<float>(x < 1.0 ? x : (x < 3.0 ? 2.0 - x : x - 4.0));
  };
  auto silent = [](int) { return 0.0f; };
  struct Case {
    int wave;
    std::function<float(int)> shape;
  };
  const Case cases[] = {{0, square}, {1, sine}, {2, triangle}, {3, silent}, {-1, silent}, {32767, silent}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wave);
    Inputs inputs;
    inputs.in = Pulses(frames, Every(50, kPeriod, 20), {level});
    RenderOptions options;
    options.wave = c.wave;
    const Outputs o = Render(inputs, frames, options);
    for (int ph = 0; ph < kPeriod; ++ph) {
      const size_t t = cycle_start + static_cast<size_t>(ph);
      ASSERT_EQ(o.amp[t], level) << ph;
      ASSERT_EQ(o.freq[t], FreqOf(44100.0, kPeriod)) << ph;
      ASSERT_FLOAT_EQ(o.out[t], c.shape(ph) * level) << ph;
    }
  }
  // The shapes themselves, independent of the module: triangle peaks at a quarter, sine starts going up.
  EXPECT_EQ(triangle(25), 1.0f);
  EXPECT_EQ(triangle(75), -1.0f);
  EXPECT_GT(sine(1), 0.0f);
}

// Phase modulation: the position in the cycle (in tenths of a sample) moves by the modulator sine × depth.
// "PM Ratio" 0.2 (ratio 2) gives a modulator of half the output period, 0.1 one of the whole period, 0.3 one of
// trunc(100 / 3 + 0.5) = 33 samples that keeps its place across cycle boundaries; a depth
// of 0 or below, or a ratio of 0 or below, gives the plain sine.
TEST(Resynthon, PhaseModulation)
{
  constexpr int kPeriod = 100;
  const float level = 0.5f;
  const size_t frames = 2000;
  const size_t cycle_start = 50 + 10 * kPeriod;
  struct Case {
    float ratio_pin;
    float depth;
    int modulator_period;  // 0: no modulation expected
  };
  const Case cases[] = {{0.2f, 0.25f, 50}, {0.2f, 1.0f, 50}, {0.2f, 3.0f, 50}, {0.1f, 0.5f, 100}, {0.3f, 0.5f, 33},
                        {0.2f, 0.0f, 0},   {0.2f, -0.5f, 0}, {0.0f, 0.5f, 0},  {-0.1f, 0.5f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "ratio " << c.ratio_pin << " depth " << c.depth);
    Inputs inputs;
    inputs.in = Pulses(frames, Every(50, kPeriod, 20), {level});
    inputs.ratio.assign(frames, c.ratio_pin);
    inputs.depth.assign(frames, c.depth);
    RenderOptions options;
    options.wave = 1;
    const Outputs o = Render(inputs, frames, options);
    int differs = 0;
    for (int ph = 0; ph < kPeriod; ++ph) {
      const size_t t = cycle_start + static_cast<size_t>(ph);
      int64_t pos = 10 * ph;
      const int64_t period = 10 * kPeriod;
      if (c.modulator_period > 0) {
        // The modulator runs on across cycle boundaries, from 0 at the start of the attack (sample 150).
        const int m = static_cast<int>((cycle_start - 150 + static_cast<size_t>(ph)) % c.modulator_period);
        const float s = TableSine(44100 * m / c.modulator_period, 44100);
        const double shift = std::trunc(static_cast<double>(s) * static_cast<double>(period) * c.depth + 0.5);
        pos = ((static_cast<int64_t>(shift) + pos) % period + period) % period;
      }
      const float expected = TableSine(44100 * pos / period, 44100) * level;
      ASSERT_EQ(o.out[t], expected) << ph;
      if (expected != TableSine(44100 * ph / kPeriod, 44100) * level) ++differs;
    }
    if (c.modulator_period > 0) {
      EXPECT_GT(differs, kPeriod / 2) << "the modulation shows";
    }
  }
}

// Cutting the stream into other blocks changes nothing, at several sample rates.
TEST(Resynthon, BlockSizeDoesNotChangeTheResult)
{
  for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
    SCOPED_TRACE(rate);
    const size_t frames = 20000;
    Inputs inputs;
    inputs.in.resize(frames);
    inputs.trans.resize(frames);
    inputs.depth.resize(frames);
    inputs.ratio.resize(frames);
    double phase = 0.0;
    for (size_t t = 0; t < frames; ++t) {
      const double hz = 150.0 + 300.0 * static_cast<double>(t) / frames;  // a glide
      phase += hz / rate;
      const double envelope = t < 15000 ? 0.5 : 0.0;  // then silence: release and reset
      inputs.in[t] = static_cast<float>(envelope * std::sin(6.283185307179586 * phase));
      inputs.trans[t] = t < 8000 ? 0.0f : 0.03f;
      inputs.depth[t] = t < 5000 ? 0.0f : 0.3f;
      inputs.ratio[t] = 0.15f;
    }
    RenderOptions reference_options;
    reference_options.sample_rate = rate;
    reference_options.block = 1024;
    reference_options.wave = 1;
    const Outputs reference = Render(inputs, frames, reference_options);
    bool sounded = false;
    for (float v : reference.out) sounded = sounded || v != 0.0f;
    EXPECT_TRUE(sounded);
    for (int block : {1, 7, 64, 300}) {
      RenderOptions options = reference_options;
      options.block = block;
      const Outputs o = Render(inputs, frames, options);
      for (size_t t = 0; t < frames; ++t) {
        ASSERT_EQ(o.out[t], reference.out[t]) << "block " << block << " sample " << t;
        ASSERT_EQ(o.freq[t], reference.freq[t]) << "block " << block << " sample " << t;
        ASSERT_EQ(o.amp[t], reference.amp[t]) << "block " << block << " sample " << t;
      }
    }
  }
}

// The idle tracker counts samples for ever: after more than 2^31 quiet samples it still follows a tone as on
// the first day (the sanitizer build also checks that no counter overflowed).
TEST(Resynthon, LongIdleStretchesDoNotBreakTheCounters)
{
  constexpr int kBlock = 1 << 16;
  Host host({.sample_rate = 44100.0f, .block_size = kBlock});
  Instance* module = host.Add(tftest::Deliverable("resynthon"));
  ASSERT_NE(module, nullptr);
  host.Open();
  // "In" keeps its default of 0: nothing crosses.
  const uint64_t idle = (uint64_t{1} << 31) + 12345;
  host.Run(idle);
  EXPECT_EQ(module->Buffer(kAmp)[kBlock - 1], 0.0f);
  EXPECT_EQ(module->Buffer(kFreq)[kBlock - 1], kIdleFreq);

  const size_t frames = 2000;
  const std::vector<float> tone = Pulses(frames, Every(50, 100, 20), {0.3f});
  float* in = module->OwnBuffer(kIn);
  for (size_t t = 0; t < frames; ++t) in[t] = tone[t];
  host.RunBlock(static_cast<int>(frames));
  const float* amp = module->Buffer(kAmp);
  for (size_t t = 0; t < 150; ++t) ASSERT_EQ(amp[t], 0.0f) << t;
  EXPECT_EQ(amp[151], static_cast<float>(static_cast<double>(0.3f) / 100));
  EXPECT_EQ(amp[1500], 0.3f);
  EXPECT_EQ(module->Buffer(kFreq)[1500], FreqOf(44100.0, 100));
}

// Bad values on every input, for a stretch in the middle of a steady tone: no crash, no write outside the
// buffers, finite outputs again within a block of the bad stretch, and the tracker follows the tone again.
TEST(Resynthon, BadInputs)
{
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float denormal = std::numeric_limits<float>::denorm_min() * 7.0f;
  struct Case {
    const char* name;
    int pin;
    float value;
    bool recovers;            // the tracker follows the tone again by the end
    bool keeps_sign = false;  // the bad value replaces the tone's magnitude: a tone of that size
  };
  const Case cases[] = {
      {"In NaN", kIn, nan, true},
      {"In +Inf", kIn, inf, true},
      {"In -Inf", kIn, -inf, true},
      {"In +1e30", kIn, 1e30f, true},
      {"In -1e30", kIn, -1e30f, true},
      {"In denormal", kIn, denormal, true},
      {"In tone of infinite size", kIn, inf, true, true},
      {"In tone of size 1e30", kIn, 1e30f, true, true},
      {"In tone of size 3e38", kIn, 3e38f, true, true},
      {"In tone of denormal size", kIn, denormal, true, true},
      {"MinIn NaN", kMinIn, nan, true},
      {"MinIn +Inf", kMinIn, inf, true},
      {"MinIn -Inf", kMinIn, -inf, true},
      {"MinIn denormal", kMinIn, denormal, true},
      {"Trans NaN", kTrans, nan, true},
      {"Trans +Inf", kTrans, inf, true},
      {"Trans +1e30", kTrans, 1e30f, true},
      {"Trans 1.5 (period truncates to 0)", kTrans, 1.5f, true},
      {"Trans denormal", kTrans, denormal, true},
      // Far below its range the output cycle becomes longer than any count; it is held (silent) until it ends.
      {"Trans -Inf", kTrans, -inf, false},
      {"Trans -1e30", kTrans, -1e30f, false},
      {"PM Depth NaN", kPmDepth, nan, true},
      {"PM Depth +Inf", kPmDepth, inf, true},
      {"PM Depth -Inf", kPmDepth, -inf, true},
      {"PM Depth 1e30", kPmDepth, 1e30f, true},
      {"PM Ratio NaN", kPmRatio, nan, true},
      {"PM Ratio +Inf", kPmRatio, inf, true},
      {"PM Ratio -Inf", kPmRatio, -inf, true},
      {"PM Ratio 0", kPmRatio, 0.0f, true},
      {"PM Ratio denormal", kPmRatio, denormal, true},
      {"PM Ratio 1e30", kPmRatio, 1e30f, true},
      {"Wave 3", kWave, 3.0f, true},
      {"Wave -1", kWave, -1.0f, true},
      {"Wave 32767", kWave, 32767.0f, true},
      {"Wave -32768", kWave, -32768.0f, true},
      {"Off ratio NaN", kOffRatio, nan, true},
      {"Off ratio +Inf", kOffRatio, inf, true},
      {"Off ratio -1", kOffRatio, -1.0f, true},
      {"Off ratio 1e30", kOffRatio, 1e30f, true},
  };
  // A low tone (63 Hz): two poisoned output cycles would last several blocks.
  constexpr int kBlock = 256;
  constexpr size_t kPeriod = 700;
  const size_t frames = 16000;
  const size_t bad_from = 3003, bad_to = 3707;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs inputs;
    inputs.in = Pulses(frames, Every(350, kPeriod, frames / kPeriod), {0.3f});
    inputs.depth.assign(frames, 0.2f);
    inputs.trans.assign(frames, 0.0f);
    inputs.min_in.assign(frames, 0.01f);
    inputs.ratio.assign(frames, 0.2f);
    std::vector<float>* stream = nullptr;
    switch (c.pin) {
      case kIn:
        stream = &inputs.in;
        break;
      case kMinIn:
        stream = &inputs.min_in;
        break;
      case kTrans:
        stream = &inputs.trans;
        break;
      case kPmDepth:
        stream = &inputs.depth;
        break;
      case kPmRatio:
        stream = &inputs.ratio;
        break;
      default:
        break;
    }
    RenderOptions options;
    options.block = kBlock;
    options.wave = 1;
    if (stream != nullptr) {
      for (size_t t = bad_from; t < bad_to; ++t)
        (*stream)[t] = c.keeps_sign ? std::copysign(c.value, (*stream)[t]) : c.value;
    } else {
      const double normal = c.pin == kWave ? 1.0 : 0.5;
      options.before_block = [&c, normal, bad_from, bad_to](Host& host, Instance* module, size_t start) {
        if (start <= bad_from && bad_from < start + kBlock) host.SetValue(module, c.pin, c.value, bad_from);
        if (start <= bad_to && bad_to < start + kBlock) host.SetValue(module, c.pin, normal, bad_to);
      };
    }
    const Outputs o = Render(inputs, frames, options);
    const size_t finite_from = (bad_to / kBlock + 1) * kBlock;  // the block after the bad stretch
    for (size_t t = finite_from; t < frames; ++t) {
      ASSERT_TRUE(std::isfinite(o.out[t])) << t;
      ASSERT_TRUE(std::isfinite(o.freq[t])) << t;
      ASSERT_TRUE(std::isfinite(o.amp[t])) << t;
    }
    if (c.pin == kWave) {
      for (size_t t = bad_from; t < bad_to; ++t) ASSERT_EQ(o.out[t], 0.0f) << t;
    }
    if (c.recovers) {
      EXPECT_EQ(o.freq[frames - 1], FreqOf(44100.0, kPeriod));
      EXPECT_EQ(o.amp[frames - 1], 0.3f);
    } else {
      EXPECT_EQ(o.out[frames - 1], 0.0f);
    }
  }
}

}  // namespace
