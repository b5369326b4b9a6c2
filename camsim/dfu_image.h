// The signed firmware image as our simulated camera accepts it over DFU, and as the test-image
// tool writes it. The library itself reads only the version word at offset 398 (major in bits
// 15-12, minor in 11-5, patch in 4-0); the rest is ours:
//
//   0    4  magic "KSFI"
//   4    4  image size in bytes (little-endian), trailer included
//   398  2  version word
//   size-4  CRC-32/ISO-HDLC of every byte before it
//
// Header-only so the tool and camsim share one definition.
#pragma once

#include <boost/crc.hpp>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

namespace camsim::dfu_image {

inline constexpr uint8_t kMagic[4] = {'K', 'S', 'F', 'I'};
inline constexpr size_t kVersionOffset = 398;
inline constexpr size_t kMinSize = kVersionOffset + 2 + 4;

inline uint16_t VersionWord(unsigned major, unsigned minor, unsigned patch) {
  return static_cast<uint16_t>(((major & 0xF) << 12) | ((minor & 0x7F) << 5) | (patch & 0x1F));
}

inline uint32_t Crc32(std::span<const uint8_t> bytes) {
  boost::crc_32_type crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
}

// A valid image of `size` bytes (at least kMinSize) with the version word; the body is a fixed
// pattern so two images of one version and size are equal.
inline std::vector<uint8_t> Make(uint16_t version, size_t size) {
  if (size < kMinSize) size = kMinSize;
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  std::memcpy(image.data(), kMagic, 4);
  const uint32_t n = static_cast<uint32_t>(size);
  std::memcpy(image.data() + 4, &n, 4);
  image[kVersionOffset] = static_cast<uint8_t>(version & 0xFF);
  image[kVersionOffset + 1] = static_cast<uint8_t>(version >> 8);
  const uint32_t crc = Crc32(std::span<const uint8_t>(image.data(), size - 4));
  std::memcpy(image.data() + size - 4, &crc, 4);
  return image;
}

// The version word of a valid image; nullopt for anything else.
inline std::optional<uint16_t> Verify(std::span<const uint8_t> image) {
  if (image.size() < kMinSize || std::memcmp(image.data(), kMagic, 4) != 0) return std::nullopt;
  uint32_t n = 0;
  std::memcpy(&n, image.data() + 4, 4);
  if (n != image.size()) return std::nullopt;
  uint32_t crc = 0;
  std::memcpy(&crc, image.data() + image.size() - 4, 4);
  if (crc != Crc32(image.first(image.size() - 4))) return std::nullopt;
  return static_cast<uint16_t>(image[kVersionOffset] | (image[kVersionOffset + 1] << 8));
}

}  // namespace camsim::dfu_image
