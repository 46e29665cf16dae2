// A small LV2 host for the bridge tests: loads a bridge binary with dlopen, offers urid:map, log:log and the
// options feature (the largest block), instantiates plug-ins by URI and forges the atom messages hosts send
// (time:Position, patch:Set).
#pragma once

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lv2/atom/atom.h"
#include "lv2/atom/forge.h"
#include "lv2/buf-size/buf-size.h"
#include "lv2/core/lv2.h"
#include "lv2/log/log.h"
#include "lv2/options/options.h"
#include "lv2/patch/patch.h"
#include "lv2/state/state.h"
#include "lv2/time/time.h"
#include "lv2/urid/urid.h"

namespace tflv2test {

// Hands out URIDs from 1 upwards, so 0 stays free as the "no URID" value of the LV2 headers. The
// feature points into the object itself (m_feature to m_map, whose handle is this), so a UridMap
// must stay at the address where it was built.
class UridMap {
 public:
  UridMap() : m_feature{LV2_URID__map, &m_map} {}
  LV2_URID Map(const std::string& uri)
  {
    // The size is read before the insertion: the first URI gets 1, the second 2, and asking for
    // the first again inserts nothing and answers 1.
    auto [at, added] = m_ids.try_emplace(uri, static_cast<LV2_URID>(m_ids.size() + 1));
    return at->second;
  }
  LV2_URID_Map* Feature() { return &m_map; }
  const LV2_Feature* AsFeature() const { return &m_feature; }

 private:
  static LV2_URID MapUri(LV2_URID_Map_Handle handle, const char* uri)
  {
    return static_cast<UridMap*>(handle)->Map(uri);
  }
  std::map<std::string, LV2_URID> m_ids;
  LV2_URID_Map m_map{this, MapUri};
  LV2_Feature m_feature;
};

// Everything a plug-in logs.
class LogRecorder {
 public:
  LogRecorder() : m_feature{LV2_LOG__log, &m_log} {}
  const std::vector<std::string>& Messages() const { return m_messages; }
  const LV2_Feature* AsFeature() const { return &m_feature; }

 private:
  static int Vprintf(LV2_Log_Handle handle, LV2_URID, const char* format, va_list args)
  {
    char text[2048];
    // A message over 2047 characters is recorded cut off, while the returned count is still its
    // full length, as printf callers expect.
    const int n = std::vsnprintf(text, sizeof text, format, args);
    static_cast<LogRecorder*>(handle)->m_messages.emplace_back(text);
    return n;
  }
  static int Printf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
  {
    va_list args;
    va_start(args, format);
    const int n = Vprintf(handle, type, format, args);
    va_end(args);
    return n;
  }
  std::vector<std::string> m_messages;
  LV2_Log_Log m_log{this, Printf, Vprintf};
  LV2_Feature m_feature;
};

// Loads the binary for as long as the object lives. The descriptors Find answers lie inside that
// binary, so it must outlive each Plugin made from them.
class BridgeBinary {
 public:
  // RTLD_NOW resolves the functions at once, so a missing one fails the load here and not in the
  // middle of a run.
  explicit BridgeBinary(const std::string& path) : m_handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
  {
    if (m_handle != nullptr) m_entry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(m_handle, "lv2_descriptor"));
  }
  ~BridgeBinary()
  {
    if (m_handle != nullptr) dlclose(m_handle);
  }
  bool Loaded() const { return m_entry != nullptr; }
  std::vector<std::string> Uris() const
  {
    std::vector<std::string> uris;
    // The entry point does not change in the loop; the first null descriptor ends the list.
    // Without an entry point the result is empty.
    for (uint32_t i = 0; m_entry != nullptr; ++i) {
      const LV2_Descriptor* d = m_entry(i);
      if (d == nullptr) break;
      uris.emplace_back(d->URI);
    }
    return uris;
  }
  const LV2_Descriptor* Find(const std::string& uri) const
  {
    for (uint32_t i = 0; m_entry != nullptr; ++i) {
      const LV2_Descriptor* d = m_entry(i);
      if (d == nullptr) return nullptr;
      if (uri == d->URI) return d;
    }
    return nullptr;
  }

 private:
  void* m_handle;
  LV2_Descriptor_Function m_entry = nullptr;
};

// The features a host offers: map, log and the options with the largest block (0: no options).
class HostFeatures {
 public:
  // The options feature takes only the address of m_options here; the array is filled in the body.
  // List() and the option value point into this object, so it must stay in place while a plug-in
  // uses them.
  explicit HostFeatures(int max_block) : m_max_block(max_block), m_options_feature{LV2_OPTIONS__options, m_options}
  {
    m_options[0] = {LV2_OPTIONS_INSTANCE,   0,           map.Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                    map.Map(LV2_ATOM__Int), &m_max_block};
    // The entry with key 0 and a null value ends the option array.
    m_options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    m_list = {map.AsFeature(), log.AsFeature()};
    // With 1024 the list is map, log, options, null; with 0 it is map, log, null.
    if (max_block > 0) m_list.push_back(&m_options_feature);
    m_list.push_back(nullptr);
  }
  const LV2_Feature* const* List() const { return m_list.data(); }

  UridMap map;
  LogRecorder log;

 private:
  int32_t m_max_block;
  LV2_Options_Option m_options[2];
  LV2_Feature m_options_feature;
  std::vector<const LV2_Feature*> m_list;
};

