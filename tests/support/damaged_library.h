// Damaged copies of a real library file, as a disk, a download or a killed copy leaves them: cut short in
// several places, a header's pointer sent past the end. Each copy is written beside the fixtures under a
// prefix of the calling test's own, so that test programs running in parallel do not share files.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tftest {

struct DamagedLibrary {
  std::string what;    // how the copy is damaged
  std::string path;    // where it was written
  std::string reason;  // a piece of the loader's refusal
};

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes the damaged copies of `source` into `folder` as <prefix>_<n><suffix>.
inline std::vector<DamagedLibrary> WriteDamagedCopies(const std::string& source, const std::string& folder,
                                                      const std::string& prefix, const std::string& suffix)
{
  const std::vector<uint8_t> whole = ReadBytes(source);
  const bool elf = whole.size() > 4 && std::memcmp(whole.data(),
                                                   "\x7f"
                                                   "ELF",
                                                   4) == 0;
  struct Cut {
    const char* what;
    size_t size;
    const char* reason;
  };
  const Cut cuts[] = {
      {"cut to half", whole.size() / 2, "past the end of the file"},
      {"cut one byte short", whole.size() - 1, "past the end of the file"},
      {"cut after 100 bytes", 100, "past the end of the file"},
      {"cut after 40 bytes", 40, elf ? "the ELF header is cut off" : "cut off"},
      {"empty", 0, "an empty file"},
  };
  std::vector<DamagedLibrary> copies;
  int n = 0;
  for (const Cut& cut : cuts) {
    DamagedLibrary copy{cut.what, folder + "/" + prefix + "_" + std::to_string(n++) + suffix, cut.reason};
    WriteBytes(copy.path, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut.size)));
    copies.push_back(copy);
  }
  // The pointer to the program headers (ELF, 64 or 32 bits) or to the PE header sent past the end.
  std::vector<uint8_t> pointed = whole;
  const size_t at = elf ? (whole[4] == 2 ? 32 : 28) : 0x3c;
  const uint32_t past = static_cast<uint32_t>(whole.size() + 16);
  for (int i = 0; i < 4; ++i) pointed[at + static_cast<size_t>(i)] = static_cast<uint8_t>(past >> (8 * i));
  if (elf && whole[4] == 2)
    for (int i = 4; i < 8; ++i) pointed[at + static_cast<size_t>(i)] = 0;
  DamagedLibrary copy{elf ? "program headers pointed past the end" : "PE header pointed past the end",
                      folder + "/" + prefix + "_" + std::to_string(n++) + suffix, "past the end of the file"};
  WriteBytes(copy.path, pointed);
  copies.push_back(copy);
  return copies;
}

}  // namespace tftest
