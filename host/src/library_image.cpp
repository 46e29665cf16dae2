#include "tfhost/library_image.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace tfhost {

namespace {

// Little-endian reads that never pass the end: a field beyond the end reads as missing.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  size_t Size() const { return m_size; }
  const uint8_t* Data() const { return m_data; }
  bool Has(uint64_t offset, uint64_t length) const { return offset <= m_size && length <= m_size - offset; }
  uint64_t Read(uint64_t offset, int bytes) const
  {
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | m_data[offset + static_cast<uint64_t>(i)];
    return value;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

// Stores the reason and returns false, so a check can refuse in one return statement. error must
// not be null here; both public functions put a scratch string in its place.
bool Refuse(std::string* error, const std::string& why)
{
  *error = why;
  return false;
}

std::string Number(uint64_t value)
{
  return std::to_string(value);
}

// ELF, 32 or 64 bits, little-endian (the byte order of both targets).
bool CheckElf(const Reader& r, std::string* error)
{
  // Class and byte order lie in these first 16 bytes and decide how long the rest of the header is
  // and how to read it.
  if (!r.Has(0, 16)) return Refuse(error, "the ELF identification is cut off");
  const int elf_class = static_cast<int>(r.Read(4, 1));
  if (elf_class != 1 && elf_class != 2) return Refuse(error, "an ELF image of unknown class " + Number(elf_class));
  if (r.Read(5, 1) != 1) return Refuse(error, "an ELF image that is not little-endian");
  // From here on each field has two offsets, the 64-bit one first, and word is the width of
  // addresses and offsets.
  const bool wide = elf_class == 2;
  const uint64_t header_size = wide ? 64 : 52;
  if (!r.Has(0, header_size)) return Refuse(error, "the ELF header is cut off");
  const int word = wide ? 8 : 4;
  const uint64_t phoff = r.Read(wide ? 32 : 28, word);
  const uint64_t shoff = r.Read(wide ? 40 : 32, word);
  const uint64_t phentsize = r.Read(wide ? 54 : 42, 2);
  const uint64_t phnum = r.Read(wide ? 56 : 44, 2);
  const uint64_t shentsize = r.Read(wide ? 58 : 46, 2);
  const uint64_t shnum = r.Read(wide ? 60 : 48, 2);
  const uint64_t phdr_size = wide ? 56 : 32;
  const uint64_t shdr_size = wide ? 64 : 40;

  if (phnum == 0) return Refuse(error, "an ELF image without program headers (not a loadable library)");
  // Entries larger than the known layout are accepted, and the loop steps by the stated size.
  // Smaller ones are refused, because the reads below would run past the entry.
  if (phentsize < phdr_size) return Refuse(error, "ELF program headers of " + Number(phentsize) + " bytes");
  // Both factors are 16-bit fields, so the product cannot overflow 64 bits.
  if (!r.Has(phoff, phnum * phentsize))
    return Refuse(error, "the ELF program headers (" + Number(phnum) + " at offset " + Number(phoff) +
                             ") reach past the end of the file");
  for (uint64_t i = 0; i < phnum; ++i) {
    const uint64_t at = phoff + i * phentsize;
    const uint64_t type = r.Read(at, 4);
    const uint64_t offset = r.Read(at + (wide ? 8 : 4), word);
    const uint64_t filesz = r.Read(at + (wide ? 32 : 16), word);
    if (type == 0) continue;  // PT_NULL describes nothing
    if (!r.Has(offset, filesz))
      return Refuse(error, "ELF segment " + Number(i) + " (" + Number(filesz) + " bytes at offset " + Number(offset) +
                               ") reaches past the end of the file");
  }
  // Section headers are optional in a loadable image, so a count of zero passes; if they are
  // present, they must fit as well.
  if (shnum != 0) {
    if (shentsize < shdr_size) return Refuse(error, "ELF section headers of " + Number(shentsize) + " bytes");
    if (!r.Has(shoff, shnum * shentsize))
      return Refuse(error, "the ELF section headers (" + Number(shnum) + " at offset " + Number(shoff) +
                               ") reach past the end of the file");
    for (uint64_t i = 0; i < shnum; ++i) {
      const uint64_t at = shoff + i * shentsize;
      const uint64_t type = r.Read(at + 4, 4);
      const uint64_t offset = r.Read(at + (wide ? 24 : 16), word);
      const uint64_t size = r.Read(at + (wide ? 32 : 20), word);
      // A section such as .bss has a size but no bytes in the file, so testing its range would
      // refuse good libraries.
      if (type == 0 || type == 8) continue;  // SHT_NULL and SHT_NOBITS take no room in the file
      if (!r.Has(offset, size))
        return Refuse(error, "ELF section " + Number(i) + " (" + Number(size) + " bytes at offset " + Number(offset) +
                                 ") reaches past the end of the file");
    }
  }
  return true;
}

// PE: the DOS stub's pointer, the COFF header, the optional header and every section's raw data.
bool CheckPe(const Reader& r, std::string* error)
{
  if (!r.Has(0, 64)) return Refuse(error, "the DOS header of the PE image is cut off");
  const uint64_t pe = r.Read(0x3c, 4);
  // 24 bytes are the 4-byte signature and the 20-byte COFF header; the optional header starts
  // right after them.
  if (!r.Has(pe, 24))
    return Refuse(error, "the PE header (at offset " + Number(pe) + ") reaches past the end of the file");
  if (r.Read(pe, 4) != 0x00004550u) return Refuse(error, "no PE signature at offset " + Number(pe));
  const uint64_t sections = r.Read(pe + 6, 2);
  const uint64_t optional_size = r.Read(pe + 20, 2);
  const uint64_t optional = pe + 24;
  // The last field read from this header is the 4-byte one at offset 60, so 64 bytes are the least
  // that will do.
  if (optional_size < 64 || !r.Has(optional, optional_size))
    return Refuse(error, "the PE optional header (" + Number(optional_size) + " bytes) is cut off");
  const uint64_t magic = r.Read(optional, 2);
  if (magic != 0x10b && magic != 0x20b) return Refuse(error, "a PE optional header of unknown kind " + Number(magic));
  // This field has the same offset in both kinds of optional header, so no choice by magic is
  // needed.
  const uint64_t size_of_headers = r.Read(optional + 60, 4);
  if (size_of_headers > r.Size())
    return Refuse(error, "the PE headers (" + Number(size_of_headers) + " bytes) reach past the end of the file");
  // The section table follows the optional header at its stated size, not at a fixed place. Each
  // entry takes 40 bytes, so three sections need 120.
  const uint64_t table = optional + optional_size;
  if (sections == 0) return Refuse(error, "a PE image without sections");
  if (!r.Has(table, sections * 40))
    return Refuse(error, "the PE section table (" + Number(sections) + " sections) reaches past the end of the file");
  for (uint64_t i = 0; i < sections; ++i) {
    const uint64_t at = table + i * 40;
    const uint64_t raw_size = r.Read(at + 16, 4);
    const uint64_t raw_offset = r.Read(at + 20, 4);
    if (raw_size == 0) continue;  // uninitialized data only
    if (!r.Has(raw_offset, raw_size))
      return Refuse(error, "PE section " + Number(i) + " (" + Number(raw_size) + " bytes at offset " +
                               Number(raw_offset) + ") reaches past the end of the file");
  }
  // A COFF symbol table, as the linker leaves one in an unstripped image, and the string table after it,
  // whose first word is its own length.
  const uint64_t symbols = r.Read(pe + 12, 4);
  const uint64_t symbol_count = r.Read(pe + 16, 4);
  if (symbols != 0) {
    // Symbol records take 18 bytes each: ten symbols at offset 1000 put the string table at 1180.
    // The test below asks for 4 bytes more, up to 1184, so that the length word can be read.
    const uint64_t strings = symbols + symbol_count * 18;
    if (!r.Has(symbols, symbol_count * 18 + 4))
      return Refuse(error, "the COFF symbol table (" + Number(symbol_count) + " symbols at offset " + Number(symbols) +
                               ") reaches past the end of the file");
    const uint64_t strings_size = r.Read(strings, 4);
    // The stated length counts its own four bytes, so the range starts at the length word and not
    // after it.
    if (!r.Has(strings, strings_size))
      return Refuse(error, "the COFF string table (" + Number(strings_size) + " bytes at offset " + Number(strings) +
                               ") reaches past the end of the file");
  }
  return true;
}

// The named section of an ELF image: its header's name through the section name table. The image has passed
// CheckElf, so the headers lie inside it; the name table and the names are bounded here.
std::optional<ImageSection> FindElfSection(const Reader& r, std::string_view name)
{
  const bool wide = r.Read(4, 1) == 2;
  const int word = wide ? 8 : 4;
  const uint64_t shoff = r.Read(wide ? 40 : 32, word);
  const uint64_t shentsize = r.Read(wide ? 58 : 46, 2);
  const uint64_t shnum = r.Read(wide ? 60 : 48, 2);
  const uint64_t shstrndx = r.Read(wide ? 62 : 50, 2);
  if (shnum == 0 || shstrndx >= shnum) return std::nullopt;
  auto header = [&](uint64_t i) { return shoff + i * shentsize; };
  const uint64_t names = r.Read(header(shstrndx) + (wide ? 24 : 16), word);
  const uint64_t names_size = r.Read(header(shstrndx) + (wide ? 32 : 20), word);
  if (!r.Has(names, names_size)) return std::nullopt;
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t at = header(i);
    const uint64_t name_at = r.Read(at, 4);
    const uint64_t type = r.Read(at + 4, 4);
    if (type == 0 || type == 8 || name_at >= names_size || names_size - name_at <= name.size()) continue;
    if (std::memcmp(r.Data() + names + name_at, name.data(), name.size()) != 0 ||
        r.Read(names + name_at + name.size(), 1) != 0)
      continue;
    const uint64_t offset = r.Read(at + (wide ? 24 : 16), word);
    const uint64_t size = r.Read(at + (wide ? 32 : 20), word);
    if (!r.Has(offset, size)) return std::nullopt;
    return ImageSection{static_cast<size_t>(offset), static_cast<size_t>(size)};
  }
  return std::nullopt;
}

// The named section of a PE image: names of up to eight characters sit in the section table itself.
std::optional<ImageSection> FindPeSection(const Reader& r, std::string_view name)
{
  if (name.size() > 8) return std::nullopt;
  const uint64_t pe = r.Read(0x3c, 4);
  const uint64_t sections = r.Read(pe + 6, 2);
  const uint64_t table = pe + 24 + r.Read(pe + 20, 2);
  for (uint64_t i = 0; i < sections; ++i) {
    const uint64_t at = table + i * 40;
    std::string_view field(reinterpret_cast<const char*>(r.Data() + at), 8);
    field = field.substr(0, field.find('\0'));
    if (field != name) continue;
    const uint64_t virtual_size = r.Read(at + 8, 4);
    const uint64_t raw_size = r.Read(at + 16, 4);
    const uint64_t raw_offset = r.Read(at + 20, 4);
    // The raw data is padded to the file alignment; the virtual size is what the section holds.
    const uint64_t size = virtual_size != 0 && virtual_size < raw_size ? virtual_size : raw_size;
    if (!r.Has(raw_offset, size)) return std::nullopt;
    return ImageSection{static_cast<size_t>(raw_offset), static_cast<size_t>(size)};
  }
  return std::nullopt;
}

}  // namespace

