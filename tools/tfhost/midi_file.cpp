#include "midi_file.h"

#include <glib.h>
#include <smf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "failure.h"

namespace tfcli {

namespace {

// libsmf says what is wrong through GLib's log, and for a truncated file it still answers the part it
// could read; any warning of its makes the file unreadable here, and the message becomes the reason of the
// Failure instead of a line on standard error.
struct LogCapture {
  std::string first;
  guint handler = 0;

  LogCapture()
  {
    handler = g_log_set_handler(
        "libsmf", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        [](const gchar*, GLogLevelFlags level, const gchar* message, gpointer self) {
          if ((level & (G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_ERROR)) != 0)
            if (static_cast<LogCapture*>(self)->first.empty()) static_cast<LogCapture*>(self)->first = message;
        },
        this);
  }
  ~LogCapture() { g_log_remove_handler("libsmf", handler); }
};

struct SmfDeleter {
  void operator()(smf_t* smf) const { smf_delete(smf); }
};

// libsmf trusts the lengths inside a file and reads past its buffer when they point beyond it, so every
// chunk and every event is walked here first: what reaches libsmf is well formed. Returns "" or the reason.
class StructureCheck {
 public:
  explicit StructureCheck(const std::vector<unsigned char>& bytes) : m_bytes(bytes) {}

  std::string Problem()
  {
    const size_t size = m_bytes.size();
    const uint32_t header_length = Word(4);
    if (header_length < 6 || header_length > size - 8) return "its header is incomplete";
    const unsigned tracks = (m_bytes[10] << 8) | m_bytes[11];
    size_t pos = 8 + header_length;
    unsigned found = 0;
    while (found < tracks) {
      if (size - pos < 8) return "it ends before its " + std::to_string(tracks) + " tracks";
      const uint32_t length = Word(pos + 4);
      if (length > size - pos - 8) return "a chunk is longer than the file";
      if (std::memcmp(&m_bytes[pos], "MTrk", 4) == 0) {
        if (const std::string problem = Track(pos + 8, pos + 8 + length); !problem.empty()) return problem;
        ++found;
      }
      pos += 8 + length;
    }
    return "";
  }

 private:
  uint32_t Word(size_t at) const
  {
    return (uint32_t{m_bytes[at]} << 24) | (uint32_t{m_bytes[at + 1]} << 16) | (uint32_t{m_bytes[at + 2]} << 8) |
           m_bytes[at + 3];
  }

  // A variable-length number of at most four bytes, within [pos, end).
  bool Number(size_t& pos, size_t end, uint32_t& value) const
  {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos >= end) return false;
      const unsigned char byte = m_bytes[pos++];
      value = (value << 7) | (byte & 0x7F);
      if ((byte & 0x80) == 0) return true;
    }
    return false;
  }

  std::string Track(size_t pos, size_t end) const
  {
    unsigned char running = 0;
    while (pos < end) {
      uint32_t delta = 0, length = 0;
      if (!Number(pos, end, delta)) return "a track ends inside an event's time";
      if (pos >= end) return "a track ends after an event's time";
      unsigned char status = m_bytes[pos];
      if (status & 0x80)
        ++pos;
      else if (running != 0)
        status = running;
      else
        return "a track has data bytes without a status";
      if (status == 0xFF) {
        if (pos >= end) return "a track ends inside a meta event";
        ++pos;  // its type
        if (!Number(pos, end, length) || length > end - pos) return "a meta event is longer than its track";
        pos += length;
        running = 0;
      } else if (status == 0xF0 || status == 0xF7) {
        if (!Number(pos, end, length) || length > end - pos)
          return "a system-exclusive message is longer than its track";
        pos += length;
        running = 0;
      } else if (status >= 0xF0) {
        return "a track holds a system message that files do not carry";
      } else {
        const size_t data = (status & 0xE0) == 0xC0 ? 1 : 2;  // program change and channel pressure: one
        if (data > end - pos) return "a track ends inside a message";
        pos += data;
        running = status;
      }
    }
    return "";
  }

  const std::vector<unsigned char>& m_bytes;
};

}  // namespace

std::vector<TimedMidi> ReadMidiFile(const std::string& path, double sample_rate)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(path + ": cannot open the MIDI file (no such file, or not readable)");
  // Read once: the bytes checked are the bytes libsmf parses.
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "MThd", 4) != 0)
    throw Failure(path + ": not a Standard MIDI File (it does not begin with \"MThd\")");
  if (bytes.size() < 14) throw Failure(path + ": the MIDI file is truncated (its header is incomplete)");
  if (bytes[10] == 0 && bytes[11] == 0) throw Failure(path + ": the MIDI file has no tracks");
  if (const std::string problem = StructureCheck(bytes).Problem(); !problem.empty())
    throw Failure(path + ": cannot read the MIDI file, it is truncated or damaged (" + problem + ")");

  LogCapture log;
  std::unique_ptr<smf_t, SmfDeleter> smf(smf_load_from_memory(bytes.data(), static_cast<int>(bytes.size())));
  if (smf == nullptr || !log.first.empty())
    throw Failure(path + ": cannot read the MIDI file, it is truncated or damaged" +
                  (log.first.empty() ? "" : " (" + log.first + ")"));
  if (smf->number_of_tracks == 0) throw Failure(path + ": the MIDI file has no tracks");

  std::vector<TimedMidi> messages;
  smf_rewind(smf.get());
  while (smf_event_t* event = smf_get_next_event(smf.get())) {
    if (smf_event_is_metadata(event) || smf_event_is_sysex(event)) continue;
    if (event->midi_buffer_length < 1 || event->midi_buffer_length > 3) continue;
    TimedMidi message;
    message.sample = static_cast<uint64_t>(std::llround(std::max(0.0, event->time_seconds) * sample_rate));
    message.size = static_cast<uint8_t>(event->midi_buffer_length);
    std::memcpy(message.bytes, event->midi_buffer, message.size);
    messages.push_back(message);
  }
  return messages;
}

}  // namespace tfcli
