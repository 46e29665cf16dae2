// The five vowel resonators of Formanta: fixed tenth-order all-pole filters for A, E, I, O and U, each with
// its own input coefficient, output gain and memory. Only the vowel in use advances; switching vowels
// switches to another filter, which resumes from the memory it had.
#pragma once

#include <cmath>
#include <cstdint>

#include "modframe/dsp.h"

namespace formanta {

class FormantFilter final {
 public:
  static constexpr int kVowels = 5;
  static constexpr int kOrder = 10;

  // All memories cleared, vowel A.
  virtual void init()
  {
    for (double(&memory)[kOrder] : m_memory)
      for (double& m : memory) m = 0.0;
    setVowel(0);
  }

  // The memories are not touched. A vowel outside 0 to 4 would read past the tables: the vowel in use stays.
  virtual void setVowel(int32_t vowel)
  {
    if (vowel >= 0 && vowel < kVowels) m_vowel = vowel;
  }

  virtual float tick(float x) { return Step(kFormantCoeffs[m_vowel], kFormantGain[m_vowel], m_memory[m_vowel], x); }

  // tick for a run of samples: the same steps, with the vowel's memory held in locals for the loop.
  void Run(const float* in, float* out, int32_t count)
  {
    const double* c = kFormantCoeffs[m_vowel];
    const double gain = kFormantGain[m_vowel];
    double m[kOrder];
    for (int k = 0; k < kOrder; ++k) m[k] = m_memory[m_vowel][k];
    for (int32_t i = 0; i < count; ++i) out[i] = static_cast<float>(0.5 * Step(c, gain, m, in[i]));
    for (int k = 0; k < kOrder; ++k) m_memory[m_vowel][k] = m[k];
  }

  // A NaN or infinity that reached the vowel in use's memory would stay there for ever: that memory, and
  // only that one, starts again from silence.
  void ClearIfPoisoned()
  {
    double* m = m_memory[m_vowel];
    bool finite = true;
    for (int k = 0; k < kOrder; ++k) finite = finite && std::isfinite(m[k]);
    if (finite) return;
    for (int k = 0; k < kOrder; ++k) m[k] = 0.0;
  }

  int32_t Vowel() const { return m_vowel; }

 private:
  // s = c0·x + c1·m[0] + ... + c10·m[9] in double, rounded to a float; the memory shifts in s; the output
  // is s times the gain, rounded, then flushed in double precision, which turns values too small for a
  // normal float into 0.
  static inline float Step(const double* c, double gain, double* m, float x)
  {
    double sum = c[0] * x;
    for (int k = 0; k < kOrder; ++k) sum += c[k + 1] * m[k];
    const float s = static_cast<float>(sum);
    for (int k = kOrder - 1; k > 0; --k) m[k] = m[k - 1];
    m[0] = s;
    const float y = static_cast<float>(s * gain);
    return modframe::FlushDouble(y);
  }

  // For each vowel: the input coefficient c0, then the feedback coefficients c1 to c10.
  static constexpr double kFormantCoeffs[kVowels][kOrder + 1] = {
      // A
      {8.11044e-06, 8.943665402, -36.83889529, 92.01697887, -154.337906, 181.6233289, -151.8651235, 89.09614114,
       -35.10298511, 8.388101016, -0.923313471},
      // E
      {4.36215e-06, 8.90438318, -36.55179099, 91.05750846, -152.422234, 179.1170248, -149.6496211, 87.78352223,
       -34.60687431, 8.282228154, -0.914150747},
      // I
      {3.33819e-06, 8.893102966, -36.49532826, 90.96543286, -152.4545478, 179.4835618, -150.315433, 88.43409371,
       -34.98612086, 8.407803364, -0.932568035},
      // O
      {1.13572e-06, 8.994734087, -37.2084849, 93.22900521, -156.6929844, 184.596544, -154.3755513, 90.49663749,
       -35.58964535, 8.478996281, -0.929252233},
      // U
      {4.09431e-07, 8.997322763, -37.20218544, 93.11385476, -156.2530937, 183.7080141, -153.2631681, 89.59539726,
       -35.12454591, 8.338655623, -0.910251753},
  };
  static constexpr double kFormantGain[kVowels] = {0.19, 0.58, 0.48, 0.2, 0.41};

  int32_t m_vowel = 0;
  double m_memory[kVowels][kOrder] = {};
};

}  // namespace formanta
