// The vector kernels of the heavy modules' DSP types against the scalar paths of the same types, which
// give the bits the output checksums pin: every output bit, over block sizes 1 to 1024 and inputs with
// silences, lone zeros, negative zeros, subnormals, infinities and NaN. The scalar paths are the
// references: quintiq::Equalizer::ProcessScalar (the five sections in series one sample at a time),
// oscimix::Oscillator::ProcessScalar (the tangent one sample at a time), roomtail::Reverb::ProcessCombByComb
// (the combs comb by comb, the low-pass one sample at a time).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "oscimix/oscimix_dsp.h"
#include "roomtail/roomtail_dsp.h"
#include "tf_quintiq5/tf_quintiq5_dsp.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kLength = 12000;
constexpr int kBlocks[] = {1, 16, 37, 64, 1024};

class Noise {
 public:
  explicit Noise(uint32_t seed) : m_state(seed) {}
  float Next(float amplitude)
  {
    m_state = m_state * 1664525u + 1013904223u;
    return amplitude * (static_cast<float>(m_state >> 8) * (2.0f / 16777216.0f) - 1.0f);
  }

 private:
  uint32_t m_state;
};

struct Signal {
  std::string name;
  std::vector<float> samples;
};

// Noise, and noise with each kind of special value placed in it: runs and lone samples, some at block
// edges, some inside a vector group.
std::vector<Signal> Signals()
{
  auto noise = [](uint32_t seed) {
    std::vector<float> v(kLength);
    Noise n(seed);
    for (float& x : v) x = n.Next(0.5f);
    return v;
  };
  std::vector<Signal> signals;
  signals.push_back({"noise", noise(1)});
  std::vector<float> quiet = noise(2);
  for (int i = 0; i < kLength; ++i) {
    if (i % 1500 < 300 || i % 97 == 13) quiet[i] = 0.0f;  // silences longer than a comb, and lone zeros
    if (i % 211 == 5) quiet[i] = -0.0f;
  }
  signals.push_back({"silences and lone zeros", quiet});
  std::vector<float> tiny = noise(3);
  for (int i = 0; i < kLength; ++i) {
    if (i % 701 < 40) tiny[i] = (i % 2 ? 1.0e-40f : -3.0e-39f);  // runs of subnormals
    if (i % 89 == 7) tiny[i] = 1.0e-44f;                         // lone ones
  }
  signals.push_back({"subnormals", tiny});
  std::vector<float> bad = noise(4);
  bad[777] = kNaN;
  for (int i = 3000; i < 3050; ++i) bad[i] = kNaN;
  bad[5001] = kInf;
  bad[7002] = -kInf;
  for (int i = 9000; i < 9100; ++i) bad[i] = 3.0e38f;
  signals.push_back({"NaN, infinities and the largest floats", bad});
  return signals;
}

// Runs `fast` and `reference` over the signal in blocks of `block` samples, each on its own output buffer
// (a kernel may read its output buffer: roomtail's test slot), and counts the samples whose bits differ.
struct Comparison {
  long differing = 0;
  long first = -1;
  long moving = 0;  // output samples that are not 0: a comparison of silences would prove nothing
};

Comparison Compare(const std::vector<float>& signal, int block,
                   const std::function<void(int offset, int n, float* out)>& fast,
                   const std::function<void(int offset, int n, float* out)>& reference)
{
  Comparison result;
  std::vector<float> out_fast(static_cast<size_t>(block), 0.0f), out_reference(static_cast<size_t>(block), 0.0f);
  for (int offset = 0; offset < static_cast<int>(signal.size()); offset += block) {
    const int n = std::min(block, static_cast<int>(signal.size()) - offset);
    fast(offset, n, out_fast.data());
    reference(offset, n, out_reference.data());
    for (int i = 0; i < n; ++i) {
      if (std::bit_cast<uint32_t>(out_fast[i]) != std::bit_cast<uint32_t>(out_reference[i])) {
        if (result.first < 0) result.first = offset + i;
        ++result.differing;
      }
      result.moving += out_reference[i] != 0.0f;
    }
  }
  return result;
}

