// Channels 0, 1 and 2 of 3- and 4-byte pixels as 16-bit lanes (values 0 to 255, in pixel order),
// for the colour conversions of a level object. Included only by sources compiled once per level,
// after <immintrin.h> and inside their anonymous namespace; reads exactly the pixels' bytes, the
// fourth byte of 4-byte pixels excepted.
#pragma once

inline __m128i AddsU(__m128i a, __m128i b) { return _mm_adds_epu16(a, b); }
#ifdef __AVX2__
inline __m256i AddsU(__m256i a, __m256i b) { return _mm256_adds_epu16(a, b); }
#endif

// B, G and R of 8 pixels as 16-bit lanes.
template <int kPx>
[[gnu::always_inline]] inline void Channels(const uint8_t* p, __m128i* b, __m128i* g, __m128i* r) {
  if constexpr (kPx == 4) {
    const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i m = _mm_set1_epi32(0xFF);
    *b = _mm_packs_epi32(_mm_and_si128(x0, m), _mm_and_si128(x1, m));
    *g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(x0, 8), m),
                         _mm_and_si128(_mm_srli_epi32(x1, 8), m));
    *r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(x0, 16), m),
                         _mm_and_si128(_mm_srli_epi32(x1, 16), m));
  } else {
#ifdef __SSSE3__
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
    auto pick = [&](__m128i ml, __m128i mh) {
      return _mm_or_si128(_mm_shuffle_epi8(lo, ml), _mm_shuffle_epi8(hi, mh));
    };
    const int8_t z = -1;
    *b = pick(_mm_setr_epi8(0, z, 3, z, 6, z, 9, z, 12, z, 15, z, z, z, z, z),
              _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, z, z, 2, z, 5, z));
    *g = pick(_mm_setr_epi8(1, z, 4, z, 7, z, 10, z, 13, z, z, z, z, z, z, z),
              _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, 0, z, 3, z, 6, z));
    *r = pick(_mm_setr_epi8(2, z, 5, z, 8, z, 11, z, 14, z, z, z, z, z, z, z),
              _mm_setr_epi8(z, z, z, z, z, z, z, z, z, z, 1, z, 4, z, 7, z));
#else
    alignas(16) int16_t cb[8], cg[8], cr[8];
    for (int i = 0; i < 8; ++i) {
      cb[i] = p[3 * i];
      cg[i] = p[3 * i + 1];
      cr[i] = p[3 * i + 2];
    }
    *b = _mm_load_si128(reinterpret_cast<const __m128i*>(cb));
    *g = _mm_load_si128(reinterpret_cast<const __m128i*>(cg));
    *r = _mm_load_si128(reinterpret_cast<const __m128i*>(cr));
#endif
  }
}

#ifdef __AVX2__
// The same for 16 pixels.
template <int kPx>
[[gnu::always_inline]] inline void Channels16(const uint8_t* p, __m256i* b, __m256i* g,
                                              __m256i* r) {
  if constexpr (kPx == 4) {
    const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i m = _mm256_set1_epi32(0xFF);
    auto ch = [&](int shift) {
      const __m256i a = _mm256_and_si256(_mm256_srli_epi32(x0, shift), m);
      const __m256i c = _mm256_and_si256(_mm256_srli_epi32(x1, shift), m);
      return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, c), 0xD8);
    };
    *b = ch(0);
    *g = ch(8);
    *r = ch(16);
  } else {
    __m128i b0, g0, r0, b1, g1, r1;
    Channels<3>(p, &b0, &g0, &r0);
    Channels<3>(p + 24, &b1, &g1, &r1);
    *b = _mm256_inserti128_si256(_mm256_castsi128_si256(b0), b1, 1);
    *g = _mm256_inserti128_si256(_mm256_castsi128_si256(g0), g1, 1);
    *r = _mm256_inserti128_si256(_mm256_castsi128_si256(r0), r1, 1);
  }
}
#endif
