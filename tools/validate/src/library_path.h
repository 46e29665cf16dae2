// Where the validator finds a LIBRARY argument: the rule tfhost keeps. A text with a folder separator or a
// library suffix is a path, taken from the current folder when relative; a bare name is a deliverable of
// the plugins folder ($TFHOST_PLUGINS, else the build's plugins folder beside tools/validate).
#pragma once

#include <cstdint>
#include <string>

namespace tfvalidate {

// The path for `text`; false with the reason in *error when there is no such file.
bool ResolveLibraryPath(const std::string& text, const std::string& self_path, std::string* path, std::string* error);

// The seed of --seed: decimal digits only, within 64 bits.
bool ParseSeed(const char* text, uint64_t* seed);

}  // namespace tfvalidate
