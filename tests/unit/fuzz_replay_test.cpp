// Replays the fuzz targets' committed corpus and every kept finding through the same checks, in every
// build, so that a fault found once stays found.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "curve_text_check.h"
#include "module_record_check.h"
#include "tfvalidate/actions.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, the same result as an empty file, so callers
// cannot tell the two apart.
std::vector<uint8_t> ReadBytes(const fs::path& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lists one folder without descending into subfolders. Directory iteration has no specified order,
// so the sort is what makes replays run, and fail, in the same order on each machine.
std::vector<fs::path> FilesIn(const fs::path& folder)
{
  std::vector<fs::path> files;
  std::error_code error;
  // With the error code passed in, a missing folder gives an empty range instead of an exception.
  // The callers' own checks that something was found are what notice it.
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// A deliverable of this build, or one of the frame's test modules.
std::unique_ptr<tfhost::Library> LoadByName(const std::string& name)
{
  std::string error;
  auto library = tfhost::Library::Load(std::string(TF_PLUGIN_DIR) + "/" + tfhost::LibraryFileName(name), &error);
  // The plugin folder wins when both hold the name. A second failure overwrites the first error
  // text, and callers only see the null result.
  if (library == nullptr)
    library = tfhost::Library::Load(std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName(name), &error);
  return library;
}

// Needs at least one byte: the first is dropped and the rest are the actions, so a 9-byte file
// runs 8 bytes. With an empty vector the size minus one would wrap round to a huge length, which
// is why callers skip empty files.
void ExpectNoFault(const tfhost::Library& library, const std::vector<uint8_t>& bytes, const fs::path& file)
{
  const tfvalidate::ActionsOutcome outcome = tfvalidate::RunActions(library, bytes.data() + 1, bytes.size() - 1, false);
  // Expects rather than asserts, so one faulty file does not stop the files after it. Only the
  // first fault's text is shown.
  EXPECT_EQ(outcome.faults, 0u) << file.string() << " on " << library.Path() << ": "
                                << (outcome.fault_texts.empty() ? "" : outcome.fault_texts.front());
}

TEST(FuzzReplay, KeptHostActionFindings)
{
  const fs::path root = fs::path(TF_SOURCE_DIR) / "fuzz" / "regressions" / "host_actions";
  // Counts the files really run. Missing folders and libraries that do not load are passed over
  // silently, so without this count the test could pass having replayed nothing.
  int replayed = 0;
  std::error_code error;
  for (const auto& dir : fs::directory_iterator(root, error)) {
    if (!dir.is_directory()) continue;
    // The folder's name is the library's name, so a finding is filed under the module it is to run
    // on.
    auto library = LoadByName(dir.path().filename().string());
    if (library == nullptr) continue;  // that deliverable is not in this tree yet
    for (const fs::path& file : FilesIn(dir.path())) {
      const std::vector<uint8_t> bytes = ReadBytes(file);
      if (bytes.empty()) continue;
      ExpectNoFault(*library, bytes, file);
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0) << "the findings kept for the frame's test modules replay in every build";
}

TEST(FuzzReplay, HostActionCorpusOnEveryLibrary)
{
  std::vector<std::unique_ptr<tfhost::Library>> libraries;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(TF_PLUGIN_DIR, error)) {
    const std::string stem = entry.path().stem().string();
    // The suffix is taken from a made-up library name, so the filter follows the platform's own
    // naming and passes over other build products.
    if (entry.path().extension() != fs::path(tfhost::LibraryFileName("x")).extension()) continue;
    std::string why;
    // A file with the right suffix that does not load as a module is left out, not reported.
    if (auto library = tfhost::Library::Load(entry.path().string(), &why)) libraries.push_back(std::move(library));
  }
  for (const char* fixture : {"frame_probe", "legacy_probe"})
    if (auto library = LoadByName(fixture)) libraries.push_back(std::move(library));
  ASSERT_FALSE(libraries.empty());
  const std::vector<fs::path> corpus = FilesIn(fs::path(TF_SOURCE_DIR) / "fuzz" / "corpus" / "host_actions");
  ASSERT_FALSE(corpus.empty());
  for (const fs::path& file : corpus) {
    const std::vector<uint8_t> bytes = ReadBytes(file);
    if (bytes.empty()) continue;
    // The byte that picks a library is ignored here, since each input runs on all the loaded
    // libraries: 10 inputs and 4 libraries make 40 runs.
    for (const auto& library : libraries) ExpectNoFault(*library, bytes, file);
  }
}

// What longer fuzz runs found new, kept by scripts/fuzz.sh in one folder per deliverable (the library the
// input's first byte picked in that run), replayed on that deliverable.
TEST(FuzzReplay, GrownHostActionCorpusOnItsDeliverable)
{
  const fs::path root = fs::path(TF_SOURCE_DIR) / "fuzz" / "corpus" / "host_actions_grown";
  int replayed = 0;
  std::error_code error;
  for (const auto& dir : fs::directory_iterator(root, error)) {
    if (!dir.is_directory()) continue;
    auto library = LoadByName(dir.path().filename().string());
    if (library == nullptr) continue;  // that deliverable is not in this build
    for (const fs::path& file : FilesIn(dir.path())) {
      const std::vector<uint8_t> bytes = ReadBytes(file);
      if (bytes.empty()) continue;
      ExpectNoFault(*library, bytes, file);
      ++replayed;
    }
  }
  // The count is shared by all the folders, so one replayed file on one loadable library is
  // enough.
  EXPECT_GT(replayed, 0) << "the grown corpus is replayed in every build";
}

// Passed as a plain function pointer, so it cannot carry the file's name; the caller's
// SCOPED_TRACE adds that. The failure is not fatal, and the checks go on.
void RecordFault(const char* what)
{
  ADD_FAILURE() << what;
}

// The records' corpus (real records and damaged ones) and what longer runs kept, through the fuzz target's
// checks.
TEST(FuzzReplay, ModuleRecordCorpus)
{
  int replayed = 0;
  for (const char* folder : {"module_record", "module_record_grown"})
    for (const fs::path& file : FilesIn(fs::path(TF_SOURCE_DIR) / "fuzz" / "corpus" / folder)) {
      SCOPED_TRACE(file.string());
      const std::vector<uint8_t> bytes = ReadBytes(file);
      // Empty files are not skipped here: the check is called with size 0 and a data pointer that
      // may be null.
      tfrecordcheck::CheckModuleRecord(bytes.data(), bytes.size(), &RecordFault);
      ++replayed;
    }
  EXPECT_GT(replayed, 0);
}

void RecordFailure(const char* what)
{
  ADD_FAILURE() << what;
}

TEST(FuzzReplay, CurveTextCorpusAndFindings)
{
  int replayed = 0;
  // The folders are relative to fuzz, so this one loop covers both corpora and the kept findings.
  // Any of them may be missing as long as one file is found.
  for (const char* folder : {"corpus/curve_text", "corpus/curve_text_grown", "regressions/curve_text"}) {
    for (const fs::path& file : FilesIn(fs::path(TF_SOURCE_DIR) / "fuzz" / folder)) {
      SCOPED_TRACE(file.string());
      const std::vector<uint8_t> bytes = ReadBytes(file);
      tfcurvecheck::CheckCurveText(bytes.data(), bytes.size(), &RecordFailure);
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
