// The host stand-in with a real module library (the frame probe) loaded from its file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "plugin_path.h"
#include "tfhost/host.h"
#include "tfhost/pin_text.h"

namespace {

using tfhost::Host;
using tfhost::Instance;
using tfhost::Library;

// Pin numbers of the frame probe, in the order of its descriptions. Hold is a list pin: 0 keeps
// the probe streaming, 1 lets it sleep.
constexpr int kIn = 0;
constexpr int kOut = 1;
constexpr int kGain = 2;
constexpr int kHold = 3;

// Reports a failed load but still returns null, as ASSERT cannot be used in a function with a
// result. Keep the returned library alive longer than the Host that uses it; the tests do so by
// declaring it first.
std::unique_ptr<Library> LoadProbe()
{
  std::string error;
  auto library = Library::Load(std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("frame_probe"), &error);
  EXPECT_NE(library, nullptr) << error;
  return library;
}

// Sample i gets start + i, so each value tells which position it came from: with start 1, a 21 can
// only be sample 20.
void FillRamp(float* buffer, int frames, float start)
{
  for (int i = 0; i < frames; ++i) buffer[i] = start + static_cast<float>(i);
}

TEST(HostLibrary, ReadsIdentityAndDescriptions)
{
  auto library = LoadProbe();
  ASSERT_NE(library, nullptr);
  const tfhost::ModuleInfo& info = library->Info();
  EXPECT_EQ(info.interface_kind, tfhost::Interface::kCurrent);
  EXPECT_EQ(info.sdk_version, 2120);
  EXPECT_EQ(info.name, "Frame Probe");
  EXPECT_EQ(info.id, "TF Frame Probe");
  EXPECT_EQ(info.magic, 0x7E570001);
  EXPECT_FALSE(info.has_panel);
  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(info.descriptions.size(), 4u);
  EXPECT_EQ(info.descriptions[3].label, "Hold");
  EXPECT_EQ(info.descriptions[3].range_text, "stream=0,sleep=1");
  EXPECT_TRUE(info.descriptions[0].has_value_ptr);
}

// Four ways to fail, each with its own message: no such file, a file that is not a library, a
// library without the module exports, and one with only half of them. The error text is cleared in
// between so that an old message cannot satisfy a later check.
TEST(HostLibrary, ClearErrorsForFilesThatAreNotModules)
{
  std::string error;
  EXPECT_EQ(Library::Load(tftest::PluginPath("no_such_module"), &error), nullptr);
  EXPECT_NE(error.find("cannot load"), std::string::npos) << error;

  const std::string text_file = std::string(TF_PLUGIN_DIR) + "/../not_a_library.txt";
  // The stream is a temporary, destroyed at the end of this statement, so the text is written and
  // the file closed before Load opens it.
  std::ofstream(text_file) << "plain text, not a library\n";
  error.clear();
  EXPECT_EQ(Library::Load(text_file, &error), nullptr);
  EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
  std::remove(text_file.c_str());

  error.clear();
  EXPECT_EQ(Library::Load(std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("no_exports"), &error), nullptr);
  EXPECT_NE(error.find("not a module library"), std::string::npos) << error;

  error.clear();
  EXPECT_EQ(Library::Load(std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("half_module"), &error), nullptr);
  EXPECT_NE(error.find("getModuleProperties but not makeModule"), std::string::npos) << error;
}

TEST(HostInstance, RefusedIndexIsReported)
{
  auto library = LoadProbe();
  Host host;
  std::string error;
  // Both refusals return null, and the error names the step that failed, so the two causes can be
  // told apart.
  EXPECT_EQ(host.Add(*library, {.index = 1}, &error), nullptr);
  EXPECT_NE(error.find("makeModule refused"), std::string::npos) << error;
  EXPECT_EQ(host.Add(*library, {.process_type = 2}, &error), nullptr);
  EXPECT_NE(error.find("Panel::Create"), std::string::npos) << error;
}

TEST(HostInstance, PassesAudioThroughWithTheDefaultGain)
{
  auto library = LoadProbe();
  Host host({.sample_rate = 48000.0f, .block_size = 64});
  Instance* probe = host.Add(*library);
  ASSERT_NE(probe, nullptr);
  EXPECT_EQ(probe->PinCount(), 4);
  // Read before Open: the buffer already holds the pin's default when no block has run.
  EXPECT_FLOAT_EQ(probe->Buffer(kIn)[10], 0.0f) << "unconnected input: its default volts / 10";
  host.Open();
  EXPECT_EQ(probe->Status(kOut), PS_STREAMING) << "announced in Open";
  // OwnBuffer is the instance's own storage for a pin. For an unconnected input that is what the
  // module reads, so a test can write its signal there.
  float* in = probe->OwnBuffer(kIn);
  FillRamp(in, 64, 0.0f);
  host.RunBlock();
  const float* out = probe->Buffer(kOut);
  // Exact comparison is intended: the default gain must leave each sample unchanged.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], in[i]) << i;
  EXPECT_TRUE(host.GuardViolations().empty());
}

TEST(HostInstance, ABlockCanOccupyAnyWindowOfTheBuffers)
{
  auto library = LoadProbe();
  // ProcessCalls is read below, which is what record_calls is switched on for.
  Host host({.sample_rate = 44100.0f, .block_size = 64, .record_calls = true});
  Instance* probe = host.Add(*library);
  host.Open();
  host.RunBlock();  // the initial reports
  FillRamp(probe->OwnBuffer(kIn), 64, 1.0f);
  float* out = probe->Buffer(kOut);
  // A marker that the ramp cannot produce, so samples outside the window show whether they were
  // written.
  std::fill(out, out + 64, -7.0f);
  probe->ClearProcessCalls();
  // 10 frames at offset 20, so samples 20 to 29 are processed and carry 21 to 30. Samples 19 and
  // 30, just outside, must keep the marker.
  host.RunBlock(10, 20);
  ASSERT_EQ(probe->ProcessCalls().size(), 1u);
  EXPECT_EQ(probe->ProcessCalls()[0].buffer_offset, 20);
  EXPECT_EQ(probe->ProcessCalls()[0].sample_frames, 10);
  EXPECT_EQ(out[19], -7.0f);
  EXPECT_EQ(out[20], 21.0f);
  EXPECT_EQ(out[29], 30.0f);
  EXPECT_EQ(out[30], -7.0f);
  // 64 from the first block plus 10 from the window.
  EXPECT_EQ(host.Clock(), 74u) << "the clock advances by the frames, whatever the window";
  // A window that would run past the buffers is cut at their end.
  probe->ClearProcessCalls();
  // Asks for 64 frames at offset 60 of a 64-sample buffer, which leaves room for 4.
  host.RunBlock(64, 60);
  ASSERT_EQ(probe->ProcessCalls().size(), 1u);
  EXPECT_EQ(probe->ProcessCalls()[0].sample_frames, 4);
  EXPECT_TRUE(host.GuardViolations().empty());
}

// Unwatched, the usual block is one process call from buffer index 0: after a block in a window of the
// buffers, after an empty call at another index and after a shorter block, the next whole block is again
// the whole buffer from index 0, with every output sample written by the module.
TEST(HostInstance, TheWholeBlockStartsAtIndexZeroAfterAnyWindow)
{
  auto library = LoadProbe();
  Host host({.sample_rate = 44100.0f, .block_size = 64});
  Instance* probe = host.Add(*library);
  host.Open();
  host.RunBlock();  // the initial reports
  host.RunBlock();  // the probe's mark at clock 100
  const std::function<void()> before[] = {
      [&] { host.RunBlock(10, 20); },
      [&] { host.RunEmptyCall(33); },
      [&] { host.RunBlock(17); },
      [&] { host.RunBlock(64, 60); },
  };
  float start = 1.0f;
  for (const auto& step : before) {
    step();
    FillRamp(probe->OwnBuffer(kIn), 64, start);
    const uint64_t calls = probe->ProcessCallCount();
    host.RunBlock();
    EXPECT_EQ(probe->ProcessCallCount(), calls + 1);
    const float* out = probe->Buffer(kOut);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], start + static_cast<float>(i)) << i;
    start += 100.0f;
  }
  EXPECT_TRUE(host.GuardViolations().empty());
}

