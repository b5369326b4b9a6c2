/*
 * Checks the arguments, opens the file and then drives libpng's row-by-row writer, with one error
 * exit for the libpng calls.
 */
#include "tools/png/png_writer.h"

#include <png.h>

#include <cstdio>
#include <memory>

namespace zanto_probe {

bool WritePng(const std::string& path, int width, int height, int channels,
              const std::vector<uint8_t>& pixels) {
  // Runs before the file is opened, so bad arguments leave an existing file as it was. A short
  // buffer would make the row loop read past its end.
  if (width <= 0 || height <= 0 || (channels != 1 && channels != 3) ||
      pixels.size() < static_cast<size_t>(width) * height * channels) {
    return false;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                       &std::fclose);
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // An error in the calls below jumps back here with a non-zero value. `info` may also be null
  // here, and then the write struct is destroyed alone.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, file.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = static_cast<size_t>(width) * channels;
  for (int r = 0; r < height; ++r)
    png_write_row(png, const_cast<png_bytep>(pixels.data() + stride * static_cast<size_t>(r)));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace zanto_probe
