// The check a library file passes before the system loader sees it. The loader maps a library's segments
// from the file and reads them as memory: a truncated or damaged file ends the process with SIGBUS (or an
// access violation) inside the loader, where no error can be returned. So the headers and every segment an
// ELF or PE image describes must lie inside the file; anything else is refused with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tfhost {

// Checks an image held in memory; `error` gets the reason when it answers false.
bool CheckLibraryImage(const uint8_t* data, size_t size, std::string* error);

// Reads the file at `path` and checks it. The reason names the file.
bool CheckLibraryFile(const std::string& path, std::string* error);

}  // namespace tfhost
