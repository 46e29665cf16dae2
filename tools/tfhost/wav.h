// Sound files through libsndfile: reading whole files (writing renders is sound_output.h).
#pragma once

#include <sndfile.h>

#include <cstdint>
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

// Reads any file libsndfile reads; throws a Failure naming the file and the reason.
Audio ReadAudio(const std::string& path);

// The comment text that carries channel names in a sound file ("tfhost channels: room.Output; eq.Output"),
// and the names it carries (none for another text, or when the count is not `channels`).
std::string ChannelNamesComment(const std::vector<std::string>& names);
std::vector<std::string> ChannelNamesFromComment(const std::string& comment, int channels);

}  // namespace tfcli
