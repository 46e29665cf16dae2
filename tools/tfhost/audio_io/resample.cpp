/*
 * Converts a sound held in memory to another sample rate with libsoxr, cut to the frames the
 * caller can use. The output length is worked out and checked against the byte limit before
 * anything is allocated; the input is then fed in, the resampler drained, and the buffer trimmed
 * to what was made.
 */
#include "resample.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

#include "failure.h"

namespace tfcli {

Audio ResampleAudio(const Audio& audio, double rate, uint64_t max_frames, uint64_t max_bytes, const std::string& name)
{
  Audio out;
  out.sample_rate = static_cast<int>(rate);
  out.channels = audio.channels;
  // Rounded up so a partial last frame counts: 1000 frames from 44100 to 48000 Hz give 1088.4, so
  // 1089.
  const double whole = std::ceil(static_cast<double>(audio.frames) * rate / audio.sample_rate);
  out.frames = static_cast<int64_t>(std::min(whole, static_cast<double>(max_frames)));
  // Ten seconds of stereo at 48000 Hz take 480000 * 2 * 4 = 3840000 bytes.
  if (static_cast<double>(out.frames) * out.channels * sizeof(float) > static_cast<double>(max_bytes))
    throw Failure(name + ": at " + std::to_string(static_cast<long long>(rate)) + " Hz this source takes " +
                  std::to_string(static_cast<long long>(out.frames) * out.channels * 4 >> 20) +
                  " MiB for the render, more than the " + std::to_string(max_bytes >> 20) +
                  " MiB tfhost holds of one source: shorten the render or the loop, or convert the file");
  out.samples.assign(static_cast<size_t>(out.frames * out.channels), 0.0f);
  if (audio.frames == 0) return out;
  // Very high quality: a render is offline, so the slower, flatter filter costs nothing that matters.
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_error_t error = nullptr;
  soxr_t resampler =
      soxr_create(audio.sample_rate, rate, static_cast<unsigned>(audio.channels), &error, &io, &quality, nullptr);
  if (error != nullptr) throw Failure(std::string("cannot resample: ") + soxr_strerror(error));
  // All the input at once, then its end, as a one-shot conversion does; the output stops at what the
  // render plays, which may be less than the whole file.
  const size_t channels = static_cast<size_t>(audio.channels);
  // Both count frames, not samples, hence the factor of channels in the buffer offsets below.
  size_t used = 0, made = 0;
  bool ended = false;
  while (made < static_cast<size_t>(out.frames)) {
    size_t in_done = 0, out_done = 0;
    const bool input_left = used < static_cast<size_t>(audio.frames);
    // A null input tells soxr that the input has ended, and it then gives out what it still holds.
    error = soxr_process(resampler, input_left ? audio.samples.data() + used * channels : nullptr,
                         input_left ? static_cast<size_t>(audio.frames) - used : 0, &in_done,
                         out.samples.data() + made * channels, static_cast<size_t>(out.frames) - made, &out_done);
    // Leaves the loop without throwing, so the resampler is deleted before the error is reported.
    if (error != nullptr) break;
    used += in_done;
    made += out_done;
    if (!input_left) {
      // The first pass without input only sets ended, even if it yields nothing; a later one that
      // yields nothing stops the loop.
      if (out_done == 0 && ended) break;
      ended = true;
    }
  }
  soxr_delete(resampler);
  if (error != nullptr) throw Failure(std::string("cannot resample: ") + soxr_strerror(error));
  // The resampler may give fewer frames than planned; the zeros left at the end are cut off.
  out.frames = static_cast<int64_t>(made);
  out.samples.resize(made * static_cast<size_t>(out.channels));
  return out;
}

const char* ResamplerName()
{
  return "libsoxr, very high quality";
}

}  // namespace tfcli