TEST(HostInstance, EmptyCallsAndRawEventsReachTheModule)
{
  auto library = LoadProbe();
  Host host({.sample_rate = 44100.0f, .block_size = 64, .record_calls = true});
  Instance* probe = host.Add(*library);
  host.Open();
  host.RunBlock();
  probe->ClearProcessCalls();
  // A process call with zero frames still reaches the module with its offset, but the clock stays
  // at 64.
  host.RunEmptyCall(33);
  ASSERT_EQ(probe->ProcessCalls().size(), 1u);
  EXPECT_EQ(probe->ProcessCalls()[0].buffer_offset, 33);
  EXPECT_EQ(probe->ProcessCalls()[0].sample_frames, 0);
  EXPECT_EQ(host.Clock(), 64u);

  // A status change posted raw, without a value: the probe switches to its counting routine and sleeps
  // after one block size, because its Hold member already holds 1.
  ASSERT_TRUE(host.SetValue(probe, kHold, 1.0));
  host.RunBlock();
  host.RunBlock();
  EXPECT_TRUE(probe->IsSleeping());
  ModuleEvent status{};
  status.event_type = EV_PIN_STATUS;
  status.int_value = PS_ONE_CHANGE;
  // The event names its pin through the pointer field: the pin number is stored there as an
  // integer and is not an address to follow.
  status.ptr_value = reinterpret_cast<void*>(static_cast<tf_word>(kHold));
  // Five samples into the next block. The probe sleeps through samples 0 to 4, so its first
  // process call has offset 5.
  host.PostEvent(probe, status, host.Clock() + 5);
  probe->ClearProcessCalls();
  host.RunBlock();
  EXPECT_FALSE(probe->IsSleeping()) << "woken by the raw status event";
  ASSERT_FALSE(probe->ProcessCalls().empty());
  EXPECT_EQ(probe->ProcessCalls()[0].buffer_offset, 5) << "asleep until the event's sample";
}

// Records the calls an observer sees, and whether a callback arrived inside a module call.
class RecordingObserver final : public tfhost::CallObserver {
 public:
  void BeforeCall(Instance&, const tfhost::CallInfo& call) override
  {
    // Counts the module calls now open. AfterCall takes it down again, so it is above 0 exactly
    // while a module call is running and returns to 0 if the calls are paired.
    ++depth;
    calls.push_back(call);
  }
  void AfterCall(Instance&, const tfhost::CallInfo&) override { --depth; }
  void BeforeCallback(Instance&, int32_t opcode) override
  {
    // A callback at depth 0 was not made from within a module call and is left out.
    if (depth > 0) callbacks_inside.push_back(opcode);
  }
  void AfterCallback(Instance&, int32_t) override {}

