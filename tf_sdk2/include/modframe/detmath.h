// Deterministic elementary functions: the same bits on every target that rounds IEEE double + - * / to
// nearest (x86-64, and i686 with SSE2 arithmetic), independent of the C library.
//
// Why: the C libraries of the two targets disagree. Measured over 2 million seeded inputs per case
// (tools/mathprobe), glibc against the 32-bit Windows runtime (msvcrt + mingwex) gives different bits for
//   tan on [0, pi/2]: 19 % of inputs (the Windows runtime misrounds 19 %, glibc 0.15 %);
//   sin, cos on [-1000, 1000]: 1.7 %; beyond 2^63 the Windows results are unrelated to the true values;
//   sinh on [-1, 1]: 30 % (neither is correctly rounded), cosh 1 %, tanh 5.5 %, atan 3 %, log10 2.4 %;
//   pow(2, x), exp2, pow(10, x), pow(x, y), exp, log, log2: 0.03 % to 0.2 %, by one unit in the last place;
//   float tanf 3.7 % (glibc's misrounds), powf 0.07 %;
// and the same bits for sqrt, floor, ceil and fmod. strtod agrees everywhere (900 000 decimal texts, exact
// midpoints included). snprintf with mingw's own stdio (__USE_MINGW_ANSI_STDIO, which the build sets and
// libstdc++ forces in C++) agrees for %f, %e, %g, %a at every precision tried, half-way cases included,
// except that a NaN with its sign bit set prints "-nan" on Linux and "nan" on Windows.
//
// How: everything here is built from + - * / on doubles, exact integer steps and bit moves; no C library
// call. Sine, cosine and tangent reduce the argument by pi/2 with Cody-Waite (pi/2 in four pieces, 150 bits)
// below 2^20 and with an exact multi-word product with the bits of 2/pi (Payne-Hanek) above, so huge
// arguments are reduced correctly too; then a table at multiples of 1/32 and short series. exp, exp2, exp10
// and pow reduce by ln2/128 against a table of 2^(j/128); log by a table of 9-bit reciprocals 1/c, c near
// the mantissa. The working values are double-double pairs, good to about 2^-65 relative, rounded once at
// the end (also into the subnormal range), so results are correctly rounded but for rare inputs whose exact
// result lies within that margin of a midpoint between two doubles, and never off by more than one ulp.
//
// Accuracy, against glibc's long double functions rounded to double, 10^6 seeded inputs per range
// (tools/mathprobe/accuracy.cpp; the inputs too close to a midpoint for the reference to decide, 0.25 %,
// are left out of the rounding count, not of the maximum):
//   function   ranges measured                               max error  correctly rounded  max |dm - glibc|
//   tan        [0, pi/2), [-1e5, 1e5], 1e6..1e300             0.500 ulp  100 %              1 ulp
//   sin, cos   [-pi, pi], [-1e5, 1e5], 1e6..1e300             0.500 ulp  100 %              1 ulp
//   exp2, pow(2, x)  [-60, 60], [-1070, 1020]                0.500 ulp  100 %              1 ulp
//   pow(10, x)       [-2, 2], [-300, 300]                    0.500 ulp  100 %              1 ulp
//   pow(x, y)  1.37^[-100, 100], (1e-300..1e300)^0.3, [0.01, 100]^-2.7, [0.5, 2]^1000.1
//                                                             0.500 ulp  100 %              1 ulp
//   exp        [-745, 709], [-1, 1]                          0.500 ulp  100 %              1 ulp
//   log, log2, log10  1e-300..1e300, [0.5, 2]                0.500 ulp  100 %              2 ulp (glibc log10)
//   sinh       [-0.5, 0.5], [-10, 10], [30, 710]             0.501 ulp  99.9999 %          2 ulp (glibc sinh)
//   cosh       [-10, 10]                                     0.500 ulp  100 %              1 ulp
// glibc itself misrounds tan in 0.25 %, sin and cos in 0.13 %, exp, exp2, pow and log in about 0.1 %; sinh,
// cosh and log10 are off by up to 1.8, 1.0 and 1.6 ulp.
//
// Speed, rough, ns per call with the C library's in brackets. x86-64: tan 27-32 (11-14), sin and cos 18-24
// (9-12), exp 15 (6), exp2 16 (4), pow(2, x) 20 (16), pow(10, x) 27 (21), pow(x, y) 54 (14), log 21 (5),
// sinh 29 (20), cosh 25 (9). 32-bit Windows build under Wine: tan 66-78 (44-49), sin and cos 41-50 (43-45),
// exp2 18 (16), pow(2, x) 44 (120), pow(x, y) 129 (87), log 40 (35), sinh 56 (112).
//
// Use: #include "modframe/detmath.h", then modframe::dm::tan(x) and so on in place of std::tan; exp10(x) is
// 10^x. The float overloads compute in double and round to float. A NaN argument comes back quieted; invalid
// cases (sin of an infinity, log of a negative number, a negative base to a non-integer power) give the
// positive quiet NaN 0x7FF8000000000000. No allocation, no exceptions, no errno, no state.
//
// Needs: double arithmetic without excess precision (on 32-bit x86: -msse2 -mfpmath=sse), and no contraction
// of a * b + c into fused multiply-adds (-ffp-contract=off, as the build sets), no -ffast-math.
#pragma once

#include <bit>
#include <cfloat>
#include <cstdint>

#if defined(__FAST_MATH__)
#error "modframe/detmath.h needs IEEE arithmetic: do not build with -ffast-math"
#endif
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
#error "modframe/detmath.h needs double arithmetic without excess precision (on 32-bit x86: -msse2 -mfpmath=sse)"
#endif

