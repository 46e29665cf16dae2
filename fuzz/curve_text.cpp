// Fuzz target: the curve text reader and writer (curve_text_check.h says what is checked).
#include <cstdio>
#include <cstdlib>

#include "curve_text_check.h"

namespace {

void Fail(const char* what)
{
  std::fprintf(stderr, "fuzz_curve_text: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  tfcurvecheck::CheckCurveText(data, size, &Fail);
  return 0;
}
