/*
 * Converts a whole sample buffer to another rate in one libsoxr call, sizing the result beforehand
 * and trimming it to what came out.
 */
#include "resample.h"

#include <soxr.h>

#include <cmath>

#include "failure.h"

namespace tfcli {

Audio ResampleAudio(const Audio& audio, double rate)
{
  Audio out;
  out.sample_rate = static_cast<int>(rate);
  out.channels = audio.channels;
  // Rounded up so that the last partial frame has room: 1000 frames from 44100 to 48000 Hz give
  // 1088.4, hence 1089.
  out.frames = static_cast<int64_t>(std::ceil(static_cast<double>(audio.frames) * rate / audio.sample_rate));
  out.samples.assign(static_cast<size_t>(out.frames * out.channels), 0.0f);
  if (audio.frames == 0) return out;
  // Very high quality: a render is offline, so the slower, flatter filter costs nothing that matters.
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  size_t used = 0, made = 0;
  const soxr_error_t error =
      soxr_oneshot(audio.sample_rate, rate, static_cast<unsigned>(audio.channels), audio.samples.data(),
                   static_cast<size_t>(audio.frames), &used, out.samples.data(), static_cast<size_t>(out.frames), &made,
                   &io, &quality, nullptr);
  if (error != nullptr) throw Failure(std::string("cannot resample: ") + soxr_strerror(error));
  // soxr reports how many frames it made, which may be below the estimate; without the trim, zeros
  // would trail the sound.
  out.frames = static_cast<int64_t>(made);
  out.samples.resize(made * static_cast<size_t>(out.channels));
  return out;
}

const char* ResamplerName()
{
  return "libsoxr, very high quality";
}

}  // namespace tfcli
