// Standard MIDI Files through libsmf: every channel message of every track at its sample, tempo changes
// of the file honoured.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tfcli {

struct TimedMidi {
  uint64_t sample = 0;
  uint8_t bytes[3] = {};
  uint8_t size = 0;
};

// In time order (equal times in file order). Throws a Failure naming the file for anything that is not a
// whole Standard MIDI File with at least one track.
std::vector<TimedMidi> ReadMidiFile(const std::string& path, double sample_rate);

}  // namespace tfcli
