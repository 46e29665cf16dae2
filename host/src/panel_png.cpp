// PNG files of painted panels, through libpng where the build has it.
#include <cstdio>
#include <cstring>

#include "tfhost/panel.h"

#if defined(TF_HAVE_PNG)
#include <png.h>
#endif

namespace tfhost {

bool SavePng(const Image& image, const std::string& path, std::string* error)
{
  std::string ignored;
  if (error == nullptr) error = &ignored;
  // The exact size is required because the writer reads width * height * 4 bytes without knowing
  // how long the buffer is.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4) {
    *error = "no picture to write";
    return false;
  }
#if defined(TF_HAVE_PNG)
  png_image png;
  // libpng's simplified interface expects a zeroed structure with its version set before use.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  // The zeros ask for no conversion to 8 bits and for tightly packed rows, top row first; the null
  // is the colour map, which RGBA does not need.
  if (png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr) == 0) {
    *error = path + ": " + png.message;
    return false;
  }
  return true;
#else
  (void)path;
  *error = "this build writes no PNG files (no libpng)";
  return false;
#endif
}

}  // namespace tfhost
