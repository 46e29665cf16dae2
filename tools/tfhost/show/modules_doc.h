// docs/modules.md: every module's identity and pins with what each pin means, as Markdown, generated from
// the libraries' own descriptions and the units tables (`tfhost info --markdown`).
#pragma once

#include <string>
#include <vector>

#include "tfhost/library.h"

namespace tfcli {

// `deliverables[i]` is the library name shown for `libraries[i]`.
std::string ModulesMarkdown(const std::vector<const tfhost::Library*>& libraries,
                            const std::vector<std::string>& deliverables);

}  // namespace tfcli
