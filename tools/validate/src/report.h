#pragma once

#include <string>
#include <vector>

#include "tfvalidate/validate.h"

namespace tfvalidate {

Counts Total(const LibraryResult& library);
// A denormal time ratio as printed; "n/a" when none was measured.
std::string RatioText(double ratio);
void PrintLibrary(const LibraryResult& library, const Options& options);
void PrintSummary(const std::vector<LibraryResult>& libraries, const Options& options);
void PrintJson(const std::vector<LibraryResult>& libraries, const Options& options);
void PrintChecksums(const std::vector<LibraryResult>& libraries);

}  // namespace tfvalidate
