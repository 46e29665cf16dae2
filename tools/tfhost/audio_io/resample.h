// WAV sources at another rate than the patch: converted once, when the patch loads, by libsoxr.
#pragma once

#include <string>

#include "wav.h"

namespace tfcli {

// The file at `rate`, at most `max_frames` frames of it (what the render plays); throws a Failure when the
// resampler refuses or when the result would hold more than `max_bytes` (naming `name` and the limit).
Audio ResampleAudio(const Audio& audio, double rate, uint64_t max_frames = kNoAudioLimit,
                    uint64_t max_bytes = kNoAudioLimit, const std::string& name = "");
// What the summary calls the conversion.
const char* ResamplerName();

}  // namespace tfcli
