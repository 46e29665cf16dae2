/*
 * Reports a failed precondition on stderr with its file and line, then aborts, so control never
 * returns to the caller.
 */
#include "modframe/debug_check.h"

#include <cstdio>
#include <cstdlib>

namespace modframe {

void PreconditionFailed(const char* expression, const char* file, int line)
{
  std::fprintf(stderr, "%s:%d: precondition failed: %s\n", file, line, expression);
  std::fflush(stderr);
  std::abort();
}

}  // namespace modframe
