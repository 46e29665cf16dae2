// lv2time: times LV2 plug-ins the way a real-time host runs them, so that ours and the peers are compared on
// the same terms. Every audio (and CV) input gets the same seeded noise, the floating-point unit flushes
// subnormals (FTZ and DAZ, as audio hosts set them), the plug-in gets the buffer-size options and bounded
// block lengths, a worker that runs its jobs at once, and a URID map; controls take their defaults unless
// set with symbol=value. For each URI it prints one line: the URI, a tab, the fastest of three runs in
// nanoseconds per sample, or "not run: <why>".
//
//   lv2time [--frames N] [--block B] URI [symbol=value ...] [-- URI [symbol=value ...]] ...
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <xmmintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Used in three places that have to agree: the rate given to instantiate, the sampleRate option,
// and the length of the settling run.
constexpr double kSampleRate = 44100.0;

// Gives each distinct URI a number counted up from 1, so that 0 stays free as LV2's "no URID". The
// map and unmap structs hold the object's own address, so it has to stay where it was built,
// neither copied nor moved, while a plug-in can still call them.
class UridMap {
 public:
  LV2_URID Map(const char* uri)
  {
    // The id is worked out before the insertion: with two URIs stored, a new one gets 3. For a URI
    // already present try_emplace changes nothing and the stored id comes back.
    auto [slot, fresh] = m_ids.try_emplace(uri, static_cast<LV2_URID>(m_ids.size() + 1));
    // The pointer refers to the key inside the map node. Map nodes do not move when others are
    // inserted, so it lasts as long as the map; a container that relocates its keys would break
    // Unmap.
    if (fresh) m_uris.push_back(slot->first.c_str());
    return slot->second;
  }
  // Ids start at 1 and the vector at 0, hence the shift. Id 0 and ids not yet handed out give
  // null.
  const char* Unmap(LV2_URID id) const { return id >= 1 && id <= m_uris.size() ? m_uris[id - 1] : nullptr; }
  LV2_URID_Map map = {this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->Map(uri); }};
  LV2_URID_Unmap unmap = {this,
                          [](LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridMap*>(h)->Unmap(id); }};

 private:
  std::map<std::string, LV2_URID> m_ids;
  std::vector<const char*> m_uris;
};

// A worker that does each job at once, in the run call, and hands the responses back after it.
struct Worker {
  const LV2_Worker_Interface* iface = nullptr;
  // Both this and the interface can be filled in only once the instance exists, though the
  // schedule feature is already handed over at instantiation.
  LV2_Handle handle = nullptr;
  std::vector<std::vector<uint8_t>> responses;
  LV2_Worker_Schedule schedule = {this, [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
                                    auto* w = static_cast<Worker*>(h);
                                    // Also the answer to a plug-in that schedules work while it is
                                    // still being instantiated, since the interface is not set
                                    // until afterwards.
                                    if (w->iface == nullptr || w->iface->work == nullptr) return LV2_WORKER_ERR_UNKNOWN;
                                    auto respond = [](LV2_Worker_Respond_Handle rh, uint32_t n, const void* d) {
                                      const auto* bytes = static_cast<const uint8_t*>(d);
                                      // The bytes are copied because the plug-in's data need not
                                      // outlive the respond call, while the response is delivered
                                      // only after run has returned.
                                      static_cast<Worker*>(rh)->responses.emplace_back(bytes, bytes + n);
                                      return LV2_WORKER_SUCCESS;
                                    };
                                    return w->iface->work(w->handle, respond, w, size, data);
                                  }};
  void AfterRun()
  {
    if (iface == nullptr) return;
    // The queue is emptied into a local first. A work_response may schedule another job, which
    // runs at once and appends to the member; the loop's own vector is not disturbed, and the new
    // response waits for the next block.
    std::vector<std::vector<uint8_t>> due;
    due.swap(responses);
    if (iface->work_response != nullptr)
      for (const auto& r : due) iface->work_response(handle, static_cast<uint32_t>(r.size()), r.data());
    // Called after each block for a plug-in with a worker interface, even when there was no
    // response to deliver.
    if (iface->end_run != nullptr) iface->end_run(handle);
  }
};

// A linear congruential generator modulo 2^32, relying on unsigned wrap-around. The whole sequence
// follows from the seed: state 1 gives 1664525 + 1013904223 = 1015568748.
uint32_t NextNoise(uint32_t& state)
{
  state = state * 1664525u + 1013904223u;
  return state;
}

struct Job {
  std::string uri;
  std::map<std::string, float> settings;
};

