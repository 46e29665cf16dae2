// Replays the MIDI file fuzz target's corpus (written by hand, and grown by longer runs) and every kept
// finding through the fuzz target's own checks, so that a file that once broke the reader stays read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "midi_file_check.h"

namespace {

namespace fs = std::filesystem;

void RecordFailure(const char* what)
{
  ADD_FAILURE() << what;
}

std::vector<fs::path> FilesUnder(const fs::path& folder)
{
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error))
    if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(MidiFileReplay, CorpusAndFindings)
{
  const fs::path fuzz = fs::path(TF_SOURCE_DIR) / "fuzz";
  size_t replayed = 0, read = 0;
  for (const fs::path& folder :
       {fuzz / "corpus" / "midi_file", fuzz / "corpus" / "midi_file_grown", fuzz / "regressions" / "midi_file"}) {
    for (const fs::path& file : FilesUnder(folder)) {
      SCOPED_TRACE(file.string());
      std::ifstream in(file, std::ios::binary);
      const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (tfmidicheck::CheckMidiFile(bytes.data(), bytes.size(), &RecordFailure) > 0) ++read;
      ++replayed;
    }
  }
  EXPECT_GE(replayed, 10u) << "the committed corpus is replayed";
  EXPECT_GT(read, 0u) << "some of the corpus are whole files with messages";
}

}  // namespace
