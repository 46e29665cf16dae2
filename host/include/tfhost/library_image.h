// The check a library file passes before the system loader sees it. The loader maps a library's segments
// from the file and reads them as memory: a truncated or damaged file ends the process with SIGBUS (or an
// access violation) inside the loader, where no error can be returned. So the headers and every segment an
// ELF or PE image describes must lie inside the file; anything else is refused with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tfhost {

// Checks an image held in memory; `error` gets the reason when it answers false.
bool CheckLibraryImage(const uint8_t* data, size_t size, std::string* error);

// Reads the file at `path` and checks it. The reason names the file.
bool CheckLibraryFile(const std::string& path, std::string* error);
// The same, keeping the file's bytes in *bytes.
bool ReadLibraryFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Where a section lies in the file: `size` bytes from `offset`, inside the image.
struct ImageSection {
  size_t offset = 0;
  size_t size = 0;
};
// The section called `name` (".tfmeta") of an image that passes CheckLibraryImage; nothing when the image has
// no such section, its name table is damaged, or the section's bytes reach past the end.
std::optional<ImageSection> FindImageSection(const uint8_t* data, size_t size, std::string_view name);

}  // namespace tfhost
