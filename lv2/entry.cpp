// The bridge binary's LV2 entry: one descriptor per module in the bundle, found beside this binary.
//
// A bundle holds, for each module, <deliverable>.ttl (written by `tfhost lv2`) and the deliverable's library;
// every such pair is one plug-in with the URI kUriNamespace + deliverable. Listing the folder instead of
// compiling names in lets one bridge binary serve any bundle tfhost writes, a module author's own included.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bridge.h"
#include "bundle_listing.h"
#include "bundle_names.h"
#include "lv2/core/lv2.h"
#include "lv2/state/state.h"

namespace tflv2 {

namespace {

Bridge* Of(LV2_Handle handle)
{
  return static_cast<Bridge*>(handle);
}

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle,
                       const LV2_Feature* const* features)
{
  try {
    const std::string deliverable = DeliverableOfUri(descriptor->URI);
    return Bridge::Create(deliverable, rate, bundle != nullptr ? bundle : "", features).release();
  } catch (...) {
    return nullptr;  // out of memory while loading: no plug-in, and the host goes on
  }
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data)
{
  Of(handle)->Connect(port, data);
}

void Activate(LV2_Handle handle)
{
  try {
    Of(handle)->Activate();
  } catch (...) {
  }
}

void Run(LV2_Handle handle, uint32_t frames)
{
  Of(handle)->Run(frames);
}

void Deactivate(LV2_Handle handle)
{
  Of(handle)->Deactivate();
}

void Cleanup(LV2_Handle handle)
{
  delete Of(handle);
}

LV2_State_Status Save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state, uint32_t,
                      const LV2_Feature* const*)
{
  try {
    return Of(handle)->Save(store, state);
  } catch (...) {
    return LV2_STATE_ERR_UNKNOWN;
  }
}

LV2_State_Status Restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state, uint32_t,
                         const LV2_Feature* const*)
{
  try {
    return Of(handle)->Restore(retrieve, state);
  } catch (...) {
    return LV2_STATE_ERR_UNKNOWN;
  }
}

const void* ExtensionData(const char* uri)
{
  static const LV2_State_Interface state = {Save, Restore};
  if (std::string(uri) == LV2_STATE__interface) return &state;
  return nullptr;
}

struct Descriptors {
  std::deque<std::string> uris;  // a deque: the descriptors point into it
  std::vector<LV2_Descriptor> list;
};

const Descriptors& AllDescriptors()
{
  static const Descriptors descriptors = [] {
    Descriptors d;
    for (const std::string& deliverable : DeliverablesBeside()) {
      d.uris.push_back(PluginUri(deliverable));
      d.list.push_back(
          {d.uris.back().c_str(), Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup, ExtensionData});
    }
    return d;
  }();
  return descriptors;
}

}  // namespace

}  // namespace tflv2

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
  try {
    const auto& list = tflv2::AllDescriptors().list;
    return index < list.size() ? &list[index] : nullptr;
  } catch (...) {
    return nullptr;
  }
}
