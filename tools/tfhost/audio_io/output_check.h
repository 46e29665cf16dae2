// Outputs that never replace what a run reads: before any work starts, every output of a command is compared,
// by file identity (device and inode, after following symbolic links), with every file the command reads and
// with every other output of it. `./in.wav`, `in.wav`, a symbolic link to it and a hard link to it are one file.
#pragma once

#include <string>
#include <vector>

namespace tfcli {

struct RunFile {
  std::string name;  // as the user gave it (for an output: as the message should show it, "--plot out.png")
  std::string path;  // the file system path
  std::string role;  // for messages: "the patch", "a WAV source of the patch", "the sound file", ...
};

// Throws a UsageError naming both files when an output is a file in `inputs` or the same file as an
// earlier output. Standard output ("-") is no file and is skipped.
void CheckOutputsApart(const std::vector<RunFile>& outputs, const std::vector<RunFile>& inputs);

}  // namespace tfcli
