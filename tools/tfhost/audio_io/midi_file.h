// Standard MIDI Files, read by a reader of our own that no file can crash: every length is checked against
// what holds it, chunks of unknown type are skipped (as the format asks), every channel message of every
// track comes out at its sample with the file's tempo changes honoured, and a file of a million events
// reads in a time that grows with its size. Files are bounded by kMidiFileSizeLimit (input_file.h).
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

// In time order (equal times in track order, then file order). Throws a Failure naming the file for
// anything that is not a whole Standard MIDI File with at least one track.
std::vector<TimedMidi> ReadMidiFile(const std::string& path, double sample_rate);

// The same for the bytes of a file; `name` is the file's name for the messages.
std::vector<TimedMidi> ParseMidiFile(const std::string& bytes, double sample_rate, const std::string& name);

}  // namespace tfcli
