// How a legacy deliverable declares itself: one line in the module's source,
//
//   TF_DEFINE_LEGACY_MODULE(Oscimix, {"OKT Oscimix", "OKT Oscimix", "about text", 0xD284CC75})
//
// defines the library's identity, the same record a current-interface module writes in TF_DEFINE_MODULE
// (without flags), and its one export, `main`, which creates an object of the module class and returns its
// descriptor with the magic in word 0. The object answers MO_GET_PROPERTIES with the identity's texts. The
// module class derives from TFLegacyModule_base and has a constructor taking the HostCallback.
//
// C++ reserves the name `main`, so the entry is tf_legacy_main and the library exports it as `main`: through
// an asm label on Linux, through the module definition file (main=tf_legacy_main) on Windows.
#pragma once

#include <new>
#include <type_traits>

#include "modframe/legacy_base.h"

namespace modframe {

// `main`: a new, independent object per call, carrying `identity`; null when memory runs out.
template <class Module>
LegacyDescriptor* MakeLegacyObject(HostCallback callback, const ModuleIdentity& identity)
{
  static_assert(std::is_base_of_v<TFLegacyModule_base, Module>, "a legacy module derives from TFLegacyModule_base");
  Module* module = new (std::nothrow) Module(callback);
  if (module == nullptr) return nullptr;
  module->SetIdentity(&identity);
  return module->Descriptor();
}

}  // namespace modframe

#if defined(_WIN32)
#define TF_LEGACY_MAIN_DECLARATION extern "C" LegacyDescriptor* tf_legacy_main(HostCallback callback)
#else
#define TF_LEGACY_MAIN_DECLARATION                                                                                   \
  extern "C" __attribute__((visibility("default"))) LegacyDescriptor* tf_legacy_main(HostCallback callback) __asm__( \
      "main")
#endif

#define TF_DEFINE_LEGACY_MODULE(ModuleClass, ...)                                 \
  constexpr modframe::ModuleIdentity tf_module_identity = __VA_ARGS__;            \
  TF_LEGACY_MAIN_DECLARATION;                                                     \
  extern "C" LegacyDescriptor* tf_legacy_main(HostCallback callback)              \
  {                                                                               \
    return modframe::MakeLegacyObject<ModuleClass>(callback, tf_module_identity); \
  }
