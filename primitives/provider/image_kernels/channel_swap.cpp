// Channel swaps within 3- and 4-byte pixels. Level 1: scalar row kernels (and SSE2 for the (2, 1,
// 0) order of 4-byte pixels). Levels 2 to 7: one byte-shuffle code, its masks built once per call
// from the order table; the avx levels clear the upper vector state before they return. No access
// leaves the pixels of the rows given, and every step reads its bytes before it writes, so the
// in-place forms work for every order table, repeated entries included.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "primitives/provider/image_kernels/channel_swap.h"
#include "primitives/provider/levels.h"

#if VEXA_LEVEL != VEXA_LEVEL_GENERIC

namespace vexa::provider {
namespace {

[[maybe_unused]] inline bool Multiple(const void* p, uintptr_t n) {
  return (reinterpret_cast<uintptr_t>(p) % n) == 0;
}
[[maybe_unused]] inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
[[maybe_unused]] inline void Store8(uint8_t* p, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}
[[maybe_unused]] inline __m128i Load4(const uint8_t* p) {
  int v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
[[maybe_unused]] inline void Store4(uint8_t* p, __m128i v) {
  const int x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}
[[maybe_unused]] inline __m128i LoadA(const uint8_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
[[maybe_unused]] inline __m128i LoadU(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
[[maybe_unused]] inline void StoreA(uint8_t* p, __m128i v) {
  _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

#if VEXA_LEVEL == VEXA_LEVEL_SSE3

// ---- Level 1 row kernels ----

void vexa_own_SwapChannels8uC3_sse3(const uint8_t* a0, const uint8_t* a1, const uint8_t* a2,
                                    uint8_t* dst, uint32_t len) {
  uint32_t i = 0;
  for (; i < len && !Multiple(dst + i, 4); i += 3) {
    dst[i] = a0[i];
    dst[i + 1] = a1[i];
    dst[i + 2] = a2[i];
  }
  for (; i + 12 <= len; i += 12) {
    const uint8_t b[12] = {a0[i],     a1[i],     a2[i],     a0[i + 3], a1[i + 3], a2[i + 3],
                           a0[i + 6], a1[i + 6], a2[i + 6], a0[i + 9], a1[i + 9], a2[i + 9]};
    uint32_t w[3];
    std::memcpy(w, b, 12);
    std::memcpy(dst + i, w, 12);
  }
  for (; i < len; i += 3) {
    dst[i] = a0[i];
    dst[i + 1] = a1[i];
    dst[i + 2] = a2[i];
  }
}

void vexa_own_SwapChannels8uC3I_sse3(const uint8_t* a0, const uint8_t* a1, const uint8_t* a2,
                                     uint8_t* row, uint32_t len) {
  for (uint32_t i = 0; i < len; i += 3) {
    const uint8_t x = a0[i], y = a1[i], z = a2[i];
    row[i] = x;
    row[i + 1] = y;
    row[i + 2] = z;
  }
}

void vexa_own_SwapRB8uC3I_sse3(uint8_t* row, uint32_t len) {
  uint32_t i = 0;
  auto one = [row](uint32_t at) {
    const uint8_t t = row[at];
    row[at] = row[at + 2];
    row[at + 2] = t;
  };
  for (; i < len && !Multiple(row + i, 4); i += 3) one(i);
  // Four pixels a step, from 32-bit loads of the aligned 12 bytes.
  for (; i + 12 <= len; i += 12) {
    uint8_t* p = row + i;
    uint32_t w[3];
    std::memcpy(w, p, 12);
    uint8_t b[12];
    std::memcpy(b, w, 12);
    for (int k = 0; k < 12; k += 3) {
      const uint8_t t = b[k];
      b[k] = b[k + 2];
      b[k + 2] = t;
    }
    std::memcpy(w, b, 12);
    std::memcpy(p, w, 12);
  }
  for (; i < len; i += 3) one(i);
}

void vexa_own_SwapChannels8uAC4_sse3(const uint8_t* a0, const uint8_t* a1, const uint8_t* a2,
                                     uint8_t* dst, uint32_t len) {
  uint32_t i = 0;
  for (; i + 16 <= len; i += 16)
    for (uint32_t j = i; j < i + 16; j += 4) {
      dst[j] = a0[j];
      dst[j + 1] = a1[j];
      dst[j + 2] = a2[j];
    }
  for (; i < len; i += 4) {
    dst[i] = a0[i];
    dst[i + 1] = a1[i];
    dst[i + 2] = a2[i];
  }
}

void vexa_own_SwapRB8uAC4_sse3(const uint8_t* src, uint8_t* dst, uint32_t len) {
  uint32_t i = 0;
  auto one = [src, dst](uint32_t at) {
    const uint8_t r = src[at], g = src[at + 1], b = src[at + 2];
    dst[at] = b;
    dst[at + 1] = g;
    dst[at + 2] = r;
  };
  for (; i < len && !Multiple(dst + i, 16); i += 4) one(i);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  auto swap = [&](uint8_t* d, __m128i v) {
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    v = _mm_srli_epi32(v, 8);
    StoreA(d, _mm_or_si128(v, _mm_and_si128(LoadA(d), alpha)));
  };
  if (Multiple(src + i, 16)) {
    for (; i + 32 <= len; i += 32) {
      swap(dst + i, LoadA(src + i));
      swap(dst + i + 16, LoadA(src + i + 16));
    }
  } else {
    for (; i + 16 <= len; i += 16) {
      const uint8_t* s = src + i;
      swap(dst + i, _mm_unpacklo_epi64(_mm_unpacklo_epi32(Load4(s), Load4(s + 4)),
                                       _mm_unpacklo_epi32(Load4(s + 8), Load4(s + 12))));
    }
  }
  for (; i < len; i += 4) one(i);
}

#else

// ---- Levels 2 to 7: byte shuffles ----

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

// The three masks of an 8-pixel group: destination bytes 8t to 8t + 7 from the 16-byte source
// window at group byte 4t; a 12-byte mask of a 4-pixel step from a window at byte 0.
struct C3Masks {
  __m128i third[3];
  __m128i four;
  uint8_t o[3];
};

C3Masks MakeC3Masks(const int32_t* order) {
  C3Masks m;
  for (int c = 0; c < 3; ++c) m.o[c] = static_cast<uint8_t>(order[c]);
  alignas(16) uint8_t b[16];
  for (int t = 0; t < 3; ++t) {
    std::memset(b, 0x80, sizeof b);
    for (int k = 8 * t; k < 8 * t + 8; ++k)
      b[k - 8 * t] = static_cast<uint8_t>(3 * (k / 3) + m.o[k % 3] - 4 * t);
    m.third[t] = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
  }
  std::memset(b, 0x80, sizeof b);
  for (int k = 0; k < 12; ++k) b[k] = static_cast<uint8_t>(3 * (k / 3) + m.o[k % 3]);
  m.four = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
  return m;
}

inline void C3Pixel(const C3Masks& m, const uint8_t* s, uint8_t* d) {
  const uint8_t x = s[m.o[0]], y = s[m.o[1]], z = s[m.o[2]];
  d[0] = x;
  d[1] = y;
  d[2] = z;
}

// An 8-pixel group in registers v0 (group bytes 0-15) and v1 (16-23 in its low half).
inline void C3Group(const C3Masks& m, __m128i v0, __m128i v1, __m128i (&out)[3]) {
  out[0] = _mm_shuffle_epi8(v0, m.third[0]);
  out[1] = _mm_shuffle_epi8(_mm_alignr_epi8(v1, v0, 4), m.third[1]);
  out[2] = _mm_shuffle_epi8(_mm_alignr_epi8(v1, v0, 8), m.third[2]);
}

// What is left of a row below 16 pixels: one 8-pixel step, one 4-pixel step, single pixels.
// Every step loads before it stores.
inline void C3Rest(const C3Masks& m, const uint8_t* s, uint8_t* d, uint64_t n) {
  if (n >= 8) {
    const __m128i v0 = _mm_unpacklo_epi64(Load8(s), Load8(s + 8)), v1 = Load8(s + 16);
    __m128i out[3];
    C3Group(m, v0, v1, out);
    for (int t = 0; t < 3; ++t) Store8(d + 8 * t, out[t]);
    s += 24, d += 24, n -= 8;
  }
  if (n >= 4) {
    const __m128i v = _mm_shuffle_epi8(_mm_unpacklo_epi64(Load8(s), Load4(s + 8)), m.four);
    Store8(d, v);
    Store4(d + 8, _mm_srli_si128(v, 8));
    s += 12, d += 12, n -= 4;
  }
  for (; n > 0; --n, s += 3, d += 3) C3Pixel(m, s, d);
}

// 16 pixels (48 bytes) in three registers, shuffled into six 8-byte pieces.
inline void C3Step16(const C3Masks& m, __m128i v0, __m128i v1, __m128i v2, __m128i (&out)[6]) {
  out[0] = _mm_shuffle_epi8(v0, m.third[0]);
  out[1] = _mm_shuffle_epi8(_mm_alignr_epi8(v1, v0, 4), m.third[1]);
  out[2] = _mm_shuffle_epi8(_mm_alignr_epi8(v1, v0, 8), m.third[2]);
  out[3] = _mm_shuffle_epi8(_mm_alignr_epi8(v2, v1, 8), m.third[0]);
  out[4] = _mm_shuffle_epi8(_mm_alignr_epi8(v2, v1, 12), m.third[1]);
  out[5] = _mm_shuffle_epi8(v2, m.third[2]);
}

#if VEXA_LEVEL <= VEXA_LEVEL_AVX
void C3Row(C3Masks m, const uint8_t* s, uint8_t* d, uint64_t n) {
  if (n >= 16) {
    for (; n > 0 && !Multiple(d, 8); --n, s += 3, d += 3) C3Pixel(m, s, d);
    const bool aligned = Multiple(s, 16);
    for (; n >= 16; n -= 16, s += 48, d += 48) {
      __m128i v0, v1, v2;
      if (aligned) {
        v0 = LoadA(s), v1 = LoadA(s + 16), v2 = LoadA(s + 32);
      } else {
        v0 = _mm_unpacklo_epi64(Load8(s), Load8(s + 8));
        v1 = _mm_unpacklo_epi64(Load8(s + 16), Load8(s + 24));
        v2 = _mm_unpacklo_epi64(Load8(s + 32), Load8(s + 40));
      }
      __m128i out[6];
      C3Step16(m, v0, v1, v2, out);
      for (int j = 0; j < 6; ++j) Store8(d + 8 * j, out[j]);
    }
  }
  C3Rest(m, s, d, n);
}

#endif

void C3RowInPlace(C3Masks m, uint8_t* p, uint64_t n) {
  if (n >= 16) {
    for (; n > 0 && !Multiple(p, 16); --n, p += 3) C3Pixel(m, p, p);
    for (; n >= 16; n -= 16, p += 48) {
      __m128i out[6];
      C3Step16(m, LoadA(p), LoadA(p + 16), LoadA(p + 32), out);
      for (int j = 0; j < 6; ++j) Store8(p + 8 * j, out[j]);
    }
  }
  C3Rest(m, p, p, n);
}

#if VEXA_LEVEL <= VEXA_LEVEL_MOVBE
// ---- 4-byte pixels with byte 3 kept ----

struct AC4Masks {
  __m128i shuffle;  // 4p + o0, 4p + o1, 4p + o2, zero
  __m128i keep;     // 0xFF000000 per pixel
};

AC4Masks MakeAC4Masks(const int32_t* order) {
  alignas(16) uint8_t b[16];
  for (int p = 0; p < 4; ++p) {
    for (int c = 0; c < 3; ++c)
      b[4 * p + c] = static_cast<uint8_t>(4 * p + static_cast<uint8_t>(order[c]));
    b[4 * p + 3] = 0x80;
  }
  return {_mm_load_si128(reinterpret_cast<const __m128i*>(b)),
          _mm_set1_epi32(static_cast<int>(0xFF000000u))};
}

inline __m128i AC4Merge(const AC4Masks& m, __m128i src, __m128i dst) {
  return _mm_or_si128(_mm_shuffle_epi8(src, m.shuffle), _mm_and_si128(dst, m.keep));
}

inline void AC4One(const AC4Masks& m, const uint8_t* s, uint8_t* d) {
  Store4(d, AC4Merge(m, Load4(s), Load4(d)));
}

// 8-byte moves: 8-pixel steps, then one 4-, one 2- and one 1-pixel step.
void AC4Pieces(const AC4Masks& m, const uint8_t* s, uint8_t* d, uint64_t n) {
  for (; n >= 8; n -= 8, s += 32, d += 32) {
    __m128i v[4];
    for (int j = 0; j < 4; ++j) v[j] = AC4Merge(m, Load8(s + 8 * j), Load8(d + 8 * j));
    for (int j = 0; j < 4; ++j) Store8(d + 8 * j, v[j]);
  }
  if (n >= 4) {
    const __m128i a = AC4Merge(m, Load8(s), Load8(d)), b = AC4Merge(m, Load8(s + 8), Load8(d + 8));
    Store8(d, a);
    Store8(d + 8, b);
    s += 16, d += 16, n -= 4;
  }
  if (n >= 2) {
    Store8(d, AC4Merge(m, Load8(s), Load8(d)));
    s += 8, d += 8, n -= 2;
  }
  if (n >= 1) AC4One(m, s, d);
}

void AC4Row(AC4Masks m, const uint8_t* s, uint8_t* d, uint64_t n) {
  if (!Multiple(d, 4)) {
    AC4Pieces(m, s, d, n);
    return;
  }
  for (; n > 0 && !Multiple(d, 16); --n, s += 4, d += 4) AC4One(m, s, d);
  if (Multiple(s, 16))
    for (; n >= 16; n -= 16, s += 64, d += 64) {
      __m128i v[4];
      for (int j = 0; j < 4; ++j) v[j] = AC4Merge(m, LoadA(s + 16 * j), LoadA(d + 16 * j));
      for (int j = 0; j < 4; ++j) StoreA(d + 16 * j, v[j]);
    }
  AC4Pieces(m, s, d, n);
}

#endif  // levels 2 and 3

// Walks the rows, or one row of width x height pixels when both steps equal the packed length.
template <typename Row>
void Walk(const uint8_t* s, int32_t srcStep, uint8_t* d, int32_t dstStep, int32_t width,
          int32_t height, int64_t packed, Row row) {
  if (srcStep == packed && dstStep == packed) {
    row(s, d, static_cast<uint64_t>(width) * static_cast<uint64_t>(height));
    return;
  }
  for (int32_t y = 0; y < height; ++y)
    row(s + int64_t{y} * srcStep, d + int64_t{y} * dstStep, static_cast<uint64_t>(width));
}

}  // namespace

#if VEXA_LEVEL <= VEXA_LEVEL_AVX
VEXA_SWAP_IMAGE(VEXA_FN(vexa_own_SwapChannels8uC3)) {
  UpperClear clear;
  const C3Masks m = MakeC3Masks(order);
  Walk(src, srcStep, dst, dstStep, width, height, 3 * int64_t{width},
       [&m](const uint8_t* s, uint8_t* d, uint64_t n) { C3Row(m, s, d, n); });
}
#endif

VEXA_SWAP_INPLACE(VEXA_FN(vexa_own_SwapChannels8uC3I)) {
  UpperClear clear;
  const C3Masks m = MakeC3Masks(order);
  Walk(image, step, image, step, width, height, 3 * int64_t{width},
       [&m](const uint8_t*, uint8_t* d, uint64_t n) { C3RowInPlace(m, d, n); });
}

#if VEXA_LEVEL <= VEXA_LEVEL_MOVBE
VEXA_SWAP_IMAGE(VEXA_FN(vexa_own_SwapChannels8uAC4)) {
  UpperClear clear;
  const AC4Masks m = MakeAC4Masks(order);
  Walk(src, srcStep, dst, dstStep, width, height, 4 * int64_t{width},
       [&m](const uint8_t* s, uint8_t* d, uint64_t n) { AC4Row(m, s, d, n); });
}
#endif

#endif  // levels 2 to 7

}  // namespace vexa::provider

#endif  // not generic
