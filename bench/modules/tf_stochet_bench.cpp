// tf_stochet: random values (legacy frame, revision 1). Realistic: continuous mode, a new value every
// sample. The generator is seeded from the tick count, so its bits cannot be compared with a kernel's; the
// checksum test pins what the seed does not decide. Nothing is recomputed from the controls: no worst case.
#include <emmintrin.h>

#include <cstdint>
#include <vector>

#include "bench_module.h"

namespace {

using namespace tfbench;

// The fastest kernel with the module's bits: the generator four steps at a time in four lanes started one
// step apart (state × a⁴ + c·(a³ + a² + a + 1), exact modulo 2^32 as every step is), and each state's top
// fifteen bits as r / 32767 − 0.5.
class StochetKernel final : public Kernel {
 public:
  explicit StochetKernel(int block) : m_out(static_cast<size_t>(block)) {}
  void Block(int frames, uint64_t) override
  {
    constexpr uint32_t a = 1664525u, c = 1013904223u;
    constexpr uint32_t a4 = a * a * a * a, c4 = c * (a * a * a + a * a + a + 1u);
    float* __restrict out = m_out.data();
    uint32_t state = m_state;
    int i = 0;
    const uint32_t s1 = state * a + c, s2 = s1 * a + c, s3 = s2 * a + c, s4 = s3 * a + c;
    __m128i lanes = _mm_set_epi32(static_cast<int32_t>(s4), static_cast<int32_t>(s3), static_cast<int32_t>(s2),
                                  static_cast<int32_t>(s1));
    const __m128i m4 = _mm_set1_epi32(static_cast<int32_t>(a4)), i4 = _mm_set1_epi32(static_cast<int32_t>(c4));
    for (; i + 4 <= frames; i += 4) {
      const __m128i draw = _mm_srli_epi32(lanes, 17);
      const __m128d low = _mm_sub_pd(_mm_div_pd(_mm_cvtepi32_pd(draw), _mm_set1_pd(32767.0)), _mm_set1_pd(0.5));
      const __m128d high = _mm_sub_pd(
          _mm_div_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(draw, _MM_SHUFFLE(3, 2, 3, 2))), _mm_set1_pd(32767.0)),
          _mm_set1_pd(0.5));
      _mm_storeu_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(low), _mm_cvtpd_ps(high)));
      state = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(lanes, _MM_SHUFFLE(3, 3, 3, 3))));
      const __m128i even = _mm_mul_epu32(lanes, m4);
      const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(lanes, 32), m4);
      lanes = _mm_add_epi32(_mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                                               _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0))),
                            i4);
    }
    for (; i < frames; ++i) {
      state = state * a + c;
      out[i] = static_cast<float>((state >> 17) / 32767.0 - 0.5);
    }
    m_state = state;
  }
  const float* Output() const override { return m_out.data(); }

 private:
  std::vector<float> m_out;
  uint32_t m_state = 12345u;
};

const bool registered = RegisterModuleBench({
    .deliverable = "tf_stochet",
    .prepare = nullptr,
    .feed = nullptr,
    .worst = nullptr,
    .roofline = [](int block) { return std::make_unique<StochetKernel>(block); },
    .checked_pin = -1,
    .note = "per sample one step of the 32-bit generator, a shift, a conversion to double, a division by "
            "32767 and a subtraction. The roofline steps four lanes started one step apart by four steps at "
            "a time (exact modulo 2^32), so the one chain is a 32-bit multiply and add per four samples, and "
            "the vectoriser takes the conversions and divisions beside it; the divisions, two per double "
            "division, are then what sets the pace. The state is shared by the library's objects and kept in "
            "a local during the block.",
});

}  // namespace
