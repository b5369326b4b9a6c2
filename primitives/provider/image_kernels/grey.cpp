// Grey duplication. Level 1: scalar, four pixels a step as three 32-bit words. Levels 2 to 7 (no
// movbe member): 16 grey bytes a step expanded by byte shuffles into aligned stores (C1C4: aligned
// when the destination can reach 16 bytes, else unaligned); the avx levels clear the upper vector
// state before they return. Reads and writes stay within the pixels of each row.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "primitives/provider/image_kernels/grey.h"
#include "primitives/provider/levels.h"

#if VEXA_LEVEL != VEXA_LEVEL_GENERIC && VEXA_LEVEL != VEXA_LEVEL_MOVBE

namespace vexa::provider {
namespace {

inline bool Multiple(const void* p, uintptr_t n) {
  return (reinterpret_cast<uintptr_t>(p) % n) == 0;
}

inline void Pixel3(uint8_t* d, uint8_t g) { d[0] = d[1] = d[2] = g; }

template <typename Row>
inline void Rows(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int32_t height,
                 Row row) {
  for (int32_t y = 0; y < height; ++y) row(src + int64_t{y} * srcStep, dst + int64_t{y} * dstStep);
}

}  // namespace

#if VEXA_LEVEL == VEXA_LEVEL_SSE3

VEXA_DUP(vexa_own_Dup8uC1C3_sse3) {
  const uint32_t n = static_cast<uint32_t>(width);
  Rows(src, srcStep, dst, dstStep, height, [n](const uint8_t* s, uint8_t* d) {
    uint32_t i = 0;
    for (; i < n && !Multiple(d + 3 * size_t{i}, 4); ++i) Pixel3(d + 3 * size_t{i}, s[i]);
    for (; i + 4 <= n; i += 4) {
      const uint32_t g0 = s[i], g1 = s[i + 1], g2 = s[i + 2], g3 = s[i + 3];
      const uint32_t w[3] = {g0 | g0 << 8 | g0 << 16 | g1 << 24, g1 | g1 << 8 | g2 << 16 | g2 << 24,
                             g2 | g3 << 8 | g3 << 16 | g3 << 24};
      std::memcpy(d + 3 * size_t{i}, w, 12);
    }
    for (; i < n; ++i) Pixel3(d + 3 * size_t{i}, s[i]);
  });
}

#else

namespace {

struct UpperClear {
  UpperClear() = default;
  UpperClear(const UpperClear&) = delete;
  UpperClear& operator=(const UpperClear&) = delete;
  ~UpperClear() {
#ifdef __AVX__
    _mm256_zeroupper();
#endif
  }
};

// Destination byte k of a 48-byte step comes from grey byte k / 3.
alignas(16) const uint8_t kDup3[3][16] = {
    {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5},
    {5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10},
    {10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15}};

inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m128i Mask(const uint8_t* m) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

}  // namespace

VEXA_DUP(VEXA_FN(vexa_own_Dup8uC1C3)) {
  UpperClear clear;
  const __m128i m0 = Mask(kDup3[0]), m1 = Mask(kDup3[1]), m2 = Mask(kDup3[2]);
  const uint32_t n = static_cast<uint32_t>(width);
  Rows(src, srcStep, dst, dstStep, height, [&](const uint8_t* s, uint8_t* d) {
    uint32_t i = 0;
    for (; i < n && !Multiple(d + 3 * size_t{i}, 16); ++i) Pixel3(d + 3 * size_t{i}, s[i]);
    for (; i + 16 <= n; i += 16) {
      const __m128i g = _mm_unpacklo_epi64(Load8(s + i), Load8(s + i + 8));
      __m128i* o = reinterpret_cast<__m128i*>(d + 3 * size_t{i});
      _mm_store_si128(o, _mm_shuffle_epi8(g, m0));
      _mm_store_si128(o + 1, _mm_shuffle_epi8(g, m1));
      _mm_store_si128(o + 2, _mm_shuffle_epi8(g, m2));
    }
    for (; i < n; ++i) Pixel3(d + 3 * size_t{i}, s[i]);
  });
}

VEXA_DUP(VEXA_FN(vexa_own_Dup8uC1C4)) {
  UpperClear clear;
  const __m128i m0 = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  const __m128i m1 = _mm_setr_epi8(4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 7, 7, 7, 7);
  const __m128i m2 = _mm_setr_epi8(8, 8, 8, 8, 9, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 11);
  const __m128i m3 = _mm_setr_epi8(12, 12, 12, 12, 13, 13, 13, 13, 14, 14, 14, 14, 15, 15, 15, 15);
  const uint32_t n = static_cast<uint32_t>(width);
  Rows(src, srcStep, dst, dstStep, height, [&](const uint8_t* s, uint8_t* d) {
    auto one = [](uint8_t* p, uint8_t g) { p[0] = p[1] = p[2] = p[3] = g; };
    uint32_t i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(d + 4 * size_t{i}) & 12) != 0; ++i)
      one(d + 4 * size_t{i}, s[i]);
    // 16 grey bytes a step; each group of 4 spread over 16 destination bytes.
    auto step = [&](auto store) {
      for (; i + 16 <= n; i += 16) {
        const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i* o = reinterpret_cast<__m128i*>(d + 4 * size_t{i});
        store(o, _mm_shuffle_epi8(g, m0));
        store(o + 1, _mm_shuffle_epi8(g, m1));
        store(o + 2, _mm_shuffle_epi8(g, m2));
        store(o + 3, _mm_shuffle_epi8(g, m3));
      }
    };
    if (Multiple(d + 4 * size_t{i}, 16))
      step([](__m128i* o, __m128i v) { _mm_store_si128(o, v); });
    else
      step([](__m128i* o, __m128i v) { _mm_storeu_si128(o, v); });
    for (; i < n; ++i) one(d + 4 * size_t{i}, s[i]);
  });
}

#endif

}  // namespace vexa::provider

#endif  // levels with members
