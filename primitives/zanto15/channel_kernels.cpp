// Channel row kernels of 4-channel pixels: copy the three colour channels and keep the fourth, or
// move one channel between a 4-channel row and a 1-channel row. SSE2 code at every level. A
// pointer into a 4-channel row addresses the channel itself, so no kernel touches memory before it
// or more than the pixels' own bytes after it.
#include <emmintrin.h>

#include <cstring>

#include "primitives/zanto15/level_build.h"
#include "primitives/zanto15/levels.h"

namespace vexa::zanto15 {
namespace {

__m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Copies the first `keep` bytes of every `pixel`-byte pixel of `bytes` bytes; the rest of each
// destination pixel stays as it was.
void CopyKeeping(const uint8_t* s, uint8_t* d, int32_t bytes, const uint8_t* keepMask,
                 const uint8_t* dropMask, int pixel, int keep) {
  const __m128i k = Load(keepMask);
  const __m128i drop = Load(dropMask);
  int32_t i = 0;
  for (; i + 16 <= bytes; i += 16)
    Store(d + i, _mm_or_si128(_mm_and_si128(Load(s + i), k), _mm_and_si128(Load(d + i), drop)));
  for (; i + pixel <= bytes; i += pixel) std::memcpy(d + i, s + i, static_cast<size_t>(keep));
}

}  // namespace

void VEXA_FN(vexa_own_CopyRow8uAC4)(const uint8_t* src, uint8_t* dst, int32_t bytes) {
  const VexaCopyMaskTable& t = VEXA_FN(vexa_own_copyMaskTable);
  CopyKeeping(src, dst, bytes, t.keep3of4, t.drop3of4, 4, 3);
}

void VEXA_FN(vexa_own_CopyRow16uAC4)(const uint16_t* src, uint16_t* dst, int32_t elements) {
  const VexaCopyMaskTable& t = VEXA_FN(vexa_own_copyMaskTable);
  CopyKeeping(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), 2 * elements,
              t.keep6of8, t.drop6of8, 8, 6);
}

// Only the addressed channel of each destination pixel is written.
void VEXA_FN(vexa_own_CopyChannel8uC1C4)(const uint8_t* src, uint8_t* dst, int32_t pixels) {
  int32_t i = 0;
  for (; i + 4 <= pixels; i += 4) {
    dst[4 * i] = src[i];
    dst[4 * i + 4] = src[i + 1];
    dst[4 * i + 8] = src[i + 2];
    dst[4 * i + 12] = src[i + 3];
  }
  for (; i < pixels; ++i) dst[4 * i] = src[i];
}

// Sixteen pixels at a time, as long as the 64 bytes read stay before the last pixel's channel.
void VEXA_FN(vexa_own_CopyChannel8uC4C1)(const uint8_t* src, uint8_t* dst, int32_t pixels) {
  const __m128i low = _mm_set1_epi32(0xFF);
  int32_t i = 0;
  for (; i + 17 <= pixels; i += 16) {
    const uint8_t* s = src + 4 * i;
    __m128i a = _mm_packs_epi32(_mm_and_si128(Load(s), low), _mm_and_si128(Load(s + 16), low));
    __m128i b = _mm_packs_epi32(_mm_and_si128(Load(s + 32), low), _mm_and_si128(Load(s + 48), low));
    Store(dst + i, _mm_packus_epi16(a, b));
  }
  for (; i < pixels; ++i) dst[i] = src[4 * i];
}

}  // namespace vexa::zanto15
