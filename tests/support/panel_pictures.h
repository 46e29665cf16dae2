// Pictures of painted panels for module tests: a painted panel compared pixel by pixel with a reference
// picture, and kept as a PNG file where the build writes them (native builds with libpng), read back to
// prove the file holds what was painted.
//
// Files go to the folder named by TF_PICTURE_DIR and stay there; without it they go to the test's
// temporary folder and are removed again.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gdi_reference.h"
#include "tfhost/panel.h"

#if defined(TF_HAVE_PNG_TEST)
#include <png.h>
#endif

namespace tftest {

// Where the differences lie, for a failure message; empty when the pictures agree.
inline std::string DescribeDifferences(const ReferencePicture& expected, const tfhost::Image& image)
{
  if (image.width != expected.Width() || image.height != expected.Height())
    return "painted " + std::to_string(image.width) + "x" + std::to_string(image.height) + ", expected " +
           std::to_string(expected.Width()) + "x" + std::to_string(expected.Height());
  const std::vector<Pixel> differences = Differences(expected, [&](int x, int y) { return image.Pixel(x, y); });
  if (differences.empty()) return {};
  std::string text = std::to_string(differences.size()) + " pixels differ:";
  for (size_t i = 0; i < differences.size() && i < 8; ++i) {
    const auto [x, y] = differences[i];
    char line[96];
    std::snprintf(line, sizeof line, " (%lld,%lld) is %06x, expected %06x", static_cast<long long>(x),
                  static_cast<long long>(y),
                  static_cast<unsigned>(image.Pixel(static_cast<int>(x), static_cast<int>(y))),
                  static_cast<unsigned>(expected.At(static_cast<int>(x), static_cast<int>(y))));
    text += line;
  }
  return text;
}

#if defined(TF_HAVE_PNG_TEST)
// The pixels of an 8-bit RGBA PNG file, as tfhost::Image.
inline bool ReadPng(const std::string& path, tfhost::Image* image)
{
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return false;
  png.format = PNG_FORMAT_RGBA;
  image->width = static_cast<int>(png.width);
  image->height = static_cast<int>(png.height);
  image->rgba.assign(PNG_IMAGE_SIZE(png), 0);
  if (png_image_finish_read(&png, nullptr, image->rgba.data(), 0, nullptr) == 0) {
    png_image_free(&png);
    return false;
  }
  return true;
}
#endif

// Saves a painted panel as `<name>.png` and checks that the file reads back as the same pixels. Builds that
// write no PNG files only check that they say so.
inline void KeepPicture(const tfhost::Image& image, const std::string& name)
{
  const char* dir = std::getenv("TF_PICTURE_DIR");
  const bool keep = dir != nullptr && dir[0] != '\0';
  const std::string path = (keep ? std::string(dir) + "/" : ::testing::TempDir()) + name + ".png";
  std::string error;
#if defined(TF_HAVE_PNG_TEST)
  ASSERT_TRUE(tfhost::SavePng(image, path, &error)) << error;
  tfhost::Image read;
  ASSERT_TRUE(ReadPng(path, &read)) << path;
  EXPECT_EQ(image.width, read.width) << path;
  EXPECT_EQ(image.height, read.height) << path;
  EXPECT_TRUE(image.rgba == read.rgba) << path << " does not hold the painted pixels";
  if (!keep) std::remove(path.c_str());
#else
  EXPECT_FALSE(tfhost::SavePng(image, path, &error));
  EXPECT_FALSE(error.empty());
#endif
}

}  // namespace tftest
