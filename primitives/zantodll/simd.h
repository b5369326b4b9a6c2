// The vector of a level object: 16 bytes, or 32 in objects built for AVX2, with the element
// reversals the mirrors need. Included only by sources compiled once per level, after
// <immintrin.h>, <cstddef> and <cstdint> and inside their anonymous namespace, so each level
// object keeps its own copy.
#pragma once

#ifdef __AVX2__
using Vec = __m256i;
constexpr ptrdiff_t kVecBytes = 32;
inline Vec LoadU(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p)); }
inline void StoreU(uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<Vec*>(p), v); }
inline void StoreA(uint8_t* p, Vec v) { _mm256_store_si256(reinterpret_cast<Vec*>(p), v); }
inline void StoreNT(uint8_t* p, Vec v) { _mm256_stream_si256(reinterpret_cast<Vec*>(p), v); }
// Loads 32 bytes with their two halves exchanged, so that an in-lane byte shuffle finishes the
// reversal: the half swap rides on the load instead of a cross-lane shuffle.
inline Vec LoadHalvesSwapped(const uint8_t* p) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 1);
}
// The elements of `size` bytes of a 32-byte block, last first.
template <int size>
inline Vec LoadReversed(const uint8_t* p) {
  if constexpr (size == 4) {
    return _mm256_permutevar8x32_epi32(LoadU(p), _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
  } else {
    const __m256i order =
        size == 1 ? _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14,
                                     13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
                  : _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15,
                                     12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    return _mm256_shuffle_epi8(LoadHalvesSwapped(p), order);
  }
}
#else
using Vec = __m128i;
constexpr ptrdiff_t kVecBytes = 16;
inline Vec LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const Vec*>(p)); }
inline void StoreU(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<Vec*>(p), v); }
inline void StoreA(uint8_t* p, Vec v) { _mm_store_si128(reinterpret_cast<Vec*>(p), v); }
inline void StoreNT(uint8_t* p, Vec v) { _mm_stream_si128(reinterpret_cast<Vec*>(p), v); }
template <int size>
inline Vec LoadReversed(const uint8_t* p) {
  Vec v = _mm_lddqu_si128(reinterpret_cast<const Vec*>(p));
  if constexpr (size == 4) return _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
#ifdef __SSSE3__
  return _mm_shuffle_epi8(
      v, size == 1 ? _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
                   : _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
#else
  // Without byte shuffles: dwords, then words within them, then bytes within words.
  v = _mm_shuffle_epi32(v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
  if constexpr (size == 1) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  return v;
#endif
}
#endif
