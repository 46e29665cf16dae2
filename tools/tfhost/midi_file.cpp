#include "midi_file.h"

#include <glib.h>
#include <smf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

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

}  // namespace

std::vector<TimedMidi> ReadMidiFile(const std::string& path, double sample_rate)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure(path + ": cannot open the MIDI file (no such file, or not readable)");
  unsigned char header[14] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  if (in.gcount() < 4 || std::memcmp(header, "MThd", 4) != 0)
    throw Failure(path + ": not a Standard MIDI File (it does not begin with \"MThd\")");
  if (in.gcount() < 14) throw Failure(path + ": the MIDI file is truncated (its header is incomplete)");
  if (header[10] == 0 && header[11] == 0) throw Failure(path + ": the MIDI file has no tracks");
  in.close();

  LogCapture log;
  std::unique_ptr<smf_t, SmfDeleter> smf(smf_load(path.c_str()));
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
