// What a library file exports, read from its dynamic symbol table without loading it: a folder of modules
// may also hold libraries that are not modules (the GDI stand-in, the LV2 bridge), and loading a library
// runs its start-up code.
#pragma once

#include <optional>
#include <string>

namespace tfcli {

// True when the ELF library at `path` defines one of the entries of a module interface (getModuleProperties,
// makeModule or main), false when it defines none of them; nothing when the file is no ELF library whose
// symbol table can be read (then only loading it can tell).
std::optional<bool> ExportsModuleEntry(const std::string& path);

}  // namespace tfcli
