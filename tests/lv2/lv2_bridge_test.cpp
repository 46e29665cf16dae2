// The bridge binary of the bundle driven through its LV2 entry by a host of our own, against the host
// stand-in running the same library directly: block sizes, control changes, unconnected buffers, NaN
// controls, libraries that fail to load, text state, the host's tempo and the real-time rule of run().
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "bundle_names.h"
#include "lv2_host.h"
#include "port_layout.h"
#include "tfhost/host.h"
#include "tfhost/units.h"
#include "tfvalidate/realtime.h"

namespace fs = std::filesystem;
using namespace tflv2test;

namespace {

// Handed to the bridge as its bundle path and also used to load libraries directly, so both sides
// of a comparison run the same library file.
const fs::path kBundle = TF_LV2_BUNDLE;
// One rate for the bridge, the reference host and the unit conversion. Limits that depend on the
// rate would differ between the two sides if these were set apart.
constexpr double kRate = 48000.0;

std::vector<std::string> BuiltDeliverables()
{
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(TF_PLUGIN_DIR)) {
    const fs::path path = entry.path();
    if (path.extension() == ".so" && path.stem() != "tfgdi") names.push_back(path.stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every deliverable whose output depends only on its input: tf_stochet seeds its generator from the machine's
// millisecond tick.
std::vector<std::string> RepeatableDeliverables()
{
  std::vector<std::string> names = BuiltDeliverables();
  names.erase(std::remove(names.begin(), names.end(), "tf_stochet"), names.end());
  return names;
}

// The bridge binary of a bundle folder, loaded once.
BridgeBinary& BridgeIn(const fs::path& bundle)
{
  static std::map<fs::path, std::unique_ptr<BridgeBinary>> loaded;
  std::unique_ptr<BridgeBinary>& binary = loaded[bundle];
  if (binary == nullptr) binary = std::make_unique<BridgeBinary>((bundle / tflv2::kBridgeFile).string());
  return *binary;
}

BridgeBinary& Bridge()
{
  return BridgeIn(kBundle);
}

// The library is null when loading failed, and the layout is then empty. The layout is computed
// from the library's Info(); being declared second, it is destroyed first.
struct Loaded {
  std::unique_ptr<tfhost::Library> library;
  tflv2::PortLayout layout;
};

Loaded Load(const std::string& deliverable, const fs::path& bundle = kBundle)
{
  Loaded loaded;
  std::string error;
  loaded.library = tfhost::Library::Load((bundle / tfhost::LibraryFileName(deliverable)).string(), &error);
  EXPECT_NE(loaded.library, nullptr) << error;
  if (loaded.library) loaded.layout = tflv2::LayoutPorts(loaded.library->Info());
  return loaded;
}

// A control change at the start of a block: port `port` takes `value` (in the control's terms).
struct Change {
  // Both indices count from 0: the block in the list of block sizes, the port in layout.ports. The
  // port index is not the pin number.
  size_t block;
  size_t port;
  float value;
};

// The pin value the bridge makes of a control value (the units table for a unit control, the nearest entry
// of a list), kept apart from the bridge's code: the reference host below gets it.
double PinValue(const tflv2::Port& port, float value, int scale_value)
{
  // The nearest entry wins, and the strict comparison leaves a tie with the earlier one: for
  // entries 1, 2, 3 a value of 2.5 gives 2. The list must have at least one entry.
  if (port.kind == tflv2::PortKind::kList) {
    int best = port.entries.front().value;
    for (const auto& e : port.entries)
      if (std::fabs(e.value - value) < std::fabs(best - value)) best = e.value;
    return best;
  }
  if (port.kind == tflv2::PortKind::kToggle) return value > 0.0f ? 1.0 : 0.0;
  double v = value;
  if (port.meaning != nullptr)
    v = *tfhost::ToVolts(*port.meaning, value, {.sample_rate = kRate, .scale_pin_value = scale_value});
  // The limits are pin values, so the clamp has to follow the conversion from the control's unit.
  if (port.limited) v = std::clamp(v, static_cast<double>(port.pin_minimum), static_cast<double>(port.pin_maximum));
  return v;
}

// Runs both: the bridge with the given block sizes (it cuts them at `max_block`), and the host stand-in with
// the same library in the pieces the bridge must make. Signal inputs get the same noise; outputs are collected.
struct Outputs {
  // The outer index counts audio outputs in port order; the inner one runs over the samples of all
  // blocks joined together. Both members are laid out alike, so they can be compared index by
  // index.
  std::vector<std::vector<float>> bridge, reference;
};

// How the host connects the audio ports for one run. Every buffer it hands over for an output holds a value
// no module writes, as a host's reused buffer holds whatever was there.
enum class Wiring {
  kMoving,       // every port on a buffer of its own, at a new address in every run (the samples in place)
  kSame,         // every port on one buffer of its own for every run, one float off alignment; inputs copied in
  kInPlace,      // each output on the buffer of the input of its rank, which holds the input's samples
  kOutputsAway,  // the outputs unconnected (null): nothing of theirs is compared in this run
  kInputsAway,   // the inputs unconnected (null): they carry their default level, as unconnected inputs do
};
constexpr float kLeftOver = -1234.5f;

// `signal`, when given, is what every signal input carries at each sample in place of the noise. `wirings`, when
// given, says how the ports are connected in each run, in turn (the first for the first run, and so on,
// starting over at the end); without it, kMoving. `bundle`: the folder of the bridge and the module.
Outputs RunBoth(const std::string& deliverable, int max_block, const std::vector<uint32_t>& blocks,
                const std::vector<Change>& changes, bool connect_inputs = true,
                const std::function<float(size_t)>& signal = {}, const std::vector<Wiring>& wirings = {},
                const fs::path& bundle = kBundle)
{
  Outputs out;
  Loaded loaded = Load(deliverable, bundle);
  if (!loaded.library) return out;
  const auto& ports = loaded.layout.ports;
  uint32_t total = 0;
  for (uint32_t b : blocks) total += b;

  std::mt19937 random(5);
  std::uniform_real_distribution<float> level(-0.5f, 0.5f);
  std::vector<float> noise(total);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = signal ? signal(i) : level(random);

  // The bridge.
  HostFeatures features(max_block);
  Plugin plugin(BridgeIn(bundle).Find(tflv2::PluginUri(deliverable)), kRate, bundle.string(), features);
  EXPECT_TRUE(plugin.Valid());
  if (!plugin.Valid()) return out;
  std::vector<float> controls(ports.size());
  std::vector<std::vector<float>> buffers(ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    controls[i] = ports[i].default_value;
    if (ports[i].IsControl()) plugin.Connect(static_cast<uint32_t>(i), &controls[i]);
    if (ports[i].kind == tflv2::PortKind::kAudioOut) {
      buffers[i].assign(total, 0.0f);
      out.bridge.emplace_back();
    }
  }
  auto wiring_of = [&](size_t block) { return wirings.empty() ? Wiring::kMoving : wirings[block % wirings.size()]; };
  std::vector<size_t> inputs, outputs;
  for (size_t i = 0; i < ports.size(); ++i) {
    if (ports[i].kind == tflv2::PortKind::kAudioIn) inputs.push_back(i);
    if (ports[i].kind == tflv2::PortKind::kAudioOut) outputs.push_back(i);
  }
  const uint32_t longest = blocks.empty() ? 0 : *std::max_element(blocks.begin(), blocks.end());
  std::vector<std::vector<float>> same(ports.size(), std::vector<float>(longest + 1));
  const std::vector<float> pristine = noise;
  struct Span {
    uint32_t at, frames;
  };
  std::vector<Span> away;  // runs whose outputs were not connected
  plugin.Activate();
  uint32_t at = 0;
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (const Change& c : changes)
      if (c.block == b) controls[c.port] = c.value;
    const Wiring wiring = wiring_of(b);
    const uint32_t n = blocks[b];
    for (size_t k = 0; k < inputs.size(); ++k) {
      float* samples = noise.data() + at;
      if (wiring == Wiring::kSame) {
        std::copy_n(samples, n, same[inputs[k]].data() + 1);
        samples = same[inputs[k]].data() + 1;
      }
      if (wiring == Wiring::kInputsAway || !connect_inputs) samples = nullptr;
      plugin.Connect(static_cast<uint32_t>(inputs[k]), samples);
    }
    for (size_t k = 0; k < outputs.size(); ++k) {
      float* samples = wiring == Wiring::kSame ? same[outputs[k]].data() + 1 : buffers[outputs[k]].data() + at;
      std::fill(samples, samples + n, kLeftOver);
      if (wiring == Wiring::kInPlace && k < inputs.size() && connect_inputs) {
        std::copy(noise.begin() + at, noise.begin() + at + n, samples);
        plugin.Connect(static_cast<uint32_t>(inputs[k]), samples);
      }
      if (wiring == Wiring::kOutputsAway) samples = nullptr;
      plugin.Connect(static_cast<uint32_t>(outputs[k]), samples);
    }
    plugin.Run(n);
    if (wiring == Wiring::kSame)
      for (size_t o : outputs) std::copy(same[o].begin() + 1, same[o].begin() + 1 + n, buffers[o].begin() + at);
    if (wiring == Wiring::kOutputsAway) away.push_back({at, n});
    at += n;
  }
  EXPECT_EQ(noise, pristine) << deliverable << ": the input buffers are the host's and are only read";
  for (size_t i = 0, o = 0; i < ports.size(); ++i)
    if (ports[i].kind == tflv2::PortKind::kAudioOut) out.bridge[o++] = buffers[i];

  // The host stand-in, told what the bridge tells it.
  tfhost::Host host({.sample_rate = static_cast<float>(kRate), .block_size = max_block > 0 ? max_block : 4096});
  std::string error;
  tfhost::Instance* instance = host.Add(*loaded.library, {}, &error);
  EXPECT_NE(instance, nullptr) << error;
  if (instance == nullptr) return out;
  auto scale_of = [&](const tflv2::Port& port, const std::vector<float>& values) {
    if (port.meaning == nullptr || port.meaning->scale_pin < 0) return 0;
    for (size_t j = 0; j < ports.size(); ++j)
      if (ports[j].pin == port.meaning->scale_pin) return static_cast<int>(PinValue(ports[j], values[j], 0));
    return 0;
  };
  std::vector<float> values(ports.size());
  for (size_t i = 0; i < ports.size(); ++i) values[i] = ports[i].default_value;
  auto deliver = [&](size_t i, bool initial) {
    const tflv2::Port& port = ports[i];
    const double v = PinValue(port, values[i], scale_of(port, values));
    if (port.kind == tflv2::PortKind::kLevel) {
      float* own = instance->OwnBuffer(port.pin);
      std::fill(own, own + host.Config().block_size, tfhost::VoltsToSample(v));
      if (!initial) host.SetInputStatus(instance, port.pin, PS_ONE_CHANGE, host.Clock());
    } else {
      host.SetValue(instance, port.pin, v, initial ? 0 : host.Clock(), initial ? PS_STATIC : PS_ONE_CHANGE);
    }
  };
  // A list that chooses how other controls read gives them new pin values for what they show.
  auto deliver_with_dependents = [&](size_t i, bool initial) {
    deliver(i, initial);
    if (ports[i].kind != tflv2::PortKind::kList) return;
    for (size_t j = 0; j < ports.size(); ++j)
      if (ports[j].meaning != nullptr && ports[j].meaning->scale_pin == ports[i].pin) deliver(j, initial);
  };
  for (size_t i = 0; i < ports.size(); ++i) {
    if (ports[i].IsControl()) deliver_with_dependents(i, true);
    if (ports[i].kind == tflv2::PortKind::kAudioIn && connect_inputs)
      host.SetInputStatus(instance, ports[i].pin, PS_STREAMING);
  }
  for (const auto& text : loaded.layout.texts) host.SetText(instance, text.pin, text.default_text, 0, PS_STATIC);
  host.Open();
  for (size_t i = 0; i < ports.size(); ++i)
    if (ports[i].kind == tflv2::PortKind::kAudioOut) out.reference.emplace_back();
  const uint32_t piece = static_cast<uint32_t>(host.Config().block_size);
  bool inputs_away = !connect_inputs;
  at = 0;
  for (size_t b = 0; b < blocks.size(); ++b) {
    for (const Change& c : changes) {
      if (c.block != b || PinValue(ports[c.port], c.value, 0) == PinValue(ports[c.port], values[c.port], 0)) continue;
      values[c.port] = c.value;
      deliver_with_dependents(c.port, false);
    }
    // An input the host takes away is an unconnected one from then on: its default level, static.
    if (connect_inputs && (wiring_of(b) == Wiring::kInputsAway) != inputs_away) {
      inputs_away = !inputs_away;
      for (size_t i : inputs) {
        const tfhost::PinDescription& pin = instance->PinAt(ports[i].pin).Description();
        const float level =
            pin.has_default ? tfhost::VoltsToSample(std::strtod(pin.default_text.c_str(), nullptr)) : 0.0f;
        if (inputs_away) std::fill_n(instance->OwnBuffer(ports[i].pin), piece, level);
        host.SetInputStatus(instance, ports[i].pin, inputs_away ? PS_STATIC : PS_STREAMING, host.Clock());
      }
    }
    for (uint32_t done = 0; done < blocks[b];) {
      const uint32_t n = std::min(piece, blocks[b] - done);
      for (const auto& port : ports)
        if (port.kind == tflv2::PortKind::kAudioIn && !inputs_away)
          std::copy(noise.begin() + at + done, noise.begin() + at + done + n, instance->OwnBuffer(port.pin));
      host.RunBlock(static_cast<int>(n));
      for (size_t i = 0, o = 0; i < ports.size(); ++i) {
        if (ports[i].kind != tflv2::PortKind::kAudioOut) continue;
        const float* produced = instance->Buffer(ports[i].pin);
        out.reference[o].insert(out.reference[o].end(), produced, produced + n);
        ++o;
      }
      done += n;
    }
    at += blocks[b];
  }
  // What the host did not take is not compared.
  for (const Span& span : away)
    for (size_t o = 0; o < out.bridge.size(); ++o)
      std::copy_n(out.reference[o].begin() + span.at, span.frames, out.bridge[o].begin() + span.at);
  return out;
}

// `flushed_is_silence`: two values that the frame's flush, (x + 1e-18) - 1e-18, would turn into 0 count as the
// same (a module that flushes its filter's history at the end of each call, as blipsaw does, ends a decay at a
// sample that depends on where the calls end).
void ExpectSame(const Outputs& out, const std::string& what, bool flushed_is_silence = false)
{
  constexpr float kFlushed = 1e-18f * FLT_EPSILON;
  ASSERT_EQ(out.bridge.size(), out.reference.size()) << what;
  for (size_t o = 0; o < out.bridge.size(); ++o) {
    ASSERT_EQ(out.bridge[o].size(), out.reference[o].size()) << what;
    for (size_t i = 0; i < out.bridge[o].size(); ++i) {
      const float a = out.bridge[o][i], b = out.reference[o][i];
      if (a == b || (std::isnan(a) && std::isnan(b))) continue;
      if (flushed_is_silence && std::fabs(a) < kFlushed && std::fabs(b) < kFlushed) continue;
      FAIL() << what << ": output " << o << " differs first at sample " << i << ": bridge " << a << ", host " << b;
    }
  }
}

// A value other than the default, inside the control's range.
float OtherValue(const tflv2::Port& port)
{
  // Takes the first entry that is not the default. A list without one gives the default back, and
  // the change then alters nothing.
  if (port.kind == tflv2::PortKind::kList) {
    for (const auto& e : port.entries)
      if (static_cast<float>(e.value) != port.default_value) return static_cast<float>(e.value);
    return port.default_value;
  }
  if (port.kind == tflv2::PortKind::kToggle) return port.default_value > 0.0f ? 0.0f : 1.0f;
  // A quarter of the way from the default to the maximum: a default of 0 and a maximum of 24 give
  // 6.
  return port.default_value + 0.25f * (port.maximum - port.default_value);
}

TEST(Lv2Bridge, DescribesEveryModuleBesideIt)
{
  ASSERT_TRUE(Bridge().Loaded());
  std::vector<std::string> expected;
  for (const auto& d : BuiltDeliverables()) expected.push_back(tflv2::PluginUri(d));
  // Whole lists are compared, so a missing, extra, repeated or misplaced URI fails.
  EXPECT_EQ(Bridge().Uris(), expected);
}

// The parameter is a deliverable's name. The fixture is empty and serves only to give its tests
// their own list of modules.
class EveryModule : public testing::TestWithParam<std::string> {};

TEST_P(EveryModule, BlocksOfAnySizeAndControlChangesRunAsOnTheHostStandIn)
{
  Loaded loaded = Load(GetParam());
  ASSERT_TRUE(loaded.library);
  // Every control changes once, each in a block of its own; the block of 200 frames is larger than the 64
  // announced.
  std::vector<Change> changes;
  // The size is read before the push, so blocks 1 to 5 are used in turn: the first control changes
  // in block 1, the fifth in block 5, the sixth in block 1 again. Block 0 runs on the defaults.
  for (size_t i = 0; i < loaded.layout.ports.size(); ++i)
    if (loaded.layout.ports[i].IsControl())
      changes.push_back({1 + changes.size() % 5, i, OtherValue(loaded.layout.ports[i])});
  // Sizes below, equal to and above the announced 64. The 500 frames need seven full pieces and
  // one of 52.
  const std::vector<uint32_t> blocks = {1, 13, 64, 200, 37, 500, 64, 7};
  ExpectSame(RunBoth(GetParam(), 64, blocks, changes), GetParam());
}

template <class T>
std::vector<T> Repeated(std::initializer_list<std::pair<T, int>> runs)
{
  std::vector<T> items;
  for (const auto& [item, count] : runs) items.insert(items.end(), static_cast<size_t>(count), item);
  return items;
}

// The host's buffers as hosts hand them over, changing from run to run: at new addresses, the same ones again,
// an input's shared with an output (in place), outputs or inputs taken away and given back; blocks of many
// lengths, some longer than announced, and every control changing once, so that modules that hold or sleep do
// so in between. The module never sees a buffer it does not expect: the output is the host stand-in's.
TEST_P(EveryModule, BuffersMovedReusedSharedInPlaceOrTakenAwayRunAsOnTheHostStandIn)
{
  Loaded loaded = Load(GetParam());
  ASSERT_TRUE(loaded.library);
  std::vector<Change> changes;
  for (size_t i = 0; i < loaded.layout.ports.size(); ++i)
    if (loaded.layout.ports[i].IsControl())
      changes.push_back({2 + changes.size() % 5, i, OtherValue(loaded.layout.ports[i])});
  using enum Wiring;
  struct Case {
    const char* what;
    int announced;
    std::vector<uint32_t> blocks;
    std::vector<Wiring> wirings;
  };
  const Case cases[] = {
      {"wired anew in every run",
       64,
       {64, 13, 64, 200, 37, 500, 64, 7, 64, 64, 128, 3, 64, 1, 64, 64, 64, 64},
       {kMoving, kInPlace, kSame, kOutputsAway, kSame, kInputsAway, kInPlace, kMoving, kSame}},
      {"long stretches of one wiring", 256, Repeated<uint32_t>({{256, 12}, {100, 12}, {256, 12}, {512, 4}}),
       Repeated<Wiring>({{kSame, 6},
                         {kInPlace, 6},
                         {kOutputsAway, 3},
                         {kSame, 4},
                         {kInputsAway, 5},
                         {kMoving, 6},
                         {kInPlace, 4},
                         {kSame, 6}})},
      // The changes come in short blocks, then blocks cut into pieces of the announced size, in which a module
      // that holds a changed output writes it over the whole piece and falls asleep.
      {"changes in short blocks, then long ones",
       64,
       {64, 64, 7, 13, 5, 30, 1, 256, 256, 256, 64, 64, 300, 64},
       {kSame, kSame, kSame, kMoving, kSame, kInPlace, kSame}},
  };
  // Noise, and bursts shorter than roomtail's shortest comb between stretches of exact silence, where what the
  // output buffer holds decides whether the reverb rests.
  std::mt19937 random(11);
  std::vector<float> bursts(20000);
  for (size_t i = 0; i < bursts.size(); ++i)
    bursts[i] = i % 1500 < 100 ? std::uniform_real_distribution<float>(-0.5f, 0.5f)(random) : 0.0f;
  const std::function<float(size_t)> signals[] = {{}, [&](size_t i) { return bursts[i % bursts.size()]; }};
  for (const Case& c : cases)
    for (const auto& signal : signals)
      ExpectSame(RunBoth(GetParam(), c.announced, c.blocks, changes, true, signal, c.wirings),
                 GetParam() + ", " + c.what + (signal ? ", bursts" : ", noise"));
}

// A module that falls asleep while its output still changes (a test module, from a bundle folder of its own):
// while asleep it holds the samples it wrote last, into the host's buffer, whether it falls asleep at the end of
// a block or an event of its own puts it to sleep inside the next one.
TEST(Lv2Bridge, AModuleThatSleepsMidStreamHoldsTheSamplesItWroteLast)
{
  const fs::path folder = fs::path(TF_TEST_WORK_DIR) / "sleep_probe.lv2";
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const char* file : {tflv2::kBridgeFile, "tfgdi.so"}) fs::copy_file(kBundle / file, folder / file);
  fs::copy_file(fs::path(TF_FIXTURE_DIR) / "sleep_probe.so", folder / "sleep_probe.so");
  std::ofstream(folder / "sleep_probe.ttl") << "# a module's description\n";
  Loaded loaded = Load("sleep_probe", folder);
  ASSERT_TRUE(loaded.library);
  const auto& ports = loaded.layout.ports;
  const auto hold = std::find_if(ports.begin(), ports.end(), [](const tflv2::Port& p) { return p.name == "Hold"; });
  ASSERT_NE(hold, ports.end());
  const size_t hold_port = static_cast<size_t>(hold - ports.begin());
  constexpr uint32_t kBlock = 64;
  struct Case {
    const char* what;
    float hold;
    uint32_t held_block;  // a block in which it sleeps from sample `held_from` on
    uint32_t held_from;
  };
  // From block 3 on: one announced block size (four blocks) more, or the second call (block 4) asks to sleep 5
  // samples into block 5. Woken in block 12.
  const Case cases[] = {{"asleep after a block", 1.0f, 7, 0}, {"put to sleep inside a block", 2.0f, 5, 5}};
  for (const Case& c : cases) {
    const Outputs out = RunBoth("sleep_probe", 4 * kBlock, std::vector<uint32_t>(18, kBlock),
                                {{3, hold_port, c.hold}, {12, hold_port, 0.0f}}, true, {}, {Wiring::kSame}, folder);
    ExpectSame(out, c.what);
    ASSERT_EQ(out.reference.size(), 1u);
    // The case is what it says: the held samples are the block before's, which differ from those before them.
    const std::vector<float>& held = out.reference[0];
    for (uint32_t i = c.held_from; i < kBlock; ++i) {
      const size_t at = c.held_block * kBlock + i;
      ASSERT_EQ(held[at], held[at - kBlock]) << c.what << ", sample " << i;
      ASSERT_NE(held[at], held[at - 2 * kBlock]) << c.what << ", sample " << i;
    }
  }
}

TEST_P(EveryModule, WithoutAnnouncedBlockSizeAndWithUnconnectedInputs)
{
  // The signal inputs stay unconnected on the bridge; on the reference side they are neither
  // filled nor marked as streaming.
  ExpectSame(RunBoth(GetParam(), 0, {256, 5000, 100}, {}, /*connect_inputs=*/false), GetParam());
}

// Blocks that change their size from call to call, against blocks of one sample (the fixed size at which no
// held output can be left behind): the outputs over every block hold what the module last wrote. Every control
// changes once, from block `first_change` on, one per block, so that a module that writes a changed output
// for one announced block and then leaves it (or sleeps) does so within the short blocks. The signal inputs
// carry a steady level: modules that read an input once per call (blipsaw's filter) then give the same output
// for any cutting of the blocks.
float Steady(size_t)
{
  return 0.25f;
}

struct Schedule {
  std::string name;
  int announced;
  std::vector<uint32_t> blocks;
  size_t first_change;
};

const Schedule kSchedules[] = {
    {"GrowsAndShrinks", 8192, {1, 64, 4096, 37, 8192, 1, 64, 4096, 37, 8192}, 1},
    // A host of 64-frame blocks that then runs one as long as it announced (a lilv host).
    {"ShortBlocksThenAnnouncedOnes", 4096, Repeated<uint32_t>({{64, 80}, {4096, 2}}), 1},
    // A JACK period change 1024 -> 256 -> 1024 (jalv).
    {"PeriodShrinksAndGrowsBack", 1024, Repeated<uint32_t>({{1024, 4}, {256, 16}, {1024, 4}}), 5},
};

void PrintTo(const Schedule& schedule, std::ostream* out)
{
  *out << schedule.name;
}

class BlockSchedule : public testing::TestWithParam<std::tuple<std::string, Schedule>> {};

TEST_P(BlockSchedule, OutputsEqualThoseOfOneSampleBlocks)
{
  const auto& [deliverable, schedule] = GetParam();
  Loaded loaded = Load(deliverable);
  ASSERT_TRUE(loaded.library);
  std::vector<Change> changes, sample_changes;
  std::vector<uint32_t> starts;
  uint32_t total = 0;
  for (uint32_t b : schedule.blocks) {
    starts.push_back(total);
    total += b;
  }
  for (size_t i = 0; i < loaded.layout.ports.size(); ++i) {
    if (!loaded.layout.ports[i].IsControl()) continue;
    const size_t block = std::min(schedule.first_change + changes.size() % 4, schedule.blocks.size() - 1);
    changes.push_back({block, i, OtherValue(loaded.layout.ports[i])});
    sample_changes.push_back({starts[block], i, changes.back().value});
  }
  const Outputs scheduled = RunBoth(deliverable, schedule.announced, schedule.blocks, changes, true, Steady);
  const Outputs fixed =
      RunBoth(deliverable, schedule.announced, std::vector<uint32_t>(total, 1), sample_changes, true, Steady);
  ExpectSame({scheduled.bridge, fixed.bridge}, deliverable + " through the bridge, " + schedule.name, true);
  ExpectSame({scheduled.reference, fixed.reference}, deliverable + " on the host stand-in, " + schedule.name, true);
}

INSTANTIATE_TEST_SUITE_P(Bundle, BlockSchedule,
                         testing::Combine(testing::ValuesIn(RepeatableDeliverables()), testing::ValuesIn(kSchedules)),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// A separate fixture because its test fails for a module without controls, so its list has to
// leave those out.
class ModuleWithControls : public testing::TestWithParam<std::string> {};

TEST_P(ModuleWithControls, NonFiniteControlValuesAreIgnored)
{
  Loaded loaded = Load(GetParam());
  ASSERT_TRUE(loaded.library);
  // Each control gets NaN in block 1, the two infinities in blocks 2 and 3 and its default again
  // in block 4. If the bridge ignores the bad values, the control stays at its default throughout.
  std::vector<Change> bad;
  for (size_t i = 0; i < loaded.layout.ports.size(); ++i) {
    if (!loaded.layout.ports[i].IsControl()) continue;
    bad.push_back({1, i, std::nanf("")});
    bad.push_back({2, i, INFINITY});
    bad.push_back({3, i, -INFINITY});
    bad.push_back({4, i, loaded.layout.ports[i].default_value});
  }
  ASSERT_FALSE(bad.empty()) << GetParam() << " has no controls";
  const std::vector<uint32_t> blocks = {128, 128, 128, 128, 128, 128};
  // The reference host never sees the non-finite values; the bridge must give the same.
  Outputs with_bad = RunBoth(GetParam(), 128, blocks, bad);
  Outputs plain = RunBoth(GetParam(), 128, blocks, {});
  // Pairs the bridge from the run with bad values with the reference from the run without changes.
  // The other two halves are dropped.
  ExpectSame({with_bad.bridge, plain.reference}, GetParam());
}

// A host that does not clamp sends whatever its automation or a typed value holds: past the declared range the
// module gets the range's end, and its output stays finite.
TEST_P(ModuleWithControls, ValuesPastTheRangeActAsItsEnds)
{
  Loaded loaded = Load(GetParam());
  ASSERT_TRUE(loaded.library);
  const std::vector<uint32_t> blocks = {128, 128, 128, 128, 128, 128};
  for (const float huge : {1.0e30f, FLT_MAX}) {
    std::vector<Change> past, ends;
    for (size_t i = 0; i < loaded.layout.ports.size(); ++i) {
      const tflv2::Port& port = loaded.layout.ports[i];
      if (!port.IsControl()) continue;
      past.push_back({1, i, huge});
      past.push_back({3, i, -huge});
      ends.push_back({1, i, port.maximum});
      ends.push_back({3, i, port.minimum});
    }
    const Outputs beyond = RunBoth(GetParam(), 128, blocks, past);
    const Outputs at_ends = RunBoth(GetParam(), 128, blocks, ends);
    ExpectSame({beyond.bridge, at_ends.bridge}, GetParam() + " past its ranges");
    for (const auto& output : beyond.bridge)
      for (size_t i = 0; i < output.size(); ++i) ASSERT_TRUE(std::isfinite(output[i])) << GetParam() << " at " << i;
  }
}

TEST(Lv2Ranges, BeatspanTakesATempoUpToTheFastestAHostGives)
{
  Loaded loaded = Load("beatspan");
  ASSERT_TRUE(loaded.library);
  const auto& ports = loaded.layout.ports;
  const auto bpm = std::find_if(ports.begin(), ports.end(), [](const tflv2::Port& p) { return p.name == "BPM"; });
  ASSERT_NE(bpm, ports.end());
  EXPECT_EQ(bpm->unit, "BPM");
  EXPECT_EQ(bpm->minimum, 0.0f);
  EXPECT_EQ(bpm->maximum, 1000.0f);
  EXPECT_EQ(bpm->default_value, 120.0f);
  // At 1000 BPM a half note (the default note value) lasts 60 * 2 / 1000 s: 0.12 V.
  const size_t index = static_cast<size_t>(bpm - ports.begin());
  const Outputs out = RunBoth("beatspan", 256, {256, 256, 256}, {{1, index, 1000.0f}});
  ASSERT_EQ(out.bridge.size(), 1u);
  EXPECT_FLOAT_EQ(out.bridge[0].back(), tfhost::VoltsToSample(0.12));
  ExpectSame(out, "beatspan at 1000 BPM");
}

// The pin value, in volts, at a control's declared end, without the pin's own range applied.
double VoltsAtEnd(const tflv2::Port& port, float value)
{
  if (port.meaning == nullptr) return value;
  return tfhost::ToVolts(*port.meaning, value, {.sample_rate = kRate}).value_or(value);
}

// Every number or level control whose pin has a meaning row and no range text of its own declares the range the
// row gives a musician, not the bare stream range; and each control held at either end of it, or sent far
// past them (which the bridge clamps), leaves the output finite over some thousands of samples of noise.
TEST_P(ModuleWithControls, EveryControlHasAMusiciansRangeWithFiniteOutputAtItsEnds)
{
  Loaded loaded = Load(GetParam());
  ASSERT_TRUE(loaded.library);
  const auto& ports = loaded.layout.ports;
  const std::vector<tfhost::PinDescription> pins = tfhost::PinsFromDescriptions(loaded.library->Info());
  const std::vector<uint32_t> blocks(8, 512);
  for (size_t i = 0; i < ports.size(); ++i) {
    const tflv2::Port& port = ports[i];
    if (!port.IsControl()) continue;
    const bool number = port.kind == tflv2::PortKind::kLevel || port.kind == tflv2::PortKind::kNumber;
    const int description = pins[static_cast<size_t>(port.pin)].description_index;
    const bool has_row = loaded.library->MeaningOf(description) != nullptr;
    if (number && has_row && !port.limited) {
      const bool bare = VoltsAtEnd(port, port.minimum) <= -9.999 && VoltsAtEnd(port, port.maximum) >= 9.999;
      EXPECT_FALSE(bare) << GetParam() << " " << port.name << ": " << port.minimum << " .. " << port.maximum;
    }
    for (const float value : {port.minimum, port.maximum, -1.0e30f, 1.0e30f}) {
      const Outputs out = RunBoth(GetParam(), 512, blocks, {{0, i, value}, {4, i, value}});
      for (const auto& output : out.bridge)
        for (size_t n = 0; n < output.size(); ++n)
          ASSERT_TRUE(std::isfinite(output[n]))
              << GetParam() << " " << port.name << " at " << value << ", sample " << n;
    }
  }
}

// Instantiation goes by fixture, so RunIsRealTimeSafe further down is included although its body
// comes later.
INSTANTIATE_TEST_SUITE_P(Bundle, EveryModule, testing::ValuesIn(RepeatableDeliverables()));

// The repeatable modules with at least one control (bendcurve and envelograph have only their text).
std::vector<std::string> ModulesWithControls()
{
  std::vector<std::string> names;
  for (const std::string& deliverable : RepeatableDeliverables()) {
    std::string error;
    auto library = tfhost::Library::Load((kBundle / tfhost::LibraryFileName(deliverable)).string(), &error);
    if (library == nullptr) continue;
    const auto layout = tflv2::LayoutPorts(library->Info());
    if (std::any_of(layout.ports.begin(), layout.ports.end(), [](const tflv2::Port& p) { return p.IsControl(); }))
      names.push_back(deliverable);
  }
  return names;
}

INSTANTIATE_TEST_SUITE_P(Bundle, ModuleWithControls, testing::ValuesIn(ModulesWithControls()));

TEST(Lv2Bridge, UnconnectedPortsNeverCrash)
{
  // No port is connected at all, not even an output. Nothing is compared, so tf_stochet can take
  // part; reaching the end is the pass.
  for (const std::string& deliverable : BuiltDeliverables()) {
    HostFeatures features(256);
    Plugin plugin(Bridge().Find(tflv2::PluginUri(deliverable)), kRate, kBundle.string(), features);
    ASSERT_TRUE(plugin.Valid()) << deliverable;
    plugin.Activate();
    for (int i = 0; i < 4; ++i) plugin.Run(256);
  }
}

// A bundle folder of its own, with the bridge, its GDI stand-in and whatever a case puts there.
struct BadBundle {
  std::string name;   // the deliverable the URI names
  std::string bytes;  // what its library file holds; empty: no library file at instantiation
};

TEST(Lv2Bridge, LibraryThatFailsToLoadGivesNoInstanceAndALogMessage)
{
  // In the first case a file is present but is no library. In the second it exists while the
  // bridge lists its modules and is gone when the module is instantiated.
  const BadBundle cases[] = {{"broken", "this is no library"}, {"vanished", ""}};
  for (const BadBundle& c : cases) {
    const fs::path folder = fs::path(TF_TEST_WORK_DIR) / ("bad_" + c.name + ".lv2");
    // Leftovers from an earlier run must go first: copy_file reports an error when its target
    // already exists.
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(kBundle / tflv2::kBridgeFile, folder / tflv2::kBridgeFile);
    fs::copy_file(kBundle / "tfgdi.so", folder / "tfgdi.so");
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete before the bridge is loaded and looks for modules beside it.
    std::ofstream(folder / (c.name + ".ttl")) << "# a module's description\n";
    std::ofstream(folder / (c.name + ".so")) << (c.bytes.empty() ? "placeholder" : c.bytes);
    BridgeBinary bridge((folder / tflv2::kBridgeFile).string());
    ASSERT_TRUE(bridge.Loaded());
    const LV2_Descriptor* descriptor = bridge.Find(tflv2::PluginUri(c.name));
    ASSERT_NE(descriptor, nullptr) << c.name;
    // Removed only after Find() has returned the descriptor, so that the failure falls in
    // instantiation and not in the listing.
    if (c.bytes.empty()) fs::remove(folder / (c.name + ".so"));
    HostFeatures features(256);
    Plugin plugin(descriptor, kRate, folder.string(), features);
    EXPECT_FALSE(plugin.Valid()) << c.name;
    // Exactly one message is expected, and it must name the module so that a user can tell which
    // one failed.
    ASSERT_EQ(features.log.Messages().size(), 1u) << c.name;
    EXPECT_NE(features.log.Messages()[0].find(c.name), std::string::npos) << features.log.Messages()[0];
  }
}

// State: a text set with patch:Set, saved, restored into a fresh instance (in a StoredState).
std::vector<float> RunText(const std::string& deliverable, HostFeatures& features, const std::string* set_text,
                           const StoredState* restore, StoredState* save)
{
  Loaded loaded = Load(deliverable);
  Plugin plugin(Bridge().Find(tflv2::PluginUri(deliverable)), kRate, kBundle.string(), features);
  EXPECT_TRUE(plugin.Valid());
  if (!plugin.Valid() || !loaded.library) return {};
  if (restore != nullptr) {
    // Retrieve takes its handle as a mutable pointer, so the constant state is copied; the copy
    // lives through the restore call.
    StoredState copy = *restore;
    EXPECT_EQ(plugin.State()->restore(plugin.Handle(), StoredState::Retrieve, &copy, 0, nullptr), LV2_STATE_SUCCESS);
  }
  Messages messages(features.map);
  std::vector<float> controls(loaded.layout.ports.size()), input(256), output, block(256);
  // Every block gets the same 256 samples, so runs differ only through the text.
  for (size_t i = 0; i < input.size(); ++i) input[i] = 0.4f * std::sin(0.05f * static_cast<float>(i));
  for (size_t i = 0; i < loaded.layout.ports.size(); ++i) {
    const auto& port = loaded.layout.ports[i];
    controls[i] = port.default_value;
    if (port.IsControl()) plugin.Connect(static_cast<uint32_t>(i), &controls[i]);
    if (port.kind == tflv2::PortKind::kAudioIn) plugin.Connect(static_cast<uint32_t>(i), input.data());
    if (port.kind == tflv2::PortKind::kAudioOut && output.empty()) {
      plugin.Connect(static_cast<uint32_t>(i), block.data());
      output.reserve(256 * 8);
    }
    if (port.kind == tflv2::PortKind::kMessages) plugin.Connect(static_cast<uint32_t>(i), messages.Buffer());
  }
  plugin.Activate();
  for (int b = 0; b < 8; ++b) {
    messages.Clear();
    // The property's URI is the plugin's URI, a "#" and the key of its first text, so a module
    // without a text throws at at(0). The buffer is cleared before each block, so the text is sent
    // once.
    if (b == 0 && set_text != nullptr)
      messages.SetText(0, tflv2::PluginUri(deliverable) + "#" + loaded.layout.texts.at(0).key, *set_text);
    plugin.Run(256);
    output.insert(output.end(), block.begin(), block.end());
  }
  if (save != nullptr) {
    EXPECT_EQ(plugin.State()->save(plugin.Handle(), StoredState::Store, save, 0, nullptr), LV2_STATE_SUCCESS);
  }
  return output;
}

TEST(Lv2Bridge, TextSetByPatchSetIsSavedAndRestored)
{
  const std::string shape = "(0.0,0.5)";
  // One feature set serves all three runs, so the URIDs in the saved state mean the same when it
  // is restored.
  HostFeatures features(256);
  StoredState saved;
  saved.string_type = features.map.Map(LV2_ATOM__String);
  const std::vector<float> changed = RunText("bendcurve", features, &shape, nullptr, &saved);
  const std::vector<float> plain = RunText("bendcurve", features, nullptr, nullptr, nullptr);
  ASSERT_EQ(saved.values.size(), 1u);
  EXPECT_EQ(saved.values.begin()->second, shape);
  const std::vector<float> restored = RunText("bendcurve", features, nullptr, &saved, nullptr);
  ASSERT_EQ(changed.size(), 256u * 8);
  // Without this check a bridge that ignored the text altogether would pass the comparison below.
  EXPECT_NE(changed, plain) << "the text reached the module";
  // Equality from sample 0 requires that a text sent at frame 0 acts on that very block, just like
  // one restored before activation.
  EXPECT_EQ(restored, changed);
}

// tempulse under the host's clock: time:Position messages at given frames against the host stand-in told the
// same at the same samples.
struct Position {
  // The frame counts from the start of its block. Positions within one block must be listed in
  // ascending frame order, because the reference is cut at them in turn.
  uint32_t block;
  uint32_t frame;
  double bpm, speed, beat;
};
struct TempoCase {
  const char* what;
  std::vector<Position> positions;
};

TEST(Lv2Bridge, TempulseFollowsTheHostsTimePosition)
{
  const TempoCase cases[] = {
      {"no position: 120 BPM, stopped", {}},
      {"90 BPM, running from the start", {{0, 0, 90.0, 1.0, 0.0}}},
      {"starts in the middle of a block, moves later", {{1, 100, 140.0, 1.0, 8.0}, {4, 17, 140.0, 1.0, 3.5}}},
      {"stops", {{0, 0, 100.0, 1.0, 0.0}, {3, 200, 100.0, 0.0, 6.0}}},
  };
  // 40 blocks of 256 are 10240 samples, about 0.21 s. A beat at 120 BPM lasts 24000 samples, so no
  // case here runs for a whole beat.
  constexpr uint32_t kBlock = 256, kBlocks = 40;
  Loaded loaded = Load("tempulse");
  ASSERT_TRUE(loaded.library);
  for (const TempoCase& c : cases) {
    HostFeatures features(kBlock);
    Plugin plugin(Bridge().Find(tflv2::PluginUri("tempulse")), kRate, kBundle.string(), features);
    ASSERT_TRUE(plugin.Valid());
    Messages messages(features.map);
    std::vector<float> controls(loaded.layout.ports.size());
    std::vector<float> bridge_out, host_out;
    std::vector<std::vector<float>> blocks(loaded.layout.ports.size(), std::vector<float>(kBlock));
    for (size_t i = 0; i < loaded.layout.ports.size(); ++i) {
      const auto& port = loaded.layout.ports[i];
      controls[i] = port.default_value;
      if (port.IsControl()) plugin.Connect(static_cast<uint32_t>(i), &controls[i]);
      if (port.kind == tflv2::PortKind::kAudioOut) plugin.Connect(static_cast<uint32_t>(i), blocks[i].data());
      if (port.kind == tflv2::PortKind::kMessages) plugin.Connect(static_cast<uint32_t>(i), messages.Buffer());
    }
    plugin.Activate();

    tfhost::Host host({.sample_rate = static_cast<float>(kRate), .block_size = static_cast<int>(kBlock)});
    tfhost::Instance* instance = host.Add(*loaded.library);
    ASSERT_NE(instance, nullptr);
    // The reference starts stopped, which is what the case without any position expects of the
    // bridge.
    host.SetTransportRunning(false);
    for (const auto& port : loaded.layout.ports)
      if (port.IsControl()) host.SetValue(instance, port.pin, port.default_value, 0, PS_STATIC);
    host.Open();

    for (uint32_t b = 0; b < kBlocks; ++b) {
      messages.Clear();
      std::vector<const Position*> here;
      for (const Position& p : c.positions) {
        if (p.block != b) continue;
        messages.Position(p.frame, p.bpm, p.speed, p.beat);
        here.push_back(&p);
      }
      plugin.Run(kBlock);
      uint32_t at = 0;
      // One pass more than there are positions: the last one runs the rest of the block. A
      // position at frame 100 gives a piece of 100 samples, then the new tempo, then 156 samples.
      for (size_t k = 0; k <= here.size(); ++k) {
        const uint32_t end = k < here.size() ? here[k]->frame : kBlock;
        // A position at frame 0 leaves nothing to run before it, so its settings apply to the
        // whole block.
        if (end > at) {
          host.RunBlock(static_cast<int>(end - at));
          for (const auto& port : loaded.layout.ports)
            if (port.kind == tflv2::PortKind::kAudioOut) {
              const float* produced = instance->Buffer(port.pin);
              host_out.insert(host_out.end(), produced, produced + (end - at));
            }
          at = end;
        }
        if (k < here.size()) {
          host.SetTempo(here[k]->bpm);
          host.SetTransportRunning(here[k]->speed != 0.0);
          host.SetPosition(here[k]->beat);
        }
      }
      // The host stand-in gives each output piece by piece; the bridge's blocks are taken in the same order.
      at = 0;
      // With several outputs the reference holds piece 1 of every output, then piece 2 of every
      // output. Whole bridge blocks must be cut at the same frames, or equal samples would land at
      // different indices.
      for (size_t k = 0; k <= here.size(); ++k) {
        const uint32_t end = k < here.size() ? here[k]->frame : kBlock;
        if (end <= at) continue;
        for (size_t i = 0; i < loaded.layout.ports.size(); ++i)
          if (loaded.layout.ports[i].kind == tflv2::PortKind::kAudioOut)
            bridge_out.insert(bridge_out.end(), blocks[i].begin() + at, blocks[i].begin() + end);
        at = end;
      }
    }
    EXPECT_EQ(bridge_out, host_out) << c.what;
    // Two silent outputs would be equal too, so at least one sample has to rise above 0.
    const float peak = *std::max_element(bridge_out.begin(), bridge_out.end());
    EXPECT_GT(peak, 0.0f) << c.what << ": tempulse gave pulses";
  }
}

// run() makes no allocation, takes no lock and touches no file, counted by the validator's interposed
// functions: with control changes in every block, tempo messages, blocks of changing size and one larger than
// announced.
TEST_P(EveryModule, RunIsRealTimeSafe)
{
  // Without the interposed functions every count would stay at 0 and the test would pass without
  // measuring anything.
  ASSERT_TRUE(tfvalidate::rt::Measured()) << "the interposed functions are not linked in: nothing would be counted";
  Loaded loaded = Load(GetParam());
  ASSERT_TRUE(loaded.library);
  HostFeatures features(256);
  Plugin plugin(Bridge().Find(tflv2::PluginUri(GetParam())), kRate, kBundle.string(), features);
  ASSERT_TRUE(plugin.Valid());
  const auto& ports = loaded.layout.ports;
  std::vector<float> controls(ports.size());
  // Each buffer holds 1024 samples, the largest size run below. Unused ones for control ports keep
  // the index equal to the port's.
  std::vector<std::vector<float>> buffers(ports.size(), std::vector<float>(1024, 0.1f));
  Messages messages(features.map);
  for (size_t i = 0; i < ports.size(); ++i) {
    controls[i] = ports[i].default_value;
    if (ports[i].IsControl())
      plugin.Connect(static_cast<uint32_t>(i), &controls[i]);
    else if (ports[i].kind == tflv2::PortKind::kMessages)
      plugin.Connect(static_cast<uint32_t>(i), messages.Buffer());
    else
      plugin.Connect(static_cast<uint32_t>(i), buffers[i].data());
  }
  plugin.Activate();
  // The first block after activation is not counted: in it the host stand-in makes its list of running
  // instances, which tfhost::Host::Open does not reserve yet.
  plugin.Run(256);
  // The 1024 is four times the announced 256, so the cutting of oversized blocks is measured too.
  const uint32_t sizes[] = {256, 1, 100, 1024, 33, 256, 256, 7};
  tfvalidate::rt::Tally tally;
  for (int round = 0; round < 4; ++round) {
    for (size_t s = 0; s < std::size(sizes); ++s) {
      // Adding the round swaps the two sets of values: a size that ran with the defaults in one
      // round gets the other values in the next.
      for (size_t i = 0; i < ports.size(); ++i)
        if (ports[i].IsControl()) controls[i] = (s + round) % 2 == 0 ? ports[i].default_value : OtherValue(ports[i]);
      messages.Clear();
      messages.Position(0, 100.0 + s, 1.0, static_cast<double>(s));
      // Armed only around run(), after the controls and messages are prepared, so the test's own
      // allocations are not counted.
      tfvalidate::rt::Tally* previous = tfvalidate::rt::Arm(&tally);
      plugin.Run(sizes[s]);
      tfvalidate::rt::Arm(previous);
    }
  }
  // The tally adds up over all 32 measured blocks, so a single forbidden call in any of them fails
  // its kind.
  for (int kind = 0; kind < tfvalidate::rt::kKindCount; ++kind)
    EXPECT_EQ(tally.count[kind], 0u) << tfvalidate::rt::KindName(static_cast<tfvalidate::rt::Kind>(kind));
}

}  // namespace