void ExpectIdentical(const Comparison& c)
{
  EXPECT_EQ(c.differing, 0) << "first at sample " << c.first;
  EXPECT_GT(c.moving, kLength / 4);
}

// A low boost, a mid cut, a high lift: the equaliser's bench setting.
void SetBands(quintiq::Equalizer& eq)
{
  constexpr float kValues[15] = {0.35f, 0.3f, 0.3f, 0.4f, 0.3f, 0.0f, 0.5f, 0.2f,
                                 -0.5f, 0.6f, 0.3f, 0.1f, 0.7f, 0.3f, 0.2f};
  for (int b = 0; b < quintiq::kBands; ++b) {
    eq.SetFrequency(b, quintiq::MapFrequency(kValues[3 * b], eq.Rate()));
    eq.SetShape(b,
                b == 0 || b == 4 ? quintiq::MapSlope(kValues[3 * b + 1]) : quintiq::MapBandwidth(kValues[3 * b + 1]));
    eq.SetGain(b, quintiq::MapGain(kValues[3 * b + 2]));
    eq.SetCoefficients(b);
  }
}

TEST(VectorKernels, EqualizerLanesGiveTheScalarSectionsBits)
{
  for (const Signal& signal : Signals()) {
    for (int block : kBlocks) {
      SCOPED_TRACE(testing::Message() << signal.name << ", block " << block);
      auto fast = std::make_unique<quintiq::Equalizer>(), reference = std::make_unique<quintiq::Equalizer>();
      fast->Init(44100.0f);
      reference->Init(44100.0f);
      SetBands(*fast);
      SetBands(*reference);
      const float* in = signal.samples.data();
      ExpectIdentical(Compare(
          signal.samples, block, [&](int offset, int n, float* out) { fast->Process(in + offset, out, n); },
          [&](int offset, int n, float* out) { reference->ProcessScalar(in + offset, out, n); }));
    }
  }
}

TEST(VectorKernels, OscillatorPairsGiveTheScalarTangentsBits)
{
  for (const Signal& signal : Signals()) {
    // "Phase" from the signal (its zeros put the tangent's argument at 0, its NaN into the argument),
    // "Drive" from the signal too, so that it clips, goes negative, 0 and NaN.
    std::vector<float> phase(signal.samples.size());
    for (size_t i = 0; i < phase.size(); ++i) phase[i] = 6.0f * signal.samples[i];
    for (int block : kBlocks) {
      SCOPED_TRACE(testing::Message() << signal.name << ", block " << block);
      oscimix::Oscillator fast, reference;
      fast.Init(44100.0f);
      reference.Init(44100.0f);
      const float* drive = signal.samples.data();
      auto pitch = [](int offset) { return 0.45f + 0.01f * static_cast<float>((offset / 500) % 7); };
      ExpectIdentical(Compare(
          signal.samples, block,
          [&](int offset, int n, float* out) {
            fast.SetPitch(pitch(offset));
            fast.Process(phase.data() + offset, drive + offset, out, n);
          },
          [&](int offset, int n, float* out) {
            reference.SetPitch(pitch(offset));
            reference.ProcessScalar(phase.data() + offset, drive + offset, out, n);
          }));
    }
  }
}

TEST(VectorKernels, ReverbGroupsGiveTheCombByCombBits)
{
  for (const Signal& signal : Signals()) {
    for (int block : kBlocks) {
      SCOPED_TRACE(testing::Message() << signal.name << ", block " << block);
      auto fast = std::make_unique<roomtail::Reverb>(), reference = std::make_unique<roomtail::Reverb>();
      fast->Init(44100.0f);
      reference->Init(44100.0f);
      const float* in = signal.samples.data();
      // "Size" moves now and then, so that the feedback changes between blocks.
      auto size = [](int offset) { return 0.3f + 0.05f * static_cast<float>((offset / 3000) % 4); };
      ExpectIdentical(Compare(
          signal.samples, block,
          [&](int offset, int n, float* out) {
            fast->Set(size(offset), 0.5f);
            fast->Process(in + offset, out, n);
          },
          [&](int offset, int n, float* out) {
            reference->Set(size(offset), 0.5f);
            reference->ProcessCombByComb(in + offset, out, n);
          }));
    }
  }
}

}  // namespace