  int depth = 0;
  std::vector<tfhost::CallInfo> calls;
  std::vector<int32_t> callbacks_inside;
};

TEST(HostInstance, AnObserverSeesEveryModuleCallAndTheCallbacksInside)
{
  auto library = LoadProbe();
  // Declared before the host, which holds a pointer to it, so it is still alive while the host is
  // being destroyed.
  RecordingObserver observer;
  Host host({.sample_rate = 44100.0f, .block_size = 64, .observer = &observer});
  Instance* probe = host.Add(*library);
  host.Open();
  host.RunBlock();
  host.RunBlock();
  EXPECT_EQ(observer.depth, 0) << "calls come in pairs";
  int opens = 0, processes = 0, events = 0;
  for (const tfhost::CallInfo& call : observer.calls) {
    if (call.kind == tfhost::ModuleCall::kDispatch && call.opcode == MO_OPEN) ++opens;
    if (call.kind == tfhost::ModuleCall::kProcess) ++processes;
    if (call.kind == tfhost::ModuleCall::kEvent) ++events;
  }
  EXPECT_EQ(opens, 1);
  // Block 0: the initial reports of In, Gain and Hold at clock 0; block 1 is cut at the CallAt (100).
  EXPECT_EQ(processes, 3);
  // The three initial reports plus the CallAt that the probe posted in Open.
  EXPECT_EQ(events, 4);
  // A reference into the vector: it must not be used after Close below, because that logs another
  // call and may move the elements.
  const tfhost::CallInfo& last = observer.calls.back();
  EXPECT_EQ(last.kind, tfhost::ModuleCall::kProcess);
  // Block 1 covers clock 64 to 127 and is cut at 100, so its last piece starts at 100 - 64 = 36
  // and has 128 - 100 = 28 frames.
  EXPECT_EQ(last.buffer_offset, 36);
  EXPECT_EQ(last.sample_frames, 28);
  EXPECT_EQ(last.clock, 100u);
  // Open asks for the pin count, the buffers and the clock, and posts its CallAt.
  EXPECT_NE(std::find(observer.callbacks_inside.begin(), observer.callbacks_inside.end(), HO_ADD_EVENT),
            observer.callbacks_inside.end());
  host.Close(probe);
  EXPECT_EQ(observer.calls.back().opcode, MO_CLOSE);
}

TEST(HostInstance, EventsCutTheBlockAtTheirTime)
{
  auto library = LoadProbe();
  Host host({.sample_rate = 44100.0f, .block_size = 64, .record_calls = true});
  Instance* probe = host.Add(*library);
  host.Open();
  FillRamp(probe->OwnBuffer(kIn), 64, 1.0f);
  // The probe posted CallAt(clock + 100) in Open: block 1 (clock 64..127) is cut at 100.
  host.RunBlock();
  // The time is an absolute clock value, not an offset: 114 is sample 50 of the block that starts
  // at 64.
  ASSERT_TRUE(host.SetValue(probe, kGain, 2.0, 64 + 50));
  probe->ClearProcessCalls();
  host.RunBlock();
  const auto& calls = probe->ProcessCalls();
  // Two events inside the block make three pieces: samples 0 to 35, 36 to 49 and 50 to 63.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].buffer_offset, 0);
  EXPECT_EQ(calls[0].sample_frames, 36);
  EXPECT_EQ(calls[1].buffer_offset, 36);
  EXPECT_EQ(calls[1].clock, 100u);
  EXPECT_EQ(calls[2].buffer_offset, 50);
  EXPECT_EQ(calls[2].clock, 114u);
  const float* out = probe->Buffer(kOut);
  const float* in = probe->OwnBuffer(kIn);
  EXPECT_EQ(out[35], in[35]);
  EXPECT_EQ(out[36], 1000.0f) << "the CallAt routine ran at clock 100";
  // The CallAt routine marks one sample only; the one after it passes the input again.
  EXPECT_EQ(out[37], in[37]);
  EXPECT_EQ(out[49], in[49]);
  // The input here is 1 + 50 = 51, so the output must be 102, while sample 49 still passes
  // unchanged.
  EXPECT_EQ(out[50], in[50] * 2.0f) << "the gain change takes effect at its sample";

  // Every event arrived with time_stamp equal to the clock the module saw.
  for (const tfhost::CallRecord& call : host.CallsOf(probe, HO_ADD_EVENT)) EXPECT_EQ(call.clock, 0u);
}

// An event queued before events already waiting goes after those of its own time: of two values for one
// sample, the one given later counts.
TEST(HostInstance, AnEventQueuedOutOfOrderGoesAfterThoseOfItsTime)
{
  auto library = LoadProbe();
  Host host({.sample_rate = 44100.0f, .block_size = 64});
  Instance* probe = host.Add(*library);
  host.Open();
  for (int b = 0; b < 3; ++b) host.RunBlock();  // past the probe's own mark at clock 100
  const uint64_t start = host.Clock();
  ASSERT_TRUE(host.SetValue(probe, kGain, 2.0, start + 10));
  ASSERT_TRUE(host.SetValue(probe, kGain, 5.0, start + 40));
  ASSERT_TRUE(host.SetValue(probe, kGain, 3.0, start + 10));  // before the one at 40, after the one at 10
  FillRamp(probe->OwnBuffer(kIn), 64, 1.0f);
  host.RunBlock();
  const float* out = probe->Buffer(kOut);
  const float* in = probe->OwnBuffer(kIn);
  EXPECT_EQ(out[9], in[9]);
  for (int i = 10; i < 40; ++i) ASSERT_EQ(out[i], in[i] * 3.0f) << i << ": the later of the two values at 10";
  for (int i = 40; i < 64; ++i) ASSERT_EQ(out[i], in[i] * 5.0f) << i;
}

