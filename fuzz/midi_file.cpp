// Fuzz target: tfhost's Standard MIDI File reader (midi_file_check.h says what is checked).
#include <cstdio>
#include <cstdlib>

#include "midi_file_check.h"

namespace {

void Fail(const char* what)
{
  std::fprintf(stderr, "fuzz_midi_file: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  tfmidicheck::CheckMidiFile(data, size, &Fail);
  return 0;
}
