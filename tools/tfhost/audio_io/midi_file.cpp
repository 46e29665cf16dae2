#include "midi_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "failure.h"
#include "input_file.h"

namespace tfcli {

namespace {

// Until the file says otherwise: 120 beats per minute.
constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter note

struct TrackEvent {
  uint64_t tick = 0;
  bool tempo = false;
  uint32_t microseconds = 0;  // tempo: per quarter note
  uint8_t bytes[3] = {};
  uint8_t size = 0;
};

// Thrown inside the walk; the reader turns it into a Failure naming the file.
struct Damage {
  std::string why;
};

class Walk {
 public:
  explicit Walk(const std::string& bytes)
      : m_bytes(reinterpret_cast<const unsigned char*>(bytes.data())), m_size(bytes.size())
  {
  }

  // Every track's events in file order, the tracks one after another (track order). Returns the division.
  uint16_t Read(std::vector<TrackEvent>* events)
  {
    const uint32_t header_length = Word(4);
    if (header_length < 6 || header_length > m_size - 8) throw Damage{"its header is incomplete"};
    const unsigned tracks = (m_bytes[10] << 8) | m_bytes[11];
    const uint16_t division = static_cast<uint16_t>((m_bytes[12] << 8) | m_bytes[13]);
    size_t pos = 8 + header_length;
    unsigned found = 0;
    while (found < tracks) {
      if (m_size - pos < 8) throw Damage{"it ends before its " + std::to_string(tracks) + " tracks"};
      const uint32_t length = Word(pos + 4);
      // The chunk's 8-byte header comes before its data: both must lie within the file.
      if (length > m_size - pos - 8) throw Damage{"a chunk is longer than the file"};
      if (std::memcmp(&m_bytes[pos], "MTrk", 4) == 0) {
        Track(pos + 8, pos + 8 + length, events);
        ++found;
      }  // any other chunk is skipped
      pos += 8 + length;
    }
    return division;
  }

 private:
  uint32_t Word(size_t at) const
  {
    return (uint32_t{m_bytes[at]} << 24) | (uint32_t{m_bytes[at + 1]} << 16) | (uint32_t{m_bytes[at + 2]} << 8) |
           m_bytes[at + 3];
  }

  // A variable-length number of at most four bytes, within [pos, end).
  uint32_t Number(size_t& pos, size_t end, const char* where) const
  {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos >= end) throw Damage{std::string("a track ends inside ") + where};
      const unsigned char byte = m_bytes[pos++];
      value = (value << 7) | (byte & 0x7F);
      if ((byte & 0x80) == 0) return value;
    }
    throw Damage{std::string("a number in ") + where + " is longer than four bytes"};
  }

