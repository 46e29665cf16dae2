// WAV files through libsndfile: reading whole files, and writing renders sample block by sample block.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "atomic_file.h"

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

enum class SampleFormat { kFloat, kPcm16, kPcm24 };
// "float", "pcm16", "pcm24"; throws a Failure for anything else.
SampleFormat ParseSampleFormat(const std::string& text);
const char* FormatName(SampleFormat format);

// Writes a WAV file into an AtomicFile; the target appears only at Finish.
class WavWriter {
 public:
  WavWriter(const std::string& target, int sample_rate, int channels, SampleFormat format);
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Interleaved frames. PCM formats clip at full scale; values that are not finite are written as 0 there.
  void Write(const float* interleaved, int64_t frames);
  // Closes the file and renames it to the target.
  void Finish();

 private:
  AtomicFile m_file;
  SNDFILE* m_sndfile = nullptr;
  int m_channels = 0;
  SampleFormat m_format;
  std::vector<float> m_scratch;
};

}  // namespace tfcli
