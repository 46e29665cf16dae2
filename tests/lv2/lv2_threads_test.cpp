// The bridge in a multi-threaded LV2 host of our own, built on lilv: eight plug-in instances run on eight
// threads while a ninth keeps creating, running and destroying tempulse and roomtail instances, as a host
// does when a user adds and removes plug-ins during playback. Every output must equal the output of the same
// instance run alone on one thread. The test runs in the native, AddressSanitizer and ThreadSanitizer builds;
// the sanitizers turn a race or a use after free into a failure of their own.
#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bundle_names.h"
#include "lv2/atom/atom.h"
#include "lv2/buf-size/buf-size.h"
#include "lv2/core/lv2.h"
#include "lv2/options/options.h"
#include "lv2/urid/urid.h"
#include "port_layout.h"
#include "tfhost/library.h"
#include "turtle.h"

namespace fs = std::filesystem;

namespace {

constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 1024;
// Block sizes in turn, the last larger than announced (the bridge cuts it).
constexpr uint32_t kBlocks[] = {256, 1, 64, 1024, 37, 500, 2000, 128};
constexpr int kBlockCount = 96;
// Rounds of the concurrent run, each against the one-thread outputs.
constexpr int kRounds = 3;

// The eight that run for the whole test, and the two the ninth thread keeps creating and destroying.
const char* const kRunners[] = {"roomtail", "roomtail",    "tapweave", "tapweave",
                                "tonalift", "tf_quintiq5", "tempulse", "oscimix"};
const char* const kComers[] = {"tempulse", "roomtail"};

// A bundle folder of this test's own, with the bridge, the GDI stand-in, the modules and their Turtle
// written from the libraries: every build (sanitized ones too) gets a bundle of its own binaries.
fs::path MakeBundle()
{
  const fs::path bundle = fs::path(TF_TEST_WORK_DIR) / "tonfield.lv2";
  fs::remove_all(bundle);
  fs::create_directories(bundle);
  const fs::path plugins = TF_PLUGIN_DIR;
  fs::copy_file(TF_BRIDGE_FILE, bundle / tflv2::kBridgeFile);
  fs::copy_file(plugins / "tfgdi.so", bundle / "tfgdi.so");
  std::vector<std::string> deliverables = {"oscimix", "roomtail", "tapweave", "tempulse", "tf_quintiq5", "tonalift"};
  for (const std::string& deliverable : deliverables) {
    const std::string file = tfhost::LibraryFileName(deliverable);
    fs::copy_file(plugins / file, bundle / file);
    std::string error;
    auto library = tfhost::Library::Load((bundle / file).string(), &error);
    EXPECT_NE(library, nullptr) << error;
    if (library == nullptr) continue;
    std::ofstream(bundle / (deliverable + ".ttl"))
        << tflv2::PluginTurtle(deliverable, library->Info(), tflv2::LayoutPorts(library->Info()));
  }
  std::ofstream(bundle / "manifest.ttl") << tflv2::ManifestTurtle(deliverables);
  return bundle;
}

// urid:map for instances created on any thread: mapping takes turns (it is called while instantiating, never
// while running).
class SharedUridMap {
 public:
  LV2_URID Map(const char* uri)
  {
    const std::lock_guard<std::mutex> lock(m_lock);
    auto [at, added] = m_ids.try_emplace(uri, static_cast<LV2_URID>(m_ids.size() + 1));
    return at->second;
  }
  LV2_URID_Map* Feature() { return &m_map; }

