// Implementation and interface ids that several parts of the system share.
#pragma once

#include <cstdint>

namespace qvr {

// A four-character code as the SDK stores it: the first character in the lowest byte.
constexpr uint32_t FourCharacterCode(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

}  // namespace qvr

// The M410 camera of the service's camera binding.
constexpr uint32_t kZantoImplementationId = qvr::FourCharacterCode('Z', 'N', 'J', 'V');
static_assert(kZantoImplementationId == 0x564A4E5Au);
// The other camera family whose Media Foundation cameras the session asks modules to hide.
constexpr uint32_t kKr7ImplementationId = qvr::FourCharacterCode('K', 'R', '7', 'C');
