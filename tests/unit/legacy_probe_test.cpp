// Loads the legacy_probe test module from its library file, as a host does, and drives it through the
// descriptor that `main` returns: properties, pins, open, a few blocks with a gain change inside one, close.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "modframe/abi.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#if defined(_WIN32)
// Loads the built probe library through the platform's loader and plays the host for it. Small
// wrappers hide the difference between the Windows and the dlopen calls, and a callback answers
// the module and records its reports through one global host pointer. The fixture sets that
// pointer before loading and unloads the library after each test, so objects must be closed inside
// the test body. The tests check the exported names, a full run from properties to close, and that
// two objects share no event queue.
const std::string kLibrary = std::string(TF_FIXTURE_DIR) + "/legacy_probe.dll";
void* OpenLibrary(const std::string& path)
{
  return reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
}
void* FindSymbol(void* library, const char* name)
{
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void* library)
{
  FreeLibrary(static_cast<HMODULE>(library));
}
#else
const std::string kLibrary = std::string(TF_FIXTURE_DIR) + "/legacy_probe.so";
void* OpenLibrary(const std::string& path)
{
  // RTLD_NOW makes an unresolved symbol fail the load here rather than at a later call; RTLD_LOCAL
  // keeps the module's symbols from resolving those of other libraries.
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* FindSymbol(void* library, const char* name)
{
  return dlsym(library, name);
}
void CloseLibrary(void* library)
{
  dlclose(library);
}
#endif

struct StatusReport {
  tf_word pin;
  tf_word status;
  uintptr_t clock;
};

struct Host {
  uint32_t clock = 0;
  // Equals the number of pins the probe describes, so there are none beyond the described ones.
  tf_word pins = 3;
  std::vector<StatusReport> reports;
  std::vector<int32_t> other_opcodes;
};
// The callback has no user data argument, so it reaches the current test's host through this
// pointer.
Host* g_host = nullptr;

tf_word HostCallbackFn(void*, int32_t opcode, tf_word index, tf_word value, void* ptr, float)
{
  switch (opcode) {
    case HO_GET_SAMPLE_CLOCK:
      return static_cast<tf_word>(g_host->clock);
    case HO_GET_PIN_COUNT:
      return g_host->pins;
    case HO_SET_PIN_STATUS:
      // The report's clock travels in the pointer argument as a plain integer and is never
      // dereferenced.
      g_host->reports.push_back({index, value, reinterpret_cast<uintptr_t>(ptr)});
      return 0;
    default:
      // Recorded rather than failed on the spot, so a test can assert at its end that nothing else
      // was asked.
      g_host->other_opcodes.push_back(opcode);
      return 0;
  }
}

tf_word Call(LegacyDescriptor* d, int32_t opcode, tf_word index = 0, tf_word value = 0, void* ptr = nullptr,
             float opt = 0.0f)
{
  return d->dispatch(d, opcode, index, value, ptr, opt);
}

// A float pin's event carries the value's bits in an integer field: 2.0f travels as 0x40000000,
// not as 2.
int32_t FloatWord(float f)
{
  int32_t w;
  std::memcpy(&w, &f, sizeof w);
  return w;
}

class LegacyProbeLibrary : public ::testing::Test {
 protected:
  void SetUp() override
  {
    g_host = &host;
    library = OpenLibrary(kLibrary);
    // A fatal failure in SetUp skips the test body but still runs TearDown, hence the null check
    // there.
    ASSERT_NE(library, nullptr) << "cannot load " << kLibrary;
  }
  void TearDown() override
  {
    if (library != nullptr) CloseLibrary(library);
    g_host = nullptr;
  }

  Host host;
  void* library = nullptr;
};

TEST_F(LegacyProbeLibrary, ExportsMainOnly)
{
  EXPECT_NE(FindSymbol(library, "main"), nullptr);
  // The module's internal entry points must stay hidden; a host finds the module by `main` alone.
  EXPECT_EQ(FindSymbol(library, "tf_legacy_main"), nullptr);
  EXPECT_EQ(FindSymbol(library, "getModuleProperties"), nullptr);
  EXPECT_EQ(FindSymbol(library, "makeModule"), nullptr);
}

TEST_F(LegacyProbeLibrary, RunsBlocksWithAGainChangeInsideOne)
{
  auto main_entry = reinterpret_cast<LegacyMainEntry>(FindSymbol(library, "main"));
  ASSERT_NE(main_entry, nullptr);
  LegacyDescriptor* d = main_entry(&HostCallbackFn);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->magic, 0x7E570003);
  EXPECT_EQ(d->version, 1);

  ModuleProperties properties{};
  EXPECT_EQ(Call(d, MO_GET_PROPERTIES, 0, 0, &properties), 1);
  EXPECT_STREQ(properties.name, "Legacy Probe");
  EXPECT_EQ(properties.sdk_version, 0);

  // The host learns where the audio pins' buffer addresses go from their descriptions.
  PlugDescription pins[4];
  // Zeroed first, so the null checks below prove that the probe itself wrote the value locations.
  std::memset(pins, 0, sizeof pins);
  // Index 3 lies past the last pin and must answer 0, which is how a host finds the end.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Call(d, MO_GET_PIN_DESCRIPTION, i, 0, &pins[i]), i < 3 ? 1 : 0) << i;
  ASSERT_EQ(pins[0].data_type, DT_FSAMPLE);
  ASSERT_EQ(pins[1].data_type, DT_FLOAT);
  ASSERT_EQ(pins[2].data_type, DT_FSAMPLE);
  ASSERT_NE(pins[0].value_ptr, nullptr);
  ASSERT_NE(pins[2].value_ptr, nullptr);

  constexpr int kBlock = 64;
  float in[kBlock];
  float out[kBlock];
  *static_cast<float**>(pins[0].value_ptr) = in;
  *static_cast<float**>(pins[2].value_ptr) = out;

  EXPECT_EQ(Call(d, MO_SET_SAMPLE_RATE, 0, 0, nullptr, 48000.0f), 0);
  EXPECT_EQ(Call(d, MO_SET_BLOCK_SIZE, 0, kBlock), 0);
  // Set once and never advanced, so the later reports at 1040 and 1128 show that the module counts
  // the samples itself.
  host.clock = 1000;
  EXPECT_EQ(Call(d, MO_OPEN), 0);
  ASSERT_EQ(host.reports.size(), 1u);
  EXPECT_EQ(host.reports[0].pin, 2);
  EXPECT_EQ(host.reports[0].status, PS_STREAMING);
  EXPECT_EQ(host.reports[0].clock, 1000u);

  // Gain 2 from clock 1040 (block 0, sample 40), gain 0.5 from 1128 (the first sample of block 2).
  ModuleEvent up{1040, EV_PIN_STATUS, PS_ONE_CHANGE, FloatWord(2.0f), reinterpret_cast<void*>(tf_word{1}), nullptr};
  ModuleEvent down{1128, EV_PIN_STATUS, PS_ONE_CHANGE, FloatWord(0.5f), reinterpret_cast<void*>(tf_word{1}), nullptr};
  // The later event goes in first, so the run passes only if the queue sorts by time.
  EXPECT_EQ(Call(d, MO_QUEUE_EVENT, 0, 0, &down), 0);
  EXPECT_EQ(Call(d, MO_QUEUE_EVENT, 0, 0, &up), 0);

  for (int block = 0; block < 3; ++block) {
    // Inputs run from 1 to 192 without a zero, and their products with 0.5, 1 and 2 are exact in
    // float, so the outputs can be compared with ==.
    for (int i = 0; i < kBlock; ++i) in[i] = static_cast<float>(block * kBlock + i + 1);
    // Clears the last block's output, so a sample the module leaves unwritten reads 0 and fails.
    std::memset(out, 0, sizeof out);
    d->process(d, 0, kBlock);
    for (int i = 0; i < kBlock; ++i) {
      const int clock = 1000 + block * kBlock + i;
      // Sample 39 of block 0 has clock 1039 and stays 40; sample 40 turns 41 into 82. Block 2
      // starts at clock 1128 and turns 129 into 64.5.
      const float gain = clock < 1040 ? 1.0f : clock < 1128 ? 2.0f : 0.5f;
      ASSERT_EQ(out[i], in[i] * gain) << "block " << block << " sample " << i;
    }
  }

  // One report from open and one per gain change; the block boundaries add none.
  ASSERT_EQ(host.reports.size(), 3u);
  EXPECT_EQ(host.reports[1].clock, 1040u);
  EXPECT_EQ(host.reports[2].clock, 1128u);
  EXPECT_TRUE(host.other_opcodes.empty());
  EXPECT_EQ(Call(d, MO_IS_QUEUE_EMPTY), 1);
  EXPECT_EQ(Call(d, MO_GET_FRAME_VERSION), 1000);
  // Must come before TearDown, because the object's code lives in the library that is unloaded
  // there.
  EXPECT_EQ(Call(d, MO_CLOSE), 1);
}

TEST_F(LegacyProbeLibrary, EveryCallOfMainMakesAnIndependentObject)
{
  auto main_entry = reinterpret_cast<LegacyMainEntry>(FindSymbol(library, "main"));
  ASSERT_NE(main_entry, nullptr);
  LegacyDescriptor* first = main_entry(&HostCallbackFn);
  LegacyDescriptor* second = main_entry(&HostCallbackFn);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(first->object, second->object);
  ModuleEvent e{10, EV_PIN_STATUS, PS_STREAMING, FloatWord(3.0f), reinterpret_cast<void*>(tf_word{1}), nullptr};
  Call(first, MO_OPEN);
  Call(second, MO_OPEN);
  Call(first, MO_QUEUE_EVENT, 0, 0, &e);
  // No block runs, so the event stays queued in the first object; it would show up in the second
  // if they shared a queue.
  EXPECT_EQ(Call(first, MO_IS_QUEUE_EMPTY), 0);
  EXPECT_EQ(Call(second, MO_IS_QUEUE_EMPTY), 1);
  // Closing has to succeed with an event still pending.
  EXPECT_EQ(Call(first, MO_CLOSE), 1);
  EXPECT_EQ(Call(second, MO_CLOSE), 1);
}

}  // namespace
