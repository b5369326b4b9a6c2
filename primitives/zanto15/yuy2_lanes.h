// Pieces of the YUY2 conversions of a level object: 16-bit lane operations on 128- and 256-bit
// registers, the luma and chroma of YUY2 pixels as 16-bit lanes, and the 3- and 4-byte pixel
// stores. Included only by sources compiled once per level, after <immintrin.h>, <cstdint> and
// <cstring> and inside their anonymous namespace.
#pragma once

inline __m128i Add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
inline __m128i MulHi(__m128i a, __m128i b) { return _mm_mulhi_epi16(a, b); }
inline __m128i MulHiU(__m128i a, __m128i b) { return _mm_mulhi_epu16(a, b); }
inline __m128i Or(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
inline __m128i And(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
template <int n>
inline __m128i Sra(__m128i a) {
  return _mm_srai_epi16(a, n);
}
template <int n>
inline __m128i Sll(__m128i a) {
  return _mm_slli_epi16(a, n);
}
template <int n>
inline __m128i Srl(__m128i a) {
  return _mm_srli_epi16(a, n);
}
inline __m128i Srl32(__m128i a) { return _mm_srli_epi32(a, 16); }
inline __m128i Sll32(__m128i a) { return _mm_slli_epi32(a, 16); }
inline __m128i Splat(__m128i, int32_t v) { return _mm_set1_epi32(v); }
#ifdef __AVX2__
inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
inline __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
inline __m256i MulHi(__m256i a, __m256i b) { return _mm256_mulhi_epi16(a, b); }
inline __m256i MulHiU(__m256i a, __m256i b) { return _mm256_mulhi_epu16(a, b); }
inline __m256i Or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
inline __m256i And(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
template <int n>
inline __m256i Sra(__m256i a) {
  return _mm256_srai_epi16(a, n);
}
template <int n>
inline __m256i Sll(__m256i a) {
  return _mm256_slli_epi16(a, n);
}
template <int n>
inline __m256i Srl(__m256i a) {
  return _mm256_srli_epi16(a, n);
}
inline __m256i Srl32(__m256i a) { return _mm256_srli_epi32(a, 16); }
inline __m256i Sll32(__m256i a) { return _mm256_slli_epi32(a, 16); }
inline __m256i Splat(__m256i, int32_t v) { return _mm256_set1_epi32(v); }
#endif

// Two 16-bit constants for the even and the odd lane of each pair.
constexpr int32_t Pair(int even, int odd) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(odd)) << 16) |
                              static_cast<uint16_t>(even));
}

// From YUY2 bytes as 16-bit lanes (Y0|U, Y1|V, ...): y' = 128 (Y - 16) per pixel, and c' =
// 128 (U - 128) in even lanes, 128 (V - 128) in odd lanes.
template <typename V>
inline void Split(V x, V* y, V* c) {
  *y = Sll<7>(Sub(And(x, Splat(x, Pair(0xFF, 0xFF))), Splat(x, Pair(16, 16))));
  *c = Sll<7>(Sub(Srl<8>(x), Splat(x, Pair(128, 128))));
}

// A per-pair value in the even (odd) lane copied into both lanes of its pair, and the sum of both
// lanes of each pair in both lanes. The other lane's content does not matter.
#ifdef __SSSE3__
inline __m128i LaneMask(int a, int b) {
  return _mm_setr_epi8(a, b, a, b, a + 4, b + 4, a + 4, b + 4, a + 8, b + 8, a + 8, b + 8, a + 12,
                       b + 12, a + 12, b + 12);
}
inline __m128i Lanes(__m128i t, int a, int b) { return _mm_shuffle_epi8(t, LaneMask(a, b)); }
#ifdef __AVX2__
inline __m256i Lanes(__m256i t, int a, int b) {
  return _mm256_shuffle_epi8(t, _mm256_broadcastsi128_si256(LaneMask(a, b)));
}
#endif
template <typename V>
inline V FromEven(V t) {
  return Lanes(t, 0, 1);
}
template <typename V>
inline V FromOdd(V t) {
  return Lanes(t, 2, 3);
}
inline __m128i Swapped(__m128i t) {
  return _mm_shuffle_epi8(t, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
#ifdef __AVX2__
inline __m256i Swapped(__m256i t) {
  return _mm256_shuffle_epi8(
      t, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4,
                          5, 10, 11, 8, 9, 14, 15, 12, 13));
}
#endif
template <typename V>
inline V PairSum(V t) {
  return Add(t, Swapped(t));
}
#else
inline __m128i FromEven(__m128i t) { return Or(And(t, Splat(t, 0xFFFF)), Sll32(t)); }
inline __m128i FromOdd(__m128i t) { return Or(And(t, Splat(t, -65536)), Srl32(t)); }
inline __m128i PairSum(__m128i t) { return Add(t, Or(Sll32(t), Srl32(t))); }
#endif

// clamp(i, 0, 255) for every value the scalar forms produce.
struct ClampTable {
  static constexpr int kLow = -400;
  static constexpr int kHigh = 650;
  uint8_t v[kHigh - kLow + 1];
  constexpr ClampTable() : v() {
    for (int i = kLow; i <= kHigh; ++i)
      v[i - kLow] = static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
  }
  uint8_t operator()(int i) const { return v[i - kLow]; }
};
constexpr ClampTable kClamp;

// Eight pixels of 16-bit channels c0, c1, c2 (a0 the alpha bytes, or zero) as bytes c0 c1 c2 a.
inline void Interleave4(__m128i c0, __m128i c1, __m128i c2, __m128i a, __m128i* lo, __m128i* hi) {
  const __m128i b01 = _mm_packus_epi16(c0, c2);  // c0 in bytes 0-7, c2 in 8-15
  const __m128i b1a = _mm_packus_epi16(c1, a);
  const __m128i p01 = _mm_unpacklo_epi8(b01, b1a);  // c0 c1 ...
  const __m128i p2a = _mm_unpackhi_epi8(b01, b1a);  // c2 a ...
  *lo = _mm_unpacklo_epi16(p01, p2a);
  *hi = _mm_unpackhi_epi16(p01, p2a);
}

// Stores the first `n` (1 to 8) pixels of eight 16-bit channel triples as 3-byte pixels.
inline void Store3(uint8_t* d, __m128i c0, __m128i c1, __m128i c2, int n) {
#ifdef __SSSE3__
  const __m128i b01 = _mm_packus_epi16(c0, c1);  // c0 0-7, c1 8-15
  const __m128i b22 = _mm_packus_epi16(c2, c2);
  const __m128i first = _mm_or_si128(
      _mm_shuffle_epi8(b01, _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5)),
      _mm_shuffle_epi8(b22,
                       _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1)));
  if (n == 8) {
    const __m128i last = _mm_or_si128(
        _mm_shuffle_epi8(
            b01, _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1)),
        _mm_shuffle_epi8(
            b22, _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), first);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 16), last);
    return;
  }
  if (n == 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), first);
    const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(first, 8));
    std::memcpy(d + 8, &tail, 4);
    return;
  }
#endif
  alignas(16) uint8_t px[32];
  __m128i lo, hi;
  Interleave4(c0, c1, c2, _mm_setzero_si128(), &lo, &hi);
  _mm_store_si128(reinterpret_cast<__m128i*>(px), lo);
  _mm_store_si128(reinterpret_cast<__m128i*>(px + 16), hi);
  for (int i = 0; i < n; ++i) std::memcpy(d + 3 * i, px + 4 * i, 3);
}
