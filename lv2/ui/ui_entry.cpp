// The UI binary's LV2 entry: one X11 UI descriptor for every module of the bundle (found beside this binary as
// the bridge finds them); the Turtle announces the UI for the modules with a panel, and for another one
// instantiate fails.

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "tfhost/library.h"

#include "bundle_listing.h"
#include "bundle_names.h"
#include "lv2/ui/ui.h"
#include "panel_ui.h"

namespace {

tflv2ui::PanelUi* Of(LV2UI_Handle handle)
{
  return static_cast<tflv2ui::PanelUi*>(handle);
}

LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char* plugin_uri, const char* bundle,
                         LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features)
{
  try {
    return tflv2ui::PanelUi::Create(plugin_uri != nullptr ? plugin_uri : "", bundle != nullptr ? bundle : "", write,
                                    controller, widget, features)
        .release();
  } catch (...) {
    return nullptr;  // out of memory: no UI, and the host goes on
  }
}

void Cleanup(LV2UI_Handle handle)
{
  delete Of(handle);
}

void PortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
  try {
    Of(handle)->PortEvent(port, size, format, buffer);
  } catch (...) {
  }
}

int Idle(LV2UI_Handle handle)
{
  try {
    return Of(handle)->Idle();
  } catch (...) {
    return 1;
  }
}

int Resize(LV2UI_Feature_Handle handle, int width, int height)
{
  try {
    return Of(static_cast<LV2UI_Handle>(handle))->Resize(width, height);
  } catch (...) {
    return 1;
  }
}

const void* ExtensionData(const char* uri)
{
  static const LV2UI_Idle_Interface idle = {Idle};
  static const LV2UI_Resize resize = {nullptr, Resize};
  if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idle;
  if (std::strcmp(uri, LV2_UI__resize) == 0) return &resize;
  return nullptr;
}

struct Descriptors {
  std::deque<std::string> uris;  // a deque: the descriptors point into it
  std::vector<LV2UI_Descriptor> list;
};

const Descriptors& AllDescriptors()
{
  static const Descriptors descriptors = [] {
    Descriptors d;
    for (const std::string& deliverable : tflv2::DeliverablesBeside()) {
      d.uris.push_back(tflv2::UiUri(deliverable));
      d.list.push_back({d.uris.back().c_str(), Instantiate, Cleanup, PortEvent, ExtensionData});
    }
    return d;
  }();
  return descriptors;
}

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
  try {
    const auto& list = AllDescriptors().list;
    return index < list.size() ? &list[index] : nullptr;
  } catch (...) {
    return nullptr;
  }
}
