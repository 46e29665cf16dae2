// The host refuses a damaged library file with its reason before the system loader maps it: cut short
// anywhere, or with a header pointing past the end, a library is a clear error and never a SIGBUS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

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

// A minimal PE image with one empty section and a COFF symbol table of `symbols` entries at 512, followed by
// `tail` bytes of the string table (whose first word is its length, `strings_length`).
std::vector<uint8_t> PeWithSymbols(uint32_t symbols, size_t tail, uint32_t strings_length)
{
  std::vector<uint8_t> image(512 + symbols * 18 + tail, 0);
  auto put = [&](size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) image[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
  };
  put(0, 'M' | ('Z' << 8), 2);
  put(0x3c, 64, 4);          // the PE header's offset
  put(64, 0x00004550u, 4);   // "PE\0\0"
  put(64 + 4, 0x14c, 2);     // i386
  put(64 + 6, 1, 2);         // one section
  put(64 + 12, 512, 4);      // the symbol table's offset
  put(64 + 16, symbols, 4);  // its entries
  put(64 + 20, 96, 2);       // the optional header's size
  put(88, 0x10b, 2);         // PE32
  put(88 + 60, 512, 4);      // the headers' size
  // The section table at 88 + 96: one section without raw data.
  const size_t strings = 512 + symbols * 18;
  for (size_t i = 0; i < std::min<size_t>(tail, 4); ++i)
    image[strings + i] = static_cast<uint8_t>(strings_length >> (8 * i));
  return image;
}

// The COFF symbol table's bound takes in the string table's length word after it: an image that ends inside
// that word is refused before the word is read.
TEST(LibraryImage, ThePeSymbolTableBoundHoldsTheStringTablesLength)
{
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* refused;  // nullptr: passes
  };
  const Case cases[] = {
      {"a whole string table", PeWithSymbols(3, 4, 4), nullptr},
      {"strings after the length word", PeWithSymbols(3, 10, 10), nullptr},
      {"no string table at all", PeWithSymbols(3, 0, 0), "the COFF symbol table"},
      {"half of its length word", PeWithSymbols(3, 2, 4), "the COFF symbol table"},
      {"three bytes of its length word", PeWithSymbols(3, 3, 4), "the COFF symbol table"},
      {"a string table longer than the file", PeWithSymbols(3, 8, 100), "the COFF string table"},
  };
  for (const Case& c : cases) {
    std::string error;
    const bool passes = tfhost::CheckLibraryImage(c.bytes.data(), c.bytes.size(), &error);
    EXPECT_EQ(passes, c.refused == nullptr) << c.what << ": " << error;
    if (c.refused != nullptr) {
      EXPECT_NE(error.find(c.refused), std::string::npos) << c.what << ": " << error;
    }
  }
}

}  // namespace
