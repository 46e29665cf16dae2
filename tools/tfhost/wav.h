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

  float At(int64_t frame, int channel) const { return samples[static_cast<size_t>(frame * channels + channel)]; }
};

// Reads any file libsndfile reads; throws a Failure naming the file and the reason.
Audio ReadAudio(const std::string& path);

}  // namespace tfcli