// A module that asks, from its process routine, for an event at its own current clock gets it at the next
// position the host can give: the start of the next block, with every process call inside the buffers.
TEST(HostInstance, AnEventAskedForAtAPassedClockRunsAtTheNextPosition)
{
  std::string error;
  auto library = Library::Load(std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("clock_probe"), &error);
  ASSERT_NE(library, nullptr) << error;
  constexpr int kBlock = 256;
  Host host({.sample_rate = 44100.0f, .block_size = kBlock, .record_calls = true});
  Instance* probe = host.Add(*library);
  host.Open();
  host.RunBlock();
  ASSERT_TRUE(host.SetValue(probe, 1, 1.0));  // Ask: the next process call asks for its own clock
  host.RunBlock();
  const uint64_t next = host.Clock();
  probe->ClearProcessCalls();
  host.RunBlock();
  for (const auto& call : probe->ProcessCalls()) {
    EXPECT_GE(call.buffer_offset, 0);
    EXPECT_LE(call.buffer_offset + call.sample_frames, kBlock) << "offset " << call.buffer_offset;
  }
  ASSERT_FALSE(probe->ProcessCalls().empty());
  EXPECT_EQ(probe->ProcessCalls().front().clock, next);
  EXPECT_EQ(probe->Buffer(0)[0], 1000.0f) << "the CallAt ran at the block's first sample";
  for (int i = 1; i < kBlock; ++i) ASSERT_EQ(probe->Buffer(0)[i], 0.0f) << i;
}

// An instance woken during a block by the one being run, and placed before it in the order (it is fed back
// through a loop), has had its turn in this block: the one being run is not run twice.
TEST(HostInstance, AnInstanceWokenUpstreamDuringABlockDoesNotRunTheCurrentOneAgain)
{
  std::string error;
  auto clock_library =
      Library::Load(std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("clock_probe"), &error);
  ASSERT_NE(clock_library, nullptr) << error;
  auto library = LoadProbe();
  Host host({.sample_rate = 44100.0f, .block_size = 64, .record_calls = true});
  Instance* teller = host.Add(*clock_library);
  Instance* sleeper = host.Add(*library);
  // teller.Out -> sleeper.In and sleeper.Out -> teller.In: the loop puts the sleeper first in the order.
  ASSERT_TRUE(host.Connect(teller, 0, sleeper, kIn, &error)) << error;
  ASSERT_TRUE(host.Connect(sleeper, kOut, teller, 2, &error)) << error;
  ASSERT_TRUE(host.SetValue(sleeper, kHold, 1.0));  // writes one block, then sleeps
  host.Open();
  for (int b = 0; b < 4; ++b) host.RunBlock();
  sleeper->ClearProcessCalls();
  host.RunBlock();
  ASSERT_TRUE(sleeper->ProcessCalls().empty()) << "the sleeper sleeps";
  ASSERT_TRUE(host.SetValue(teller, 1, 2.0));  // the teller's next process call announces its output
  teller->ClearProcessCalls();
  const uint64_t clock = host.Clock();
  host.RunBlock();
  ASSERT_FALSE(teller->ProcessCalls().empty());
  for (const auto& call : teller->ProcessCalls()) EXPECT_EQ(call.clock, clock) << "one pass through the block";
  int frames = 0;
  for (const auto& call : teller->ProcessCalls()) frames += call.sample_frames;
  EXPECT_EQ(frames, 64) << "the teller ran its block once";
}

TEST(HostInstance, SleepsUntilTheNextStatusChange)
{
  auto library = LoadProbe();
  Host host({.sample_rate = 44100.0f, .block_size = 32});
  Instance* probe = host.Add(*library);
  host.Open();
  host.RunBlock();
  // Clock 40 is sample 8 of the block 32..63. That block counts 24 of the 32 samples, and the
  // remaining 8 run out in the next one.
  ASSERT_TRUE(host.SetValue(probe, kHold, 1.0, 40));
  // Counting routine from clock 40 on: one block size (32 samples) later it asks to sleep.
  host.RunBlock();  // 32..63: 24 samples counted
  EXPECT_FALSE(probe->IsSleeping());
  host.RunBlock();  // 64..95: the count runs out
  EXPECT_TRUE(probe->IsSleeping());
  const uint64_t calls = probe->ProcessCallCount();
  float* in = probe->OwnBuffer(kIn);
  // A fresh input while the probe sleeps. If it were processed after all, the output would change
  // and the comparison below would fail.
  FillRamp(in, 32, 5.0f);
  // Copied into a vector, because the pin buffer is the very memory being checked for changes.
  const std::vector<float> before(probe->Buffer(kOut), probe->Buffer(kOut) + 32);
  host.RunBlock();
  EXPECT_EQ(probe->ProcessCallCount(), calls) << "no process calls while asleep";
  EXPECT_EQ(std::vector<float>(probe->Buffer(kOut), probe->Buffer(kOut) + 32), before)
      << "the output keeps its contents";
  // Wakes the probe at sample 8 of the next block: sample 7 keeps its old content, and sample 8 is
  // the new input, 5 + 8 = 13.
  ASSERT_TRUE(host.SetValue(probe, kHold, 0.0, host.Clock() + 8));
  host.RunBlock();
  EXPECT_FALSE(probe->IsSleeping());
  EXPECT_EQ(probe->Buffer(kOut)[7], before[7]) << "still asleep before the waking event";
  EXPECT_EQ(probe->Buffer(kOut)[8], in[8]) << "awake from the event on";
}

