// tf_formanta through its library file: identity and pins, the five vowel filters against a reference
// written here from the coefficient tables and the rounding steps, a memory per vowel, the vowel switch at
// the event's sample, the output status, vowel values outside the list and bad inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "legacy_module_harness.h"

namespace {

using tftest::Rig;

constexpr int kInput = 0, kVowel = 1, kOutput = 2;
constexpr int kA = 0, kE = 1, kI = 2, kO = 3, kU = 4;

// c0 to c10 and the gain of each vowel.
constexpr double kTable[5][11] = {
    {8.11044e-06, 8.943665402, -36.83889529, 92.01697887, -154.337906, 181.6233289, -151.8651235, 89.09614114,
     -35.10298511, 8.388101016, -0.923313471},
    {4.36215e-06, 8.90438318, -36.55179099, 91.05750846, -152.422234, 179.1170248, -149.6496211, 87.78352223,
     -34.60687431, 8.282228154, -0.914150747},
    {3.33819e-06, 8.893102966, -36.49532826, 90.96543286, -152.4545478, 179.4835618, -150.315433, 88.43409371,
     -34.98612086, 8.407803364, -0.932568035},
    {1.13572e-06, 8.994734087, -37.2084849, 93.22900521, -156.6929844, 184.596544, -154.3755513, 90.49663749,
     -35.58964535, 8.478996281, -0.929252233},
    {4.09431e-07, 8.997322763, -37.20218544, 93.11385476, -156.2530937, 183.7080141, -153.2631681, 89.59539726,
     -35.12454591, 8.338655623, -0.910251753},
};
constexpr double kGain[5] = {0.19, 0.58, 0.48, 0.2, 0.41};

// One vowel as the module's output sees it: 0.5 × the filter's output, with its rounding steps.
struct ReferenceVowel {
  int vowel;
  double m[10] = {};
  float Tick(float x)
  {
    const double* c = kTable[vowel];
    double sum = c[0] * static_cast<double>(x);
    for (int k = 0; k < 10; ++k) sum = sum + c[k + 1] * m[k];
    const float s = static_cast<float>(sum);
    for (int k = 9; k > 0; --k) m[k] = m[k - 1];
    m[0] = s;
    float y = static_cast<float>(static_cast<double>(s) * kGain[vowel]);
    y = static_cast<float>((static_cast<double>(y) + 1e-18) - 1e-18);
    return static_cast<float>(0.5 * static_cast<double>(y));
  }
};

Rig MakeFormanta(tfhost::HostConfig config = {.sample_rate = 44100.0f, .block_size = 128})
{
  Rig rig = Rig::Make("tf_formanta", config);
  if (rig.Ok()) rig.host->Open();
  return rig;
}

// A speech-like test signal: a buzz with some noise.
float Signal(long n, std::mt19937& random)
{
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  return 0.3f * static_cast<float>(std::sin(0.031 * n) + 0.5 * std::sin(0.173 * n)) + noise(random);
}

TEST(Formanta, IdentityAndPinTable)
{
  Rig rig = Rig::Make("tf_formanta");
  ASSERT_TRUE(rig.Ok());
  const tfhost::ModuleInfo& info = rig.library->Info();
  EXPECT_EQ(info.interface_kind, tfhost::Interface::kLegacy);
  EXPECT_EQ(info.name, "V-Formanta");
  EXPECT_EQ(info.id, "Valdrenok Formanta");
  EXPECT_NE(info.about.find("0.7"), std::string::npos) << info.about;
  EXPECT_EQ(static_cast<uint32_t>(info.magic), 0x7FF84539u);
  EXPECT_EQ(info.legacy_frame_version, 0);
  const tftest::PinRow rows[] = {{"Input", DR_IN, DT_FSAMPLE, "0", nullptr},
                                 {"Vowel", DR_IN, DT_ENUM, "5,A", "A,E,I,O,U"},
                                 {"Output", DR_OUT, DT_FSAMPLE, nullptr, nullptr}};
  tftest::ExpectPins(info, rows);
}

TEST(Formanta, SilenceGivesExactSilence)
{
  for (int vowel = 0; vowel < 5; ++vowel) {
    Rig rig = MakeFormanta();
    ASSERT_TRUE(rig.Ok());
    rig.host->SetValue(rig.instance, kVowel, vowel);
    for (int b = 0; b < 20; ++b) {
      rig.host->RunBlock();
      for (int i = 0; i < rig.BlockSize(); ++i) ASSERT_EQ(rig.Out(kOutput)[i], 0.0f) << "vowel " << vowel;
    }
  }
}

// After open, and with the host's first report of "Vowel" carrying the 5 of its default text, vowel A
// filters: a unit impulse gives 0.5 × 8.11044e-06 × 0.19 first, each product rounded to a float.
TEST(Formanta, ImpulseIntoVowelAFirstSample)
{
  Rig rig = MakeFormanta();
  ASSERT_TRUE(rig.Ok());
  rig.Fill(kInput, 0.0f);
  rig.In(kInput)[0] = 1.0f;
  rig.host->RunBlock();
  const float s = static_cast<float>(8.11044e-06);
  const float y = static_cast<float>(static_cast<double>(s) * 0.19);
  EXPECT_EQ(rig.Out(kOutput)[0], static_cast<float>(0.5 * y));
  EXPECT_NEAR(rig.Out(kOutput)[0], 0.5 * 8.11044e-06 * 0.19, 1e-12);
  // The second sample is c1 times the first filter output.
  EXPECT_EQ(rig.Out(kOutput)[1],
            static_cast<float>(0.5 * static_cast<float>(static_cast<float>(8.943665402 * s) * 0.19)));
}

// Every vowel, every coefficient: impulse and signal responses bit for bit against the reference.
TEST(Formanta, EachVowelMatchesItsTable)
{
  for (int vowel = 0; vowel < 5; ++vowel) {
    SCOPED_TRACE(testing::Message() << "vowel " << vowel);
    Rig rig = MakeFormanta();
    ASSERT_TRUE(rig.Ok());
    rig.host->SetValue(rig.instance, kVowel, vowel);
    ReferenceVowel reference{vowel};
    std::mt19937 random(5);
    long n = 0;
    for (int b = 0; b < 400; ++b) {
      float* in = rig.In(kInput);
      for (int i = 0; i < rig.BlockSize(); ++i, ++n) in[i] = n == 0 ? 1.0f : n < 2000 ? 0.0f : Signal(n, random);
      rig.host->RunBlock();
      for (int i = 0; i < rig.BlockSize(); ++i)
        ASSERT_EQ(rig.Out(kOutput)[i], reference.Tick(in[i])) << "sample " << b * rig.BlockSize() + i;
    }
  }
}

// An impulse's tail decays into values too small for a normal float; the flush turns those into exact 0
// instead of denormals, and the memory runs down to 0 too.
TEST(Formanta, DecayingTailEndsInZerosNotDenormals)
{
  for (int vowel = 0; vowel < 5; ++vowel) {
    SCOPED_TRACE(testing::Message() << "vowel " << vowel);
    Rig rig = MakeFormanta({.sample_rate = 44100.0f, .block_size = 1024});
    ASSERT_TRUE(rig.Ok());
    rig.host->SetValue(rig.instance, kVowel, vowel);
    ReferenceVowel reference{vowel};
    rig.Fill(kInput, 0.0f);
    rig.In(kInput)[0] = 1.0f;
    long denormals = 0;
    for (int b = 0; b < 160; ++b) {
      rig.host->RunBlock();
      if (b == 0) rig.In(kInput)[0] = 0.0f;
      for (int i = 0; i < rig.BlockSize(); ++i) {
        const float y = rig.Out(kOutput)[i];
        if (y != 0.0f && std::fabs(y) < std::numeric_limits<float>::min()) ++denormals;
        ASSERT_EQ(y, reference.Tick(b == 0 && i == 0 ? 1.0f : 0.0f));
      }
    }
    EXPECT_EQ(denormals, 0);
    for (int i = 0; i < rig.BlockSize(); ++i) EXPECT_EQ(rig.Out(kOutput)[i], 0.0f);
  }
}

// A → E → A: A resumes from the memory it had when it was left; E started from silence. The vowel changes
// at exactly the sample of its update, inside a block.
TEST(Formanta, EachVowelKeepsItsMemoryAndSwitchesAtTheEventSample)
{
  Rig rig = MakeFormanta({.sample_rate = 44100.0f, .block_size = 100});
  ASSERT_TRUE(rig.Ok());
  ReferenceVowel a{kA}, e{kE};
  struct Switch {
    long at;
    int vowel;
  };
  const Switch switches[] = {{237, kE}, {1013, kA}, {1650, kE}, {1651, kA}};
  for (const Switch& s : switches) ASSERT_TRUE(rig.host->SetValue(rig.instance, kVowel, s.vowel, s.at));
  std::mt19937 random(9);
  int current = kA;
  long n = 0;
  for (int b = 0; b < 30; ++b) {
    float* in = rig.In(kInput);
    for (int i = 0; i < rig.BlockSize(); ++i) in[i] = Signal(n + i, random);
    rig.host->RunBlock();
    for (int i = 0; i < rig.BlockSize(); ++i, ++n) {
      for (const Switch& s : switches)
        if (s.at == n) current = s.vowel;
      const float expected = current == kA ? a.Tick(in[i]) : e.Tick(in[i]);
      ASSERT_EQ(rig.Out(kOutput)[i], expected) << "sample " << n;
    }
  }
}

TEST(Formanta, OutputStatusIsTheLargerOfInputAndVowel)
{
  Rig rig = Rig::Make("tf_formanta", {.sample_rate = 44100.0f, .block_size = 64, .record_calls = true});
  ASSERT_TRUE(rig.Ok());
  rig.host->Open();
  rig.host->RunBlock();
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kOutput), PS_STATIC);
  rig.host->SetValue(rig.instance, kVowel, kO);  // a list change: PS_ONE_CHANGE
  rig.host->RunBlock();
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kOutput), PS_ONE_CHANGE);
  rig.host->SetInputStatus(rig.instance, kInput, PS_STREAMING);
  rig.host->RunBlock();
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kOutput), PS_STREAMING);
  rig.host->SetValue(rig.instance, kVowel, kU);
  rig.host->RunBlock();
  EXPECT_EQ(tftest::LastReportedStatus(*rig.host, rig.instance, kOutput), PS_STREAMING);
  const uint64_t at = rig.host->Clock() + 17;
  rig.host->SetInputStatus(rig.instance, kInput, PS_STATIC, at);
  rig.host->RunBlock();
  const auto calls = rig.host->CallsOf(rig.instance, HO_SET_PIN_STATUS);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().index, kOutput);
  EXPECT_EQ(calls.back().value, PS_STATIC);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(calls.back().ptr), static_cast<uintptr_t>(at));
}

