// The YUY2 byte splits of levels 6 and 7: a row's Y bytes (and, for the first row of an NV12 pair,
// its U, V bytes) 16 pixels a step from one 256-bit load, then a group of 4, 8 or 12 pixels through
// masked loads and stores (dword masks from a small table at level 6, AVX-512 masks at level 7),
// then the last pair by bytes; no byte outside the row is read or written. Grey rows take 16, 8
// and 4 pixels a step.
//
// Included by color/gray_nv12.cpp in its anonymous namespace after <immintrin.h>, with
// YUY2_SPLIT_WIDE_LEVEL6 or YUY2_SPLIT_WIDE_LEVEL7 defined, and by the tests that carry level 7 out
// through portable forms of its intrinsics. Intrinsics and this file only, for that reason.
#pragma once

namespace yuy2_split_wide {

// Per 128-bit lane: the four Y bytes of four pixels, then their U, V bytes.
inline __m256i SplitLanes() {
  const __m128i order = _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  return _mm256_inserti128_si256(_mm256_castsi128_si256(order), order, 1);
}

// 16 pixels' bytes (Y0 U Y1 V ...) to Y0..Y15 in the low 128 bits and U V pairs in the high.
inline __m256i Split16(__m256i a, __m256i lanes) {
  return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(a, lanes), 0xD8);
}

#if defined(YUY2_SPLIT_WIDE_LEVEL6)
alignas(32) constexpr int32_t kDwordMasks[16] = {-1, -1, -1, -1, -1, -1, -1, -1,
                                                 0,  0,  0,  0,  0,  0,  0,  0};
inline __m256i FirstDwords(int k) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kDwordMasks + 8 - k));
}
inline __m128i FirstDwords128(int k) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(kDwordMasks + 8 - k));
}
// A group of 4, 8 or 12 pixels: 2, 4 or 6 source dwords; 1, 2 or 3 dwords of Y and of U, V.
inline __m256i LoadGroup(const uint8_t* s, int pixels) {
  return _mm256_maskload_epi32(reinterpret_cast<const int*>(s), FirstDwords(pixels / 2));
}
inline void StoreGroup(uint8_t* d, int pixels, __m128i v) {
  _mm_maskstore_epi32(reinterpret_cast<int*>(d), FirstDwords128(pixels / 4), v);
}
#elif defined(YUY2_SPLIT_WIDE_LEVEL7)
inline __m256i LoadGroup(const uint8_t* s, int pixels) {
  return _mm256_maskz_loadu_epi32(static_cast<__mmask8>((1u << (pixels / 2)) - 1u), s);
}
inline void StoreGroup(uint8_t* d, int pixels, __m128i v) {
  _mm_mask_storeu_epi32(d, static_cast<__mmask8>((1u << (pixels / 4)) - 1u), v);
}
#endif

// The Y bytes of an even count n of pixels, with `uv` (not null) their U, V bytes too.
inline void SplitRow(const uint8_t* s, uint8_t* y, uint8_t* uv, int32_t n) {
  const __m256i lanes = SplitLanes();
  int32_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m256i p =
        Split16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * k)), lanes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + k), _mm256_castsi256_si128(p));
    if (uv) _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + k), _mm256_extracti128_si256(p, 1));
  }
  const int group = (n - k) & ~3;
  if (group > 0) {
    const __m256i p = Split16(LoadGroup(s + 2 * k, group), lanes);
    StoreGroup(y + k, group, _mm256_castsi256_si128(p));
    if (uv) StoreGroup(uv + k, group, _mm256_extracti128_si256(p, 1));
    k += group;
  }
  for (; k < n; ++k) {
    y[k] = s[2 * k];
    if (uv) uv[k] = s[2 * k + 1];
  }
}

// The Y bytes of a multiple of 4 pixels: 16, then 8, then 4 a step.
inline void GrayRow(const uint8_t* s, uint8_t* y, int32_t n) {
  const __m256i lanes = SplitLanes();
  int32_t k = 0;
  for (; k + 16 <= n; k += 16) {
    const __m256i p =
        Split16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 2 * k)), lanes);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + k), _mm256_castsi256_si128(p));
  }
  const __m128i half = _mm256_castsi256_si128(lanes);
  if (n - k >= 8) {
    const __m128i p =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * k)), half);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(y + k), p);
    k += 8;
  }
  if (n - k >= 4) {
    const __m128i p =
        _mm_shuffle_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 2 * k)), half);
    const int32_t four = _mm_cvtsi128_si32(p);
    std::memcpy(y + k, &four, 4);
  }
}

}  // namespace yuy2_split_wide
