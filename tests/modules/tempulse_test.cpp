// Tempulse through its library file, driven by the host stand-in's time record: identity and pins, the
// timer and its carried remainder, the bar marker, tempo and transport outputs, the phase correction, the
// held outputs, bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "deliverable_checks.h"
#include "tfhost/host.h"

namespace {

using tfhost::Host;
using tfhost::Instance;
using tfhost::Library;

constexpr int kPulseOut = 0;
constexpr int kBarStart = 1;
constexpr int kTempoOut = 2;
constexpr int kTransportRun = 3;
constexpr int kPulseDivide = 4;

// One status change an output announced: the sample clock it takes effect at.
struct Change {
  int64_t clock;
  int status;
};

struct Rig {
  Rig(float rate, int block, int16_t divide = 4)
      : host({.sample_rate = rate, .block_size = block, .record_calls = true}), block(block)
  {
    instance = host.Add(tftest::Deliverable("tempulse"));
    host.Open();
    host.SetValue(instance, kPulseDivide, divide);
  }

  // Runs whole blocks and keeps every output sample.
  void Run(int blocks)
  {
    for (int b = 0; b < blocks; ++b) {
      host.RunBlock();
      for (int pin = 0; pin < 4; ++pin) {
        const float* buffer = instance->Buffer(pin);
        out[pin].insert(out[pin].end(), buffer, buffer + block);
      }
    }
  }
  void RunUntil(int64_t clock)
  {
    Run(static_cast<int>((clock - static_cast<int64_t>(host.Clock()) + block - 1) / block));
  }

  std::vector<Change> Changes(int pin) const
  {
    std::vector<Change> changes;
    for (const tfhost::CallRecord& call : host.CallsOf(instance, HO_SET_PIN_STATUS)) {
      if (call.index != pin) continue;
      changes.push_back({static_cast<int64_t>(reinterpret_cast<uintptr_t>(call.ptr)), static_cast<int>(call.value)});
    }
    return changes;
  }
  // Clocks of the pulse edges (every edge changes "Pulse Out"), optionally from a clock on.
  std::vector<int64_t> Edges(int64_t from = 0) const
  {
    std::vector<int64_t> edges;
    for (const Change& c : Changes(kPulseOut))
      if (c.clock >= from) edges.push_back(c.clock);
    return edges;
  }