// A "Vowel" value outside 0 to 4 would read past the tables; the vowel in use stays. The list update keeps
// the low 16 bits, so 65539 is 3 (O).
TEST(Formanta, VowelValuesOutsideTheListKeepTheVowelInUse)
{
  struct Case {
    double value;
    int expected_vowel;
  };
  const Case cases[] = {{5, kI}, {-1, kI}, {7, kI}, {32767, kI}, {-32768, kI}, {1e9, kI}, {65539, kO}, {4, kU}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Rig rig = MakeFormanta();
    ASSERT_TRUE(rig.Ok());
    rig.host->SetValue(rig.instance, kVowel, kI);
    rig.host->RunBlock();
    rig.host->SetValue(rig.instance, kVowel, c.value);
    ReferenceVowel reference{c.expected_vowel};
    std::mt19937 random(2);
    for (int b = 0; b < 10; ++b) {
      float* in = rig.In(kInput);
      for (int i = 0; i < rig.BlockSize(); ++i) in[i] = Signal(b * 128 + i, random);
      rig.host->RunBlock();
      for (int i = 0; i < rig.BlockSize(); ++i) ASSERT_EQ(rig.Out(kOutput)[i], reference.Tick(in[i]));
    }
    EXPECT_TRUE(rig.host->GuardViolations().empty());
  }
}