namespace modframe::dm {
namespace detail {

// ---- constants (generated by tools/mathprobe/detmath_constants.py) ----
inline constexpr double kPio2Part1 = 0x1.921fb54400000p+0;
inline constexpr double kPio2Part2 = 0x1.0b4611a600000p-34;
inline constexpr double kPio2Part3 = 0x1.3198a2e000000p-69;
inline constexpr double kPio2Part4 = 0x1.b839a252049c1p-104;
inline constexpr double kPio2Hi = 0x1.921fb54442d18p+0;
inline constexpr double kPio2Lo = 0x1.1a62633145c07p-54;
inline constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;
inline constexpr uint32_t kTwoOverPiBits[40] = {
    0xA2F9836E, 0x4E441529, 0xFC2757D1, 0xF534DDC0, 0xDB629599, 0x3C439041, 0xFE5163AB, 0xDEBBC561,
    0xB7246E3A, 0x424DD2E0, 0x06492EEA, 0x09D1921C, 0xFE1DEB1C, 0xB129A73E, 0xE88235F5, 0x2EBB4484,
    0xE99C7026, 0xB45F7E41, 0x3991D639, 0x835339F4, 0x9C845F8B, 0xBDF9283B, 0x1FF897FF, 0xDE05980F,
    0xEF2F118B, 0x5A0A6D1F, 0x6D367ECF, 0x27CB09B7, 0x4F463F66, 0x9E5FEA2D, 0x7527BAC7, 0xEBE5F17B,
    0x3D0739F7, 0x8A5292EA, 0x6BFB5FB1, 0x1F8D5D08, 0x56033046, 0xFC7B6BAB, 0xF0CFBC20, 0x9AF4361D,
};
inline constexpr double kLn2Hi = 0x1.62e42fefa39efp-1;
inline constexpr double kLn2Lo = 0x1.abc9e3b39803fp-56;
inline constexpr double kLn10Hi = 0x1.26bb1bbb55516p+1;
inline constexpr double kLn10Lo = -0x1.f48ad494ea3e9p-53;
inline constexpr double kInvLn2Hi = 0x1.71547652b82fep+0;
inline constexpr double kInvLn2Lo = 0x1.777d0ffda0d24p-56;
inline constexpr double kInvLn10Hi = 0x1.bcb7b1526e50ep-2;
inline constexpr double kInvLn10Lo = 0x1.95355baaafad3p-57;
inline constexpr double kLog10Of2Hi = 0x1.34413509f79ffp-2;
inline constexpr double kLog10Of2Lo = -0x1.9dc1da994fd21p-59;
inline constexpr double kLn2Part1 = 0x1.62e42fefa3800p-1;
inline constexpr double kLn2Part2 = 0x1.ef35793c76730p-45;
inline constexpr double kLn2By128Part1 = 0x1.62e42fef80000p-8;
inline constexpr double kLn2By128Part2 = 0x1.1cf79abc9e3b4p-43;
inline constexpr double k128ByLn2 = 0x1.71547652b82fep+7;
// 2^(j/128), j = 0..127, as pairs hi, lo
inline constexpr double kExp2Table[256] = {
    0x1.0000000000000p+0, 0x0p+0,
    0x1.0163da9fb3335p+0, 0x1.b61299ab8cdb7p-54,
    0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56,
    0x1.04315e86e7f85p+0, -0x1.0a31c1977c96ep-54,
    0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55,
    0x1.0706b29ddf6dep+0, -0x1.c91dfe2b13c27p-55,
    0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57,
    0x1.09e3ecac6f383p+0, 0x1.1487818316136p-54,
    0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54,
    0x1.0cc922b7247f7p+0, 0x1.01edc16e24f71p-54,
    0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59,
    0x1.0fb66affed31bp+0, -0x1.b9bedc44ebd7bp-57,
    0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54,
    0x1.12abdc06c31ccp+0, -0x1.1b514b36ca5c7p-58,
    0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54,
    0x1.15a98c8a58e51p+0, 0x1.2406ab9eeab0ap-55,
    0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55,
    0x1.18af9388c8deap+0, -0x1.11023d1970f6cp-54,
    0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55,
    0x1.1bbe084045cd4p+0, -0x1.95386352ef607p-54,
    0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54,
    0x1.1ed5022fcd91dp+0, -0x1.1df98027bb78cp-54,
    0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55,
    0x1.21f49917ddc96p+0, 0x1.2a97e9494a5eep-55,
    0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54,
    0x1.251ce4fb2a63fp+0, 0x1.ac155bef4f4a4p-55,
    0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55,
    0x1.284dfe1f56381p+0, -0x1.a4c3a8c3f0d7ep-54,
    0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55,
    0x1.2b87fd0dad990p+0, -0x1.10adcd6381aa4p-59,
    0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54,
    0x1.2ecafa93e2f56p+0, 0x1.1ca0f45d52383p-56,
    0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55,
    0x1.32170fc4cd831p+0, 0x1.a9ce78e18047cp-55,
    0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54,
    0x1.356c55f929ff1p+0, -0x1.b5cee5c4e4628p-55,
    0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54,
    0x1.38cae6d05d866p+0, -0x1.e958d3c9904bdp-54,
    0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56,
    0x1.3c32dc313a8e5p+0, -0x1.efff8375d29c3p-54,
    0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55,
    0x1.3fa4504ac801cp+0, -0x1.7d023f956f9f3p-54,
    0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58,
    0x1.431f5d950a897p+0, -0x1.1c7dde35f7999p-55,
    0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59,
    0x1.46a41ed1d0057p+0, 0x1.c944bd1648a76p-54,
    0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56,
    0x1.4a32af0d7d3dep+0, 0x1.9cb62f3d1be56p-54,
    0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56,
    0x1.4dcb299fddd0dp+0, 0x1.8ecdbbc6a7833p-54,
    0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54,
    0x1.516daa2cf6642p+0, -0x1.f768569bd93efp-55,
    0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55,
    0x1.551a4ca5d920fp+0, -0x1.d689cefede59bp-55,
    0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54,
    0x1.58d12d497c7fdp+0, 0x1.295e15b9a1de8p-55,
    0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54,
    0x1.5c9268a5946b7p+0, 0x1.c4b1b816986a2p-60,
    0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54,
    0x1.605e1b976dc09p+0, -0x1.3e2429b56de47p-54,
    0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54,
    0x1.6434634ccc320p+0, -0x1.c483c759d8933p-55,
    0x1.6623882552225p+0, -0x1.bb60987591c34p-54,
    0x1.68155d44ca973p+0, 0x1.038ae44f73e65p-57,
    0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54,
    0x1.6c012750bdabfp+0, -0x1.2895667ff0b0dp-56,
    0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57,
    0x1.6ff7df9519484p+0, -0x1.83c0f25860ef6p-55,
    0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55,
    0x1.73f9a48a58174p+0, -0x1.0a8d96c65d53cp-54,
    0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54,
    0x1.780694fde5d3fp+0, 0x1.866b80a02162dp-54,
    0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55,
    0x1.7c1ed0130c132p+0, 0x1.f124cd1164dd6p-54,
    0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56,
    0x1.80427543e1a12p+0, -0x1.27c86626d972bp-54,
    0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54,
    0x1.8471a4623c7adp+0, -0x1.8d684a341cdfbp-55,
    0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54,
    0x1.88ac7d98a6699p+0, 0x1.994c2f37cb53ap-54,
    0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54,
    0x1.8cf3216b5448cp+0, -0x1.0d55e32e9e3aap-56,
    0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55,
    0x1.9145b0b91ffc6p+0, -0x1.dd6792e582524p-54,
    0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57,
    0x1.95a44cbc8520fp+0, -0x1.64b7c96a5f039p-56,
    0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54,
    0x1.9a0f170ca07bap+0, -0x1.173bd91cee632p-54,
    0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56,
    0x1.9e86319e32323p+0, 0x1.824ca78e64c6ep-56,
    0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54,
    0x1.a309bec4a2d33p+0, 0x1.6305c7ddc36abp-54,
    0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54,
    0x1.a799e1330b358p+0, 0x1.bcb7ecac563c7p-54,
    0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54,
    0x1.ac36bbfd3f37ap+0, -0x1.f9234cae76cd0p-55,
    0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54,
    0x1.b0e07298db666p+0, -0x1.bdef54c80e425p-54,
    0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57,
    0x1.b59728de5593ap+0, -0x1.c71dfbbba6de3p-54,
    0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56,
    0x1.ba5b030a1064ap+0, -0x1.efcd30e54292ep-54,
    0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55,
    0x1.bf2c25bd71e09p+0, -0x1.efdca3f6b9c73p-54,
    0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55,
    0x1.c40ab5fffd07ap+0, 0x1.b4537e083c60ap-54,
    0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54,
    0x1.c8f6d9406e7b5p+0, 0x1.1acbc48805c44p-56,
    0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56,
    0x1.cdf0b555dc3fap+0, -0x1.dd83b53829d72p-55,
    0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54,
    0x1.d2f87080d89f2p+0, -0x1.d487b719d8578p-54,
    0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55,
    0x1.d80e316c98398p+0, -0x1.11ec18beddfe8p-54,
    0x1.da9e603db3285p+0, 0x1.c2300696db532p-54,
    0x1.dd321f301b460p+0, 0x1.2da5778f018c3p-54,
    0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54,
    0x1.e264614f5a129p+0, -0x1.7b627817a1496p-54,
    0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55,
    0x1.e7a51fbc74c83p+0, 0x1.2d522ca0c8de2p-54,
    0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54,
    0x1.ecf482d8e67f1p+0, -0x1.c93f3b411ad8cp-54,
    0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54,
    0x1.f252b376bba97p+0, 0x1.3a1a5bf0d8e43p-54,
    0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54,
    0x1.f7bfdad9cbe14p+0, -0x1.dbb12d006350ap-54,
    0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55,
    0x1.fd3c22b8f71f1p+0, 0x1.2eb74966579e7p-57,
};
inline constexpr int kLogTableMin = -76;
// j = -76..107: r_j (1/(1 + j/256) to 9 significant bits), then -ln(r_j) as hi, lo
inline constexpr double kLogTable[552] = {
    0x1.6c00000000000p+0,
    -0x1.686c81e9b14afp-2,
    0x1.ddea0f7f58e3dp-57,
    0x1.6a00000000000p+0,
    -0x1.62c82f2b9c795p-2,
    -0x1.7b7af915300e5p-57,
    0x1.6800000000000p+0,
    -0x1.5d1bdbf5809cap-2,
    -0x1.4236383dc7fe1p-56,
    0x1.6600000000000p+0,
    -0x1.5767717455a6cp-2,
    -0x1.526adb283660cp-56,
    0x1.6400000000000p+0,
    -0x1.51aad872df82dp-2,
    -0x1.3927ac19f55e3p-59,
    0x1.6200000000000p+0,
    -0x1.4be5f957778a1p-2,
    0x1.259b35b04813dp-57,
    0x1.6000000000000p+0,
    -0x1.4618bc21c5ec2p-2,
    -0x1.f42decdeccf1dp-56,
    0x1.5e00000000000p+0,
    -0x1.404308686a7e4p-2,
    0x1.0bcfb6082ce6dp-56,
    0x1.5d00000000000p+0,
    -0x1.3d54fa5c1f710p-2,
    0x1.e3265c6a1c98dp-56,
    0x1.5b00000000000p+0,
    -0x1.3772662bfd85bp-2,
    0x1.b5629d8117de7p-59,
    0x1.5900000000000p+0,
    -0x1.31871c9544185p-2,
    0x1.51acc4c09b379p-60,
    0x1.5700000000000p+0,
    -0x1.2b9303ab89d25p-2,
    0x1.896b5fd852ad4p-56,
    0x1.5500000000000p+0,
    -0x1.2596010df763ap-2,
    0x1.0f76c57075e9ep-58,
    0x1.5400000000000p+0,
    -0x1.22941fbcf7966p-2,
    0x1.76f5eb09628afp-56,
    0x1.5200000000000p+0,
    -0x1.1c898c16999fbp-2,
    0x1.0e5c62aff1c44p-60,
    0x1.5000000000000p+0,
    -0x1.1675cababa60ep-2,
    -0x1.ce63eab883717p-61,
    0x1.4e00000000000p+0,
    -0x1.1058bf9ae4ad5p-2,
    -0x1.89fa0ab4cb31dp-58,
    0x1.4d00000000000p+0,
    -0x1.0d46b579ab74bp-2,
    -0x1.03ec81c3cbd92p-57,
    0x1.4b00000000000p+0,
    -0x1.071b85fcd590dp-2,
    -0x1.d1707f97bde80p-58,
    0x1.4900000000000p+0,
    -0x1.00e6c45ad501dp-2,
    0x1.cb9568ff6feadp-57,
    0x1.4800000000000p+0,
    -0x1.fb9186d5e3e2bp-3,
    0x1.caaae64f21acbp-57,
    0x1.4600000000000p+0,
    -0x1.ef0adcbdc5936p-3,
    -0x1.48637950dc20dp-57,
    0x1.4400000000000p+0,
    -0x1.e27076e2af2e6p-3,
    0x1.61578001e0162p-59,
    0x1.4300000000000p+0,
    -0x1.dc1bca0abec7dp-3,
    -0x1.834c51998b6fcp-57,
    0x1.4100000000000p+0,
    -0x1.cf6354e09c5dcp-3,
    -0x1.239a07d55b695p-57,
    0x1.4000000000000p+0,
    -0x1.c8ff7c79a9a22p-3,
    0x1.4f689f8434012p-57,
    0x1.3e00000000000p+0,
    -0x1.bc286742d8cd6p-3,
    -0x1.4fce744870f55p-58,
    0x1.3d00000000000p+0,
    -0x1.b5b519e8fb5a4p-3,
    -0x1.ba27fdc19e1a0p-57,
    0x1.3b00000000000p+0,
    -0x1.a8becfc882f19p-3,
    0x1.e8c37918c39ebp-58,
    0x1.3a00000000000p+0,
    -0x1.a23bc1fe2b563p-3,
    -0x1.93711b07a998cp-59,
    0x1.3800000000000p+0,
    -0x1.9525a9cf456b4p-3,
    -0x1.d904c1d4e2e26p-57,
    0x1.3700000000000p+0,
    -0x1.8e928de886d41p-3,
    0x1.569d851a56770p-57,
    0x1.3500000000000p+0,
    -0x1.815c0a14357ebp-3,
    0x1.4be48073a0564p-58,
    0x1.3400000000000p+0,
    -0x1.7ab890210d909p-3,
    -0x1.be36b2d6a0608p-59,
    0x1.3200000000000p+0,
    -0x1.6d60fe719d21dp-3,
    0x1.caae268ecd179p-57,
    0x1.3100000000000p+0,
    -0x1.66acd4272ad51p-3,
    0x1.0900e4e1ea8b2p-58,
    0x1.2f00000000000p+0,
    -0x1.59338d9982086p-3,
    0x1.65d22aa8ad7cfp-58,
    0x1.2e00000000000p+0,
    -0x1.526e5e3a1b438p-3,
    0x1.746ff8a470d3ap-57,
    0x1.2d00000000000p+0,
    -0x1.4ba36f39a55e5p-3,
    -0x1.68981bcc36756p-57,
    0x1.2b00000000000p+0,
    -0x1.3dfc2b0ecc62ap-3,
    0x1.ab3a8e7d81017p-58,
    0x1.2a00000000000p+0,
    -0x1.371fc201e8f74p-3,
    -0x1.de6cb62af18a0p-58,
    0x1.2900000000000p+0,
    -0x1.303d718e47fd3p-3,
    0x1.6b9c7d96091fap-63,
    0x1.2700000000000p+0,
    -0x1.2266f190a5acbp-3,
    -0x1.f547bf1809e88p-57,
    0x1.2600000000000p+0,
    -0x1.1b72ad52f67a0p-3,
    -0x1.483023472cd74p-58,
    0x1.2500000000000p+0,
    -0x1.14785846742acp-3,
    -0x1.a28813e3a7f07p-57,
    0x1.2300000000000p+0,
    -0x1.0671512ca596ep-3,
    -0x1.50c647eb86499p-58,
    0x1.2200000000000p+0,
    -0x1.fec9131dbeabbp-4,
    0x1.5746b9981b36cp-58,
    0x1.2100000000000p+0,
    -0x1.f0a30c01162a6p-4,
    -0x1.85f325c5bbacdp-58,
    0x1.1f00000000000p+0,
    -0x1.d4313d66cb35dp-4,
    -0x1.790dd951d90fap-58,
    0x1.1e00000000000p+0,
    -0x1.c5e548f5bc743p-4,
    -0x1.5d617ef8161b1p-60,
    0x1.1d00000000000p+0,
    -0x1.b78c82bb0eda1p-4,
    -0x1.0878cf0327e21p-61,
    0x1.1c00000000000p+0,
    -0x1.a926d3a4ad563p-4,
    -0x1.942f48aa70ea9p-58,
    0x1.1a00000000000p+0,
    -0x1.8c345d6319b21p-4,
    0x1.4a697ab3424a9p-61,
    0x1.1900000000000p+0,
    -0x1.7da766d7b12cdp-4,
    0x1.eeedfcdd94131p-58,
    0x1.1800000000000p+0,
    -0x1.6f0d28ae56b4cp-4,
    0x1.906d99184b992p-58,
    0x1.1700000000000p+0,
    -0x1.60658a93750c4p-4,
    0x1.388458ec21b6ap-58,
    0x1.1600000000000p+0,
    -0x1.51b073f06183fp-4,
    -0x1.a49e39a1a8be4p-58,
    0x1.1500000000000p+0,
    -0x1.42edcbea646f0p-4,
    -0x1.ddd4f935996c9p-59,
    0x1.1300000000000p+0,
    -0x1.253f62f0a1417p-4,
    0x1.c125963fc4cfdp-62,
    0x1.1200000000000p+0,
    -0x1.16536eea37ae1p-4,
    0x1.79da3e8c22cdap-60,
    0x1.1100000000000p+0,
    -0x1.075983598e471p-4,
    -0x1.80da5333c45b8p-59,
    0x1.1000000000000p+0,
    -0x1.f0a30c01162a6p-5,
    -0x1.85f325c5bbacdp-59,
    0x1.0f00000000000p+0,
    -0x1.d276b8adb0b52p-5,
    -0x1.1e3c53257fd47p-61,
    0x1.0e00000000000p+0,
    -0x1.b42dd711971bfp-5,
    0x1.eb9759c130499p-60,
    0x1.0d00000000000p+0,
    -0x1.95c830ec8e3ebp-5,
    -0x1.f5a0e80520bf2p-59,
    0x1.0b00000000000p+0,
    -0x1.58a5bafc8e4d5p-5,
    0x1.ce55c2b4e2b72p-59,
    0x1.0a00000000000p+0,
    -0x1.39e87b9febd60p-5,
    0x1.5bfa937f551bbp-59,
    0x1.0900000000000p+0,
    -0x1.1b0d98923d980p-5,
    0x1.e9ae889bac481p-60,
    0x1.0800000000000p+0,
    -0x1.f829b0e783300p-6,
    -0x1.33e3f04f1ef23p-60,
    0x1.0700000000000p+0,
    -0x1.b9fc027af9198p-6,
    0x1.0ae69229dc868p-64,
    0x1.0600000000000p+0,
    -0x1.7b91b07d5b11bp-6,
    0x1.5b602ace3a510p-60,
    0x1.0500000000000p+0,
    -0x1.3cea44346a575p-6,
    0x1.0cb5a902b3a1cp-62,
    0x1.0400000000000p+0,
    -0x1.fc0a8b0fc03e4p-7,
    0x1.83092c59642a1p-62,
    0x1.0300000000000p+0,
    -0x1.7dc475f810a77p-7,
    0x1.16d7687d3df21p-62,
    0x1.0200000000000p+0,
    -0x1.fe02a6b106789p-8,
    0x1.e44b7e3711ebfp-67,
    0x1.0100000000000p+0,
    -0x1.ff00aa2b10bc0p-9,
    -0x1.2821ad5a6d353p-63,
    0x1.0000000000000p+0,
    0x0p+0,
    0x0p+0,
    0x1.fe00000000000p-1,
    0x1.0080559588b35p-8,
    0x1.f96638cf63677p-62,
    0x1.fc00000000000p-1,
    0x1.010157588de71p-7,
    0x1.46662d417ced0p-62,
    0x1.fa00000000000p-1,
    0x1.82448a388a2aap-7,
    0x1.04b16137f09a0p-62,
    0x1.f800000000000p-1,
    0x1.0205658935847p-6,
    0x1.27c8e8416e71fp-60,
    0x1.f600000000000p-1,
    0x1.432a925980cc1p-6,
    -0x1.8cdaf39004192p-60,
    0x1.f400000000000p-1,
    0x1.8492528c8cabfp-6,
    -0x1.d192d0619fa67p-60,
    0x1.f200000000000p-1,
    0x1.c63d2ec14aaf2p-6,
    -0x1.ce030a686bd86p-60,
    0x1.f000000000000p-1,
    0x1.0415d89e74444p-5,
    0x1.c05cf1d753622p-59,
    0x1.ef00000000000p-1,
    0x1.149e3e4005a8dp-5,
    -0x1.53482d1f9d7d7p-61,
    0x1.ed00000000000p-1,
    0x1.35c8bfaa1306bp-5,
    -0x1.50830a65543a4p-63,
    0x1.eb00000000000p-1,
    0x1.5715c4c03ceefp-5,
    -0x1.bbf88ec501b56p-61,
    0x1.e900000000000p-1,
    0x1.788595a3577bap-5,
    0x1.e5ef898b67923p-59,
    0x1.e700000000000p-1,
    0x1.9a187b573de7cp-5,
    -0x1.727626c86b3abp-59,
    0x1.e500000000000p-1,
    0x1.bbcebfc68f420p-5,
    0x1.e5cf3a0f56f72p-60,
    0x1.e400000000000p-1,
    0x1.ccb73cdddb2ccp-5,
    -0x1.e48fb0500efd4p-59,
    0x1.e200000000000p-1,
    0x1.eea31c006b87cp-5,
    -0x1.3e4fc93b7b66cp-59,
    0x1.e000000000000p-1,
    0x1.08598b59e3a07p-4,
    -0x1.dd7009902bf32p-58,
    0x1.de00000000000p-1,
    0x1.1973bd1465567p-4,
    -0x1.7558367a6acf6p-59,
    0x1.dd00000000000p-1,
    0x1.2207b5c78549ep-4,
    -0x1.cc0fbce104eaap-58,
    0x1.db00000000000p-1,
    0x1.333d7f8183f4bp-4,
    0x1.a92afc8ef70b1p-58,
    0x1.d900000000000p-1,
    0x1.4485e03dbdfadp-4,
    0x1.1ba349aadbc6ep-58,
    0x1.d700000000000p-1,
    0x1.55e10050e0384p-4,
    -0x1.45f9d61c68c1bp-58,
    0x1.d600000000000p-1,
    0x1.5e95a4d9791cbp-4,
    0x1.f38745c5c450ap-58,
    0x1.d400000000000p-1,
    0x1.700d30aeac0e1p-4,
    -0x1.72566212cdd05p-61,
    0x1.d200000000000p-1,
    0x1.8197e2f40e3f0p-4,
    0x1.b9f2dffbeed43p-60,
    0x1.d100000000000p-1,
    0x1.8a6477a91dc29p-4,
    -0x1.fa83214904842p-59,
    0x1.cf00000000000p-1,
    0x1.9c0c32d4d2548p-4,
    0x1.fb0be3ccc1532p-59,
    0x1.ce00000000000p-1,
    0x1.a4e7640b1bc38p-4,
    -0x1.5b5ca203e4259p-58,
    0x1.cc00000000000p-1,
    0x1.b6ac88dad5b1cp-4,
    -0x1.0057eed1ca59fp-59,
    0x1.ca00000000000p-1,
    0x1.c885801bc4b23p-4,
    0x1.a38cb559a6706p-58,
    0x1.c900000000000p-1,
    0x1.d179788219364p-4,
    0x1.9daf7df76ad2ap-59,
    0x1.c700000000000p-1,
    0x1.e3707ee30487bp-4,
    0x1.09ccecd579d99p-58,
    0x1.c600000000000p-1,
    0x1.ec739830a1120p-4,
    -0x1.a2bf991780d3fp-59,
    0x1.c400000000000p-1,
    0x1.fe89139dbd566p-4,
    -0x1.ac9f4215f9393p-58,
    0x1.c200000000000p-1,
    0x1.08598b59e3a07p-3,
    -0x1.dd7009902bf32p-57,
    0x1.c100000000000p-1,
    0x1.0ce7ecdccc28dp-3,
    -0x1.692a0055dc959p-57,
    0x1.bf00000000000p-1,
    0x1.160c8024b27b1p-3,
    -0x1.2d56ff61c2bfbp-57,
    0x1.be00000000000p-1,
    0x1.1aa2b7e23f72ap-3,
    -0x1.c6ef1d9b2ef7ep-59,
    0x1.bc00000000000p-1,
    0x1.23d712a49c202p-3,
    -0x1.6e38161051d69p-57,
    0x1.bb00000000000p-1,
    0x1.28753bc11aba5p-3,
    -0x1.6394d9fa33311p-57,
    0x1.b900000000000p-1,
    0x1.31b994d3a4f85p-3,
    -0x1.c4716bdfc0cc9p-58,
    0x1.b800000000000p-1,
    0x1.365fcb0159016p-3,
    0x1.7d411a5b944adp-58,
    0x1.b600000000000p-1,
    0x1.3fb45a59928ccp-3,
    -0x1.d87e6a354d056p-57,
    0x1.b500000000000p-1,
    0x1.4462b9dc9b3dcp-3,
    -0x1.629c46c186385p-58,
    0x1.b300000000000p-1,
    0x1.4dc7b897bc1c8p-3,
    -0x1.927d47803c5f4p-57,
    0x1.b200000000000p-1,
    0x1.527e5e4a1b58dp-3,
    -0x1.71a9682395bfdp-61,
    0x1.b100000000000p-1,
    0x1.5737cc9018cddp-3,
    0x1.4f4d710fec38ep-57,
    0x1.af00000000000p-1,
    0x1.60b3100b09476p-3,
    -0x1.5b2623e05016bp-58,
    0x1.ae00000000000p-1,
    0x1.6574ebe8c133ap-3,
    -0x1.d34f0f4621bedp-60,
    0x1.ac00000000000p-1,
    0x1.6f0128b756abcp-3,
    -0x1.8de59c21e166cp-57,
    0x1.ab00000000000p-1,
    0x1.73cb9074fd14dp-3,
    -0x1.521a000b4cf01p-57,
    0x1.aa00000000000p-1,
    0x1.7898d85444c73p-3,
    0x1.ef8f6ebcfb201p-58,
    0x1.a800000000000p-1,
    0x1.823c16551a3c2p-3,
    -0x1.1232ce70be781p-57,
    0x1.a700000000000p-1,
    0x1.871213750e994p-3,
    0x1.d685f35eea2a0p-57,
    0x1.a500000000000p-1,
    0x1.90c6db9fcbcd9p-3,
    0x1.054473941ad99p-57,
    0x1.a400000000000p-1,
    0x1.95a5adcf7017fp-3,
    0x1.142c507fb7a3dp-58,
    0x1.a300000000000p-1,
    0x1.9a8778debaa38p-3,
    0x1.f47dfd871f87fp-57,
    0x1.a100000000000p-1,
    0x1.a454082e6ab05p-3,
    0x1.df207dc5c34c6p-58,
    0x1.a000000000000p-1,
    0x1.a93ed3c8ad9e3p-3,
    0x1.bcafa9de97203p-57,
    0x1.9f00000000000p-1,
    0x1.ae2ca6f672bd4p-3,
    0x1.ab5ca9eaa088ap-57,
    0x1.9d00000000000p-1,
    0x1.b811730b823d2p-3,
    0x1.a0ee735d9f0ecp-60,
    0x1.9c00000000000p-1,
    0x1.bd087383bd8adp-3,
    0x1.dd355f6a516d7p-60,
    0x1.9b00000000000p-1,
    0x1.c2028ab17f9b4p-3,
    0x1.f11aa3853a5f1p-57,
    0x1.9a00000000000p-1,
    0x1.c6ffbc6f00f71p-3,
    -0x1.8e58b2c57a4a5p-57,
    0x1.9800000000000p-1,
    0x1.d1037f2655e7bp-3,
    0x1.60629242471a2p-57,
    0x1.9700000000000p-1,
    0x1.d60a17f903515p-3,
    -0x1.c0df841a71b7ap-57,
    0x1.9600000000000p-1,
    0x1.db13db0d48940p-3,
    0x1.aa11d49f96cb9p-58,
    0x1.9500000000000p-1,
    0x1.e020cc6235ab5p-3,
    0x1.fea48dd7b81d1p-58,
    0x1.9300000000000p-1,
    0x1.ea4449f04aaf5p-3,
    -0x1.d33919ab94074p-57,
    0x1.9200000000000p-1,
    0x1.ef5ade4dcffe6p-3,
    -0x1.08ab2ddc708a0p-58,
    0x1.9100000000000p-1,
    0x1.f474b134df229p-3,
    -0x1.27c77ded76aadp-58,
    0x1.9000000000000p-1,
    0x1.f991c6cb3b379p-3,
    0x1.f665066f980a2p-57,
    0x1.8e00000000000p-1,
    0x1.01eae5626c691p-2,
    -0x1.18290bd2932e2p-59,
    0x1.8d00000000000p-1,
    0x1.047e60cde83b8p-2,
    -0x1.0779634061cbcp-56,
    0x1.8c00000000000p-1,
    0x1.07138604d5862p-2,
    0x1.cdb16ed4e9138p-56,
    0x1.8b00000000000p-1,
    0x1.09aa572e6c6d4p-2,
    0x1.43c2e68684d53p-57,
    0x1.8a00000000000p-1,
    0x1.0c42d676162e3p-2,
    0x1.162c79d5d11eep-58,
    0x1.8800000000000p-1,
    0x1.1178e8227e47cp-2,
    -0x1.0e63a5f01c691p-57,
    0x1.8700000000000p-1,
    0x1.14167ef367783p-2,
    0x1.e0936abd4fa6ep-62,
    0x1.8600000000000p-1,
    0x1.16b5ccbacfb73p-2,
    0x1.66fbd28b40935p-56,
    0x1.8500000000000p-1,
    0x1.1956d3b9bc2fap-2,
    0x1.7b9d68d50a15dp-56,
    0x1.8400000000000p-1,
    0x1.1bf99635a6b95p-2,
    -0x1.12aeb84249223p-57,
    0x1.8300000000000p-1,
    0x1.1e9e1678899f4p-2,
    0x1.512c3749a1e4ep-56,
    0x1.8200000000000p-1,
    0x1.214456d0eb8d4p-2,
    0x1.f7ae91aeba60ap-57,
    0x1.8000000000000p-1,
    0x1.269621134db92p-2,
    0x1.e0efadd9db02bp-56,
    0x1.7f00000000000p-1,
    0x1.2941afb186b7cp-2,
    -0x1.856e61c515740p-57,
    0x1.7e00000000000p-1,
    0x1.2bef07cdc9354p-2,
    -0x1.82dad7fd86088p-56,
    0x1.7d00000000000p-1,
    0x1.2e9e2bce12286p-2,
    0x1.8251a3b83d97ap-62,
    0x1.7c00000000000p-1,
    0x1.314f1e1d35ce4p-2,
    -0x1.3d69909e5c3dcp-56,
    0x1.7b00000000000p-1,
    0x1.3401e12aecba1p-2,
    -0x1.cd55b8a4746c0p-58,
    0x1.7a00000000000p-1,
    0x1.36b6776be1117p-2,
    -0x1.324f0e883858ep-58,
    0x1.7900000000000p-1,
    0x1.396ce359bbf54p-2,
    -0x1.ce2b31b31e8b0p-58,
    0x1.7800000000000p-1,
    0x1.3c25277333184p-2,
    -0x1.2ad27e50a8ec6p-56,
    0x1.7600000000000p-1,
    0x1.419b423d5e8c7p-2,
    0x1.0dbb243827392p-57,
    0x1.7500000000000p-1,
    0x1.44591e0539f49p-2,
    -0x1.2b125247b0fa5p-56,
    0x1.7400000000000p-1,
    0x1.4718dc271c41bp-2,
    0x1.8fb4c14c56eefp-60,
    0x1.7300000000000p-1,
    0x1.49da7f3bcc41fp-2,
    -0x1.9964a168ccacap-57,
    0x1.7200000000000p-1,
    0x1.4c9e09e172c3cp-2,
    -0x1.123615b147a5dp-58,
    0x1.7100000000000p-1,
    0x1.4f637ebba9810p-2,
    -0x1.58cb3124b9245p-56,
    0x1.7000000000000p-1,
    0x1.522ae0738a3d8p-2,
    -0x1.8f7e9b38a6979p-57,
    0x1.6f00000000000p-1,
    0x1.54f431b7be1a9p-2,
    -0x1.aacfdbbdab914p-56,
    0x1.6e00000000000p-1,
    0x1.57bf753c8d1fbp-2,
    -0x1.0908d15f88b63p-57,
    0x1.6d00000000000p-1,
    0x1.5a8cadbbedfa1p-2,
    -0x1.e6c2bdfb3e037p-58,
    0x1.6c00000000000p-1,
    0x1.5d5bddf595f30p-2,
    -0x1.6541148cbb8a2p-56,
    0x1.6b00000000000p-1,
    0x1.602d08af091ecp-2,
    -0x1.6e8920c09b73fp-58,
    0x1.6a00000000000p-1,
    0x1.630030b3aac49p-2,
    0x1.dc18ce51fff99p-57,
    0x1.6900000000000p-1,
    0x1.65d558d4ce00bp-2,
    -0x1.7605a4748480ap-56,
};
// tan(j/32), j = 0..26, as pairs hi, lo
inline constexpr double kTanTable[54] = {
    0x0p+0,
    0x0p+0,
    0x1.00155777aec08p-5,
    0x1.5f48b25fa0262p-59,
    0x1.005577854df01p-4,
    -0x1.f35b10671bea1p-58,
    0x1.8121042019d39p-4,
    0x1.e53de54163d36p-58,
    0x1.01577af1511a5p-3,
    -0x1.fba60a478d2b0p-59,
    0x1.42a13df7bb968p-3,
    -0x1.981948de81ac0p-57,
    0x1.84906f1132568p-3,
    0x1.20efcd2f809c3p-60,
    0x1.c7490a1d1e12dp-3,
    0x1.d2fc0e48d3694p-58,
    0x1.05785a43c4c56p-2,
    -0x1.9c6bfe7769a3dp-58,
    0x1.27d78b40b7704p-2,
    0x1.f391de0df335dp-56,
    0x1.4ad71ed51ce39p-2,
    -0x1.b8c42b22fff4bp-56,
    0x1.6e8d85a6493e1p-2,
    -0x1.80e8ea578b238p-56,
    0x1.9312d859bf8b0p-2,
    -0x1.de9ddeb7d4180p-57,
    0x1.b8811e4d009c3p-2,
    -0x1.2f8192327ea6bp-58,
    0x1.def49eaab37a1p-2,
    0x1.1e48c7a265428p-56,
    0x1.03461f08a685dp-1,
    -0x1.71d22a449a2eap-55,
    0x1.17b4f5bf3474ap-1,
    0x1.0c5e59201e209p-55,
    0x1.2cd98fea0ab88p-1,
    0x1.bf004c33955cbp-57,
    0x1.42c8ba0e9537ap-1,
    -0x1.1817d3747956ap-56,
    0x1.5999a9e0f5129p-1,
    -0x1.ebf504ca1c5d4p-56,
    0x1.7166689d41ef0p-1,
    -0x1.f44ffce65ed2bp-55,
    0x1.8a4c52ca75a77p-1,
    0x1.4d66e6bea4d61p-55,
    0x1.a46cb2be6a0b2p-1,
    -0x1.29a64ecb1df2ep-56,
    0x1.bfed7cca66b49p-1,
    0x1.8d237cd4d9245p-55,
    0x1.dcfa36110eeecp-1,
    -0x1.f3cf665127fd2p-57,
    0x1.fbc511df5917fp-1,
    0x1.4e6ef3dde2f07p-55,
    0x1.0e442aa4c1ea0p+0,
    -0x1.1f90dd92d21f9p-55,
};
// sin(j/32), cos(j/32), j = 0..26, as hi, lo, hi, lo
inline constexpr double kSinCosTable[108] = {
    0x0p+0,
    0x0p+0,
    0x1.0000000000000p+0,
    0x0p+0,
    0x1.ffeaaaeeee86fp-6,
    -0x1.cd406fb224ae2p-60,
    0x1.ffc00155527d3p-1,
    -0x1.3b54492d89b5bp-55,
    0x1.ffaaaeeed4edbp-5,
    -0x1.2d16d32684b69p-59,
    0x1.ff0015549f4d3p-1,
    0x1.328387b99426fp-55,
    0x1.7f701032550e4p-4,
    0x1.afc2d1800501ap-60,
    0x1.fdc06bf7e6b9bp-1,
    0x1.31902b535f8dbp-55,
    0x1.feaaeee86ee36p-4,
    -0x1.afcb2bcc6f03bp-59,
    0x1.fc015527d5bd3p-1,
    0x1.b68f35094efb8p-55,
    0x1.3eb312c5d66cbp-3,
    0x1.47d666b66cb91p-57,
    0x1.f9c340a7cc428p-1,
    0x1.c5b6b063b7462p-55,
    0x1.7dc102fbaf2b5p-3,
    0x1.5ab50e23c97c3p-59,
    0x1.f706bdf9ece1cp-1,
    -0x1.698c80c36dcb4p-55,
    0x1.bc6f84edc6199p-3,
    0x1.9c1a56a7b0cabp-57,
    0x1.f3cc7c3b3d16ep-1,
    -0x1.21a3ad28a3494p-57,
    0x1.faaeed4f31577p-3,
    -0x1.15d88508e32b8p-57,
    0x1.f01549f7deea1p-1,
    0x1.d3c1e99e5cafdp-55,
    0x1.1c37d64c6b876p-2,
    0x1.46076fe0dcff4p-56,
    0x1.ebe214f76efa8p-1,
    -0x1.02f9f12ba543ep-55,
    0x1.3ad129769d3d8p-2,
    0x1.03d550487839ap-63,
    0x1.e733ea0193d40p-1,
    -0x1.6428b3546ce13p-55,
    0x1.591bc9fa2f597p-2,
    0x1.7c74bac3fe0cbp-57,
    0x1.e20bf49acd6c1p-1,
    -0x1.660aec7ef636bp-58,
    0x1.7710255764214p-2,
    -0x1.6ead7314bb6cep-57,
    0x1.dc6b7eb995912p-1,
    0x1.4b364776dcd35p-58,
    0x1.94a6be9f546c5p-2,
    -0x1.69ce13e683f58p-56,
    0x1.d653f073e4040p-1,
    -0x1.76236434bec37p-55,
    0x1.b1d8305321617p-2,
    -0x1.ae242cb99f519p-56,
    0x1.cfc6cfa52ad9fp-1,
    0x1.8b5b5508f2a0dp-55,
    0x1.ce9d2e3d4a51fp-2,
    -0x1.2fc8a12dae298p-57,
    0x1.c8c5bf8ce1a84p-1,
    0x1.ab3d1a1590123p-56,
    0x1.eaee8744b05f0p-2,
    -0x1.789b43c9b027dp-58,
    0x1.c1528065b7d50p-1,
    -0x1.892111312e828p-55,
    0x1.0362939c69955p-1,
    -0x1.2d8cd78397b01p-55,
    0x1.b96eeef58840ep-1,
    0x1.45a3cc78fade0p-58,
    0x1.110d0c4b69c3bp-1,
    0x1.d918998809981p-55,
    0x1.b11d04162a4c6p-1,
    0x1.1dd561efbc0c2p-56,
    0x1.1e7343236574cp-1,
    0x1.22a3fa4f41d5ap-56,
    0x1.a85ed4373e02dp-1,
    0x1.9be06385ec792p-57,
    0x1.2b91dea88421ep-1,
    -0x1.fa371db216ab0p-55,
    0x1.9f368ed912f85p-1,
    -0x1.1d200c5791606p-55,
    0x1.386597456282bp-1,
    -0x1.10fada93b07a8p-56,
    0x1.95a67e00cb1fdp-1,
    -0x1.0befda21f862dp-55,
    0x1.44eb381cf386bp-1,
    -0x1.3ed6c1e6a5505p-55,
    0x1.8bb105a5dc900p-1,
    0x1.863e03e9474c1p-55,
    0x1.511f9fd7b351cp-1,
    -0x1.5c0e861c48831p-55,
    0x1.8158a31916d5dp-1,
    -0x1.de8b90b8228dep-57,
    0x1.5cffc16bf8f0dp-1,
    0x1.96cb370eb578ap-55,
    0x1.769fec655211fp-1,
    -0x1.827d5cf8c68c5p-57,
    0x1.6888a4e134b2fp-1,
    -0x1.6b7d37644d5e6p-55,
    0x1.6b898fa9efb5dp-1,
    0x1.15ac786ccf4b2p-56,
    0x1.73b7680dea578p-1,
    -0x1.2248306dc12a2p-56,
    0x1.6018526f563dfp-1,
    0x1.46ca5e0e432d0p-55,
};
// ---- end of generated constants ----

inline constexpr double kInf = __builtin_inf();
// The NaN of invalid operations, as fixed bits: the hardware's default NaN and a compiler's folded one differ.
inline double Invalid()
{
  return std::bit_cast<double>(uint64_t{0x7FF8000000000000});
}
inline constexpr double kRoundMagic = 0x1.8p52;  // (x + magic) - magic rounds x to an integer, |x| < 2^51

// sin d = d + d^3 (-1/6 + d^2/120 - ...), cos d = 1 + d^2 (-1/2 + d^2/24 - ...): Taylor coefficients
inline constexpr double kSinP[4] = {-0x1.5555555555555p-3, 0x1.1111111111111p-7, -0x1.a01a01a01a01ap-13,
                                    0x1.71de3a556c734p-19};
inline constexpr double kCosQ[4] = {-0x1p-1, 0x1.5555555555555p-5, -0x1.6c16c16c16c17p-10, 0x1.a01a01a01a01ap-16};
inline constexpr double kSixthHi = 0x1.5555555555555p-3;
inline constexpr double kSixthLo = 0x1.5555555555555p-57;
// sinh r = r + r z (1/6 + z T(z)); T holds 1/5!, 1/7!, ..., 1/19!
inline constexpr double kSinhT[8] = {0x1.1111111111111p-7,  0x1.a01a01a01a01ap-13, 0x1.71de3a556c734p-19,
                                     0x1.ae64567f544e4p-26, 0x1.6124613a86d09p-33, 0x1.ae7f3e733b81fp-41,
                                     0x1.952c77030ad4ap-49, 0x1.2f49b46814157p-57};
// tan d = d + d^3 (1/3 + d^2 (2/15 + ...)): Taylor coefficients of d^3 .. d^13
inline constexpr double kTanC[6] = {0x1.5555555555555p-2, 0x1.1111111111111p-3, 0x1.ba1ba1ba1ba1cp-5,
                                    0x1.664f4882c10fap-6, 0x1.226e355e6c23dp-7, 0x1.d6d3d0e157de0p-9};

inline double FromBits(uint64_t b)
{
  return std::bit_cast<double>(b);
}
inline uint64_t ToBits(double x)
{
  return std::bit_cast<uint64_t>(x);
}
inline double Abs(double x)
{
  return FromBits(ToBits(x) & 0x7FFFFFFFFFFFFFFFull);
}
inline bool IsNan(double x)
{
  return x != x;
}
// 2^e for -1022 <= e <= 1023.
inline double Pow2(int e)
{
  return FromBits(static_cast<uint64_t>(e + 1023) << 52);
}

// Double-double value hi + lo with |lo| <= ulp(hi) / 2 (mostly).
struct DD {
  double hi, lo;
};

inline DD TwoSum(double a, double b)
{
  double s = a + b;
  double bb = s - a;
  return {s, (a - (s - bb)) + (b - bb)};
}
// Needs |a| >= |b| or a == 0.
inline DD FastTwoSum(double a, double b)
{
  double s = a + b;
  return {s, b - (s - a)};
}
// Exact product a * b = hi + lo (Dekker), for |a|, |b| < 2^995.
inline DD TwoProd(double a, double b)
{
  double p = a * b;
  double ta = 134217729.0 * a, tb = 134217729.0 * b;
  double ah = ta - (ta - a), al = a - ah;
  double bh = tb - (tb - b), bl = b - bh;
  return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}
// (a.hi + a.lo) * (bh + bl)
inline DD Mul(DD a, double bh, double bl)
{
  DD p = TwoProd(a.hi, bh);
  return FastTwoSum(p.hi, p.lo + (a.hi * bl + a.lo * bh));
}

// ---- sine, cosine, tangent ----

// x = q pi/2 + (hi + lo), |hi + lo| <= pi/4 (slightly more at worst); q taken mod 4.
struct Reduced {
  double hi, lo;
  int q;
};

// Cody-Waite with pi/2 in four pieces (33, 33, 33, 53 significant bits), for |x| < 2^20: k times each of the
// first three pieces is exact, so the reduced argument carries about 150 bits of pi/2.
inline Reduced ReduceMedium(double x)
{
  double kf = (x * kTwoOverPi + kRoundMagic) - kRoundMagic;
  double a = x - kf * kPio2Part1;  // exact
  DD s = TwoSum(a, -(kf * kPio2Part2));
  DD t = TwoSum(s.hi, -(kf * kPio2Part3));
  DD r = TwoSum(t.hi, (s.lo + t.lo) - kf * kPio2Part4);
  return {r.hi, r.lo, static_cast<int>(kf) & 3};
}

// Payne-Hanek for finite |x| >= 2^20: the exact integer product of the mantissa with a 224-bit window of the
// bits of 2/pi, aligned so that every bit left out is either a multiple of 4 or below 2^-138.
inline Reduced ReduceLarge(double x)
{
  uint64_t bits = ToBits(x);
  bool negative = (bits >> 63) != 0;
  int e = static_cast<int>((bits >> 52) & 0x7FF) - 1023;  // |x| = m 2^(e - 52)
  uint64_t m = (bits & 0xFFFFFFFFFFFFFull) | (1ull << 52);
  int first = e - 53 < 1 ? 1 : e - 53;  // first bit of 2/pi that matters
  int limb = (first - 1) / 32;
  int first_bit = 32 * limb + 1;
  int point = first_bit + 275 - e;  // binary point of the product, counted in bits from its bottom
  uint32_t w[7];                    // window, little endian
  for (int i = 0; i < 7; ++i) w[i] = kTwoOverPiBits[limb + 6 - i];
  uint32_t p[12] = {};
  const uint32_t mm[2] = {static_cast<uint32_t>(m), static_cast<uint32_t>(m >> 32)};
  for (int j = 0; j < 2; ++j) {
    uint64_t carry = 0;
    for (int i = 0; i < 7; ++i) {
      uint64_t t = static_cast<uint64_t>(w[i]) * mm[j] + p[i + j] + carry;
      p[i + j] = static_cast<uint32_t>(t);
      carry = t >> 32;
    }
    p[7 + j] = static_cast<uint32_t>(carry);
  }
  auto bits64 = [&p](int pos) {  // bits pos .. pos + 63 of the product
    int l = pos >> 5, o = pos & 31;
    uint64_t v = (static_cast<uint64_t>(p[l + 1]) << 32 | p[l]) >> o;
    if (o) v |= static_cast<uint64_t>(p[l + 2]) << (64 - o);
    return v;
  };
  int q = static_cast<int>(bits64(point) & 3);
  uint64_t fh = bits64(point - 64), fl = bits64(point - 128);  // fraction, 128 bits
  bool flip = false;
  if (fh >> 63) {  // fraction >= 1/2: use fraction - 1, negated
    ++q;
    flip = true;
    fl = ~fl + 1;
    fh = ~fh + (fl == 0 ? 1 : 0);
  }
  int shift = 0;
  if (fh == 0) {  // cannot happen for doubles (the fraction is never below 2^-62), kept for safety
    if (fl == 0) return {0.0, 0.0, q & 3};
    fh = fl;
    fl = 0;
    shift = 64;
  }
  int lz = std::countl_zero(fh);
  if (lz) {
    fh = (fh << lz) | (fl >> (64 - lz));
    fl <<= lz;
  }
  shift += lz;
  double a = static_cast<double>(fh >> 11) * Pow2(-53 - shift);
  double b = static_cast<double>(((fh & 0x7FF) << 42) | (fl >> 22)) * Pow2(-106 - shift);
  DD r = TwoProd(a, kPio2Hi);
  r = FastTwoSum(r.hi, r.lo + (a * kPio2Lo + b * kPio2Hi));
  if (flip != negative) r = {-r.hi, -r.lo};
  if (negative) q = -q;
  return {r.hi, r.lo, q & 3};
}

inline Reduced Reduce(double x)
{
  double ax = Abs(x);
  if (ax <= 0.785398163397448) return {x, 0.0, 0};
  if (ax < 0x1p20) return ReduceMedium(x);
  return ReduceLarge(x);
}

// sin(a) and cos(a) for a = ah + al, 0 <= ah <= pi/4 + small: with c = j/32 nearest to a and d = a - c,
// sin a = sin c + (sin c (cos d - 1) + cos c sin d), cos a = cos c + (cos c (cos d - 1) - sin c sin d), with
// sin c, cos c from the table and the short series of sin d, cos d - 1 (|d| <= 1/64).
struct SinCosParts {
  double dh, sdl, cm1;  // sin d = dh + sdl, cos d - 1 = cm1
  const double* tab;    // sin c hi, lo, cos c hi, lo
};
inline SinCosParts SinCosSplit(double ah, double al)
{
  int j = static_cast<int>(ah * 32.0 + 0.5);
  double dh = ah - j * 0x1p-5;  // exact
  double w = dh * dh;
  double sdl = al + dh * w * ((kSinP[0] + w * kSinP[1]) + w * w * (kSinP[2] + w * kSinP[3]));
  double cm1 = w * ((kCosQ[0] + w * kCosQ[1]) + w * w * (kCosQ[2] + w * kCosQ[3])) - dh * al;
  return {dh, sdl, cm1, &kSinCosTable[4 * j]};
}
inline double SinOf(const SinCosParts& p)
{
  DD m = TwoProd(p.tab[2], p.dh);  // cos c dh
  DD s = TwoSum(p.tab[0], m.hi);
  return s.hi + (s.lo + (m.lo + (p.tab[1] + p.tab[0] * p.cm1 + p.tab[2] * p.sdl + p.tab[3] * p.dh)));
}
inline double CosOf(const SinCosParts& p)
{
  DD m = TwoProd(p.tab[0], p.dh);  // sin c dh
  DD s = TwoSum(p.tab[2], -m.hi);
  return s.hi + (s.lo + ((p.tab[3] + p.tab[2] * p.cm1 - p.tab[0] * p.sdl - p.tab[1] * p.dh) - m.lo));
}

// tan(a) (or -1/tan(a) when inverse is set) for a = ah + al, 0 <= ah <= pi/4 + small: with c = j/32 nearest
// to a and d = a - c, tan a = (tan c + tan d) / (1 - tan c tan d), tan c from the table, tan d from its series.
inline DD TanKernel(double ah, double al, bool inverse)
{
  int j = static_cast<int>(ah * 32.0 + 0.5);
  double dh = ah - j * 0x1p-5;  // exact
  double w = dh * dh, w2 = w * w;
  double p = dh * w * ((kTanC[0] + w * kTanC[1]) + w2 * ((kTanC[2] + w * kTanC[3]) + w2 * (kTanC[4] + w * kTanC[5])));
  double tl = al + al * w + p;  // tan d = dh + tl
  double ch = kTanTable[2 * j], cl = kTanTable[2 * j + 1];
  DD n = TwoSum(ch, dh);  // tan c + tan d
  n = FastTwoSum(n.hi, n.lo + (cl + tl));
  DD m = TwoProd(ch, dh);  // tan c tan d
  DD den = FastTwoSum(1.0, -m.hi);
  den = FastTwoSum(den.hi, den.lo - (m.lo + (ch * tl + cl * dh)));  // normalized: the division needs it
  if (inverse) {                                                    // -den / n
    DD t = n;
    n = {-den.hi, -den.lo};
    den = t;
  }
  // One division: q1 = n / den to about an ulp, then the exact remainder corrects it.
  double inv = 1.0 / den.hi;
  double q1 = n.hi * inv;
  DD e = TwoProd(q1, den.hi);
  double q2 = (((n.hi - e.hi) - e.lo) + (n.lo - q1 * den.lo)) * inv;
  return FastTwoSum(q1, q2);
}

// ---- exponential ----

// (hi + lo) 2^e
struct Scaled {
  double hi, lo;
  int e;
};

// 2^(k/128) exp(rh + rl) for |rh + rl| <= ln2/256 + small.
inline Scaled ExpFromReduced(int k, double rh, double rl)
{
  int j = k & 127;
  double r2 = rh * rh;  // exp(r) - 1 - r = r^2 (1/2 + r/6 + r^2/24 + ... + r^5/7!)
  double q =
      r2 * ((0.5 + rh * 0x1.5555555555555p-3) + r2 * ((0x1.5555555555555p-5 + rh * 0x1.1111111111111p-7) +
                                                      r2 * (0x1.6c16c16c16c17p-10 + rh * 0x1.a01a01a01a01ap-13)));
  double pl = rl + rl * rh + q;  // exp(r) - 1 - rh
  double th = kExp2Table[2 * j], tl = kExp2Table[2 * j + 1];
  DD m = TwoProd(th, rh);
  DD s = FastTwoSum(th, m.hi);
  DD res = FastTwoSum(s.hi, s.lo + (m.lo + th * pl + tl + tl * rh));
  return {res.hi, res.lo, k >> 7};
}

// exp(wh + wl) for |wh| <= 750.
inline Scaled ExpCore(double wh, double wl)
{
  double kf = (wh * k128ByLn2 + kRoundMagic) - kRoundMagic;
  double a = wh - kf * kLn2By128Part1;  // exact: |k| < 2^19
  DD r = TwoSum(a, -(kf * kLn2By128Part2));
  r = FastTwoSum(r.hi, r.lo + wl);
  return ExpFromReduced(static_cast<int>(kf), r.hi, r.lo);
}

// Rounds (hi + lo) 2^e to a double once, including results that are subnormal, zero or overflow.
inline double Finish(Scaled s)
{
  if (s.e >= -1021 && s.e <= 1023) return (s.hi + s.lo) * Pow2(s.e);
  if (s.e > 1023) return (s.hi + s.lo) * Pow2(s.e - 1023) * 0x1p1023;
  // Below the normal range: round hi onto the grid of subnormals, then add the exact remainder plus lo.
  double up = Pow2(s.e + 1000), down = Pow2(-(s.e + 1000));
  double t = (s.hi * up) * 0x1p-1000;
  double rem = s.hi - (t * 0x1p1000) * down;  // exact
  return t + ((rem + s.lo) * up) * 0x1p-1000;
}

// ---- logarithm ----

// ln x as hi + lo, for positive finite x.
inline DD LogCore(double x)
{
  uint64_t b = ToBits(x);
  int e = 0;
  if (b < (1ull << 52)) {  // subnormal
    b = ToBits(x * 0x1p54);
    e = -54;
  }
  // x = 2^e m with m in [1/sqrt2, sqrt2): mantissas from sqrt2 = 0x1.6a09e667f3bcdp0 on take exponent -1.
  uint64_t mant = b & 0xFFFFFFFFFFFFFull;
  uint64_t up = mant >= 0x6A09E667F3BCDull ? 1 : 0;
  e += static_cast<int>(b >> 52) - 1023 + static_cast<int>(up);
  double m = FromBits(mant | ((1023ull - up) << 52));
  int j = static_cast<int>(((m - 1.0) * 256.0 + kRoundMagic) - kRoundMagic);
  const double* tab = &kLogTable[3 * (j - kLogTableMin)];
  // m tab[0] = 1 + t, |t| < 2^-8; ln x = e ln2 + (-ln tab[0]) + ln(1 + t). With c = 1 + j/256, both parts of
  // t = (m - c) tab[0] + (c tab[0] - 1) are exact: m - c has at most 44 bits, c and tab[0] at most 9.
  double c = 1.0 + j * 0x1p-8;
  DD t = TwoSum((m - c) * tab[0], c * tab[0] - 1.0);
  DD sq = TwoProd(t.hi, t.hi);
  double th = t.hi;
  double t2 = sq.hi;  // t^3 (1/3 - t/4 + t^2/5 - ... + t^6/9)
  double tail = th * t2 *
                ((0x1.5555555555555p-2 - th * 0.25) +
                 t2 * ((0x1.999999999999ap-3 - th * 0x1.5555555555555p-3) +
                       t2 * ((0x1.2492492492492p-3 - th * 0.125) + t2 * 0x1.c71c71c71c71cp-4)));
  double ed = static_cast<double>(e);
  DD s1 = TwoSum(ed * kLn2Part1, tab[1]);
  DD s2 = TwoSum(s1.hi, th);
  DD s3 = TwoSum(s2.hi, -0.5 * sq.hi);
  double lo = (s1.lo + s2.lo + s3.lo) + (ed * kLn2Part2 + tab[2]) + (t.lo * (1.0 - th) - 0.5 * sq.lo + tail);
  return FastTwoSum(s3.hi, lo);
}

inline double Exp10Unchecked(double x)
{
  DD w = TwoProd(x, kLn10Hi);
  w = FastTwoSum(w.hi, w.lo + x * kLn10Lo);
  return Finish(ExpCore(w.hi, w.lo));
}

inline double Exp2Unchecked(double x)
{
  double kf = (x * 128.0 + kRoundMagic) - kRoundMagic;
  double r = x - kf * 0x1p-7;  // exact
  DD w = TwoProd(r, kLn2Hi);
  w = FastTwoSum(w.hi, w.lo + r * kLn2Lo);
  return Finish(ExpFromReduced(static_cast<int>(kf), w.hi, w.lo));
}

// 0: not an integer, 1: odd integer, 2: even integer.
inline int IntegerKind(double y)
{
  double ay = Abs(y);
  if (ay >= 0x1p52) return (ay < 0x1p53 && (ToBits(ay) & 1)) ? 1 : 2;  // only integers here, unit spacing below 2^53
  double t = (ay + 0x1p52) - 0x1p52;                                   // nearest integer
  if (t != ay) return 0;
  uint64_t n = static_cast<uint64_t>(t);
  return (n & 1) ? 1 : 2;
}

// exp(|x|) as hi + lo for |x| <= 40, unscaled.
inline DD ExpSmall(double ax)
{
  Scaled s = ExpCore(ax, 0.0);
  double sc = Pow2(s.e);
  return {s.hi * sc, s.lo * sc};
}

// e^a - 1/e^a or e^a + 1/e^a (sign = -1 or +1) for 0 <= a <= 40.
inline double ExpPlusMinusInv(double a, double sign)
{
  DD e = ExpSmall(a);
  double q1 = 1.0 / e.hi;
  DD p = TwoProd(q1, e.hi);
  double q2 = (((1.0 - p.hi) - p.lo) - q1 * e.lo) * q1;
  DD d = TwoSum(e.hi, sign * q1);
  return 0.5 * (d.hi + (d.lo + (e.lo + sign * q2)));
}

}  // namespace detail

// ---- public functions ----

inline double sin(double x)
{
  using namespace detail;
  if (Abs(x) < 0x1p-27) return x;                             // also +-0 and subnormals
  if (!(Abs(x) < kInf)) return IsNan(x) ? x + x : Invalid();  // +-Inf gives NaN
  Reduced r = Reduce(x);
  bool negative = r.hi < 0.0;
  SinCosParts p = SinCosSplit(Abs(r.hi), negative ? -r.lo : r.lo);
  double v = (r.q & 1) ? CosOf(p) : (negative ? -SinOf(p) : SinOf(p));
  return (r.q & 2) ? -v : v;
}

inline double cos(double x)
{
  using namespace detail;
  if (Abs(x) < 0x1p-27) return 1.0;
  if (!(Abs(x) < kInf)) return IsNan(x) ? x + x : Invalid();
  Reduced r = Reduce(x);
  bool negative = r.hi < 0.0;
  SinCosParts p = SinCosSplit(Abs(r.hi), negative ? -r.lo : r.lo);
  double v = (r.q & 1) ? (negative ? -SinOf(p) : SinOf(p)) : CosOf(p);
  return ((r.q + 1) & 2) ? -v : v;
}

inline double tan(double x)
{
  using namespace detail;
  if (Abs(x) < 0x1p-27) return x;
  if (!(Abs(x) < kInf)) return IsNan(x) ? x + x : Invalid();
  Reduced r = Reduce(x);
  DD t = TanKernel(Abs(r.hi), r.hi < 0.0 ? -r.lo : r.lo, (r.q & 1) != 0);
  double v = t.hi + t.lo;
  return r.hi < 0.0 ? -v : v;
}

inline double exp(double x)
{
  using namespace detail;
  if (IsNan(x)) return x + x;
  if (x > 710.0) return kInf;
  if (x < -746.0) return 0.0;
  return Finish(ExpCore(x, 0.0));
}

inline double exp2(double x)
{
  using namespace detail;
  if (IsNan(x)) return x + x;
  if (x >= 1024.0) return kInf;
  if (x < -1080.0) return 0.0;
  return Exp2Unchecked(x);
}

// 10^x
inline double exp10(double x)
{
  using namespace detail;
  if (IsNan(x)) return x + x;
  if (x > 309.0) return kInf;
  if (x < -325.0) return 0.0;
  return Exp10Unchecked(x);
}

inline double log(double x)
{
  using namespace detail;
  if (IsNan(x)) return x + x;
  if (x < 0.0) return Invalid();
  if (x == 0.0) return -kInf;
  if (x == kInf) return x;
  return LogCore(x).hi;
}

inline double log2(double x)
{
  using namespace detail;
  if (IsNan(x)) return x + x;
  if (x < 0.0) return Invalid();
  if (x == 0.0) return -kInf;
  if (x == kInf) return x;
  return Mul(LogCore(x), kInvLn2Hi, kInvLn2Lo).hi;
}

inline double log10(double x)
{
  using namespace detail;
  if (IsNan(x)) return x + x;
  if (x < 0.0) return Invalid();
  if (x == 0.0) return -kInf;
  if (x == kInf) return x;
  return Mul(LogCore(x), kInvLn10Hi, kInvLn10Lo).hi;
}

// x^y with the edge cases of C's pow (pow(x, +-0) = 1, pow(1, y) = 1, negative x only for integer y, ...).
inline double pow(double x, double y)
{
  using namespace detail;
  if (y == 0.0 || x == 1.0) return 1.0;
  if (IsNan(x) || IsNan(y)) return IsNan(x) ? x + x : y + y;  // not x + y: which NaN that gives is up to the compiler
  double ax = Abs(x), ay = Abs(y);
  bool x_negative = (ToBits(x) >> 63) != 0;  // also -0 and -Inf
  int yk = x_negative ? IntegerKind(y) : 0;
  bool negate = x_negative && yk == 1;
  if (ay == kInf) {
    if (ax == 1.0) return 1.0;
    return (ax < 1.0) == (y < 0.0) ? kInf : 0.0;
  }
  if (ax == 0.0 || ax == kInf) {
    double r = (ax == 0.0) == (y < 0.0) ? kInf : 0.0;
    return negate ? -r : r;
  }
  if (x < 0.0 && yk == 0) return Invalid();  // negative finite base, non-integer exponent
  if (ax == 1.0) return negate ? -1.0 : 1.0;
  double r;
  if (ax == 2.0) {
    r = exp2(y);
  } else if (ax == 10.0) {
    r = exp10(y);
  } else {
    DD l = LogCore(ax);
    double wh = y * l.hi;
    if (wh > 710.0) {
      r = kInf;
    } else if (wh < -746.0) {
      r = 0.0;
    } else {
      DD w = TwoProd(y, l.hi);
      w = FastTwoSum(w.hi, w.lo + y * l.lo);
      r = Finish(ExpCore(w.hi, w.lo));
    }
  }
  return negate ? -r : r;
}

inline double sinh(double x)
{
  using namespace detail;
  double ax = Abs(x);
  if (ax < 0x1p-27) return x;
  if (!(ax < kInf)) return x + x;
  double r;
  if (ax < 0.5) {  // series: ax + ax z (1/6 + z T(z))
    DD z = TwoProd(ax, ax);
    double zh = z.hi;
    double t = kSinhT[7];
    for (int i = 6; i >= 0; --i) t = kSinhT[i] + zh * t;
    DD m = TwoProd(zh, kSixthHi);
    double pl = m.lo + (zh * kSixthLo + z.lo * kSixthHi) + zh * zh * t;
    DD u = TwoProd(ax, m.hi);
    u.lo += ax * pl;
    DD s = FastTwoSum(ax, u.hi);
    r = s.hi + (s.lo + u.lo);
  } else if (ax <= 40.0) {
    r = ExpPlusMinusInv(ax, -1.0);
  } else if (ax < 711.0) {  // e^-ax is below half an ulp: exp(ax) / 2
    Scaled s = ExpCore(ax, 0.0);
    --s.e;
    r = Finish(s);
  } else {
    r = kInf;
  }
  return x < 0.0 ? -r : r;
}

inline double cosh(double x)
{
  using namespace detail;
  double ax = Abs(x);
  if (IsNan(x)) return x + x;
  if (ax <= 40.0) return ExpPlusMinusInv(ax, 1.0);
  if (ax < 711.0) {
    Scaled s = ExpCore(ax, 0.0);
    --s.e;
    return Finish(s);
  }
  return kInf;
}

// Float versions: computed in double, rounded to float once more.
inline float sin(float x)
{
  return static_cast<float>(sin(static_cast<double>(x)));
}
inline float cos(float x)
{
  return static_cast<float>(cos(static_cast<double>(x)));
}
inline float tan(float x)
{
  return static_cast<float>(tan(static_cast<double>(x)));
}
inline float exp(float x)
{
  return static_cast<float>(exp(static_cast<double>(x)));
}
inline float exp2(float x)
{
  return static_cast<float>(exp2(static_cast<double>(x)));
}
inline float exp10(float x)
{
  return static_cast<float>(exp10(static_cast<double>(x)));
}
inline float log(float x)
{
  return static_cast<float>(log(static_cast<double>(x)));
}
inline float log2(float x)
{
  return static_cast<float>(log2(static_cast<double>(x)));
}
inline float log10(float x)
{
  return static_cast<float>(log10(static_cast<double>(x)));
}
inline float pow(float x, float y)
{
  return static_cast<float>(pow(static_cast<double>(x), static_cast<double>(y)));
}
inline float sinh(float x)
{
  return static_cast<float>(sinh(static_cast<double>(x)));
}
inline float cosh(float x)
{
  return static_cast<float>(cosh(static_cast<double>(x)));
}

}  // namespace modframe::dm
