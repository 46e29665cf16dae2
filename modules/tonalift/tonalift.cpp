// OKT Tonalift: a pitch shifter with one read head running through a short circular buffer.
//
// The write head stores every input sample at normal speed; the read head runs through the same ring at a
// speed set by "Pitch" (volts per octave, 5 V unshifted) and interpolates linearly between two entries.
// There is no crossfade: the output jumps where the heads cross and where the read head restarts at 0.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "modframe/detmath.h"
#include "modframe/module_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
#include "tonalift_facts.h"
#include "tonalift_meaning.h"

namespace {

enum { kPinInput = 0, kPinPitch = 1, kPinSize = 2, kPinOutput = 3 };

// Stored patches address pins by index: append only.
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label         direction  type         default  range or list
  {"Input",        DR_IN,     DT_FSAMPLE,  "0",     nullptr},
  {"Pitch",        DR_IN,     DT_FSAMPLE,  "5",     nullptr},
  {"Bufer Size",   DR_IN,     DT_ENUM,     "900",   "Small=225,Medium=450,Average=900,Large=1800,Extra Large=3600"},
  {"Output",       DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];

// The ring occupies entries 0 to m_len of this buffer. "Bufer Size" is a 16-bit value, so no list value,
// however bad, takes a head past entry 32767 or the interpolation past entry 32768.
// A block with inputs that are not stored as they are goes through the heads in pieces of this many
// cleaned samples, kept on the stack.
constexpr int32_t kCleanChunk = 256;

constexpr int kBufferFloats = 100000;

// Any speed above the longest possible ring sends the read head back to entry 0 at every sample, so
// limiting the speed here changes no output; it keeps the read position finite for huge "Pitch" values.
constexpr double kMaxRatio = 65536.0;

class Tonalift final : public TFModule_base {
 public:
  Tonalift(HostCallback callback, void* host_data) : TFModule_base(callback, host_data) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  void Open() override
  {
    m_write_pos = 0;
    m_last_pitch = -20.0f;  // no real pitch: the first block computes the ratio
    m_pitch_valid = false;
    m_ratio = 0.0f;
    m_read_pos = 0.0f;
    m_len = 900;
    std::memset(m_buffer, 0, sizeof m_buffer);
    SetProcessRoutine(ProcessEntry<&Tonalift::Process>);
    TFModule_base::Open();
    if (PinCount() > kPinOutput) GetPin(kPinOutput)->TransmitStatus(SampleClock(), PS_STREAMING);
  }

  void Close() override {}

  void Process(int32_t buffer_offset, int32_t sample_frames)
  {
    // Takes effect without clearing the ring: the heads keep their positions and wrap at the new length.
    m_len = m_size;
    if (sample_frames <= 0) return;

    // "Pitch" is read once per block. A NaN (a fault upstream) must never reach the read head: it holds
    // the last valid pitch, and counts as 5 V (unshifted) when no valid pitch has arrived yet.
    float pitch = m_pitch[buffer_offset];
    if (std::isnan(pitch))
      pitch = m_pitch_valid ? m_last_pitch : 0.5f;
    else
      m_pitch_valid = true;
    if (pitch != m_last_pitch) {
      m_last_pitch = pitch;
      // The deterministic power: the same bits on both targets, whose C libraries disagree now and then.
      double ratio = modframe::dm::pow(2.0, static_cast<double>(pitch) * 10.0 - 5.0);
      if (ratio > kMaxRatio) ratio = kMaxRatio;
      m_ratio = static_cast<float>(ratio);
    }

    float* const ring = m_buffer;
    const int len = m_len;
    // The entry after the ring is read with weight 0 when the read head stands on the last entry. A NaN or
    // infinity left there from a longer ring would still poison that read (0 × NaN), once per lap for ever.
    float& after_ring = ring[(len > 0 ? len : 0) + 1];
    if (!std::isfinite(after_ring)) after_ring = 0.0f;

    const float* __restrict in = m_input + buffer_offset;
    float* __restrict out = m_output + buffer_offset;
    const float ratio = m_ratio;
    const float last = static_cast<float>(len);
    int write_pos = m_write_pos;
    float read_pos = m_read_pos;
    // Write before read: at speed 1 after a fresh open the output is the input itself. A NaN or infinity
    // goes into the ring as silence: stored, the read head would find it again for up to a lap of the ring
    // (3601 samples) after the input is back, and the output would stay non-finite that long. A subnormal
    // goes in as a zero of its sign: the interpolation on such entries ran four times slower, and what
    // they carry is far below anything audible. Whether the block holds either at all is one pass over its
    // exponents; a block without one stores every input as it is.
    if (AllStoredAsTheyAre(in, sample_frames)) {
      Heads(in, out, ring, len, last, ratio, sample_frames, write_pos, read_pos);
    } else {
      float clean[kCleanChunk];
      for (int32_t done = 0; done < sample_frames; done += kCleanChunk) {
        const int32_t n = sample_frames - done < kCleanChunk ? sample_frames - done : kCleanChunk;
        for (int32_t s = 0; s < n; ++s) clean[s] = Storable(in[done + s]);
        Heads(clean, out + done, ring, len, last, ratio, n, write_pos, read_pos);
      }
    }
    m_write_pos = write_pos;
    m_read_pos = read_pos;
  }

