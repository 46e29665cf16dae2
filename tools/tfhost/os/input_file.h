// Reading a whole input file (a patch, a MIDI file) with a bound: a name that is an endless stream
// (/dev/zero, a FIFO that never ends) is refused once it passes the bound instead of filling memory, and a
// wait for a FIFO's writer or its data stops at SIGINT or SIGTERM.
#pragma once

#include <cstddef>
#include <string>

namespace tfcli {

// The bound of each kind of input, in bytes; docs/tfhost.md names them.
constexpr size_t kPatchSizeLimit = size_t{64} << 20;
constexpr size_t kMidiFileSizeLimit = size_t{64} << 20;

// The bytes of `path`. Throws a Failure naming the file and `what` ("the patch") when it cannot be opened,
// is a folder, cannot be read, or holds more than `limit` bytes; Interrupted when a stop signal arrives.
std::string ReadInputFile(const std::string& path, size_t limit, const std::string& what);

}  // namespace tfcli
