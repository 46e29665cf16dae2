// same_samples A.wav B.wav: exits with 0 when the two sound files hold the same channels and the same samples,
// bit for bit, and with 1 naming the first difference otherwise. The release test compares lv2apply's output
// with tfhost render's through it.
#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

bool Read(const char* path, SF_INFO* info, std::vector<float>* samples)
{
  SNDFILE* file = sf_open(path, SFM_READ, info);
  if (file == nullptr) {
    std::fprintf(stderr, "same_samples: cannot read %s: %s\n", path, sf_strerror(nullptr));
    return false;
  }
  samples->resize(static_cast<size_t>(info->frames) * static_cast<size_t>(info->channels));
  const sf_count_t read = sf_readf_float(file, samples->data(), info->frames);
  sf_close(file);
  return read == info->frames;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: same_samples A.wav B.wav\n");
    return 2;
  }
  SF_INFO a_info{}, b_info{};
  std::vector<float> a, b;
  if (!Read(argv[1], &a_info, &a) || !Read(argv[2], &b_info, &b)) return 1;
  if (a_info.channels != b_info.channels || a.size() != b.size()) {
    std::fprintf(stderr, "same_samples: %d channels of %lld frames against %d of %lld\n", a_info.channels,
                 static_cast<long long>(a_info.frames), b_info.channels, static_cast<long long>(b_info.frames));
    return 1;
  }
  float peak = 0.0f;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) {
      std::fprintf(stderr, "same_samples: sample %zu differs: %.9g against %.9g\n", i, a[i], b[i]);
      return 1;
    }
    peak = a[i] > peak ? a[i] : -a[i] > peak ? -a[i] : peak;
  }
  if (!(peak > 0.0f)) {
    std::fprintf(stderr, "same_samples: both are silent\n");
    return 1;
  }
  return 0;
}
