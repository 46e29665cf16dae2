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
  if (file == nullptr) throw Failure(path + ": cannot read the sound file (" + sf_strerror(nullptr) + ")");
  Audio audio;
  audio.sample_rate = info.samplerate;
  audio.channels = info.channels;
  audio.frames = info.frames;
  audio.samples.assign(static_cast<size_t>(info.frames * info.channels), 0.0f);
  const sf_count_t read = sf_readf_float(file, audio.samples.data(), info.frames);
  sf_close(file);
  if (read != info.frames)
    throw Failure(path + ": the sound file ends early (" + std::to_string(read) + " of " + std::to_string(info.frames) +
                  " frames readable)");
  return audio;
}

SampleFormat ParseSampleFormat(const std::string& text)
{
  if (text == "float") return SampleFormat::kFloat;
  if (text == "pcm16") return SampleFormat::kPcm16;
  if (text == "pcm24") return SampleFormat::kPcm24;
  throw Failure("unknown sample format \"" + text + "\" (float, pcm16 or pcm24)");
}

const char* FormatName(SampleFormat format)
{
  switch (format) {
    case SampleFormat::kPcm16:
      return "16-bit PCM";
    case SampleFormat::kPcm24:
      return "24-bit PCM";
    default:
      return "32-bit float";
  }
}

WavWriter::WavWriter(const std::string& target, int sample_rate, int channels, SampleFormat format)
    : m_file(target), m_channels(channels), m_format(format)
{
  SF_INFO info;
  std::memset(&info, 0, sizeof info);
  info.samplerate = sample_rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | (format == SampleFormat::kPcm16   ? SF_FORMAT_PCM_16
                                 : format == SampleFormat::kPcm24 ? SF_FORMAT_PCM_24
                                                                  : SF_FORMAT_FLOAT);
  if (!sf_format_check(&info)) throw Failure(target + ": libsndfile cannot write this format");
  m_sndfile = sf_open_fd(m_file.Fd(), SFM_WRITE, &info, SF_FALSE);
  if (m_sndfile == nullptr) throw Failure(target + ": cannot write (" + sf_strerror(nullptr) + ")");
  if (format != SampleFormat::kFloat) sf_command(m_sndfile, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

WavWriter::~WavWriter()
{
  if (m_sndfile != nullptr) sf_close(m_sndfile);
}

void WavWriter::Write(const float* interleaved, int64_t frames)
{
  const float* data = interleaved;
  if (m_format != SampleFormat::kFloat) {
    m_scratch.assign(interleaved, interleaved + frames * m_channels);
    for (float& sample : m_scratch)
      if (!std::isfinite(sample)) sample = 0.0f;
    data = m_scratch.data();
  }
  if (sf_writef_float(m_sndfile, data, frames) != frames)
    throw Failure(m_file.Target() + ": cannot write (" + sf_strerror(m_sndfile) + ")");
}

void WavWriter::Finish()
{
  sf_write_sync(m_sndfile);
  const int closed = sf_close(m_sndfile);
  m_sndfile = nullptr;
  if (closed != 0) throw Failure(m_file.Target() + ": cannot finish the file (" + sf_error_number(closed) + ")");
  m_file.Commit();
}

}  // namespace tfcli
