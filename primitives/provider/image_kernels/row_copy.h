// Row copy and row fill kernels of the provider copy, one object per level (row_copy.cpp). Lengths
// are bytes (fills: a multiple of the element); any nonzero flag asks for non-temporal stores in
// the aligned blocks. Fill patterns hold the element repeated from their first byte: 16 bytes for
// SetRow8u, 31 for the 16-byte periods (2, 4, 8 and 16-byte elements), 63 for the 48-byte periods
// (3, 6 and 12-byte elements).
#pragma once

#include <cstdint>

namespace vexa::provider {

#define VEXA_PROV_ROW_COPY(sfx)                                                 \
  void vexa_own_CopyRow8u_##sfx(const uint8_t* src, uint8_t* dst, uint32_t len, \
                                int32_t nonTemporal);
#define VEXA_PROV_ROW_FILL(name, sfx)                                              \
  void vexa_own_##name##_##sfx(const uint8_t* pattern, uint8_t* dst, uint32_t len, \
                               int32_t nonTemporal);
// Every fill but the 16-byte one: levels 1 to 5.
#define VEXA_PROV_ROW_FILLS(sfx)         \
  VEXA_PROV_ROW_FILL(SetRow8u, sfx)      \
  VEXA_PROV_ROW_FILL(SetRowPattern, sfx) \
  VEXA_PROV_ROW_FILL(SetRow24, sfx)      \
  VEXA_PROV_ROW_FILL(SetRow32, sfx)      \
  VEXA_PROV_ROW_FILL(SetRow48, sfx)      \
  VEXA_PROV_ROW_FILL(SetRow64, sfx)      \
  VEXA_PROV_ROW_FILL(SetRow96, sfx)

#define VEXA_PROV_ROW_ALL(sfx) VEXA_PROV_ROW_COPY(sfx) VEXA_PROV_ROW_FILL(SetRow128, sfx)
VEXA_PROV_ROW_ALL(sse3)
VEXA_PROV_ROW_ALL(ssse3)
VEXA_PROV_ROW_ALL(movbe)
VEXA_PROV_ROW_ALL(sse41)
VEXA_PROV_ROW_ALL(avx)
VEXA_PROV_ROW_ALL(avx2)
VEXA_PROV_ROW_ALL(avx512)
VEXA_PROV_ROW_FILLS(sse3)
VEXA_PROV_ROW_FILLS(ssse3)
VEXA_PROV_ROW_FILLS(movbe)
VEXA_PROV_ROW_FILLS(sse41)
VEXA_PROV_ROW_FILLS(avx)
#undef VEXA_PROV_ROW_ALL
#undef VEXA_PROV_ROW_FILLS
#undef VEXA_PROV_ROW_FILL
#undef VEXA_PROV_ROW_COPY

}  // namespace vexa::provider
