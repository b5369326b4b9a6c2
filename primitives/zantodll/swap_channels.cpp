// The channel swap of levels 2 to 6 (SSSE3 for levels 2 and 3, SSE4.1 for level 4, AVX for levels
// 5 and 6): a 16-byte shuffle control applied to whole registers, each read before it is written
// back, so any order table, repeats included, is safe in place.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "primitives/zantodll/level_build.h"
#include "primitives/zantodll/levels.h"

namespace vexa::zantodll {
namespace {

__m128i Control(const int32_t order[4]) {
  alignas(16) int8_t c[16];
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 4; ++i) c[4 * k + i] = static_cast<int8_t>(4 * k + order[i]);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(c));
}

void Pixel(uint8_t* p, __m128i control) {
  int32_t v;
  std::memcpy(&v, p, 4);
  v = _mm_cvtsi128_si32(_mm_shuffle_epi8(_mm_cvtsi32_si128(v), control));
  std::memcpy(p, &v, 4);
}

// `registers` (1, 2 or 4) aligned registers: all loaded, then shuffled and stored back. Written
// out register by register: a loop over a local array is kept in memory by the compiler.
template <int registers>
void Block(uint8_t* p, __m128i control) {
  __m128i* q = reinterpret_cast<__m128i*>(p);
  const __m128i a = _mm_load_si128(q);
  if constexpr (registers == 1) {
    _mm_store_si128(q, _mm_shuffle_epi8(a, control));
  } else {
    const __m128i b = _mm_load_si128(q + 1);
    if constexpr (registers == 4) {
      const __m128i c = _mm_load_si128(q + 2);
      const __m128i d = _mm_load_si128(q + 3);
      _mm_store_si128(q + 2, _mm_shuffle_epi8(c, control));
      _mm_store_si128(q + 3, _mm_shuffle_epi8(d, control));
    }
    _mm_store_si128(q, _mm_shuffle_epi8(a, control));
    _mm_store_si128(q + 1, _mm_shuffle_epi8(b, control));
  }
}

}  // namespace

void VEXA_FN(vexa_own_SwapChannels8uC4I)(uint8_t* img, int32_t step, VexaiSize size,
                                         const int32_t order[4]) {
  const __m128i control = Control(order);
  const int32_t w = size.width;
  const bool pixelwise = (reinterpret_cast<uintptr_t>(img) & 3) != 0 || (step & 3) != 0 || w < 8;
  for (int32_t y = 0; y < size.height; ++y) {
    uint8_t* p = img + ptrdiff_t{y} * step;
    int32_t x = 0;
    if (!pixelwise) {
      for (; x < w && (reinterpret_cast<uintptr_t>(p + 4 * x) & 15) != 0; ++x)
        Pixel(p + 4 * x, control);
      for (; x + 16 <= w; x += 16) Block<4>(p + 4 * x, control);
      if (x + 8 <= w) {
        Block<2>(p + 4 * x, control);
        x += 8;
      }
      if (x + 4 <= w) {
        Block<1>(p + 4 * x, control);
        x += 4;
      }
    }
    for (; x < w; ++x) Pixel(p + 4 * x, control);
  }
}

VexaStatus VEXA_FN(vexaiSwapChannels_8u_C4IR)(uint8_t* srcDst, int32_t step, VexaiSize size,
                                              const int32_t order[4]) {
  if (srcDst == nullptr || order == nullptr) return vexaStsNullPointer;
  if (step <= 0) return vexaStsBadStep;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  for (int i = 0; i < 4; ++i)
    if (static_cast<uint32_t>(order[i]) > 3) return vexaStsChannelOrderErr;
  VEXA_FN(vexa_own_SwapChannels8uC4I)(srcDst, step, size, order);
  return vexaStsNoError;
}

}  // namespace vexa::zantodll
