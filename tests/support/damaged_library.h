// Damaged copies of a real library file, as a disk, a download or a killed copy leaves them: cut short in
// several places, a header's pointer sent past the end. Each copy is written beside the fixtures under a
// prefix of the calling test's own, so that test programs running in parallel do not share files.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "modframe/module_record_format.h"
#include "tfhost/library_image.h"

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

// Copies of a library whose record (the section .tfmeta) is damaged and whose image is whole: the library
// loads, and has no record. `reason` is a piece of the library's record note. Changes that a checksum would
// catch anyway also get the checksum written anew, so that the check behind it is the one that refuses.
inline std::vector<DamagedLibrary> WriteDamagedRecords(const std::string& source, const std::string& folder,
                                                       const std::string& prefix, const std::string& suffix)
{
  namespace r = modframe::record;
  const std::vector<uint8_t> whole = ReadBytes(source);
  std::vector<DamagedLibrary> copies;
  const auto section = tfhost::FindImageSection(whole.data(), whole.size(), r::kSectionName);
  if (!section || section->size < r::kHeaderSize) return copies;
  const size_t at = section->offset;
  auto put32 = [](std::vector<uint8_t>& bytes, size_t where, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[where + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  };
  auto get32 = [](const std::vector<uint8_t>& bytes, size_t where) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[where + static_cast<size_t>(i)];
    return value;
  };
  const uint32_t total = get32(whole, at + r::kAtTotalSize);
  const uint32_t texts = get32(whole, at + r::kAtTextOffset);
  const uint32_t text_size = get32(whole, at + r::kAtTextSize);
  auto reseal = [&](std::vector<uint8_t>& bytes) {
    put32(bytes, at + r::kAtChecksum, r::Checksum(bytes.data() + at, total));
  };
  struct Damage {
    const char* what;
    const char* reason;
    std::function<void(std::vector<uint8_t>&)> apply;
  };
  const Damage damages[] = {
      {"a text changed", "checksum", [&](auto& b) { b[at + texts + 1] ^= 0x20; }},
      {"a row's number changed", "checksum", [&](auto& b) { b[at + r::kHeaderSize + r::kRowMultiplier + 7] ^= 1; }},
      {"no magic", "TFMR", [&](auto& b) { b[at] = 'X'; }},
      {"a later version", "version 2", [&](auto& b) { put32(b, at + r::kAtVersion, 2), reseal(b); }},
      {"longer than its section", "the section holds",
       [&](auto& b) { put32(b, at + r::kAtTotalSize, static_cast<uint32_t>(section->size) + 1); }},
      {"too many rows", "rows", [&](auto& b) { put32(b, at + r::kAtRowCount, 0x10000000u), reseal(b); }},
      {"rows past its end", "do not fit", [&](auto& b) { put32(b, at + r::kAtRowOffset, total - 8), reseal(b); }},
      {"a text offset past the text area", "outside the text area",
       [&](auto& b) { put32(b, at + r::kAtModuleId, text_size + 7), reseal(b); }},
      {"a last text without its end", "does not end", [&](auto& b) { b[at + texts + text_size - 1] = 'x', reseal(b); }},
      {"a scale pin outside the table", "scale pin",
       [&](auto& b) { put32(b, at + r::kHeaderSize + r::kRowScalePin, 999), reseal(b); }},
      {"another module's id", "another module", [&](auto& b) { b[at + texts] ^= 0x01, reseal(b); }},
      {"no record section", "no record",
       [&](auto& b) {
         // The section's name in the image's headers is changed: ".tfmeta" becomes ".tfmetb".
         for (size_t i = 0; i + 7 <= b.size(); ++i)
           if (std::memcmp(b.data() + i, ".tfmeta", 7) == 0) b[i + 6] = 'b';
       }},
  };
  int n = 0;
  for (const Damage& damage : damages) {
    std::vector<uint8_t> bytes = whole;
    damage.apply(bytes);
    DamagedLibrary copy{damage.what, folder + "/" + prefix + "_record_" + std::to_string(n++) + suffix, damage.reason};
    WriteBytes(copy.path, bytes);
    copies.push_back(copy);
  }
  return copies;
}

}  // namespace tftest