// Sets up one plug-in, runs it and returns the text for its line: either the figure or the reason
// it was not run. The options, features, URID map and worker are locals that the instance may
// point to, so they are declared before it and it is freed before they go.
std::string Time(LilvWorld* world, const Job& job, long frames, int block)
{
  LilvNode* uri = lilv_new_uri(world, job.uri.c_str());
  const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
  lilv_node_free(uri);
  if (plugin == nullptr) return "not run: not installed";

  UridMap urids;
  const LV2_URID atom_int = urids.Map(LV2_ATOM__Int), atom_float = urids.Map(LV2_ATOM__Float);
  // The options carry addresses of these values, not copies, so they must live as long as the
  // instance.
  const int32_t min_block = 1, max_block = block, sequence_size = 16384;
  const float rate = static_cast<float>(kSampleRate);
  const LV2_Options_Option options[] = {
      {LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), atom_int, &min_block},
      {LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), atom_int, &max_block},
      {LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), atom_int, &max_block},
      {LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), atom_int, &sequence_size},
      {LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_PARAMETERS__sampleRate), sizeof(float), atom_float, &rate},
      {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
  Worker worker;
  const LV2_Feature map_feature = {LV2_URID__map, &urids.map}, unmap_feature = {LV2_URID__unmap, &urids.unmap};
  const LV2_Feature options_feature = {LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
  const LV2_Feature bounded = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
  const LV2_Feature fixed = {LV2_BUF_SIZE__fixedBlockLength, nullptr};
  const LV2_Feature power_of_two = {LV2_BUF_SIZE__powerOf2BlockLength, nullptr};
  const LV2_Feature schedule = {LV2_WORKER__schedule, &worker.schedule};
  const LV2_Feature* features[] = {&map_feature, &unmap_feature, &options_feature, &bounded,
                                   &fixed,       &power_of_two,  &schedule,        nullptr};
  // Has to list the same URIs as the features array above: a name only here would let a plug-in
  // start without something it requires, and one only there would turn it away needlessly.
  const std::set<std::string> provided = {LV2_URID__map,
                                          LV2_URID__unmap,
                                          LV2_OPTIONS__options,
                                          LV2_BUF_SIZE__boundedBlockLength,
                                          LV2_BUF_SIZE__fixedBlockLength,
                                          LV2_BUF_SIZE__powerOf2BlockLength,
                                          LV2_WORKER__schedule};
  LilvNodes* required = lilv_plugin_get_required_features(plugin);
  std::string missing;
  LILV_FOREACH(nodes, i, required)
  {
    const char* feature = lilv_node_as_uri(lilv_nodes_get(required, i));
    // Copied into a string because the node list is freed before the message is built. With
    // several features missing, the last one met is reported.
    if (provided.count(feature) == 0) missing = feature;
  }
  lilv_nodes_free(required);
  if (!missing.empty()) return "not run: lacks " + missing;

  LilvInstance* instance = lilv_plugin_instantiate(plugin, kSampleRate, features);
  if (instance == nullptr) return "not run: did not instantiate";
  worker.handle = lilv_instance_get_handle(instance);
  // Null for a plug-in without the worker extension, which turns AfterRun into a no-op.
  worker.iface =
      static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance, LV2_WORKER__interface));

  LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
  LilvNode* cv = lilv_new_uri(world, LV2_CORE__CVPort);
  LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
  LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
  LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
  const uint32_t count = lilv_plugin_get_num_ports(plugin);
  // The plug-in keeps the addresses it is connected to, so these vectors get their final size here
  // and must not be resized while the instance lives.
  std::vector<std::vector<float>> signals(count);
  std::vector<float> values(count, 0.0f);
  std::vector<std::vector<uint64_t>> atoms(count);  // 8-byte aligned sequence buffers
  std::vector<uint32_t> noise_inputs, atom_outputs, atom_inputs;
  // Lilv leaves NaN where a port states no value, which the choice of a control's value below
  // depends on.
  std::vector<float> minimum(count), maximum(count), defaults(count);
  lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
  std::string unknown;
  for (uint32_t p = 0; p < count; ++p) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
    const bool is_input = lilv_port_is_a(plugin, port, input);
    if (lilv_port_is_a(plugin, port, audio) || lilv_port_is_a(plugin, port, cv)) {
      // Outputs get a buffer too, but only inputs are listed for noise.
      signals[p].assign(static_cast<size_t>(block), 0.0f);
      lilv_instance_connect_port(instance, p, signals[p].data());
      if (is_input) noise_inputs.push_back(p);
    } else if (lilv_port_is_a(plugin, port, control)) {
      // The stated default comes first, then the minimum, then 0: a port with no default and a
      // minimum of 20 starts at 20. A setting from the command line replaces the result.
      float v = !std::isnan(defaults[p]) ? defaults[p] : !std::isnan(minimum[p]) ? minimum[p] : 0.0f;
      const char* symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
      auto set = job.settings.find(symbol);
      if (set != job.settings.end()) v = set->second;
      values[p] = v;
      lilv_instance_connect_port(instance, p, &values[p]);
    } else if (lilv_port_is_a(plugin, port, atom)) {
      // 16384 bytes are 2048 words of 8 bytes, the same size as announced in the sequenceSize
      // option.
      atoms[p].assign(sequence_size / sizeof(uint64_t), 0);
      lilv_instance_connect_port(instance, p, atoms[p].data());
      (is_input ? atom_inputs : atom_outputs).push_back(p);
    } else {
      lilv_instance_connect_port(instance, p, nullptr);
    }
  }
  // A misspelt symbol must not lead to a figure taken silently with the defaults, so each setting
  // has to match a port's symbol or the plug-in is not timed.
  for (const auto& [symbol, value] : job.settings) {
    bool found = false;
    for (uint32_t p = 0; p < count; ++p)
      found = found ||
              symbol == lilv_node_as_string(lilv_port_get_symbol(plugin, lilv_plugin_get_port_by_index(plugin, p)));
    if (!found) unknown = symbol;
  }
  lilv_node_free(audio), lilv_node_free(cv), lilv_node_free(control), lilv_node_free(atom), lilv_node_free(input);
  if (!unknown.empty()) {
    // The instance has not been activated yet, so it is freed without a deactivate.
    lilv_instance_free(instance);
    return "not run: no control " + unknown;
  }
  // Looked up once here, so that the timed blocks do not pay for a search of the map.
  const LV2_URID sequence_type = urids.Map(LV2_ATOM__Sequence), chunk_type = urids.Map(LV2_ATOM__Chunk);

  // The same noise for every plug-in: one generator per audio input, seeded by the input's place.
  std::vector<uint32_t> noise_state(noise_inputs.size());
  // Seeds 1, 2, 3 and so on. The states carry on from block to block and are not reset between
  // repetitions.
  for (size_t i = 0; i < noise_state.size(); ++i) noise_state[i] = static_cast<uint32_t>(1 + i);
  // One host cycle: fill the inputs, reset the atom buffers, run, deliver worker responses. The
  // timed loops call the whole of it, so the noise and any worker jobs are part of the figure, the
  // same way for each plug-in.
  auto run_block = [&] {
    for (size_t i = 0; i < noise_inputs.size(); ++i)
      for (float& s : signals[noise_inputs[i]])
        s = 0.3f * (static_cast<float>(NextNoise(noise_state[i]) >> 8) * (2.0f / 16777216.0f) - 1.0f);
    for (uint32_t p : atom_inputs) {  // an empty sequence
      auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atoms[p].data());
      // An atom's size leaves out its own header, so a sequence with no events still counts its
      // body.
      seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
      seq->atom.type = sequence_type;
      seq->body.unit = 0;
      seq->body.pad = 0;
    }
    for (uint32_t p : atom_outputs) {  // room for the plug-in's events
      auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atoms[p].data());
      // The capacity after the header: 16384 - 8 = 16376 bytes. The plug-in overwrites size and
      // type with what it wrote, so both are set again before each run.
      seq->atom.size = static_cast<uint32_t>(atoms[p].size() * sizeof(uint64_t) - sizeof(LV2_Atom));
      seq->atom.type = chunk_type;
    }
    lilv_instance_run(instance, static_cast<uint32_t>(block));
    worker.AfterRun();
  };

  lilv_instance_activate(instance);
  // Whole blocks only: 441000 frames at block 256 make 1722 blocks, or 440832 samples. At least
  // one block runs even if the block is longer than the frames asked for.
  const long blocks = std::max(1L, frames / block);
  // Untimed, so that start-up work and first touches of memory stay out of the figure. At block
  // 256 this is 172 blocks.
  for (long b = 0; b < static_cast<long>(kSampleRate) / block; ++b) run_block();  // a second to settle
  double best = 1e300;
  for (int repetition = 0; repetition < 3; ++repetition) {
    const auto start = std::chrono::steady_clock::now();
    for (long b = 0; b < blocks; ++b) run_block();
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    // Divides by the samples really run, not by the frames asked for, which the rounding to whole
    // blocks can make different.
    best = std::min(best, ns / static_cast<double>(blocks * block));
  }
  lilv_instance_deactivate(instance);
  lilv_instance_free(instance);
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", best);
  return text;
}

}  // namespace