// Any float on the input: once it is back in range the output is finite again within a block, and only the
// vowel that took the bad value starts again from silence; the others keep their memories.
TEST(Formanta, BadInputs)
{
  struct Case {
    const char* what;
    float bad;
    bool poisons;  // the value itself cannot pass through a filter
  };
  const Case cases[] = {{"NaN", tftest::kNaN, true},
                        {"+inf", tftest::kInf, true},
                        {"-inf", -tftest::kInf, true},
                        {"3e38", 3e38f, false},
                        {"-1e30", -1e30f, false},
                        {"denormal", tftest::kDenormal, false},
                        {"largest float", 3.4028235e38f, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig = MakeFormanta();
    ASSERT_TRUE(rig.Ok());
    ReferenceVowel e{kE}, a{kA};
    std::mt19937 random(4);
    long n = 0;
    auto run = [&](int blocks, ReferenceVowel* reference, bool bad) {
      for (int b = 0; b < blocks; ++b) {
        float* in = rig.In(kInput);
        for (int i = 0; i < rig.BlockSize(); ++i) in[i] = bad && i == 40 ? c.bad : Signal(n + i, random);
        rig.host->RunBlock();
        n += rig.BlockSize();
        if (reference == nullptr) continue;
        for (int i = 0; i < rig.BlockSize(); ++i) ASSERT_EQ(rig.Out(kOutput)[i], reference->Tick(in[i]));
      }
    };
    // E gets a memory, then A takes the bad value.
    rig.host->SetValue(rig.instance, kVowel, kE);
    run(5, &e, false);
    rig.host->SetValue(rig.instance, kVowel, kA);
    run(1, nullptr, true);
    // From the next block on, A runs from silence if the value poisoned its memory (a decaying but finite
    // memory otherwise).
    if (c.poisons) {
      run(1, &a, false);
    } else {
      run(1, nullptr, false);
      ASSERT_TRUE(tftest::AllFinite(rig.Out(kOutput), rig.BlockSize())) << "one block after the bad value";
    }
    // E resumes exactly where it was.
    rig.host->SetValue(rig.instance, kVowel, kE);
    run(5, &e, false);
    rig.host->SetValue(rig.instance, kVowel, kA);
    if (c.poisons) {
      run(5, &a, false);
    } else {
      for (int b = 0; b < 5; ++b) {
        run(1, nullptr, false);
        ASSERT_TRUE(tftest::AllFinite(rig.Out(kOutput), rig.BlockSize()));
      }
    }
    EXPECT_TRUE(rig.host->GuardViolations().empty());
  }
}

}  // namespace
