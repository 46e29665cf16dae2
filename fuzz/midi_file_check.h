// What the MIDI file fuzz target checks, shared with the replay of its corpus in every build: any bytes
// either give messages or a Failure naming the file; the messages are in time order, each a whole channel
// message whose data bytes are below 0x80.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "failure.h"
#include "midi_file.h"

namespace tfmidicheck {

// Calls `fail` with what is wrong; returns the number of messages read (0 for a refused file).
inline size_t CheckMidiFile(const uint8_t* data, size_t size, void (*fail)(const char*))
{
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const std::vector<tfcli::TimedMidi> messages = tfcli::ParseMidiFile(bytes, 48000.0, "fuzz.mid");
    for (size_t i = 0; i < messages.size(); ++i) {
      const tfcli::TimedMidi& m = messages[i];
      if (i > 0 && m.sample < messages[i - 1].sample) fail("messages out of time order");
      if (m.size < 2 || m.size > 3 || (m.bytes[0] & 0x80) == 0 || m.bytes[0] >= 0xF0) fail("not a channel message");
      for (int b = 1; b < m.size; ++b)
        if (m.bytes[b] & 0x80) fail("a data byte with its top bit set");
    }
    return messages.size();
  } catch (const tfcli::Failure& failure) {
    if (std::string(failure.what()).rfind("fuzz.mid: ", 0) != 0) fail("a message that does not name the file");
  }
  return 0;
}

}  // namespace tfmidicheck
