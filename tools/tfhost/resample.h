// WAV sources at another rate than the patch: converted once, when the patch loads, by libsoxr.
#pragma once

#include "wav.h"

namespace tfcli {

// The whole file at `rate`; throws a Failure when the resampler refuses.
Audio ResampleAudio(const Audio& audio, double rate);
// What the summary calls the conversion.
const char* ResamplerName();

}  // namespace tfcli
