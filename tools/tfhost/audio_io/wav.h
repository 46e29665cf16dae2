// Sound files through libsndfile: reading whole files (writing renders is sound_output.h).
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tfcli {

// A whole sound file as 32-bit floats, channels interleaved, full scale 1.0.
struct Audio {
  int sample_rate = 0;
  int channels = 0;
  int64_t frames = 0;
  std::vector<float> samples;
  // The channels' names where the file carries them (tfhost render writes the outputs' names, see
  // ChannelNamesComment); empty otherwise.
  std::vector<std::string> channel_names;

  float At(int64_t frame, int channel) const { return samples[static_cast<size_t>(frame * channels + channel)]; }
};

// No limit on what ReadAudio holds.
constexpr uint64_t kNoAudioLimit = ~uint64_t{0};

// Reads any file libsndfile reads, to its end or to `max_frames` frames, whichever comes first; throws a
// Failure naming the file and the reason. Memory follows the frames the file really holds, never what its
// header claims, and a file whose length is not known (a FLAC or Ogg stream) is read to its end. More than
// `max_bytes` of samples (as 32-bit floats) is refused, naming the limit.
Audio ReadAudio(const std::string& path, uint64_t max_frames = kNoAudioLimit, uint64_t max_bytes = kNoAudioLimit);
// The same, with the most frames to read decided from the file's own sample rate: the file is opened once,
// so a source given as a pipe or FIFO is read too.
Audio ReadAudio(const std::string& path, const std::function<uint64_t(int sample_rate)>& max_frames_at_rate,
                uint64_t max_bytes);

// The comment text that carries channel names in a sound file ("tfhost channels: room.Output; eq.Output"),
// and the names it carries (none for another text, or when the count is not `channels`).
std::string ChannelNamesComment(const std::vector<std::string>& names);
std::vector<std::string> ChannelNamesFromComment(const std::string& comment, int channels);

}  // namespace tfcli