// One plug-in instance.
class Plugin {
 public:
  Plugin(const LV2_Descriptor* descriptor, double rate, const std::string& bundle, const HostFeatures& features)
      : m_descriptor(descriptor)
  {
    // A null descriptor, as Find gives for an unknown URI, or a failed instantiation leaves the
    // handle null. Check Valid() before the calls below, which use descriptor and handle
    // unchecked.
    if (descriptor != nullptr) m_handle = descriptor->instantiate(descriptor, rate, bundle.c_str(), features.List());
  }
  ~Plugin()
  {
    if (m_handle != nullptr) m_descriptor->cleanup(m_handle);
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  bool Valid() const { return m_handle != nullptr; }
  void Connect(uint32_t port, void* data) { m_descriptor->connect_port(m_handle, port, data); }
  void Activate() { m_descriptor->activate(m_handle); }
  void Run(uint32_t frames) { m_descriptor->run(m_handle, frames); }
  const LV2_State_Interface* State() const
  {
    return static_cast<const LV2_State_Interface*>(m_descriptor->extension_data(LV2_STATE__interface));
  }
  LV2_Handle Handle() const { return m_handle; }

 private:
  const LV2_Descriptor* m_descriptor;
  LV2_Handle m_handle = nullptr;
};

// An atom sequence buffer the host fills before each run.
class Messages {
 public:
  // Use the map whose feature the plug-in was given; with another one the URIDs in the messages
  // would not match the plug-in's.
  explicit Messages(UridMap& map) : m_map(map)
  {
    lv2_atom_forge_init(&m_forge, map.Feature());
    Clear();
  }
  // Starts an empty sequence in the same memory, so a port connected to Buffer() can stay
  // connected. Without it, new messages are appended to the earlier ones.
  void Clear()
  {
    lv2_atom_forge_set_buffer(&m_forge, reinterpret_cast<uint8_t*>(m_buffer), sizeof m_buffer);
    // This frame is never popped: the forge adds each write to the sizes of all open frames, so
    // the sequence is complete after each message. Unit 0 means time stamps in frames.
    lv2_atom_forge_sequence_head(&m_forge, &m_sequence, 0);
  }
  void Position(int64_t frame, double bpm, double speed, double beat)
  {
    // Events are appended in call order, so calls must come with frames that do not decrease.
    lv2_atom_forge_frame_time(&m_forge, frame);
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&m_forge, &object, 0, m_map.Map(LV2_TIME__Position));
    lv2_atom_forge_key(&m_forge, m_map.Map(LV2_TIME__beatsPerMinute));
    lv2_atom_forge_float(&m_forge, static_cast<float>(bpm));
    lv2_atom_forge_key(&m_forge, m_map.Map(LV2_TIME__speed));
    lv2_atom_forge_float(&m_forge, static_cast<float>(speed));
    lv2_atom_forge_key(&m_forge, m_map.Map(LV2_TIME__beat));
    lv2_atom_forge_double(&m_forge, beat);
    // Closes the object, so that the next event lands in the sequence and not inside this one.
    lv2_atom_forge_pop(&m_forge, &object);
  }
  void SetText(int64_t frame, const std::string& property, const std::string& text)
  {
    lv2_atom_forge_frame_time(&m_forge, frame);
    LV2_Atom_Forge_Frame object;
    lv2_atom_forge_object(&m_forge, &object, 0, m_map.Map(LV2_PATCH__Set));
    lv2_atom_forge_key(&m_forge, m_map.Map(LV2_PATCH__property));
    lv2_atom_forge_urid(&m_forge, m_map.Map(property));
    lv2_atom_forge_key(&m_forge, m_map.Map(LV2_PATCH__value));
    // The length leaves out the terminator, which the forge adds itself: "ab" is passed as 2 and
    // becomes an atom body of 3 bytes.
    lv2_atom_forge_string(&m_forge, text.c_str(), static_cast<uint32_t>(text.size()));
    lv2_atom_forge_pop(&m_forge, &object);
  }
  void* Buffer() { return m_buffer; }

 private:
  UridMap& m_map;
  LV2_Atom_Forge m_forge;
  LV2_Atom_Forge_Frame m_sequence;
  // Atoms are aligned to 8 bytes. The sequence header and all messages since the last Clear must
  // fit in these 8192 bytes.
  alignas(8) uint64_t m_buffer[8192 / 8];
};

// A host's store of a plug-in's state: every value a string (the bridge saves only texts), by key.
struct StoredState {
  std::map<uint32_t, std::string> values;
  static LV2_State_Status Store(LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t,
                                uint32_t)
  {
    // The size counts the terminator, so it must be at least 1: "abc" arrives as 4 and is kept as
    // 3 characters. Storing a key again replaces its text.
    static_cast<StoredState*>(handle)->values[key] = std::string(static_cast<const char*>(value), size - 1);
    return LV2_STATE_SUCCESS;
  }
  // Counts the terminator again in the size. The returned pointer belongs to the map and holds
  // until the key is stored anew or the state is destroyed; an unknown key leaves the outputs
  // untouched.
  static const void* Retrieve(LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
  {
    auto* state = static_cast<StoredState*>(handle);
    auto found = state->values.find(key);
    if (found == state->values.end()) return nullptr;
    *size = found->second.size() + 1;
    *type = state->string_type;
    *flags = LV2_STATE_IS_POD;
    return found->second.c_str();
  }
  // Store drops the type it is given, so this must be set to the string type's URID before a
  // restore.
  uint32_t string_type = 0;
};

}  // namespace tflv2test
