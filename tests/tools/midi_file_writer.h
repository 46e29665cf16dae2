// Standard MIDI Files for the tests, written byte by byte so that a test says exactly what is in them
// (including the broken ones). At 48 kHz the default tempo of 10000 microseconds per quarter note with
// 480 ticks per quarter note makes one tick exactly one sample.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace tftest {

struct MidiEvent {
  uint32_t tick = 0;
  std::vector<uint8_t> bytes;  // a channel message, or a meta event starting with 0xFF
};

inline std::vector<uint8_t> MidiTempo(uint32_t microseconds_per_quarter)
{
  return {0xFF,
          0x51,
          0x03,
          static_cast<uint8_t>(microseconds_per_quarter >> 16),
          static_cast<uint8_t>(microseconds_per_quarter >> 8),
          static_cast<uint8_t>(microseconds_per_quarter)};
}

inline void AppendQuantity(std::vector<uint8_t>* out, uint32_t value)
{
  uint8_t bytes[5];
  int count = 0;
  do {
    bytes[count++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 0) {
    --count;
    out->push_back(static_cast<uint8_t>(bytes[count] | (count > 0 ? 0x80 : 0)));
  }
}

inline void AppendBig(std::vector<uint8_t>* out, uint32_t value, int bytes)
{
  for (int i = bytes - 1; i >= 0; --i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One track per list, events in tick order; each track ends with its end-of-track event.
inline std::vector<uint8_t> MidiFileBytes(const std::vector<std::vector<MidiEvent>>& tracks, uint16_t division = 480)
{
  std::vector<uint8_t> file = {'M', 'T', 'h', 'd'};
  AppendBig(&file, 6, 4);
  AppendBig(&file, tracks.size() > 1 ? 1 : 0, 2);
  AppendBig(&file, static_cast<uint32_t>(tracks.size()), 2);
  AppendBig(&file, division, 2);
  for (const auto& track : tracks) {
    std::vector<uint8_t> body;
    uint32_t last = 0;
    for (const MidiEvent& event : track) {
      AppendQuantity(&body, event.tick - last);
      last = event.tick;
      body.insert(body.end(), event.bytes.begin(), event.bytes.end());
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    AppendBig(&file, static_cast<uint32_t>(body.size()), 4);
    file.insert(file.end(), body.begin(), body.end());
  }
  return file;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tftest