  Host host;
  Instance* instance = nullptr;
  int block;
  std::vector<float> out[4];
};

std::vector<int64_t> Intervals(const std::vector<int64_t>& edges)
{
  std::vector<int64_t> intervals;
  for (size_t k = 1; k < edges.size(); ++k) intervals.push_back(edges[k] - edges[k - 1]);
  return intervals;
}

TEST(Tempulse, IdentityAndPins)
{
  const tfhost::ModuleInfo& info = tftest::Deliverable("tempulse").Info();
  EXPECT_EQ(info.interface_kind, tfhost::Interface::kCurrent);
  EXPECT_EQ(info.sdk_version, 2230);
  EXPECT_EQ(info.name, "Tempulse2");
  EXPECT_EQ(info.id, "Tonfield Tempulse V2");
  EXPECT_FALSE(info.about.empty());
  EXPECT_EQ(info.about.find('\n'), std::string::npos) << "one line";
  EXPECT_EQ(info.flags, 0);
  EXPECT_EQ(static_cast<uint32_t>(info.magic), 0x75ff50f4u);
  EXPECT_FALSE(info.has_panel);

  const tftest::PinRow rows[] = {
      {"Pulse Out", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
      {"Bar Start", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
      {"Tempo Out", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
      {"Transport Run", DR_OUT, DT_FSAMPLE, nullptr, nullptr},
      {"Pulse Divide", DR_IN, DT_ENUM, "4", "64=64,32=32,24=24,16=16,12=12,8=8,6=6,4=4,3=3,2=2,1=1"}};
  tftest::ExpectPins(info, rows);

  Host host;
  std::string error;
  EXPECT_EQ(host.Add(tftest::Deliverable("tempulse"), {.process_type = PT_PANEL_GRAPHICS}, &error), nullptr)
      << "process type 1 only";
}

// Open shows 10.0 on "Tempo Out" (a one-off change at the open clock); without a time record it stays so.
TEST(Tempulse, OpenShowsTenOnTempoOut)
{
  Host host({.sample_rate = 48000.0f, .block_size = 256, .record_calls = true});
  host.SetTimeInfoAvailable(false);
  Instance* clock = host.Add(tftest::Deliverable("tempulse"));
  host.Open();
  const auto calls = host.CallsOf(clock, HO_SET_PIN_STATUS);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].index, kTempoOut);
  EXPECT_EQ(calls[0].value, PS_ONE_CHANGE);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(calls[0].ptr), 0u);
  host.Run(4096);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(clock->Buffer(kTempoOut)[i], 10.0f) << i;
}

// The half periods follow from the carried remainder: edge n lies at ceil(n · H) with
// H = rate · 60 / (tempo · 2 · divide), computed here in integers.
TEST(Tempulse, HalfPeriodsCarryTheRemainder)
{
  struct Case {
    int rate, tempo, divide;
  };
  const Case cases[] = {
      {48000, 120, 4},   // 3000 exactly
      {44100, 120, 4},   // 2756.25: 2757, 2756, 2756, 2756, ...
      {48000, 120, 64},  // 187.5
      {44100, 90, 3},    // 4900
      {48000, 61, 6},    // 3934.43 (not exact in floats: within a sample)
      {96000, 133, 24},  // 902.26
  };
  for (const Case& c : cases) {
    for (int block : {64, 1000, 4096}) {
      SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.tempo << " bpm, divide " << c.divide << ", block "
                                      << block);
      Rig rig(static_cast<float>(c.rate), block, static_cast<int16_t>(c.divide));
      rig.host.SetTempo(c.tempo);
      rig.Run(400000 / block);
      const std::vector<int64_t> edges = rig.Edges();
      ASSERT_GT(edges.size(), 50u);
      const int64_t p = int64_t{c.rate} * 60, q = int64_t{c.tempo} * 2 * c.divide;
      const bool exact = (p * 4) % q == 0;  // H is a multiple of 1/4: the float arithmetic is exact
      for (size_t n = 0; n < edges.size(); ++n) {
        const int64_t expected = (static_cast<int64_t>(n) * p + q - 1) / q;
        if (exact) {
          ASSERT_EQ(edges[n], expected) << "edge " << n;
        } else {
          ASSERT_NEAR(static_cast<double>(edges[n]), static_cast<double>(expected), 1.0) << "edge " << n;
        }
      }
      // The pulse is 0.5 from each rising edge (even n) to the next falling edge, 0 otherwise.
      const std::vector<float>& pulse = rig.out[kPulseOut];
      for (size_t n = 0; n + 1 < edges.size() && edges[n + 1] < static_cast<int64_t>(pulse.size()); ++n)
        for (int64_t t = edges[n]; t < edges[n + 1]; ++t)
          ASSERT_EQ(pulse[static_cast<size_t>(t)], n % 2 == 0 ? 0.5f : 0.0f) << "t = " << t;
    }
  }
  // The case the clock is known by.
  Rig rig(44100.0f, 1024);
  rig.Run(40);
  const std::vector<int64_t> intervals = Intervals(rig.Edges());
  ASSERT_GE(intervals.size(), 8u);
  for (size_t k = 0; k < 8; ++k) EXPECT_EQ(intervals[k], k % 4 == 0 ? 2757 : 2756) << k;
}