 private:
  static LV2_URID MapUri(LV2_URID_Map_Handle handle, const char* uri)
  {
    return static_cast<SharedUridMap*>(handle)->Map(uri);
  }
  std::mutex m_lock;
  std::map<std::string, LV2_URID> m_ids;
  LV2_URID_Map m_map{this, MapUri};
};

// What the host knows of one plug-in once lilv has read the bundle: its descriptor (from an instance kept
// for as long as the world lives, which keeps the binary loaded), its bundle and its ports. lilv's world is
// read on one thread only; instances are then created and destroyed on any thread through the descriptor, as
// lilv_plugin_instantiate does it.
enum class Role { kNone, kControl, kAudioIn, kAudioOut, kAtomIn };
struct PluginInfo {
  const LV2_Descriptor* descriptor = nullptr;
  std::string bundle;
  std::vector<Role> roles;
  std::vector<float> minimum, maximum, defaults;
};

// The lilv world of the bundle and the features every instance gets.
class World {
 public:
  explicit World(const fs::path& bundle) : m_world(lilv_world_new())
  {
    const std::string folder = bundle.string() + "/";
    LilvNode* uri = lilv_new_file_uri(m_world, nullptr, folder.c_str());
    lilv_world_load_bundle(m_world, uri);
    lilv_node_free(uri);
    m_max_block = kMaxBlock;
    m_options[0] = {LV2_OPTIONS_INSTANCE,     0,           m_map.Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                    m_map.Map(LV2_ATOM__Int), &m_max_block};
    m_options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    m_features = {&m_map_feature, &m_options_feature, nullptr};
    m_sequence = m_map.Map(LV2_ATOM__Sequence);
  }
  ~World()
  {
    for (LilvInstance* keeper : m_keepers) lilv_instance_free(keeper);
    lilv_world_free(m_world);
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Reads one plug-in; on the thread that made the world, before the threads start.
  const PluginInfo* Read(const std::string& deliverable)
  {
    if (auto known = m_plugins.find(deliverable); known != m_plugins.end()) return &known->second;
    LilvNode* uri = lilv_new_uri(m_world, tflv2::PluginUri(deliverable).c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(m_world), uri);
    lilv_node_free(uri);
    if (plugin == nullptr) return nullptr;
    LilvInstance* keeper = lilv_plugin_instantiate(plugin, kRate, Features());
    if (keeper == nullptr) return nullptr;
    m_keepers.push_back(keeper);
    PluginInfo info;
    info.descriptor = lilv_instance_get_descriptor(keeper);
    char* bundle = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin)), nullptr);
    info.bundle = bundle;
    lilv_free(bundle);
    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    info.minimum.resize(ports);
    info.maximum.resize(ports);
    info.defaults.resize(ports);
    lilv_plugin_get_port_ranges_float(plugin, info.minimum.data(), info.maximum.data(), info.defaults.data());
    LilvNode* audio = lilv_new_uri(m_world, LV2_CORE__AudioPort);
    LilvNode* control = lilv_new_uri(m_world, LV2_CORE__ControlPort);
    LilvNode* input = lilv_new_uri(m_world, LV2_CORE__InputPort);
    LilvNode* atom = lilv_new_uri(m_world, LV2_ATOM__AtomPort);
    for (uint32_t p = 0; p < ports; ++p) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
      const bool in = lilv_port_is_a(plugin, port, input);
      Role role = Role::kNone;
      if (lilv_port_is_a(plugin, port, control) && in) role = Role::kControl;
      if (lilv_port_is_a(plugin, port, audio)) role = in ? Role::kAudioIn : Role::kAudioOut;
      if (lilv_port_is_a(plugin, port, atom) && in) role = Role::kAtomIn;
      info.roles.push_back(role);
    }
    for (LilvNode* node : {audio, control, input, atom}) lilv_node_free(node);
    return &m_plugins.emplace(deliverable, std::move(info)).first->second;
  }
  const LV2_Feature* const* Features() const { return m_features.data(); }
  LV2_URID SequenceType() const { return m_sequence; }

 private:
  LilvWorld* m_world;
  std::vector<LilvInstance*> m_keepers;
  std::map<std::string, PluginInfo> m_plugins;
  SharedUridMap m_map;
  LV2_Feature m_map_feature{LV2_URID__map, m_map.Feature()};
  int32_t m_max_block = 0;
  LV2_Options_Option m_options[2];
  LV2_Feature m_options_feature{LV2_OPTIONS__options, m_options};
  std::vector<const LV2_Feature*> m_features;
  LV2_URID m_sequence = 0;
};