int main(int argc, char** argv)
{
  long frames = 441000;
  int block = 256;
  std::vector<Job> jobs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--frames" && i + 1 < argc) {
      frames = std::atol(argv[++i]);
    } else if (arg == "--block" && i + 1 < argc) {
      // At least 1, because Time divides by the block length.
      block = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--") {
      // Only a visual separator: a URI starts a new job with or without it.
      continue;
    } else if (arg.find('=') != std::string::npos && !jobs.empty() && arg.find(':') == std::string::npos) {
      const size_t eq = arg.find('=');
      // A symbol given twice for one URI keeps the later value.
      jobs.back().settings[arg.substr(0, eq)] = std::strtof(arg.c_str() + eq + 1, nullptr);
    } else {
      jobs.push_back({arg, {}});
    }
  }
  // Subnormals flushed and read as zero, as audio hosts run their plug-ins.
  _mm_setcsr(_mm_getcsr() | 0x8040);
  LilvWorld* world = lilv_world_new();
  lilv_world_load_all(world);
  for (const Job& job : jobs) {
    std::printf("%s\t%s\n", job.uri.c_str(), Time(world, job, frames, block).c_str());
    // Each line appears as soon as its plug-in is done, even into a pipe, and survives if a later
    // plug-in brings the process down.
    std::fflush(stdout);
  }
  lilv_world_free(world);
  return 0;
}