// "Bar Start" is 0.5 from every fourth beat's first rising edge (the very first sample starts a bar) to the
// next falling edge.
TEST(Tempulse, BarStartMarksTheFirstPulseOfEveryBar)
{
  for (int divide : {1, 4, 3}) {
    SCOPED_TRACE(testing::Message() << "divide " << divide);
    Rig rig(48000.0f, 512, static_cast<int16_t>(divide));
    rig.Run(2000);
    const std::vector<int64_t> edges = rig.Edges();
    const std::vector<float>& bar = rig.out[kBarStart];
    int bars = 0;
    for (size_t n = 0; n + 1 < edges.size() && edges[n + 1] < static_cast<int64_t>(bar.size()); ++n) {
      const bool starts_bar = n % 2 == 0 && (n / 2) % (4 * static_cast<size_t>(divide)) == 0;
      bars += starts_bar ? 1 : 0;
      for (int64_t t = edges[n]; t < edges[n + 1]; ++t)
        ASSERT_EQ(bar[static_cast<size_t>(t)], starts_bar ? 0.5f : 0.0f) << "edge " << n << ", t = " << t;
    }
    EXPECT_GE(bars, 3);
  }
}

// "Tempo Out" and "Transport Run" change at the first edge of the first call after the host's change, as
// one-off changes; the timer takes the new tempo from there on. A tempo of 0 shows 10.0, and the clock keeps
// the last tempo it could use.
TEST(Tempulse, TempoAndTransportFollowTheHost)
{
  Rig rig(48000.0f, 1000);
  rig.Run(10);  // 120 bpm, stopped
  EXPECT_EQ(rig.out[kTempoOut].back(), 12.0f);
  EXPECT_EQ(rig.out[kTransportRun].back(), 0.0f);

  auto first_edge_from = [&](int64_t clock) { return rig.Edges(clock).at(0); };
  auto last_change = [&](int pin) { return rig.Changes(pin).back(); };

  // Transport starts before the call at clock 10000.
  rig.host.SetTransportRunning(true);
  rig.Run(5);
  const int64_t start_edge = first_edge_from(10000);
  EXPECT_EQ(last_change(kTransportRun).clock, start_edge);
  EXPECT_EQ(last_change(kTransportRun).status, PS_ONE_CHANGE);
  EXPECT_EQ(rig.out[kTransportRun][static_cast<size_t>(start_edge) - 1], 0.0f);
  EXPECT_EQ(rig.out[kTransportRun][static_cast<size_t>(start_edge)], 1.0f);

  // Tempo 60 from the call at 15000 on: 6.0, and half periods of 6000.
  rig.host.SetTempo(60.0);
  rig.Run(60);
  const int64_t tempo_edge = first_edge_from(15000);
  EXPECT_EQ(last_change(kTempoOut).clock, tempo_edge);
  EXPECT_EQ(rig.out[kTempoOut][static_cast<size_t>(tempo_edge)], 6.0f);
  const std::vector<int64_t> after = Intervals(rig.Edges(tempo_edge + 6000));
  ASSERT_GE(after.size(), 5u);
  for (int64_t interval : after) EXPECT_NEAR(static_cast<double>(interval), 6000.0, 1.0);

  // Tempo 0: "Tempo Out" shows 10.0; the timer keeps 60 bpm.
  const int64_t zero_from = static_cast<int64_t>(rig.host.Clock());
  rig.host.SetTempo(0.0);
  rig.Run(60);
  EXPECT_EQ(last_change(kTempoOut).clock, first_edge_from(zero_from));
  EXPECT_EQ(rig.out[kTempoOut].back(), 10.0f);
  for (int64_t interval : Intervals(rig.Edges(zero_from))) EXPECT_NEAR(static_cast<double>(interval), 6000.0, 1.0);

  // Transport stops: 0 at the first edge of the next call.
  const int64_t stop_from = static_cast<int64_t>(rig.host.Clock());
  rig.host.SetTransportRunning(false);
  rig.Run(20);
  EXPECT_EQ(last_change(kTransportRun).clock, first_edge_from(stop_from));
  EXPECT_EQ(rig.out[kTransportRun].back(), 0.0f);
}

