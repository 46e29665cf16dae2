// Where a render's sound goes and in which format, checked before any work starts, and the writer.
//
// A regular file (or a name not yet taken) is written through an AtomicFile and replaced only when it is
// complete; a symbolic link is followed and its target replaced the same way. A device, a FIFO or standard
// output ("-") is written into as a stream: no temporary file, no rename. The format follows the name's
// extension, or --format names it; a WAV file longer than RIFF can hold (4 GiB) is written as RF64, and a
// format or stream that cannot hold the render is refused before rendering.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "atomic_file.h"

namespace tfcli {

enum class Container { kWav, kRf64, kW64, kAiff, kAu, kFlac, kOgg };
enum class Encoding { kFloat, kPcm16, kPcm24, kVorbis };

struct SoundFormat {
  Container container = Container::kWav;
  Encoding encoding = Encoding::kFloat;
};

// "WAV, 32-bit float".
std::string FormatText(const SoundFormat& format);
bool IsFixedPoint(Encoding encoding);

struct SoundOutput {
  std::string name;     // as given: a path, or "-"
  bool stream = false;  // a device, a FIFO or standard output
  bool to_stdout = false;
  SoundFormat format;
  std::string note;  // e.g. why the file is RF64
};

// Checks an output name and chooses its format: `format_option` is "", an encoding ("float", "pcm16",
// "pcm24"), a container ("wav", "flac", ...) or both ("flac:pcm24"). `frames` and `channels` tell whether
// the format can hold the render. Throws a UsageError for a name or format the command line got wrong
// and a Failure for an output that cannot be written (missing folder, no permission, name too long).
SoundOutput PlanSoundOutput(const std::string& name, const std::string& format_option, uint64_t frames, int channels);

// Checks that a file can be created under `name` (folder, permission, name length), before any work.
void CheckOutputName(const std::string& name);

struct ClipCount {
  uint64_t samples = 0;  // samples beyond full scale, clipped in the file
  float peak = 0.0f;     // the largest magnitude among them
};

class SoundWriter {
 public:
  SoundWriter(const SoundOutput& output, int sample_rate, int channels, uint64_t frames);
  ~SoundWriter();
  SoundWriter(const SoundWriter&) = delete;
  SoundWriter& operator=(const SoundWriter&) = delete;

  // Names the channels in the file's comment (before any frames), where its format carries one; a stream
  // whose header tfhost writes itself carries none.
  void NameChannels(const std::vector<std::string>& names);
  // Interleaved frames. Fixed-point formats clip at full scale (counted per channel); values that are not
  // finite are written as 0 there.
  void Write(const float* interleaved, int64_t frames);
  // Closes the sound file. A file output is then written to disk under a hidden name (Prepare) and
  // replaced by Replace, so a command with several outputs replaces none unless all succeeded.
  void Finish();
  void Replace();

  // A path through which the finished data can be read again before Replace (for --plot); empty for a
  // stream.
  std::string ReadablePath() const;
  const std::vector<ClipCount>& Clipping() const { return m_clipping; }

 private:
  void ClearPeakTime(int fd) const;
  void CheckReadsBack() const;

  SoundOutput m_output;
  std::unique_ptr<AtomicFile> m_file;
  int m_stream_fd = -1;
  bool m_close_stream = false;
  struct RawStream;
  std::unique_ptr<RawStream> m_raw;  // a WAV on a stream that cannot seek: our header, libsndfile's samples
  SNDFILE* m_sndfile = nullptr;
  int m_channels = 0;
  uint64_t m_frames = 0;  // what the render writes
  std::vector<float> m_scratch;
  std::vector<ClipCount> m_clipping;
};

}  // namespace tfcli
