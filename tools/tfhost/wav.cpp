/*
 * Loads a whole sound file into memory as interleaved floats, and keeps channel names in the
 * file's comment as one prefixed, separated string. Reading accepts the names only if they fit the
 * file's channel count; otherwise the list stays empty.
 */
#include "wav.h"

#include <cmath>
#include <cstring>

#include "failure.h"

namespace tfcli {

Audio ReadAudio(const std::string& path)
{
  SF_INFO info;
  // libsndfile expects the format field to be 0 when a file is opened for reading.
  std::memset(&info, 0, sizeof info);
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) throw Failure(path + ": cannot read the sound file (" + sf_strerror(nullptr) + ")");
  Audio audio;
  audio.sample_rate = info.samplerate;
  audio.channels = info.channels;
  audio.frames = info.frames;
  audio.samples.assign(static_cast<size_t>(info.frames * info.channels), 0.0f);
  const sf_count_t read = sf_readf_float(file, audio.samples.data(), info.frames);
  // Fetched and parsed before sf_close, as the string belongs to the open file.
  const char* comment = sf_get_string(file, SF_STR_COMMENT);
  if (comment != nullptr) audio.channel_names = ChannelNamesFromComment(comment, info.channels);
  sf_close(file);
  // Checked after closing, so the throw leaves no open handle.
  if (read != info.frames)
    throw Failure(path + ": the sound file ends early (" + std::to_string(read) + " of " + std::to_string(info.frames) +
                  " frames readable)");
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
  // A name that itself contains "; " splits in two, and the count then rejects the whole list.
  if (static_cast<int>(names.size()) != channels) return {};
  return names;
}

}  // namespace tfcli