// While the transport runs, the first edge of every call pulls the timer towards the host's position: the
// phase error (host minus module, wrapped into -0.5 ... 0.5 beats) shortens or lengthens the next half
// period by that many samples, never below two. At 48000 Hz and 120 bpm a beat is 24000 samples.
TEST(Tempulse, PhaseFollowsTheHostsPosition)
{
  struct Case {
    double jump_samples;  // the host's position jumps ahead by this much
    int64_t next;         // the half period after the corrected edge
  };
  const Case cases[] = {
      {1000.5, 2000},               // the module is late: the next edge comes sooner
      {-1000.5, 4001},              // early: later
      {1500.5, 1500},               // a quarter pulse late
      {3000.0, 2},                  // half a pulse late: at once (two samples at least)
      {18000.5, 9000},              // 0.75 beat ahead is 0.25 behind after wrapping
      {-18000.5, 2},                // 0.75 behind is 0.25 ahead: as soon as possible
      {24000.0 * 7 + 999.5, 2001},  // whole beats do not count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "jump " << c.jump_samples);
    Rig rig(48000.0f, 1000);
    rig.host.SetTransportRunning(true);
    rig.Run(30);
    const std::vector<int64_t> steady = Intervals(rig.Edges());
    for (int64_t interval : steady) ASSERT_EQ(interval, 3000) << "in step with the host";
    const int64_t jump_at = static_cast<int64_t>(rig.host.Clock());
    rig.host.SetPosition(rig.host.Time().position_beats + c.jump_samples / 24000.0);
    rig.Run(30);
    const std::vector<int64_t> edges = rig.Edges(jump_at);
    ASSERT_GE(edges.size(), 4u);
    EXPECT_EQ(edges[1] - edges[0], c.next);
  }
}

// Events cut the host's blocks while the transport runs: the process call after a cut starts at a non-zero
// buffer offset, and the position it corrects towards is the host's position at the block's first sample
// plus the offset and the samples done in the call. The host starts off the module's grid so that every
// edge needs the right position: once settled, every edge lies on the host's grid of half pulses (a
// multiple of 3000 samples at 48000 Hz, 120 bpm, divide 4, counted from the host's beat 0), with the plain
// half period between edges, whatever offset the calls with edges start at.
TEST(Tempulse, PhaseCorrectionInCallsAfterACut)
{
  struct Case {
    double start_beats;  // the host's position at clock 0
    int cut;             // every block is cut by an event at this index
  };
  const Case cases[] = {
      {0.3, 400},     // edges at index 800 of each block: in the call that starts at 400
      {0.3, 799},     // the call starts one sample before the edge
      {0.05, 1},      // edges at index 800 again, from a start 0.05 beats off
      {0.6125, 100},  // edges at index 300, in the call from 100
      {-0.2, 650},    // edges at index 800 from a position before the host's beat 0
  };
  constexpr int kBlock = 1000;
  constexpr int kBlocks = 40;
  constexpr int64_t kSettled = 12000;  // four pulses: every start has been pulled onto the grid by then
  constexpr int64_t kHalfPulse = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start " << c.start_beats << " beats, cut at " << c.cut);
    Rig rig(48000.0f, kBlock);
    rig.host.SetPosition(c.start_beats);
    rig.host.SetTransportRunning(true);
    for (int b = 0; b < kBlocks; ++b) {
      const uint64_t block_start = rig.host.Clock();
      // The divide it already has: the event changes nothing but where the block is cut.
      ASSERT_TRUE(rig.host.SetValue(rig.instance, kPulseDivide, 4, block_start + static_cast<uint64_t>(c.cut)));
      rig.Run(1);
    }
    const int64_t offset_of_grid = std::llround(c.start_beats * 24000.0);
    const std::vector<int64_t> edges = rig.Edges(kSettled);
    ASSERT_GE(edges.size(), 8u);
    int edges_after_a_cut = 0;
    for (size_t k = 0; k < edges.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "edge at " << edges[k]);
      EXPECT_EQ(((edges[k] + offset_of_grid) % kHalfPulse + kHalfPulse) % kHalfPulse, 0) << "on the host's grid";
      if (k > 0) {
        EXPECT_EQ(edges[k] - edges[k - 1], kHalfPulse);
      }
      if (edges[k] % kBlock >= c.cut) ++edges_after_a_cut;
    }
    EXPECT_EQ(edges_after_a_cut, static_cast<int>(edges.size())) << "every edge in a call after a cut";
    // The host really cut the blocks there.
    bool cut_calls = false;
    for (const tfhost::ProcessCall& call : rig.instance->ProcessCalls())
      cut_calls = cut_calls || (call.buffer_offset == c.cut && call.sample_frames == kBlock - c.cut);
    EXPECT_TRUE(cut_calls) << "no process call started at index " << c.cut;
  }
}

