// Pictures read back from PNG files with libpng, for the tools that gather what the probes wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zanto_probe {

// An 8-bit RGB picture: height rows of width x 3 bytes.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// Any PNG the library reads (grey, palette, alpha, 16 bits) as 8-bit RGB, alpha composed on
// black. False, with `error` saying why, when the file cannot be read as a PNG.
bool ReadPngRgb(const std::string& path, RgbPicture& picture, std::string& error);

}  // namespace zanto_probe