// One instance's whole life: instantiate, connect, activate, run the blocks (its controls move a quarter of
// the way up their range at block 40), deactivate, clean up. Returns every output, one after another.
std::vector<float> RunInstance(const World& world, const PluginInfo& plugin, uint32_t seed)
{
  std::vector<float> result;
  const LV2_Descriptor* d = plugin.descriptor;
  LV2_Handle instance = d->instantiate(d, kRate, plugin.bundle.c_str(), world.Features());
  EXPECT_NE(instance, nullptr) << d->URI;
  if (instance == nullptr) return result;

  const size_t ports = plugin.roles.size();
  std::vector<float> controls(ports);
  uint32_t total = 0;
  for (int b = 0; b < kBlockCount; ++b) total += kBlocks[b % std::size(kBlocks)];
  std::vector<std::vector<float>> buffers(ports);
  alignas(8) LV2_Atom_Sequence empty{{sizeof(LV2_Atom_Sequence_Body), world.SequenceType()}, {0, 0}};
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> level(-0.5f, 0.5f);
  for (size_t p = 0; p < ports; ++p) {
    const auto index = static_cast<uint32_t>(p);
    switch (plugin.roles[p]) {
      case Role::kControl:
        controls[p] = std::isnan(plugin.defaults[p]) ? 0.0f : plugin.defaults[p];
        d->connect_port(instance, index, &controls[p]);
        break;
      case Role::kAudioIn:
        buffers[p].resize(total);
        for (float& s : buffers[p]) s = level(random);
        break;
      case Role::kAudioOut:
        buffers[p].assign(total, 0.0f);
        break;
      case Role::kAtomIn:
        d->connect_port(instance, index, &empty);
        break;
      case Role::kNone:
        break;
    }
  }
  if (d->activate != nullptr) d->activate(instance);
  uint32_t at = 0;
  for (int b = 0; b < kBlockCount; ++b) {
    if (b == 40) {
      for (size_t p = 0; p < ports; ++p)
        if (plugin.roles[p] == Role::kControl && std::isfinite(plugin.maximum[p]))
          controls[p] += 0.25f * (plugin.maximum[p] - controls[p]);
    }
    for (size_t p = 0; p < ports; ++p)
      if (!buffers[p].empty()) d->connect_port(instance, static_cast<uint32_t>(p), buffers[p].data() + at);
    const uint32_t frames = kBlocks[b % std::size(kBlocks)];
    d->run(instance, frames);
    at += frames;
  }
  if (d->deactivate != nullptr) d->deactivate(instance);
  d->cleanup(instance);
  for (size_t p = 0; p < ports; ++p)
    if (plugin.roles[p] == Role::kAudioOut) result.insert(result.end(), buffers[p].begin(), buffers[p].end());
  return result;
}

size_t Mismatches(const std::vector<float>& a, const std::vector<float>& b)
{
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t count = 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) ++count;
  return count;
}

TEST(Lv2Threads, InstancesOnManyThreadsWhileOthersComeAndGoGiveTheOneThreadOutputs)
{
  const fs::path bundle = MakeBundle();
  World world(bundle);
  std::vector<const PluginInfo*> runners, comers;
  for (const char* name : kRunners) runners.push_back(world.Read(name));
  for (const char* name : kComers) comers.push_back(world.Read(name));
  for (size_t i = 0; i < runners.size(); ++i) ASSERT_NE(runners[i], nullptr) << kRunners[i];
  for (size_t i = 0; i < comers.size(); ++i) ASSERT_NE(comers[i], nullptr) << kComers[i];

  // Alone, one after another on this thread: what every instance must give.
  std::vector<std::vector<float>> alone, comers_alone;
  for (size_t i = 0; i < runners.size(); ++i) {
    alone.push_back(RunInstance(world, *runners[i], static_cast<uint32_t>(i)));
    // Something to compare: an instance that gave only silence would match whatever the threads did to it.
    EXPECT_TRUE(std::any_of(alone.back().begin(), alone.back().end(), [](float s) { return s != 0.0f; }))
        << kRunners[i];
  }
  for (const PluginInfo* comer : comers) comers_alone.push_back(RunInstance(world, *comer, 100));

  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::vector<float>> together(runners.size());
    std::atomic<int> running{static_cast<int>(runners.size())};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < runners.size(); ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        together[i] = RunInstance(world, *runners[i], static_cast<uint32_t>(i));
        running.fetch_sub(1);
      });
    }
    // The ninth thread: instances come and go for as long as the eight run, and each kind at least once.
    int comings = 0;
    size_t comer_mismatches = 0;
    std::thread comer([&] {
      while (!go.load()) std::this_thread::yield();
      for (size_t k = 0; running.load() > 0 || k < comers.size(); ++k, ++comings) {
        const size_t which = k % comers.size();
        comer_mismatches += Mismatches(RunInstance(world, *comers[which], 100), comers_alone[which]);
      }
    });
    go.store(true);
    for (std::thread& thread : threads) thread.join();
    comer.join();
    for (size_t i = 0; i < runners.size(); ++i)
      EXPECT_EQ(Mismatches(together[i], alone[i]), 0u) << "round " << round << ", " << kRunners[i] << " #" << i;
    EXPECT_EQ(comer_mismatches, 0u) << "round " << round << ", over " << comings << " instances that came and went";
    EXPECT_GE(comings, 2);
  }
}

}  // namespace