TEST(HostInstance, ConnectionsRunUpstreamFirstAndCarryStatus)
{
  auto library = LoadProbe();
  Host host({.sample_rate = 44100.0f, .block_size = 16});
  // Added downstream first: the host still runs the upstream instance first.
  Instance* second = host.Add(*library, {.name = "second"});
  Instance* first = host.Add(*library, {.name = "first"});
  std::string error;
  ASSERT_TRUE(host.Connect(first, kOut, second, kIn, &error)) << error;
  EXPECT_FALSE(host.Connect(first, kOut, second, kOut, &error));
  EXPECT_NE(error.find("an output cannot feed an output"), std::string::npos) << error;
  host.Open();
  EXPECT_EQ(host.Find("second"), second);
  FillRamp(first->OwnBuffer(kIn), 16, 0.5f);
  host.SetValue(second, kGain, 3.0);
  host.RunBlock();
  // Compares addresses, not samples: a connected input reads the upstream output buffer directly,
  // without a copy.
  EXPECT_EQ(second->Buffer(kIn), first->Buffer(kOut));
  // The first instance passes 0.5 + 5 = 5.5 and the second multiplies it by 3, giving 16.5.
  // Getting this in the very first block requires the upstream instance to run first.
  EXPECT_EQ(second->Buffer(kOut)[5], 3.0f * 5.5f);
  EXPECT_EQ(second->Status(kIn), PS_STREAMING) << "the upstream status reached the input";
}

// A status an upstream module sends from inside its process call reaches the downstream instance in the
// same block, at the sample it names, and wakes it there: the clock (pulse edges) runs before the probe,
// which sleeps between edges and writes only from the waking edge to the end of that block.
TEST(HostInstance, AStatusSentDuringTheBlockWakesTheDownstreamInstanceAtItsSample)
{
  auto probe_library = LoadProbe();
  std::string error;
  auto clock_library = Library::Load(tftest::PluginPath("tempulse"), &error);
  ASSERT_NE(clock_library, nullptr) << error;
  constexpr int kBlock = 64;
  constexpr int kPulseOut = 0;
  constexpr float kUnwritten = -7.0f;
  Host host({.sample_rate = 44100.0f, .block_size = kBlock});
  Instance* probe = host.Add(*probe_library);
  Instance* clock = host.Add(*clock_library);
  ASSERT_TRUE(host.Connect(clock, kPulseOut, probe, kIn, &error)) << error;
  host.Open();
  // With a gain of 2 the written samples differ from the raw pulse unless it is 0, so the check
  // also covers the probe's processing.
  ASSERT_TRUE(host.SetValue(probe, kGain, 2.0));
  ASSERT_TRUE(host.SetValue(probe, kHold, 1.0));
  int edges = 0;
  // The limit of 400 blocks, 25600 samples or about 0.58 seconds, keeps the test from running
  // forever when no usable edges arrive.
  for (int block = 0; block < 400 && edges < 3; ++block) {
    float* out = probe->Buffer(kOut);
    // Must happen before the block runs. A sleeping probe leaves its output alone, so whatever
    // still holds the marker afterwards was not written.
    std::fill_n(out, kBlock, kUnwritten);
    // Taken before RunBlock, because the edge inside the block wakes the probe and the earlier
    // state could no longer be read.
    const bool asleep = probe->IsSleeping();
    host.RunBlock();
    const float* pulse = clock->Buffer(kPulseOut);
    int edge = -1;
    // Finds the first change within the block. It compares neighbouring samples starting at 1, so
    // an edge exactly on sample 0 is not seen and such a block is skipped.
    for (int i = 1; i < kBlock && edge < 0; ++i)
      if (pulse[i] != pulse[i - 1]) edge = i;
    // Only blocks that began asleep and contain an edge say something about waking; the others are
    // not counted.
    if (!asleep || edge < 0) continue;
    ++edges;
    for (int i = 0; i < edge; ++i) ASSERT_EQ(out[i], kUnwritten) << "asleep before the edge at " << edge << ": " << i;
    for (int i = edge; i < kBlock; ++i)
      ASSERT_EQ(out[i], 2.0f * pulse[i]) << "awake from the edge at " << edge << ": " << i;
    EXPECT_TRUE(probe->IsSleeping()) << "asleep again after the block it was woken in";
  }
  // Without this the test would pass even if the loop ended with no edge ever checked.
  EXPECT_EQ(edges, 3) << "edges that found the probe asleep";
}