// The correction runs once per call, at its first edge: after a correction cut short by the two-sample limit,
// the remaining edges of that call run at the plain half period.
TEST(Tempulse, OneCorrectionPerCall)
{
  Rig rig(48000.0f, 16000);
  rig.host.SetTransportRunning(true);
  rig.Run(2);
  const int64_t jump_at = static_cast<int64_t>(rig.host.Clock());
  rig.host.SetPosition(rig.host.Time().position_beats + 0.3);  // 7200 samples ahead
  rig.Run(1);
  std::vector<int64_t> edges;
  for (int64_t e : rig.Edges(jump_at))
    if (e < jump_at + 16000) edges.push_back(e);
  ASSERT_GE(edges.size(), 4u);
  EXPECT_EQ(edges[1] - edges[0], 2);
  for (size_t k = 2; k < edges.size(); ++k) EXPECT_EQ(edges[k] - edges[k - 1], 3000) << k;
}

// "Pulse Divide" is read at every edge: from 64 to 4 with the pulse count at 40 the next rising edge counts
// (40 + 1) mod 4 = 1, so the next beat begins three rising edges later and the next bar on the 16th.
TEST(Tempulse, DivideChangeKeepsThePulseCount)
{
  Rig rig(48000.0f, 100, 64);  // half period 187.5: edge n at ceil(187.5 n)
  // Rising edge 41 (count 40) is edge 80 at 15000; edge 81 falls at 15188.
  rig.RunUntil(15100);
  ASSERT_EQ(rig.Edges().at(80), 15000);
  ASSERT_EQ(rig.Changes(kBarStart).size(), 2u) << "the first bar only";
  rig.host.SetValue(rig.instance, kPulseDivide, 4);
  rig.RunUntil(130000);
  // The call at 15100 computes half from divide 4 (3000 samples); edge 81 carries -0.5 from 187.5.
  const std::vector<int64_t> edges = rig.Edges(15100);
  ASSERT_EQ(edges.at(0), 15188);
  ASSERT_EQ(edges.at(1), 18188) << "rising edge 1 after the change";
  const std::vector<Change> bars = rig.Changes(kBarStart);
  ASSERT_EQ(bars.size(), 4u);
  const int64_t rising16 = edges.at(1) + 15 * 6000;
  EXPECT_EQ(bars[2].clock, rising16);
  EXPECT_EQ(bars[3].clock, rising16 + 3000);
  EXPECT_EQ(rig.out[kBarStart][static_cast<size_t>(rising16)], 0.5f);
}

// The same change while the transport runs: the pulse count (40) then stands above the new divide, and the
// module's idea of its place in the beat (10.1 beats) is far from the host's. The phase error is wrapped
// all the way into -0.5 ... 0.5 beats, so the timer moves by half a beat (12000 samples) at most and is back
// in step a few edges later.
TEST(Tempulse, DivideLoweredWhileTheTransportRuns)
{
  Rig rig(48000.0f, 100, 64);
  rig.host.SetTransportRunning(true);
  rig.RunUntil(15100);
  ASSERT_EQ(rig.Edges().at(80), 15000);
  rig.host.SetValue(rig.instance, kPulseDivide, 4);
  rig.RunUntil(100000);
  const std::vector<int64_t> intervals = Intervals(rig.Edges(15000));
  ASSERT_GE(intervals.size(), 20u);
  for (int64_t interval : intervals) EXPECT_LE(interval, 3000 + 12000);
  for (size_t k = 6; k < intervals.size(); ++k) EXPECT_NEAR(static_cast<double>(intervals[k]), 3000.0, 1.0) << k;
}

