// How a legacy deliverable declares itself: one line in the module's source,
//
//   TF_DEFINE_LEGACY_MODULE(Oscimix, 0xD284CC75)
//
// defines the library's one export, `main`, which creates an object of the module class and returns its
// descriptor with the magic in word 0. The module class derives from TFLegacyModule_base and has a
// constructor taking the HostCallback.
//
// C++ reserves the name `main`, so the entry is tf_legacy_main and the library exports it as `main`: through
// an asm label on Linux, through the module definition file (main=tf_legacy_main) on Windows.
#pragma once

#include <new>
#include <type_traits>

#include "modframe/legacy_base.h"

namespace modframe {

// `main`: a new, independent object per call; null when memory runs out.
template <class Module>
LegacyDescriptor* MakeLegacyObject(HostCallback callback, int32_t magic)
{
  static_assert(std::is_base_of_v<TFLegacyModule_base, Module>, "a legacy module derives from TFLegacyModule_base");
  Module* module = new (std::nothrow) Module(callback);
  if (module == nullptr) return nullptr;
  LegacyDescriptor* descriptor = module->Descriptor();
  descriptor->magic = magic;
  return descriptor;
}

}  // namespace modframe

#if defined(_WIN32)
#define TF_LEGACY_MAIN_DECLARATION extern "C" LegacyDescriptor* tf_legacy_main(HostCallback callback)
#else
#define TF_LEGACY_MAIN_DECLARATION                                                                                   \
  extern "C" __attribute__((visibility("default"))) LegacyDescriptor* tf_legacy_main(HostCallback callback) __asm__( \
      "main")
#endif

#define TF_DEFINE_LEGACY_MODULE(ModuleClass, magic)                                        \
  TF_LEGACY_MAIN_DECLARATION;                                                              \
  extern "C" LegacyDescriptor* tf_legacy_main(HostCallback callback)                       \
  {                                                                                        \
    return modframe::MakeLegacyObject<ModuleClass>(callback, static_cast<int32_t>(magic)); \
  }