TEST(HostInstance, ALoopCarriesThePreviousBlock)
{
  auto library = LoadProbe();
  Host host({.sample_rate = 44100.0f, .block_size = 8});
  Instance* a = host.Add(*library, {.name = "a"});
  Instance* b = host.Add(*library, {.name = "b"});
  ASSERT_TRUE(host.Connect(a, kOut, b, kIn));
  // Closes the loop: each instance is now upstream of the other, and the host must accept this
  // instead of refusing the connection.
  ASSERT_TRUE(host.Connect(b, kOut, a, kIn));
  host.Open();
  host.SetValue(a, kGain, 0.5);
  host.RunBlock();  // a reads the loop's zeros
  // Nothing has been written to b's output yet, so a multiplies zeros by 0.5.
  EXPECT_EQ(a->Buffer(kOut)[3], 0.0f);
  for (int i = 0; i < 8; ++i) b->Buffer(kOut)[i] = 4.0f;  // pretend b produced 4s this block
  host.RunBlock();
  EXPECT_TRUE(host.GuardViolations().empty());
}

// Connections are sorted into the order when it is next read, not one by one: each step below reads it
// after a change (a buffer asked for, Open, a block, a close), and a chain long enough to exhaust the call
// stack of a recursive walk (a Windows thread has 1 MB) still runs upstream first.
TEST(HostInstance, TheOrderFollowsEveryChangeOfTheConnections)
{
  auto library = LoadProbe();
  Host host({.sample_rate = 44100.0f, .block_size = 8});
  constexpr int kChain = 20000;
  std::vector<Instance*> chain;
  // Added last to first, so that the dependency order is the reverse of the order of adding.
  for (int i = 0; i < kChain; ++i) chain.push_back(host.Add(*library));
  std::reverse(chain.begin(), chain.end());
  for (int i = 1; i < kChain; ++i) ASSERT_TRUE(host.Connect(chain[i - 1], kOut, chain[i], kIn));
  EXPECT_EQ(chain[1]->Buffer(kIn), chain[0]->Buffer(kOut)) << "a buffer asked for before Open";
  host.Open();
  FillRamp(chain[0]->OwnBuffer(kIn), 8, 1.0f);
  host.SetValue(chain[0], kGain, 2.0);
  host.RunBlock();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(chain.back()->Buffer(kOut)[i], 2.0f * (1.0f + i)) << i;

  // Closing the loop from the last to the first: the first now reads the previous block's output.
  ASSERT_TRUE(host.Connect(chain.back(), kOut, chain[0], kIn));
  const float* loop_in = chain[0]->Buffer(kIn);
  EXPECT_NE(loop_in, chain.back()->Buffer(kOut)) << "a loop connection carries a buffer of its own";
  host.RunBlock();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(chain.back()->Buffer(kOut)[i], 0.0f) << "the loop's zeros, " << i;
  host.RunBlock();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(chain.back()->Buffer(kOut)[i], 0.0f) << i;

  // Closing an instance in the middle cuts the chain there; the rest keeps running in order.
  host.Close(chain[kChain / 2]);
  EXPECT_EQ(chain[kChain / 2 + 1]->Buffer(kIn), chain[kChain / 2 + 1]->OwnBuffer(kIn));
  FillRamp(chain[kChain / 2 + 1]->OwnBuffer(kIn), 8, 3.0f);
  host.RunBlock();
  for (int i = 0; i < 8; ++i) ASSERT_EQ(chain.back()->Buffer(kOut)[i], 3.0f + i) << i;
  EXPECT_TRUE(host.GuardViolations().empty());
}

TEST(HostInstance, SharedMemoryAndTimeRecord)
{
  auto library = LoadProbe();
  Host host;
  Instance* probe = host.Add(*library);
  float* block = nullptr;
  // Opens the module directly instead of through the host, and 0 is the expected answer.
  EXPECT_EQ(probe->Dispatch(MO_OPEN, 0, 0, nullptr, 0.0f), 0);
  // Asks the host as the module itself would. The index word carries the address of the pointer to
  // fill in, and the answer 1 reports success.
  EXPECT_EQ(host.Answer(probe, HO_GET_SHARED_MEMORY, reinterpret_cast<tf_word>(&block), 514,
                        const_cast<char*>("TF wave shaper curve 1"), -1.0f),
            1);
  ASSERT_NE(block, nullptr);
  // Index 513 is the last of the 514 floats requested, so this checks that the block reaches that
  // far and starts zeroed.
  EXPECT_EQ(block[513], 0.0f);
  float* again = nullptr;
  host.Answer(probe, HO_GET_SHARED_MEMORY, reinterpret_cast<tf_word>(&again), 514,
              const_cast<char*>("TF wave shaper curve 1"), -1.0f);
  EXPECT_EQ(again, block) << "the same name gives the same block";
  host.SetSharedMemoryAvailable(false);
  float* refused = nullptr;
  // A refusal is reported twice over: the answer is 0 and the caller's pointer stays null.
  EXPECT_EQ(host.Answer(probe, HO_GET_SHARED_MEMORY, reinterpret_cast<tf_word>(&refused), 514,
                        const_cast<char*>("other"), -1.0f),
            0);
  EXPECT_EQ(refused, nullptr);

  host.SetTempo(90.0);
  host.SetTransportRunning(true);
  // The answer word is itself the address of the time record, hence the cast. When the record is
  // unavailable the answer is 0, which a module must check for before reading.
  const auto* time = reinterpret_cast<const TimeInfo*>(host.Answer(probe, HO_GET_TIME_INFO, 0, 1536, nullptr, 0));
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->tempo_bpm, 90.0);
  EXPECT_EQ(time->flags & TIME_INFO_TRANSPORT_RUNNING, TIME_INFO_TRANSPORT_RUNNING);
  host.SetTimeInfoAvailable(false);
  EXPECT_EQ(host.Answer(probe, HO_GET_TIME_INFO, 0, 1536, nullptr, 0), 0);
}

