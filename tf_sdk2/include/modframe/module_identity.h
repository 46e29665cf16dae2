// What a deliverable says about itself, for both interfaces: its name, id and about text, the magic in its
// descriptors, and (current interface only) the property flags. One per library, written in the library's
// definition line (TF_DEFINE_MODULE, TF_DEFINE_PANEL_MODULE or TF_DEFINE_LEGACY_MODULE).
#pragma once

#include <cstdint>

namespace modframe {

struct ModuleIdentity {
  const char* name;
  const char* id;
  const char* about;
  uint32_t magic;     // word 0 of every descriptor the library hands out
  int32_t flags = 0;  // MPF_PANEL_GRAPHICS for modules with a panel object; the legacy interface has none
};

}  // namespace modframe