 private:
  // Every sample of the block is stored as it is: none is a NaN, an infinity or a subnormal. One OR over
  // the block's magnitudes, which the compiler vectorises.
  static bool AllStoredAsTheyAre(const float* __restrict in, int32_t count)
  {
    uint32_t odd = 0;
    for (int32_t s = 0; s < count; ++s) {
      uint32_t bits;
      std::memcpy(&bits, &in[s], sizeof bits);
      const uint32_t magnitude = bits & 0x7fffffffu;
      odd |= (magnitude >= 0x7f800000u) | (magnitude - 1u < 0x007fffffu);
    }
    return odd == 0;
  }

  // What goes into the ring for an input sample: a NaN or an infinity as +0, a subnormal as a zero of its
  // sign, every other value as it is. Bit operations only, so that the block's pass vectorises.
  static float Storable(float x)
  {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const uint32_t magnitude = bits & 0x7fffffffu;
    const uint32_t stored = magnitude >= 0x7f800000u ? 0u : (magnitude - 1u < 0x007fffffu ? bits & 0x80000000u : bits);
    float result;
    std::memcpy(&result, &stored, sizeof result);
    return result;
  }

  // The write and read heads through one block.
  static void Heads(const float* __restrict in, float* __restrict out, float* ring, int len, float last, float ratio,
                    int32_t count, int& write_pos_io, float& read_pos_io)
  {
    int write_pos = write_pos_io;
    float read_pos = read_pos_io;
    for (int32_t s = 0; s < count; ++s) {
      ring[write_pos] = in[s];
      if (++write_pos > len) write_pos = 0;
      // 0 <= read_pos <= the largest ring length ever used, so the conversion is exact and in range.
      const int i = static_cast<int>(read_pos);
      const float fr = read_pos - static_cast<float>(i);
      out[s] = ring[i] + (ring[i + 1] - ring[i]) * fr;
      read_pos += ratio;
      if (read_pos > last) read_pos = 0.0f;  // the overshoot is dropped, not carried into the next lap
    }
    write_pos_io = write_pos;
    read_pos_io = read_pos;
  }

  void* ValuePtr(int index)
  {
    switch (index) {
      case kPinInput:
        return &m_input;
      case kPinPitch:
        return &m_pitch;
      case kPinSize:
        return &m_size;
      case kPinOutput:
        return &m_output;
      default:
        return nullptr;
    }
  }

  // Pin values, written by the host.
  float* m_input = nullptr;
  float* m_pitch = nullptr;
  int16_t m_size = 900;
  float* m_output = nullptr;

  float m_buffer[kBufferFloats];
  int m_len = 900;          // last index of the ring
  int m_write_pos = 0;      // next entry to write, never beyond the largest m_len used
  float m_read_pos = 0.0f;  // read head, 0 <= m_read_pos
  float m_last_pitch = -20.0f;
  bool m_pitch_valid = false;  // a pitch that is a number has arrived since open
  float m_ratio = 0.0f;        // read-head speed in entries per sample
};

}  // namespace

TF_DEFINE_MODULE(Tonalift, {"OKT Tonalift", "OKT Tonalift",
                            "OKT Tonalift version 1.0\nNear-real-time pitch shifting: one read head through a short "
                            "circular buffer.",
                            0x8b000037})

TF_MODULE_RECORD(kPins, kTonaliftMeaning, kTonaliftFacts)
