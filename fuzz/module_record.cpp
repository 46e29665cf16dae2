// Fuzz target: a module's record as the host reads it from a library file (module_record_check.h says what is
// checked).
#include <cstdio>
#include <cstdlib>

#include "module_record_check.h"

namespace {

void Fail(const char* what)
{
  std::fprintf(stderr, "fuzz_module_record: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  tfrecordcheck::CheckModuleRecord(data, size, &Fail);
  return 0;
}
