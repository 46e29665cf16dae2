// The heads of OKT Tonalift: a write head at normal speed and one read head at a set speed through the same
// short ring, with linear interpolation between two entries. The module, its benchmark and its tests run this
// one type.
#pragma once

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace tonalift {

// The ring occupies entries 0 to the ring's last index of this buffer. The length comes from a 16-bit value,
// so no value, however bad, takes a head past entry 32767 or the interpolation past entry 32768.
constexpr int kBufferFloats = 100000;

class PitchShifter {
 public:
  // A block with inputs that are not stored as they are goes through the heads in pieces of this many cleaned
  // samples, kept on the stack.
  static constexpr int32_t kCleanChunk = 256;

  // Both heads at entry 0 of a cleared ring of 901 entries, speed 0.
  void Init()
  {
    m_write_pos = 0;
    m_read_pos = 0.0f;
    m_ratio = 0.0f;
    m_len = 900;
    std::memset(m_ring, 0, sizeof m_ring);
  }

  // The ring's last index for the next block. Takes effect without clearing the ring: the heads keep their
  // positions and wrap at the new length. 0 or below holds both heads at entry 0.
  void SetLength(int len) { m_len = len; }
  // The read head's speed in entries per sample, 0 or more and finite.
  void SetRatio(float ratio) { m_ratio = ratio; }
  int Length() const { return m_len; }

  // One block. A NaN or infinity goes into the ring as silence: stored, the read head would find it again for
  // up to a lap of the ring (3601 samples) after the input is back, and the output would stay non-finite that
  // long. A subnormal goes in as a zero of its sign: the interpolation on such entries ran four times slower,
  // and what they carry is far below anything audible. A block without either stores every input as it is.
  void Process(const float* __restrict in, float* __restrict out, int32_t count)
  {
    if (count <= 0) return;
    // The entry after the ring is read with weight 0 when the read head stands on the last entry. A NaN or
    // infinity left there from a longer ring would still poison that read (0 × NaN), once per lap for ever.
    float& after_ring = m_ring[(m_len > 0 ? m_len : 0) + 1];
    if (!std::isfinite(after_ring)) after_ring = 0.0f;
    if (NoZeroNorOddExponent(in, count) || AllStoredAsTheyAre(in, count)) {
      RunHeads(in, out, count);
      return;
    }
    float clean[kCleanChunk];
    for (int32_t done = 0; done < count; done += kCleanChunk) {
      const int32_t n = count - done < kCleanChunk ? count - done : kCleanChunk;
      for (int32_t s = 0; s < n; ++s) clean[s] = Storable(in[done + s]);
      RunHeads(clean, out + done, n);
    }
  }

  // The heads through one block, every input stored as it is. Write before read: at speed 1 after a fresh
  // open the output is the input itself.
  void RunHeads(const float* __restrict in, float* __restrict out, int32_t count)
  {
    float* const ring = m_ring;
    const int len = m_len;
    const float last = static_cast<float>(len);
    const float ratio = m_ratio;
    int write_pos = m_write_pos;
    float read_pos = m_read_pos;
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
    m_write_pos = write_pos;
    m_read_pos = read_pos;
  }

  // What goes into the ring for an input sample: a NaN or an infinity as +0, a subnormal as a zero of its
  // sign, every other value as it is. Bit operations only, so that a block's pass vectorises.
  static float Storable(float x)
  {
    const uint32_t bits = Bits(x);
    const uint32_t magnitude = bits & 0x7fffffffu;
    const uint32_t stored = magnitude >= 0x7f800000u ? 0u : (magnitude - 1u < 0x007fffffu ? bits & 0x80000000u : bits);
    float result;
    std::memcpy(&result, &stored, sizeof result);
    return result;
  }

  // The quick look at a block: no sample has the exponent of a zero, a subnormal, an infinity or a NaN (all
  // bits 0 or all 1). Doubling the bits drops the sign and leaves the exponent in the top byte; adding 1 there
  // makes it 0 or 1 for exactly those two exponents, so the block's smallest top byte says it: four vector
  // operations per four samples. A block holding an exact zero is looked at again by AllStoredAsTheyAre.
  static bool NoZeroNorOddExponent(const float* in, int32_t count)
  {
    const __m128i exponent_one = _mm_set1_epi32(0x01000000);
    __m128i lowest = _mm_set1_epi32(-1);
    int32_t s = 0;
    for (; s + 8 <= count; s += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + s));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + s + 4));
      const __m128i top_a = _mm_add_epi32(_mm_add_epi32(a, a), exponent_one);
      const __m128i top_b = _mm_add_epi32(_mm_add_epi32(b, b), exponent_one);
      lowest = _mm_min_epu8(lowest, _mm_min_epu8(top_a, top_b));
    }
    // Bytes 3, 7, 11 and 15 are the top bytes; the others are mantissa bits, and ignored.
    const __m128i at_most_one = _mm_cmpeq_epi8(_mm_min_epu8(lowest, _mm_set1_epi8(1)), lowest);
    bool odd = (_mm_movemask_epi8(at_most_one) & 0x8888) != 0;
    for (; s < count; ++s) odd |= ((Bits(in[s]) * 2u + 0x01000000u) >> 24) <= 1u;
    return !odd;
  }

  // Every sample of the block is stored as it is: none is a NaN, an infinity or a subnormal. One OR over the
  // block's magnitudes, which the compiler vectorises.
  static bool AllStoredAsTheyAre(const float* __restrict in, int32_t count)
  {
    uint32_t odd = 0;
    for (int32_t s = 0; s < count; ++s) {
      const uint32_t magnitude = Bits(in[s]) & 0x7fffffffu;
      odd |= (magnitude >= 0x7f800000u) | (magnitude - 1u < 0x007fffffu);
    }
    return odd == 0;
  }

 private:
  static uint32_t Bits(float x)
  {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
  }

  float m_ring[kBufferFloats];
  int m_len = 900;          // last index of the ring
  int m_write_pos = 0;      // next entry to write, never beyond the largest length used
  float m_read_pos = 0.0f;  // read head, 0 <= m_read_pos
  float m_ratio = 0.0f;     // read-head speed in entries per sample
};

}  // namespace tonalift