// A null error is allowed. The length is tested before the leading bytes are compared, so a file
// of one or two bytes is not read past its end.
bool CheckLibraryImage(const uint8_t* data, size_t size, std::string* error)
{
  std::string scratch;
  if (error == nullptr) error = &scratch;
  const Reader r(data, size);
  // The literal is in two parts because the E of ELF would otherwise be read as another hex digit
  // of the escape.
  if (size >= 4 && std::memcmp(data,
                               "\x7f"
                               "ELF",
                               4) == 0)
    return CheckElf(r, error);
  if (size >= 2 && data[0] == 'M' && data[1] == 'Z') return CheckPe(r, error);
  return Refuse(error, size == 0 ? "an empty file" : "neither an ELF nor a PE image");
}

std::optional<ImageSection> FindImageSection(const uint8_t* data, size_t size, std::string_view name)
{
  std::string why;
  if (!CheckLibraryImage(data, size, &why)) return std::nullopt;
  const Reader r(data, size);
  if (data[0] == 'M') return FindPeSection(r, name);
  return FindElfSection(r, name);
}

bool ReadLibraryFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error)
{
  std::string scratch;
  if (error == nullptr) error = &scratch;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Refuse(error, path + ": cannot load the library: cannot read the file");
  bytes->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Refuse(error, path + ": cannot load the library: cannot read the file");
  std::string why;
  if (CheckLibraryImage(bytes->data(), bytes->size(), &why)) return true;
  return Refuse(error, path + ": cannot load the library: damaged or not a library: " + why);
}

bool CheckLibraryFile(const std::string& path, std::string* error)
{
  std::vector<uint8_t> bytes;
  return ReadLibraryFile(path, &bytes, error);
}

}  // namespace tfhost