// A held output writes its value for one block size of samples after a change and then leaves its buffer
// alone; before any change it writes its initial 0 for 200 samples. Equal values send no status.
TEST(Tempulse, HeldOutputsWriteOneBlockAfterAChange)
{
  constexpr int kBlock = 512;
  constexpr float kMark = 7.0f;
  Rig rig(48000.0f, kBlock);
  float* transport = rig.instance->Buffer(kTransportRun);
  std::fill(transport, transport + kBlock, kMark);
  rig.Run(1);
  for (int i = 0; i < kBlock; ++i) ASSERT_EQ(transport[i], i < 200 ? 0.0f : kMark) << i;

  // Tempo 90 from clock 10240 on: 9.0 from the first edge after that (12000). Count where the buffer is
  // written from then on.
  rig.Run(19);
  rig.host.SetTempo(90.0);
  float* tempo = rig.instance->Buffer(kTempoOut);
  int64_t written = 0;
  int64_t first = -1;
  for (int b = 0; b < 6; ++b) {
    std::fill(tempo, tempo + kBlock, kMark);
    const int64_t block_start = static_cast<int64_t>(rig.host.Clock());
    rig.host.RunBlock();
    for (int i = 0; i < kBlock; ++i) {
      if (tempo[i] == kMark) continue;
      ASSERT_EQ(tempo[i], 9.0f);
      if (first < 0) first = block_start + i;
      ++written;
    }
  }
  const std::vector<Change> changes = rig.Changes(kTempoOut);
  EXPECT_EQ(first, changes.back().clock) << "written from the change on";
  EXPECT_EQ(written, kBlock) << "one block size of samples";
  // Open (10.0), the first edge (12.0) and the change to 9.0: no status for the calls in between.
  ASSERT_EQ(changes.size(), 3u);
  for (const Change& c : changes) EXPECT_EQ(c.status, PS_ONE_CHANGE);
  EXPECT_EQ(rig.Changes(kTransportRun).size(), 0u) << "0 all along";
}

