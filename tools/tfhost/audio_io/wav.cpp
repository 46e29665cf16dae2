/*
 * Loads a sound file into memory as interleaved floats and turns channel names into a comment text
 * and back. The reader opens the file once, settles how many frames it wants from the caller's
 * limit and the header's count, then reads piece by piece, growing the buffer as it goes. Names
 * found in the file's comment are attached last. The two comment functions share one prefix and
 * one separator, so what one writes the other can split again.
 */
#include "wav.h"

#include <algorithm>
#include <cstring>

#include "failure.h"

namespace tfcli {

namespace {

std::string Mebibytes(uint64_t bytes)
{
  // Rounds down: 1.5 MiB reads as "1 MiB".
  return std::to_string(bytes >> 20) + " MiB";
}

// Closes the file on every way out of ReadAudio, its throws included.
struct SndfileCloser {
  SNDFILE* file;
  ~SndfileCloser() { sf_close(file); }
};

}  // namespace

Audio ReadAudio(const std::string& path, uint64_t max_frames, uint64_t max_bytes)
{
  return ReadAudio(
      path, [max_frames](int) { return max_frames; }, max_bytes);
}

Audio ReadAudio(const std::string& path, const std::function<uint64_t(int sample_rate)>& max_frames_at_rate,
                uint64_t max_bytes)
{
  SF_INFO info;
  // libsndfile wants the format field zero when it opens a file for reading.
  std::memset(&info, 0, sizeof info);
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) throw Failure(path + ": cannot read the sound file (" + sf_strerror(nullptr) + ")");
  const SndfileCloser closer{file};
  if (info.channels <= 0 || info.samplerate <= 0)
    throw Failure(path + ": the sound file gives " + std::to_string(info.channels) + " channels at " +
                  std::to_string(info.samplerate) + " Hz");
  Audio audio;
  audio.sample_rate = info.samplerate;
  audio.channels = info.channels;
  const uint64_t channels = static_cast<uint64_t>(info.channels);
  // Asked only after the rate was found to be positive, so the callback may divide by it.
  const uint64_t max_frames = max_frames_at_rate(info.samplerate);
  // libsndfile gives the largest count for a file whose length it does not know: read such a file to its end.
  const bool length_known = info.frames >= 0 && info.frames < SF_COUNT_MAX;
  const uint64_t wanted = length_known ? std::min(max_frames, static_cast<uint64_t>(info.frames)) : max_frames;
  // In pieces of about a million samples, so that what is held is what the file gave.
  const uint64_t piece = std::max<uint64_t>(1, (uint64_t{1} << 20) / channels);
  uint64_t frames = 0;
  while (frames < wanted) {
    const uint64_t ask = std::min(piece, wanted - frames);
    // Checked before the buffer grows, in samples: a limit of 4096 bytes allows 1024 of them.
    if ((frames + ask) * channels > max_bytes / sizeof(float))
      throw Failure(path + ": holding this sound for the render takes more than " + Mebibytes(max_bytes) +
                    ", the most tfhost holds of one source (" + std::to_string(info.channels) + " channels at " +
                    std::to_string(info.samplerate) + " Hz): shorten the render or the loop, or convert the file");
    audio.samples.resize(static_cast<size_t>((frames + ask) * channels));
    const sf_count_t got = sf_readf_float(file, audio.samples.data() + frames * channels, static_cast<sf_count_t>(ask));
    if (got <= 0) break;
    frames += static_cast<uint64_t>(got);
  }
  // Cuts off the part of the last piece that was asked for but not filled.
  audio.samples.resize(static_cast<size_t>(frames * channels));
  audio.samples.shrink_to_fit();
  audio.frames = static_cast<int64_t>(frames);
  const char* comment = sf_get_string(file, SF_STR_COMMENT);
  if (comment != nullptr) audio.channel_names = ChannelNamesFromComment(comment, info.channels);
  // Stopping at the caller's limit is no error: with 1000 frames and a limit of 300, `wanted` is
  // 300.
  if (length_known && frames < wanted)
    throw Failure(path + ": the sound file ends early (" + std::to_string(frames) + " of " +
                  std::to_string(info.frames) + " frames readable)");
  return audio;
}

namespace {

constexpr const char* kChannelsPrefix = "tfhost channels: ";
constexpr const char* kSeparator = "; ";

}  // namespace

std::string ChannelNamesComment(const std::vector<std::string>& names)
{
  std::string text = kChannelsPrefix;
  for (size_t i = 0; i < names.size(); ++i) text += (i > 0 ? kSeparator : "") + names[i];
  return text;
}

std::vector<std::string> ChannelNamesFromComment(const std::string& comment, int channels)
{
  const std::string prefix = kChannelsPrefix;
  if (comment.compare(0, prefix.size(), prefix) != 0) return {};
  std::vector<std::string> names;
  size_t at = prefix.size();
  for (;;) {
    const size_t end = comment.find(kSeparator, at);
    names.push_back(comment.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + std::string(kSeparator).size();
  }
  // A name that itself holds "; " splits in two, so the count differs and no names are given
  // rather than shifted ones.
  if (static_cast<int>(names.size()) != channels) return {};
  return names;
}

}  // namespace tfcli
