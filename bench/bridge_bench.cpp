// The LV2 bridge's own cost per block: each deliverable run through the bridge plug-in of the bundle (the
// LV2 descriptor's run, as an LV2 host calls it) and, in the same run, through the host stand-in directly,
// both fed the same seeded noise on every audio input with the controls at their defaults. What the first
// costs more is the bridge's work: reading the control ports, cutting the block, and copying the outputs whose
// samples the module's own buffer must keep (the module works on the other audio buffers in place).
#include <dlfcn.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "port_layout.h"

namespace tfbench {

namespace {

// The URID map an LV2 host provides.
class UridMap {
 public:
  UridMap() : m_feature{LV2_URID__map, &m_map} {}
  const LV2_Feature* Feature() const { return &m_feature; }
  LV2_URID Map(const char* uri)
  {
    auto [slot, fresh] = m_ids.try_emplace(uri, static_cast<LV2_URID>(m_ids.size() + 1));
    return slot->second;
  }

 private:
  static LV2_URID MapUri(LV2_URID_Map_Handle handle, const char* uri)
  {
    return static_cast<UridMap*>(handle)->Map(uri);
  }
  std::map<std::string, LV2_URID> m_ids;
  LV2_URID_Map m_map = {this, MapUri};
  LV2_Feature m_feature;
};

const LV2_Descriptor* FindDescriptor(const std::string& uri)
{
  static void* const library = dlopen(TF_LV2_BUNDLE_DIR "/tonfield_lv2.so", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  const auto entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
  if (entry == nullptr) return nullptr;
  for (uint32_t i = 0;; ++i) {
    const LV2_Descriptor* d = entry(i);
    if (d == nullptr) return nullptr;
    if (uri == d->URI) return d;
  }
}

// Buffers for every port of a deliverable's layout: noise on the audio inputs, the defaults on the controls.
struct Ports {
  std::vector<std::vector<float>> audio;
  std::vector<float> controls;
  std::vector<int> audio_inputs;  // port indexes
};

Ports MakePorts(const tflv2::PortLayout& layout, int block)
{
  Ports ports;
  ports.audio.resize(layout.ports.size());
  ports.controls.resize(layout.ports.size(), 0.0f);
  for (size_t i = 0; i < layout.ports.size(); ++i) {
    const tflv2::Port& port = layout.ports[i];
    if (port.kind == tflv2::PortKind::kAudioIn || port.kind == tflv2::PortKind::kAudioOut)
      ports.audio[i].assign(static_cast<size_t>(block), 0.0f);
    if (port.kind == tflv2::PortKind::kAudioIn) ports.audio_inputs.push_back(static_cast<int>(i));
    if (port.IsControl()) ports.controls[i] = port.default_value;
  }
  return ports;
}

const Signal& Noise()
{
  static const Signal signal = Signal::WhiteNoise(17, 0.3f);
  return signal;
}

void RunBridge(benchmark::State& state, const std::string& deliverable)
{
  const int block = static_cast<int>(state.range(0));
  const LV2_Descriptor* descriptor = FindDescriptor("urn:tonfield:lv2:" + deliverable);
  if (descriptor == nullptr) {
    state.SkipWithError("no bridge plug-in");
    return;
  }
  UridMap map;
  const LV2_URID atom_int = map.Map("http://lv2plug.in/ns/ext/atom#Int");
  const int32_t length = block;
  const LV2_Options_Option options[] = {
      {LV2_OPTIONS_INSTANCE, 0, map.Map(LV2_BUF_SIZE__maxBlockLength), sizeof length, atom_int, &length},
      {LV2_OPTIONS_INSTANCE, 0, map.Map(LV2_BUF_SIZE__nominalBlockLength), sizeof length, atom_int, &length},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
  const LV2_Feature options_feature = {LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
  const LV2_Feature* features[] = {map.Feature(), &options_feature, nullptr};
  LV2_Handle handle = descriptor->instantiate(descriptor, kSampleRate, TF_LV2_BUNDLE_DIR, features);
  if (handle == nullptr) {
    state.SkipWithError("the bridge did not instantiate");
    return;
  }
  const tflv2::PortLayout layout = tflv2::LayoutPorts(LoadDeliverable(deliverable).Info());
  Ports ports = MakePorts(layout, block);
  for (size_t i = 0; i < layout.ports.size(); ++i) {
    if (!ports.audio[i].empty())
      descriptor->connect_port(handle, static_cast<uint32_t>(i), ports.audio[i].data());
    else if (layout.ports[i].IsControl())
      descriptor->connect_port(handle, static_cast<uint32_t>(i), &ports.controls[i]);
  }
  if (descriptor->activate != nullptr) descriptor->activate(handle);
  uint64_t index = 0;
  auto step = [&] {
    for (int port : ports.audio_inputs) Noise().CopyTo(ports.audio[static_cast<size_t>(port)].data(), index, block);
    descriptor->run(handle, static_cast<uint32_t>(block));
    ++index;
  };
  for (int i = 0; i < 8; ++i) step();
  for (auto _ : state) step();
  if (descriptor->deactivate != nullptr) descriptor->deactivate(handle);
  descriptor->cleanup(handle);
  CountSamples(state, block);
}

// The same feed through the host stand-in alone: the instance's audio inputs streaming, the same noise.
void RunDirect(benchmark::State& state, const std::string& deliverable)
{
  const int block = static_cast<int>(state.range(0));
  tfhost::Host host({.sample_rate = kSampleRate, .block_size = block});
  tfhost::Instance* instance = host.Add(LoadDeliverable(deliverable));
  if (instance == nullptr) {
    state.SkipWithError("cannot create the instance");
    return;
  }
  const tflv2::PortLayout layout = tflv2::LayoutPorts(LoadDeliverable(deliverable).Info());
  std::vector<int> inputs;
  for (const tflv2::Port& port : layout.ports)
    if (port.kind == tflv2::PortKind::kAudioIn) inputs.push_back(port.pin);
  host.Open();
  for (int pin : inputs) host.SetInputStatus(instance, pin, PS_STREAMING);
  uint64_t index = 0;
  auto step = [&] {
    for (int pin : inputs) Noise().CopyTo(instance->OwnBuffer(pin), index, block);
    host.RunBlock();
    ++index;
  };
  for (int i = 0; i < 8; ++i) step();
  for (auto _ : state) step();
  CountSamples(state, block);
}

}  // namespace

void RegisterBridgeBenchmarks()
{
  for (const ModuleBench& bench : ModuleBenches()) {
    const std::string name = bench.deliverable;
    for (int block : {64, 256, 1024}) {
      benchmark::RegisterBenchmark(("bridge/" + name + "/lv2").c_str(), [name](benchmark::State& s) {
        RunBridge(s, name);
      })->Arg(block);
      benchmark::RegisterBenchmark(("bridge/" + name + "/direct").c_str(), [name](benchmark::State& s) {
        RunDirect(s, name);
      })->Arg(block);
    }
  }
}

}  // namespace tfbench