// Bad input: list values outside the list, tempi the clock cannot use, positions that are no numbers, no time
// record at all. Nothing may crash, write outside the buffers, divide by zero or convert a non-number to an
// integer (the sanitizer build checks those); the outputs stay finite, edges stay at least two samples apart,
// and once the host is sane again the clock is too.
TEST(Tempulse, BadInput)
{
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  using Setup = std::function<void(Host&, Instance*)>;
  auto tempo = [](double bpm) -> Setup { return [bpm](Host& h, Instance*) { h.SetTempo(bpm); }; };
  auto divide = [](int value) -> Setup {
    return [value](Host& h, Instance* i) { h.SetValue(i, kPulseDivide, value); };
  };
  auto position = [](double beats) -> Setup { return [beats](Host& h, Instance*) { h.SetPosition(beats); }; };
  const Setup no_time = [](Host& h, Instance*) { h.SetTimeInfoAvailable(false); };
  const Setup running = [](Host& h, Instance*) { h.SetTransportRunning(true); };
  const Setup nothing = [](Host&, Instance*) {};
  struct Case {
    const char* name;
    Setup before;  // at open
    Setup bad;     // after 8 blocks, for 24 blocks
    // The twin that pulses alike during the bad stretch: its own "before" and "bad" (null: no comparison).
    Setup twin_before = nullptr, twin_bad = nullptr;
    float rate = 48000.0f;
    bool transport_after = true;                    // the transport runs once the host is sane again
    std::optional<float> tempo_out = std::nullopt;  // "Tempo Out" at the end of the bad stretch
  };
  const Case cases[] = {
      {"divide 0 counts as 1", nothing, divide(0), nothing, divide(1)},
      {"divide -1", nothing, divide(-1), nothing, divide(1)},
      {"divide -32768", running, divide(-32768), running, divide(1)},
      {"divide 32767", running, divide(32767)},
      {"tempo 0 keeps the last usable tempo", nothing, tempo(0.0), nothing, nothing, 48000.0f, true, 10.0f},
      {"negative tempo", running, tempo(-120.0), nothing, nothing, 48000.0f, true, -12.0f},
      {"NaN tempo", running, tempo(kNaN), nothing, nothing, 48000.0f, true, 10.0f},
      {"+Inf tempo", nothing, tempo(kInf), nothing, nothing, 48000.0f, true, 10.0f},
      {"-Inf tempo", nothing, tempo(-kInf), nothing, nothing, 48000.0f, true, 10.0f},
      {"tiny tempo", running, tempo(1e-300), nothing, nothing, 48000.0f, true, 10.0f},
      {"largest tempo", running, tempo(std::numeric_limits<double>::max()), nothing, nothing, 48000.0f, true, 10.0f},
      {"a million bpm (the shortest pulses)", running, tempo(1e6), nullptr, nullptr, 48000.0f, true, 1e5f},
      {"NaN position: no correction", running, position(kNaN), nothing, nothing},
      {"+Inf position", running, position(kInf), nothing, nothing},
      {"-Inf position", running, position(-kInf), nothing, nothing},
      {"huge position", running, position(1e300)},
      {"huge negative position", running, position(-1e300)},
      {"position at the end of the int range", running, position(2147483647.9)},
      {"no time record from the start: 120 bpm", no_time, nothing, nothing, nothing},
      {"time record lost after 60 bpm", tempo(60.0), no_time, tempo(60.0), nothing},
      {"tempo 0 from the start: 120 bpm", tempo(0.0), nothing, nothing, nothing},
      {"everything at once", running,
       [](Host& h, Instance* i) {
         h.SetTempo(kNaN);
         h.SetPosition(kNaN);
         h.SetValue(i, kPulseDivide, 0);
       }},
      // The module counts 44100; the host does not move its position at rate 0, so no transport after.
      {"host sample rate 0", nothing, nothing, nothing, nothing, 0.0f, false},
  };
  constexpr int kBlock = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&](const Setup& before, const Setup& bad, std::vector<int64_t>* bad_edges, bool twin) {
      Rig rig(c.rate, kBlock);
      before(rig.host, rig.instance);
      rig.Run(8);
      bad(rig.host, rig.instance);
      rig.Run(24);
      const int64_t bad_end = static_cast<int64_t>(rig.host.Clock());
      if (c.tempo_out && !twin) {
        EXPECT_EQ(rig.out[kTempoOut].back(), *c.tempo_out);
      }
      if (bad_edges != nullptr) {
        *bad_edges = rig.Edges(8 * kBlock);
        bad_edges->erase(std::remove_if(bad_edges->begin(), bad_edges->end(), [&](int64_t e) { return e >= bad_end; }),
                         bad_edges->end());
      }
      // Sane again: 120 bpm, divide 4, a time record, transport running from a finite position.
      rig.host.SetTimeInfoAvailable(true);
      rig.host.SetTempo(120.0);
      rig.host.SetPosition(0.0);
      rig.host.SetTransportRunning(c.transport_after);
      rig.host.SetValue(rig.instance, kPulseDivide, 4);
      rig.Run(50);

      EXPECT_TRUE(rig.host.GuardViolations().empty());
      for (int pin = 0; pin < 4; ++pin)
        for (size_t t = 0; t < rig.out[pin].size(); ++t)
          ASSERT_TRUE(std::isfinite(rig.out[pin][t])) << pin << ", " << t;
      const std::vector<int64_t> edges = rig.Edges();
      for (size_t k = 1; k < edges.size(); ++k) ASSERT_GE(edges[k] - edges[k - 1], 2) << "edge " << k;
      // Back in step with the host within a few edges (a correction is cut short at two samples, so a
      // large phase error takes up to four of them).
      const double expected_half = (c.rate > 0.0f ? c.rate : 44100.0) * 60.0 / (120.0 * 2 * 4);
      for (int64_t interval : Intervals(rig.Edges(bad_end + 20 * kBlock)))
        ASSERT_NEAR(static_cast<double>(interval), expected_half, 1.0);
    };
    std::vector<int64_t> edges;
    run(c.before, c.bad, &edges, false);
    if (c.twin_before) {
      std::vector<int64_t> twin_edges;
      run(c.twin_before, c.twin_bad, &twin_edges, true);
      EXPECT_EQ(edges, twin_edges) << "pulses as the twin";
    }
  }
}

}  // namespace
