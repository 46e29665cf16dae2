// Loads the built onepole library through the host library, as Tonfield does, and measures its response:
// a slow sine passes at full level, a sine far above the cutoff comes out at the level a one-pole filter
// gives there, for several block sizes. Exits with 0 when every case holds.
//
//   onepole_test LIBRARY
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "tfhost/host.h"

namespace {

struct Case {
  float cutoff_hz;
  float tone_hz;
  int block_size;
  double expected_gain;  // |H| of the one-pole filter at the tone's frequency
  double tolerance;
};

// The gain of y += a (x - y) at frequency f: a / |1 - (1 - a) e^(-i w)|.
double OnePoleGain(double cutoff_hz, double tone_hz, double sample_rate)
{
  const double pi = 3.141592653589793;
  const double a = 1.0 - std::exp(-2.0 * pi * cutoff_hz / sample_rate);
  const double w = 2.0 * pi * tone_hz / sample_rate;
  const double re = 1.0 - (1.0 - a) * std::cos(w);
  const double im = (1.0 - a) * std::sin(w);
  return a / std::sqrt(re * re + im * im);
}

// The output's RMS over the last half second divided by the input's, after a settling second.
double MeasuredGain(tfhost::Library& library, const Case& c, double sample_rate, std::string* error)
{
  tfhost::Host host({.sample_rate = static_cast<float>(sample_rate), .block_size = c.block_size});
  tfhost::Instance* filter = host.Add(library);
  host.Open();
  const int in_pin = filter->FindPin("In");
  const int cutoff_pin = filter->FindPin("Cutoff");
  const int out_pin = filter->FindPin("Out");
  if (in_pin < 0 || cutoff_pin < 0 || out_pin < 0) {
    *error = "pins In, Cutoff and Out expected";
    return -1.0;
  }
  if (!host.SetValue(filter, cutoff_pin, c.cutoff_hz)) {
    *error = "the host did not take the cutoff";
    return -1.0;
  }
  host.SetInputStatus(filter, in_pin, PS_STREAMING);
  float* in = filter->OwnBuffer(in_pin);
  const long total = static_cast<long>(1.5 * sample_rate);
  const long measure_from = static_cast<long>(1.0 * sample_rate);
  double in_energy = 0.0, out_energy = 0.0;
  for (long start = 0; start < total; start += c.block_size) {
    for (int i = 0; i < c.block_size; ++i)
      in[i] = static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * c.tone_hz * (start + i) / sample_rate));
    host.RunBlock();
    const float* out = filter->Buffer(out_pin);
    for (int i = 0; i < c.block_size; ++i) {
      if (start + i < measure_from) continue;
      in_energy += double(in[i]) * in[i];
      out_energy += double(out[i]) * out[i];
    }
  }
  return std::sqrt(out_energy / in_energy);
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: onepole_test LIBRARY\n");
    return 2;
  }
  // A bare file name is looked up in the working folder.
  std::string path = argv[1];
  if (path.find_first_of("/\\") == std::string::npos) path = "./" + path;
  std::string error;
  std::unique_ptr<tfhost::Library> library = tfhost::Library::Load(path, &error);
  if (!library) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }

  // The library carries its record: the cutoff in Hz, "In" a signal input.
  const tfhost::ModuleRecord* record = library->Record();
  if (record == nullptr) {
    std::fprintf(stderr, "FAIL %s carries no record: %s\n", path.c_str(), library->RecordNote().c_str());
    return 1;
  }
  const modframe::PinMeaning* cutoff = library->MeaningOf(1);
  if (cutoff == nullptr || std::string(cutoff->unit) != "Hz" || !record->IsSignalInput(0)) {
    std::fprintf(stderr, "FAIL the record does not give Cutoff in Hz and In as a signal input\n");
    return 1;
  }
  std::printf("ok   the record: Cutoff in Hz, In a signal input\n");

  const double rate = 44100.0;
  const Case cases[] = {
      // cutoff  tone    block  expected gain                     tolerance
      {1000.0f, 50.0f, 64, OnePoleGain(1000.0, 50.0, rate), 0.002},
      {1000.0f, 50.0f, 7, OnePoleGain(1000.0, 50.0, rate), 0.002},
      {1000.0f, 1000.0f, 256, OnePoleGain(1000.0, 1000.0, rate), 0.002},
      {1000.0f, 8000.0f, 1024, OnePoleGain(1000.0, 8000.0, rate), 0.002},
      {200.0f, 8000.0f, 300, OnePoleGain(200.0, 8000.0, rate), 0.002},
  };
  int failures = 0;
  for (const Case& c : cases) {
    const double gain = MeasuredGain(*library, c, rate, &error);
    const bool ok = gain >= 0.0 && std::fabs(gain - c.expected_gain) <= c.tolerance;
    std::printf("%s cutoff %g Hz, tone %g Hz, blocks of %d: gain %.4f, expected %.4f\n", ok ? "ok  " : "FAIL",
                c.cutoff_hz, c.tone_hz, c.block_size, gain, c.expected_gain);
    if (gain < 0.0) std::fprintf(stderr, "  %s\n", error.c_str());
    if (!ok) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