// A buffer of the caller's in place of a pin's own (a bridge handing over a plug-in host's buffers), on both
// interfaces: the module reads and writes it from the block's offset on, and the pin's own buffer keeps what it
// held until the pin is pointed back at it.
struct ProbePins {
  const char* library;
  int in, out, gain;
};

class HostOutsideBuffers : public testing::TestWithParam<ProbePins> {};

TEST_P(HostOutsideBuffers, TheModuleWorksOnTheCallersBuffersAndThePinsOwnKeepWhatTheyHeld)
{
  const ProbePins& p = GetParam();
  std::string error;
  auto library = Library::Load(std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName(p.library), &error);
  ASSERT_NE(library, nullptr) << error;
  constexpr int kBlock = 16;
  Host host({.sample_rate = 44100.0f, .block_size = kBlock});
  Instance* probe = host.Add(*library);
  host.Open();
  ASSERT_TRUE(host.SetValue(probe, p.gain, 2.0));
  FillRamp(probe->OwnBuffer(p.in), kBlock, 0.0f);
  host.RunBlock();
  const std::vector<float> own_out(probe->OwnBuffer(p.out), probe->OwnBuffer(p.out) + kBlock);
  ASSERT_EQ(own_out[5], 10.0f);

  // One float past an aligned start, as a host's buffer may well be.
  std::vector<float> in(kBlock + 1), out(kBlock + 1, -7.0f);
  FillRamp(in.data(), kBlock + 1, 100.0f);
  ASSERT_TRUE(probe->UseBuffer(p.in, in.data() + 1));
  ASSERT_TRUE(probe->UseBuffer(p.out, out.data() + 1));
  EXPECT_EQ(probe->Buffer(p.in), in.data() + 1);
  EXPECT_EQ(probe->Buffer(p.out), out.data() + 1);
  host.RunBlock(10);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(out[1 + i], 2.0f * in[1 + i]) << p.library << " sample " << i;
  EXPECT_EQ(out[0], -7.0f) << "nothing before the buffer's start";
  EXPECT_EQ(out[11], -7.0f) << "nothing past the block";
  EXPECT_EQ(std::vector<float>(probe->OwnBuffer(p.out), probe->OwnBuffer(p.out) + kBlock), own_out)
      << "the own output buffer keeps what the module wrote into it";

  // Back on the pin's own buffers; the caller's are left alone.
  const std::vector<float> written = out;
  ASSERT_TRUE(probe->UseBuffer(p.in, nullptr));
  ASSERT_TRUE(probe->UseBuffer(p.out, nullptr));
  EXPECT_EQ(probe->Buffer(p.out), probe->OwnBuffer(p.out));
  FillRamp(probe->OwnBuffer(p.in), kBlock, 3.0f);
  host.RunBlock();
  for (int i = 0; i < kBlock; ++i) ASSERT_EQ(probe->OwnBuffer(p.out)[i], 2.0f * (3.0f + i)) << p.library << " " << i;
  EXPECT_EQ(out, written);
  EXPECT_TRUE(host.GuardViolations().empty());
}

INSTANTIATE_TEST_SUITE_P(Probes, HostOutsideBuffers,
                         testing::Values(ProbePins{"frame_probe", kIn, kOut, kGain},
                                         ProbePins{"legacy_probe", 0, 2, 1}),
                         [](const auto& info) { return std::string(info.param.library); });

TEST(HostInstance, RefusesAnOutsideBufferWhereTheModuleOrAConnectionDecidesTheBuffer)
{
  std::string error;
  auto clock_library =
      Library::Load(std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("clock_probe"), &error);
  ASSERT_NE(clock_library, nullptr) << error;
  auto probe_library = LoadProbe();
  Host host({.sample_rate = 44100.0f, .block_size = 16});
  // clock_probe: 0 "Out", 1 "Ask", 2 "In"; a fourth pin, beyond the descriptions, has no member of the
  // module's to write an address into (a pin bound without one keeps the address it asked for in Open).
  Instance* clock = host.Add(*clock_library, {.pin_count = 4});
  Instance* a = host.Add(*probe_library, {.name = "a"});
  Instance* b = host.Add(*probe_library, {.name = "b"});
  ASSERT_TRUE(host.Connect(a, kOut, b, kIn, &error)) << error;
  host.Open();
  float outside[16] = {};
  struct Case {
    const char* what;
    Instance* instance;
    int pin;
    bool takes;
  };
  const Case cases[] = {
      {"an audio input with its member", clock, 2, true},
      {"an audio output with its member", clock, 0, true},
      {"an audio pin without a member", clock, 3, false},
      {"a control", clock, 1, false},
      {"no such pin", clock, 4, false},
      {"a negative index", clock, -1, false},
      {"a connected output", a, kOut, false},
      {"a connected input", b, kIn, false},
      {"an unconnected input beside them", a, kIn, true},
  };
  for (const Case& c : cases) {
    float* before = c.instance->Buffer(c.pin);
    EXPECT_EQ(c.instance->TakesOutsideBuffer(c.pin), c.takes) << c.what;
    EXPECT_EQ(c.instance->UseBuffer(c.pin, outside), c.takes) << c.what;
    EXPECT_EQ(c.instance->Buffer(c.pin), c.takes ? outside : before) << c.what;
  }
}

