// Pictures of frames: 8-bit grey or RGB images written as PNG files with libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zanto_probe {

// `pixels` holds height rows of width x channels bytes (channels 1: grey, 3: R, G, B). False when
// the file cannot be written.
bool WritePng(const std::string& path, int width, int height, int channels,
              const std::vector<uint8_t>& pixels);

}  // namespace zanto_probe
