/*
 * Reads through libpng's simplified API in two steps, header first and then pixels, and fills the
 * caller's picture only after both have succeeded.
 */
#include "tools/png/png_reader.h"

#include <png.h>

#include <cstring>

namespace zanto_probe {

bool ReadPngRgb(const std::string& path, RgbPicture& picture, std::string& error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  const png_color black{0, 0, 0};
  // The output format has no alpha, so libpng composes on the colour given. A row stride of 0
  // means packed rows.
  if (!png_image_finish_read(&image, &black, pixels.data(), 0, nullptr)) {
    error = image.message;
    png_image_free(&image);
    return false;
  }
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.pixels = std::move(pixels);
  return true;
}

}  // namespace zanto_probe