  void Track(size_t pos, size_t end, std::vector<TrackEvent>* events) const
  {
    unsigned char running = 0;
    uint64_t tick = 0;
    while (pos < end) {
      tick += Number(pos, end, "an event's time");
      if (pos >= end) throw Damage{"a track ends after an event's time"};
      unsigned char status = m_bytes[pos];
      if (status & 0x80)
        ++pos;
      else if (running != 0)
        status = running;
      else
        throw Damage{"a track has data bytes without a status"};
      if (status == 0xFF) {
        if (pos >= end) throw Damage{"a track ends inside a meta event"};
        const unsigned char type = m_bytes[pos++];
        const uint32_t length = Number(pos, end, "a meta event");
        if (length > end - pos) throw Damage{"a meta event is longer than its track"};
        running = 0;
        if (type == 0x2F) return;  // end of track: what follows is not part of it
        if (type == 0x51) {
          if (length != 3) throw Damage{"a tempo change holds " + std::to_string(length) + " bytes instead of three"};
          TrackEvent event;
          event.tick = tick;
          event.tempo = true;
          event.microseconds = (uint32_t{m_bytes[pos]} << 16) | (uint32_t{m_bytes[pos + 1]} << 8) | m_bytes[pos + 2];
          if (event.microseconds == 0) throw Damage{"a tempo change gives 0 microseconds per quarter note"};
          events->push_back(event);
        }
        pos += length;
      } else if (status == 0xF0 || status == 0xF7) {
        // A system-exclusive message, or an escape (F7) with any bytes: neither reaches the patch.
        const uint32_t length = Number(pos, end, "a system-exclusive message");
        if (length > end - pos) throw Damage{"a system-exclusive message is longer than its track"};
        pos += length;
        running = 0;
      } else if (status >= 0xF0) {
        throw Damage{"a track holds a system message that files do not carry"};
      } else {
        // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the others two.
        const size_t data = (status & 0xE0) == 0xC0 ? 1 : 2;
        if (data > end - pos) throw Damage{"a track ends inside a message"};
        TrackEvent event;
        event.tick = tick;
        event.bytes[0] = status;
        for (size_t i = 0; i < data; ++i) {
          if (m_bytes[pos + i] & 0x80) throw Damage{"a message's data byte has its top bit set"};
          event.bytes[1 + i] = m_bytes[pos + i];
        }
        event.size = static_cast<uint8_t>(1 + data);
        events->push_back(event);
        pos += data;
        running = status;
      }
    }
  }

  const unsigned char* m_bytes;
  size_t m_size;
};

}  // namespace

std::vector<TimedMidi> ParseMidiFile(const std::string& bytes, double sample_rate, const std::string& name)
{
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "MThd", 4) != 0)
    throw Failure(name + ": not a Standard MIDI File (it does not begin with \"MThd\")");
  if (bytes.size() < 14) throw Failure(name + ": the MIDI file is truncated (its header is incomplete)");
  if (bytes[10] == 0 && bytes[11] == 0) throw Failure(name + ": the MIDI file has no tracks");
  std::vector<TrackEvent> events;
  uint16_t division = 0;
  try {
    division = Walk(bytes).Read(&events);
  } catch (const Damage& damage) {
    throw Failure(name + ": cannot read the MIDI file, it is truncated or damaged (" + damage.why + ")");
  }
  if (division & 0x8000)
    throw Failure(name + ": the MIDI file counts time in SMPTE frames; only ticks per quarter note are supported");
  if (division == 0) throw Failure(name + ": the MIDI file gives 0 ticks per quarter note");

  // All tracks in one time order; equal times keep track order, then file order.
  std::stable_sort(events.begin(), events.end(),
                   [](const TrackEvent& a, const TrackEvent& b) { return a.tick < b.tick; });
  // Seconds from ticks along the tempo changes met so far, each section from where its tempo began.
  uint64_t section_tick = 0;
  double section_seconds = 0.0;
  double seconds_per_tick = kDefaultTempo / (static_cast<double>(division) * 1000000.0);
  std::vector<TimedMidi> messages;
  messages.reserve(events.size());
  for (const TrackEvent& event : events) {
    const double seconds = section_seconds + static_cast<double>(event.tick - section_tick) * seconds_per_tick;
    if (event.tempo) {
      section_tick = event.tick;
      section_seconds = seconds;
      seconds_per_tick = event.microseconds / (static_cast<double>(division) * 1000000.0);
      continue;
    }
    TimedMidi message;
    // Far past any render's end: held at the largest sample a render could reach.
    message.sample = static_cast<uint64_t>(std::llround(std::min(std::max(0.0, seconds) * sample_rate, 9e18)));
    message.size = event.size;
    std::memcpy(message.bytes, event.bytes, sizeof message.bytes);
    messages.push_back(message);
  }
  return messages;
}

std::vector<TimedMidi> ReadMidiFile(const std::string& path, double sample_rate)
{
  return ParseMidiFile(ReadInputFile(path, kMidiFileSizeLimit, "the MIDI file"), sample_rate, path);
}

}  // namespace tfcli
