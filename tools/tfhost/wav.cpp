/*
 * Reads a whole sound file through libsndfile into interleaved floats, and throws a Failure when
 * it cannot be opened or yields fewer frames than it announces.
 */
#include "wav.h"

#include <cmath>
#include <cstring>

#include "failure.h"

namespace tfcli {

Audio ReadAudio(const std::string& path)
{
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  // With no handle to ask, the null argument fetches the error of the failed open.
  if (file == nullptr) throw Failure(path + ": cannot read the sound file (" + sf_strerror(nullptr) + ")");
  Audio audio;
  audio.sample_rate = info.samplerate;
  audio.channels = info.channels;
  audio.frames = info.frames;
  audio.samples.assign(static_cast<size_t>(info.frames * info.channels), 0.0f);
  const sf_count_t read = sf_readf_float(file, audio.samples.data(), info.frames);
  // Closed before the check, so the throw for a short file leaves no open handle.
  sf_close(file);
  if (read != info.frames)
    throw Failure(path + ": the sound file ends early (" + std::to_string(read) + " of " + std::to_string(info.frames) +
                  " frames readable)");
  return audio;
}

}  // namespace tfcli
