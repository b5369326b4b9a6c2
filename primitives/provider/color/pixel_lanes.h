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

#ifdef __AVX2__
// The byte shuffles of Channels16Hi: channels 0 and 1 (mask A) or channel 2 (mask B) of four pixels
// starting `base` bytes into a 128-bit lane, into the high bytes of 16-bit lanes.
constexpr int8_t MaskByte(bool b, int px, int base0, int base1, int i) {
  const int base = i < 16 ? base0 : base1;
  const int k = i % 16;
  if ((k & 1) == 0) return -1;
  const int j = (k % 8) / 2;
  const int channel = b ? (k < 8 ? 2 : -1) : (k < 8 ? 0 : 1);
  return channel < 0 ? static_cast<int8_t>(-1) : static_cast<int8_t>(base + px * j + channel);
}
template <int kPx, int base0, int base1, bool b>
struct ShuffleMask {
  struct Bytes {
    alignas(32) int8_t v[32];
  };
  static constexpr Bytes Make() {
    Bytes m{};
    for (int i = 0; i < 32; ++i) m.v[i] = MaskByte(b, kPx, base0, base1, i);
    return m;
  }
  static constexpr Bytes kBytes = Make();
  static __m256i Get() { return _mm256_load_si256(reinterpret_cast<const __m256i*>(kBytes.v)); }
};

// Channels 0, 1 and 2 of 16 pixels, each times 256 in a 16-bit lane, in pixel order; four 128-bit
// loads, all inside the 16 pixels' bytes.
template <int kPx>
[[gnu::always_inline]] inline void Channels16Hi(const uint8_t* p, __m256i* c0, __m256i* c1,
                                                __m256i* c2) {
  auto load = [&](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
  // x0: pixels 0-3 | 8-11; x1: pixels 4-7 | 12-15 (for three bytes, the last load starts 4 bytes
  // early so that it ends with the pixels).
  const __m256i x0 = _mm256_inserti128_si256(_mm256_castsi128_si256(load(0)), load(8 * kPx), 1);
  const __m256i x1 =
      _mm256_inserti128_si256(_mm256_castsi128_si256(load(4 * kPx)), load(kPx == 3 ? 32 : 48), 1);
  constexpr int kTail = kPx == 3 ? 4 : 0;
  const __m256i a0 = _mm256_shuffle_epi8(x0, ShuffleMask<kPx, 0, 0, false>::Get());
  const __m256i a1 = _mm256_shuffle_epi8(x1, ShuffleMask<kPx, 0, kTail, false>::Get());
  const __m256i b0 = _mm256_shuffle_epi8(x0, ShuffleMask<kPx, 0, 0, true>::Get());
  const __m256i b1 = _mm256_shuffle_epi8(x1, ShuffleMask<kPx, 0, kTail, true>::Get());
  *c0 = _mm256_unpacklo_epi64(a0, a1);
  *c1 = _mm256_unpackhi_epi64(a0, a1);
  *c2 = _mm256_unpacklo_epi64(b0, b1);
}
#endif
