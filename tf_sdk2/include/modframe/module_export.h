// How a current-interface deliverable declares itself: one line in the module's source,
//
//   TF_DEFINE_MODULE(Blipsaw, {"OKT Blipsaw Osc", "OKT Blipsaw v4.1", "about text", 0x8bd88b14})
//
// defines the library's identity and its two exports, getModuleProperties and makeModule. The module class
// needs a constructor taking (HostCallback, void* host_data). Panel modules use TF_DEFINE_PANEL_MODULE
// (modframe/gui_base.h) instead.
#pragma once

#include <new>

#include "modframe/module_base.h"

#if defined(_WIN32)
#define TF_EXPORT
#else
#define TF_EXPORT __attribute__((visibility("default")))
#endif

namespace modframe {

// getModuleProperties: the revision for every index; the texts (and flags) for index 0 only.
int32_t FillModuleProperties(int32_t index, ModuleProperties* properties);

template <class Module>
ModuleDescriptor* MakeProcessingObject(HostCallback callback, void* host_data)
{
  Module* module = new (std::nothrow) Module(callback, host_data);
  return module == nullptr ? nullptr : module->Descriptor();
}

}  // namespace modframe

// The identity and getModuleProperties: the part that TF_DEFINE_MODULE and TF_DEFINE_PANEL_MODULE share.
#define TF_DEFINE_MODULE_IDENTITY(...)                                                          \
  constexpr modframe::ModuleIdentity tf_module_identity = __VA_ARGS__;                          \
  extern "C" TF_EXPORT int32_t getModuleProperties(int32_t index, ModuleProperties* properties) \
  {                                                                                             \
    return modframe::FillModuleProperties(index, properties);                                   \
  }

#define TF_DEFINE_MODULE(ModuleClass, ...)                                                                      \
  TF_DEFINE_MODULE_IDENTITY(__VA_ARGS__)                                                                        \
  extern "C" TF_EXPORT ModuleDescriptor* makeModule(int32_t index, int32_t process_type, HostCallback callback, \
                                                    void* host_data)                                            \
  {                                                                                                             \
    if (index != 0 || process_type != PT_PROCESSING) return nullptr;                                            \
    return modframe::MakeProcessingObject<ModuleClass>(callback, host_data);                                    \
  }
