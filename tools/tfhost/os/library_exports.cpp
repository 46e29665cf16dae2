/*
 * Decides from the bytes of an ELF file whether it defines a module entry. ExportsModuleEntry
 * reads the whole file, checks the magic and picks the 32-bit or 64-bit structures;
 * ScanDynamicSymbols then walks the section headers to the dynamic symbol table and the string
 * table it links to. Headers and symbols are copied through ReadAt, so a truncated file gives
 * nullopt instead of a read past the buffer.
 */
#include "library_exports.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace tfcli {

namespace {

bool IsModuleEntry(const char* name)
{
  return std::strcmp(name, "getModuleProperties") == 0 || std::strcmp(name, "makeModule") == 0 ||
         std::strcmp(name, "main") == 0;
}

template <typename T>
bool ReadAt(const std::vector<char>& file, uint64_t offset, T* value)
{
  // Comparing the offset first keeps the subtraction from wrapping: in a 100-byte file offset 120
  // fails at once, and offset 90 leaves 10 bytes.
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  // Copied rather than cast, since a file offset need not be aligned for T.
  std::memcpy(value, file.data() + offset, sizeof(T));
  return true;
}

// The defined global symbols of the dynamic symbol table, for one ELF class.
template <typename Ehdr, typename Shdr, typename Sym>
std::optional<bool> ScanDynamicSymbols(const std::vector<char>& file)
{
  Ehdr header;
  if (!ReadAt(file, 0, &header) || header.e_shentsize != sizeof(Shdr)) return std::nullopt;
  for (uint64_t i = 0; i < header.e_shnum; ++i) {
    Shdr section;
    if (!ReadAt(file, header.e_shoff + i * sizeof(Shdr), &section)) return std::nullopt;
    if (section.sh_type != SHT_DYNSYM || section.sh_entsize != sizeof(Sym)) continue;
    Shdr strings;
    if (!ReadAt(file, header.e_shoff + uint64_t{section.sh_link} * sizeof(Shdr), &strings)) return std::nullopt;
    if (strings.sh_offset > file.size() || file.size() - strings.sh_offset < strings.sh_size) return std::nullopt;
    for (uint64_t s = 0; s < section.sh_size / sizeof(Sym); ++s) {
      Sym symbol;
      if (!ReadAt(file, section.sh_offset + s * sizeof(Sym), &symbol)) return std::nullopt;
      // Undefined symbols are imports: a library that merely refers to main does not define it.
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_name >= strings.sh_size) continue;
      const char* name = file.data() + strings.sh_offset + symbol.st_name;
      // The name must end inside the string table.
      if (std::memchr(name, '\0', strings.sh_size - symbol.st_name) == nullptr) return std::nullopt;
      if (IsModuleEntry(name)) return true;
    }
    // The first matching table settles the answer; a file without one gives nullopt below.
    return false;
  }
  return std::nullopt;
}

}  // namespace

std::optional<bool> ExportsModuleEntry(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < EI_NIDENT || std::memcmp(file.data(), ELFMAG, SELFMAG) != 0) return std::nullopt;
  if (file[EI_CLASS] == ELFCLASS64) return ScanDynamicSymbols<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym>(file);
  if (file[EI_CLASS] == ELFCLASS32) return ScanDynamicSymbols<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym>(file);
  return std::nullopt;
}

}  // namespace tfcli
