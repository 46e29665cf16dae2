// The host refuses a damaged library file with its reason before the system loader maps it: cut short
// anywhere, or with a header pointing past the end, a library is a clear error and never a SIGBUS.
#include <gtest/gtest.h>

#include <cstdio>

#include "../support/damaged_library.h"
#include "tfhost/library.h"
#include "tfhost/library_image.h"

namespace {

std::string Fixture(const std::string& name)
{
  return std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName(name);
}

TEST(LibraryImage, AWholeLibraryPassesTheCheckAndLoads)
{
  std::string error;
  EXPECT_TRUE(tfhost::CheckLibraryFile(Fixture("frame_probe"), &error)) << error;
  EXPECT_NE(tfhost::Library::Load(Fixture("frame_probe"), &error), nullptr) << error;
}

TEST(LibraryImage, ADamagedCopyIsRefusedWithItsReason)
{
  const std::string suffix = tfhost::LibraryFileName("x").substr(1);
  for (const tftest::DamagedLibrary& copy :
       tftest::WriteDamagedCopies(Fixture("frame_probe"), TF_FIXTURE_DIR, "damaged_image_test", suffix)) {
    std::string error;
    EXPECT_FALSE(tfhost::CheckLibraryFile(copy.path, &error)) << copy.what;
    EXPECT_EQ(tfhost::Library::Load(copy.path, &error), nullptr) << copy.what;
    EXPECT_NE(error.find("damaged or not a library"), std::string::npos) << copy.what << ": " << error;
    EXPECT_NE(error.find(copy.reason), std::string::npos) << copy.what << ": " << error;
    EXPECT_NE(error.find(copy.path), std::string::npos) << "the reason names the file: " << error;
    std::remove(copy.path.c_str());
  }
}

// A damaged record is no record: the library still loads, its pins read in volts, and the note says why.
TEST(LibraryImage, ADamagedRecordMeansNoMeaningsWithItsReason)
{
  const std::string suffix = tfhost::LibraryFileName("x").substr(1);
  const std::string source = std::string(TF_PLUGIN_DIR) + "/" + tfhost::LibraryFileName("tonalift");
  std::string error;
  auto whole = tfhost::Library::Load(source, &error);
  ASSERT_NE(whole, nullptr) << error;
  ASSERT_NE(whole->Record(), nullptr) << whole->RecordNote();
  EXPECT_TRUE(whole->RecordNote().empty());
  const auto copies = tftest::WriteDamagedRecords(source, TF_FIXTURE_DIR, "damaged_image_test", suffix);
  ASSERT_GE(copies.size(), 10u);
  for (const tftest::DamagedLibrary& copy : copies) {
    auto library = tfhost::Library::Load(copy.path, &error);
    ASSERT_NE(library, nullptr) << copy.what << ": " << error;
    EXPECT_EQ(library->Record(), nullptr) << copy.what;
    EXPECT_EQ(library->MeaningOf(1), nullptr) << copy.what;
    EXPECT_TRUE(library->Meaning().empty()) << copy.what;
    EXPECT_NE(library->RecordNote().find(copy.reason), std::string::npos) << copy.what << ": " << library->RecordNote();
    EXPECT_NE(library->RecordNote().find("volts"), std::string::npos) << copy.what << ": " << library->RecordNote();
    EXPECT_EQ(library->Info().descriptions.size(), whole->Info().descriptions.size()) << copy.what;
    library.reset();
    std::remove(copy.path.c_str());
  }
}

// Headers in memory: each field that points into the file is checked against its size.
TEST(LibraryImage, ImagesInMemory)
{
  const std::vector<uint8_t> whole = tftest::ReadBytes(Fixture("frame_probe"));
  ASSERT_GT(whole.size(), 1000u);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool passes;
  };
  std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  std::vector<uint8_t> magic_only(whole.begin(), whole.begin() + 4);
  const Case cases[] = {
      {"the whole image", whole, true},
      {"plain text", text, false},
      {"the magic alone", magic_only, false},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(tfhost::CheckLibraryImage(c.bytes.data(), c.bytes.size(), &error), c.passes) << c.what << ": " << error;
    EXPECT_EQ(error.empty(), c.passes) << c.what;
  }
  // Every cut of the image's first 4 KiB is refused, so no header field is read past its end.
  for (size_t size = 0; size < std::min<size_t>(whole.size(), 4096); ++size) {
    std::string error;
    EXPECT_FALSE(tfhost::CheckLibraryImage(whole.data(), size, &error)) << "cut at " << size;
  }
}

}  // namespace