TEST(HostInstance, TellsWhetherEventsWait)
{
  auto library = LoadProbe();
  Host host({.sample_rate = 44100.0f, .block_size = 64});
  Instance* probe = host.Add(*library);
  host.Open();
  EXPECT_TRUE(probe->HasPendingEvents()) << "the initial reports, and the probe's CallAt 100 samples on";
  host.RunBlock();
  EXPECT_TRUE(probe->HasPendingEvents()) << "the CallAt is due in the next block";
  host.RunBlock();
  EXPECT_FALSE(probe->HasPendingEvents());
  ASSERT_TRUE(host.SetValue(probe, kGain, 0.5, host.Clock() + 70));
  EXPECT_TRUE(probe->HasPendingEvents());
  host.RunBlock();
  EXPECT_TRUE(probe->HasPendingEvents()) << "due after this block";
  host.RunBlock();
  EXPECT_FALSE(probe->HasPendingEvents());
}

TEST(PinText, ListsRangesAndNumbers)
{
  // Entries without a number count from 0, so "O", the fourth one, gives 3.
  EXPECT_EQ(tfhost::ListValueFromText("A,E,I,O,U", "O"), 3.0);
  // Entries with "=" give their own number, and the name is matched without regard to case.
  EXPECT_EQ(tfhost::ListValueFromText("LP=1,HP=2", "hp"), 2.0);
  EXPECT_EQ(tfhost::ListValueFromText("LP=1,HP=2", "0"), std::nullopt) << "no entry for 0";
  // A plain number is accepted too, but only when some entry has that value: 1 belongs to LP,
  // while 0 belongs to none.
  EXPECT_EQ(tfhost::ListValueFromText("LP=1,HP=2", "1"), 1.0);
  EXPECT_EQ(tfhost::ListNameOf("Small=225,Medium=450", 450), "Medium");
  const auto range = tfhost::ParseRangeText("6160,1,6160,1");
  ASSERT_TRUE(range);
  EXPECT_EQ(range->upper, 6160.0);
  EXPECT_EQ(range->lower, 1.0);
  // Spaces around the number and a missing leading zero are accepted.
  EXPECT_EQ(tfhost::ParseNumber(" .5 "), 0.5);
  // Text left over after the number rejects the whole string; the 5 is not returned on its own.
  EXPECT_EQ(tfhost::ParseNumber("5,A"), std::nullopt);
  // Rejected although the C library's strtod would parse it, so a NaN cannot enter as a pin value
  // this way.
  EXPECT_EQ(tfhost::ParseNumber("nan"), std::nullopt);
}

// Hosts on several threads at once, each with a tempulse of its own at a tempo of its own, while another thread
// keeps creating, running and closing hosts: each instance's callbacks (the time record, the sample clock) are
// answered by its own host, so every output equals the same host run alone.
struct ClockRun {
  std::vector<float> outputs;
};

ClockRun RunClock(const Library& library, double tempo)
{
  ClockRun run;
  Host host({.sample_rate = 48000.0f, .block_size = 512});
  host.SetTempo(tempo);
  host.SetTransportRunning(true);
  Instance* clock = host.Add(library);
  EXPECT_NE(clock, nullptr);
  if (clock == nullptr) return run;
  host.Open();
  // Many short blocks: many calls, each one a chance for another thread's call to come between.
  const int sizes[] = {1, 7, 16, 64, 3};
  for (int b = 0; b < 4000; ++b) {
    const int frames = sizes[b % 5];
    host.RunBlock(frames);
    for (int pin = 0; pin < clock->PinCount(); ++pin)
      if (const float* out = clock->PinAt(pin).IsInput() ? nullptr : clock->Buffer(pin))
        run.outputs.insert(run.outputs.end(), out, out + frames);
  }
  return run;
}

TEST(HostThreads, HostsOnSeveralThreadsAnswerEachItsOwnInstances)
{
  std::string error;
  auto library = Library::Load(tftest::PluginPath("tempulse"), &error);
  ASSERT_NE(library, nullptr) << error;
  constexpr int kThreads = 6;
  std::vector<ClockRun> alone;
  for (int i = 0; i < kThreads; ++i) alone.push_back(RunClock(*library, 60.0 + 25.0 * i));
  ASSERT_NE(alone[0].outputs, alone[1].outputs) << "the tempo shows in the output";
  for (int round = 0; round < 3; ++round) {
    std::vector<ClockRun> together(kThreads);
    std::atomic<int> running{kThreads};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        together[static_cast<size_t>(i)] = RunClock(*library, 60.0 + 25.0 * i);
        running.fetch_sub(1);
      });
    int coming = 0;
    bool comers_agree = true;
    std::thread comer([&] {
      while (!go.load()) std::this_thread::yield();
      const ClockRun expected = alone[2];
      while (running.load() > 0 || coming == 0) {
        comers_agree = comers_agree && RunClock(*library, 60.0 + 25.0 * 2).outputs == expected.outputs;
        ++coming;
      }
    });
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    comer.join();
    for (int i = 0; i < kThreads; ++i)
      EXPECT_TRUE(together[static_cast<size_t>(i)].outputs == alone[static_cast<size_t>(i)].outputs)
          << "round " << round << ", host " << i;
    EXPECT_TRUE(comers_agree) << "round " << round << ", " << coming << " hosts that came and went";
  }
}

}  // namespace
