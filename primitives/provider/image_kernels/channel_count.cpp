// Channel count conversion, levels 2 to 7: one byte-shuffle code whose masks are built once per
// call; the avx levels clear the upper vector state before they return. The 8-bit members walk
// each row with single pixels up to the destination's alignment and shuffle blocks after it, and
// so do the 16- and 32-bit members, which nothing in this system calls. No access leaves the
// pixels of the rows given.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "primitives/provider/image_kernels/channel_count.h"
#include "primitives/provider/levels.h"

#if VEXA_LEVEL >= VEXA_LEVEL_SSSE3

namespace vexa::provider {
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

inline bool Multiple(const void* p, uintptr_t n) {
  return (reinterpret_cast<uintptr_t>(p) % n) == 0;
}
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline __m128i LoadA(const uint8_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i LoadU(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreA(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i FromBytes(const uint8_t (&b)[16]) {
  __m128i v;
  std::memcpy(&v, b, 16);
  return v;
}

inline uint8_t Entry(const int32_t* order, int c) { return static_cast<uint8_t>(order[c]); }

// Rows of `width` pixels, or one row of width x height when both steps are the packed lengths.
template <typename Row>
void Walk(const void* src, int32_t srcStep, void* dst, int32_t dstStep, int32_t width,
          int32_t height, int64_t srcPacked, int64_t dstPacked, Row row) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  if (srcStep == srcPacked && dstStep == dstPacked) {
    row(s, d, static_cast<uint64_t>(width) * static_cast<uint64_t>(height));
    return;
  }
  for (int32_t y = 0; y < height; ++y)
    row(s + int64_t{y} * srcStep, d + int64_t{y} * dstStep, static_cast<uint64_t>(width));
}

// ---- 8-bit channels ----

struct C4C3Masks {
  __m128i third[3];  // destination bytes 8t..8t+7 from the source window at group byte 8t
  uint8_t o[3];
};

C4C3Masks MakeC4C3(const int32_t* order) {
  C4C3Masks m;
  for (int c = 0; c < 3; ++c) m.o[c] = Entry(order, c);
  for (int t = 0; t < 3; ++t) {
    uint8_t b[16];
    std::memset(b, 0x80, sizeof b);
    for (int k = 8 * t; k < 8 * t + 8; ++k)
      b[k - 8 * t] = static_cast<uint8_t>(4 * (k / 3) + m.o[k % 3] - 8 * t);
    m.third[t] = FromBytes(b);
  }
  return m;
}

void C4C3Row(C4C3Masks m, const uint8_t* s, uint8_t* d, uint64_t n) {
  auto one = [&m](const uint8_t* p, uint8_t* q) {
    const uint8_t x = p[m.o[0]], y = p[m.o[1]], z = p[m.o[2]];
    q[0] = x;
    q[1] = y;
    q[2] = z;
  };
  for (; n > 0 && !Multiple(d, 8); --n, s += 4, d += 3) one(s, d);
  const __m128i t0 = m.third[0], t1 = m.third[1], t2 = m.third[2];
  for (; n >= 8; n -= 8, s += 32, d += 24) {
    const __m128i v0 = _mm_unpacklo_epi64(Load8(s), Load8(s + 8));
    const __m128i v1 = _mm_unpacklo_epi64(Load8(s + 16), Load8(s + 24));
    Store8(d, _mm_shuffle_epi8(v0, t0));
    Store8(d + 8, _mm_shuffle_epi8(_mm_alignr_epi8(v1, v0, 8), t1));
    Store8(d + 16, _mm_shuffle_epi8(v1, t2));
  }
  for (; n > 0; --n, s += 4, d += 3) one(s, d);
}

struct C3C4Masks {
  __m128i shuffle;  // four packed pixels at vector bytes 0, 3, 6, 9; position k zeroed
  __m128i keep;     // byte k of every pixel
  __m128i fill;     // the fill byte at k of every pixel (zero when keeping)
  uint8_t o[4];
  int k;
  bool keepK;
  uint8_t fillByte;
};

C3C4Masks MakeC3C4(const int32_t* order, int32_t special, int32_t fillOrKeep) {
  C3C4Masks m;
  m.k = special;
  m.keepK = fillOrKeep == 256;
  m.fillByte = static_cast<uint8_t>(fillOrKeep);
  for (int c = 0; c < 4; ++c) m.o[c] = Entry(order, c);
  static constexpr uint8_t kStart[4] = {0, 3, 6, 9};
  uint8_t sh[16], keep[16], fill[16];
  for (int p = 0; p < 4; ++p)
    for (int c = 0; c < 4; ++c) {
      const bool atK = c == special;
      sh[4 * p + c] = atK ? 0x80 : static_cast<uint8_t>(kStart[p] + m.o[c]);
      keep[4 * p + c] = atK ? 0xFF : 0;
      fill[4 * p + c] = atK && !m.keepK ? m.fillByte : 0;
    }
  m.shuffle = FromBytes(sh);
  m.keep = FromBytes(keep);
  m.fill = FromBytes(fill);
  return m;
}

// The block loops, with the masks in registers (the destination stores could alias a mask kept
// in memory). Sixteen pixels are three whole 16-byte loads, the middle groups joined across the
// loads; the last twelve while 13 remain come as loads at offsets 0, 12 and 20, the last shifted
// by 4. Nothing past the block's pixels is read.
template <bool kKeep>
inline void C3C4Blocks(__m128i shuffle, __m128i extra, const uint8_t*& s, uint8_t*& d,
                       uint64_t& n) {
  auto put = [&](uint8_t* q, __m128i v) {
    const __m128i x = _mm_shuffle_epi8(v, shuffle);
    StoreA(q, kKeep ? _mm_or_si128(x, _mm_and_si128(LoadA(q), extra)) : _mm_or_si128(x, extra));
  };
  for (; n >= 16; n -= 16, s += 48, d += 64) {
    const __m128i a = LoadU(s), b = LoadU(s + 16), c = LoadU(s + 32);
    put(d, a);
    put(d + 16, _mm_alignr_epi8(b, a, 12));
    put(d + 32, _mm_alignr_epi8(c, b, 8));
    put(d + 48, _mm_srli_si128(c, 4));
  }
  for (; n >= 13; n -= 12, s += 36, d += 48) {
    const __m128i a = LoadU(s), b = LoadU(s + 12), c = _mm_srli_si128(LoadU(s + 20), 4);
    put(d, a);
    put(d + 16, b);
    put(d + 32, c);
  }
}

void C3C4Row(const C3C4Masks& m, const uint8_t* s, uint8_t* d, uint64_t n) {
  auto one = [&m](const uint8_t* p, uint8_t* q) {
    uint8_t px[4];
    for (int c = 0; c < 4; ++c) px[c] = c == m.k ? (m.keepK ? q[c] : m.fillByte) : p[m.o[c]];
    std::memcpy(q, px, 4);
  };
  for (; n > 0 && !Multiple(d, 16); --n, s += 3, d += 4) one(s, d);
  if (m.keepK)
    C3C4Blocks<true>(m.shuffle, m.keep, s, d, n);
  else
    C3C4Blocks<false>(m.shuffle, m.fill, s, d, n);
  for (; n > 0; --n, s += 3, d += 4) one(s, d);
}

// ---- 16- and 32-bit channels ----
// Single pixels move channel by channel; blocks follow the destination's alignment head (4 to 3:
// 4 pixels a step into 8-byte stores; 3 to 4: 6 or 3 pixels a step into aligned 16-byte stores).

template <int C>
inline void WidePixelC4C3(const uint8_t (&o)[3], const uint8_t* s, uint8_t* d) {
  uint8_t px[3 * C];
  for (int c = 0; c < 3; ++c) std::memcpy(px + C * c, s + C * o[c], C);
  std::memcpy(d, px, 3 * C);
}

// `fill` holds the C bytes written at k; keep leaves them.
template <int C>
inline void WidePixelC3C4(const uint8_t (&o)[4], int k, bool keep, const uint8_t* fill,
                          const uint8_t* s, uint8_t* d) {
  uint8_t px[4 * C];
  for (int c = 0; c < 4; ++c) {
    if (c != k)
      std::memcpy(px + C * c, s + C * o[c], C);
    else if (keep)
      std::memcpy(px + C * c, d + C * c, C);
    else
      std::memcpy(px + C * c, fill, C);
  }
  std::memcpy(d, px, 4 * C);
}

// The byte mask of `pixels` destination pixels of `outCh` channels of C bytes: channel c of pixel
// p from source byte srcPixel * p + C * o[c] (+ 0 to C - 1); position k (3-to-4 only) zeroed.
inline __m128i ChannelMask(const uint8_t* o, int outCh, int C, int srcPixel, int pixels, int k) {
  uint8_t b[16];
  std::memset(b, 0x80, sizeof b);
  for (int p = 0; p < pixels; ++p)
    for (int c = 0; c < outCh; ++c) {
      if (c == k) continue;
      for (int h = 0; h < C; ++h)
        b[outCh * C * p + C * c + h] = static_cast<uint8_t>(srcPixel * p + C * o[c] + h);
    }
  return FromBytes(b);
}

// 16-bit channels, 4 to 3: 4 pixels (32 source bytes, 24 destination bytes) a step.
void Word4To3Row(const uint8_t (&o)[3], __m128i mask, const uint8_t* s, uint8_t* d, uint64_t n) {
  for (; n > 0 && !Multiple(d, 8); --n, s += 8, d += 6) WidePixelC4C3<2>(o, s, d);
  for (; n >= 4; n -= 4, s += 32, d += 24) {
    const __m128i a = _mm_shuffle_epi8(LoadU(s), mask), b = _mm_shuffle_epi8(LoadU(s + 16), mask);
    const __m128i first = _mm_or_si128(a, _mm_slli_si128(b, 12));
    Store8(d, first);
    Store8(d + 8, _mm_unpackhi_epi64(first, first));
    Store8(d + 16, _mm_srli_si128(b, 4));
  }
  for (; n > 0; --n, s += 8, d += 6) WidePixelC4C3<2>(o, s, d);
}

// 32-bit channels, 4 to 3: 4 pixels (64 source bytes, 48 destination bytes) a step.
void Dword4To3Row(const uint8_t (&o)[3], __m128i mask, const uint8_t* s, uint8_t* d, uint64_t n) {
  for (; n > 0 && !Multiple(d, 8); --n, s += 16, d += 12) WidePixelC4C3<4>(o, s, d);
  for (; n >= 4; n -= 4, s += 64, d += 48) {
    __m128i q[4];
    for (int j = 0; j < 4; ++j) q[j] = _mm_shuffle_epi8(LoadU(s + 16 * j), mask);
    const __m128i out[3] = {_mm_or_si128(q[0], _mm_slli_si128(q[1], 12)),
                            _mm_or_si128(_mm_srli_si128(q[1], 4), _mm_slli_si128(q[2], 8)),
                            _mm_or_si128(_mm_srli_si128(q[2], 8), _mm_slli_si128(q[3], 4))};
    for (int j = 0; j < 3; ++j) {
      Store8(d + 16 * j, out[j]);
      Store8(d + 16 * j + 8, _mm_unpackhi_epi64(out[j], out[j]));
    }
  }
  for (; n > 0; --n, s += 16, d += 12) WidePixelC4C3<4>(o, s, d);
}

// 3 to 4 with C-byte channels: 36 source bytes a step as three loads at 0, 12 and 20 (the last
// shifted by 4, so nothing past the step is read) into three aligned 16-byte stores, while more
// than `minimum` pixels remain.
template <int C>
void Wide3To4Row(const uint8_t (&o)[4], int k, bool keep, const uint8_t* fill, __m128i mask,
                 __m128i extra, const uint8_t* s, uint8_t* d, uint64_t n) {
  constexpr uint64_t kStep = 12 / C, kMinimum = C == 2 ? 7 : 3;
  for (; n > 0 && !Multiple(d, 16); --n, s += 3 * C, d += 4 * C)
    WidePixelC3C4<C>(o, k, keep, fill, s, d);
  for (; n >= kMinimum; n -= kStep, s += 36, d += 48) {
    const __m128i v[3] = {LoadU(s), LoadU(s + 12), _mm_srli_si128(LoadU(s + 20), 4)};
    for (int j = 0; j < 3; ++j) {
      const __m128i x = _mm_shuffle_epi8(v[j], mask);
      uint8_t* q = d + 16 * j;
      StoreA(q, keep ? _mm_or_si128(x, _mm_and_si128(LoadA(q), extra)) : _mm_or_si128(x, extra));
    }
  }
  for (; n > 0; --n, s += 3 * C, d += 4 * C) WidePixelC3C4<C>(o, k, keep, fill, s, d);
}

template <int C>
void WideC4C3(const void* src, int32_t srcStep, void* dst, int32_t dstStep, int32_t width,
              int32_t height, const int32_t* order) {
  const uint8_t o[3] = {Entry(order, 0), Entry(order, 1), Entry(order, 2)};
  const __m128i mask = ChannelMask(o, 3, C, 4 * C, 4 / C, -1);
  Walk(src, srcStep, dst, dstStep, width, height, 4 * C * int64_t{width}, 3 * C * int64_t{width},
       [&o, mask](const uint8_t* s, uint8_t* d, uint64_t n) {
         if constexpr (C == 2)
           Word4To3Row(o, mask, s, d, n);
         else
           Dword4To3Row(o, mask, s, d, n);
       });
}

template <int C>
void WideC3C4(const void* src, int32_t srcStep, void* dst, int32_t dstStep, int32_t width,
              int32_t height, int32_t k, bool keep, uint32_t fill, const int32_t* order) {
  const uint8_t o[4] = {Entry(order, 0), Entry(order, 1), Entry(order, 2), Entry(order, 3)};
  uint8_t f[4];
  std::memcpy(f, &fill, 4);  // the low C bytes, little-endian
  const __m128i mask = ChannelMask(o, 4, C, 3 * C, 4 / C, k);
  uint8_t extra[16] = {};
  for (int p = 0; p < 4 / C; ++p)
    for (int h = 0; h < C; ++h) extra[4 * C * p + C * k + h] = keep ? 0xFF : f[h];
  const __m128i ex = FromBytes(extra);
  Walk(src, srcStep, dst, dstStep, width, height, 3 * C * int64_t{width}, 4 * C * int64_t{width},
       [&, mask, ex](const uint8_t* s, uint8_t* d, uint64_t n) {
         Wide3To4Row<C>(o, k, keep, f, mask, ex, s, d, n);
       });
}

}  // namespace

VEXA_C4C3(VEXA_FN(vexa_own_SwapChannels8uC4C3)) {
  UpperClear clear;
  const C4C3Masks m = MakeC4C3(order);
  Walk(src, srcStep, dst, dstStep, width, height, 4 * int64_t{width}, 3 * int64_t{width},
       [&m](const uint8_t* s, uint8_t* d, uint64_t n) { C4C3Row(m, s, d, n); });
}

VEXA_C3C4(VEXA_FN(vexa_own_SwapChannels8uC3C4)) {
  UpperClear clear;
  const C3C4Masks m = MakeC3C4(order, special, fillOrKeep);
  Walk(src, srcStep, dst, dstStep, width, height, 3 * int64_t{width}, 4 * int64_t{width},
       [&m](const uint8_t* s, uint8_t* d, uint64_t n) { C3C4Row(m, s, d, n); });
}

VEXA_C4C3(VEXA_FN(vexa_own_SwapChannels16uC4C3)) {
  UpperClear clear;
  WideC4C3<2>(src, srcStep, dst, dstStep, width, height, order);
}

VEXA_C3C4(VEXA_FN(vexa_own_SwapChannels16uC3C4)) {
  UpperClear clear;
  WideC3C4<2>(src, srcStep, dst, dstStep, width, height, special, fillOrKeep == 65536,
              static_cast<uint32_t>(fillOrKeep), order);
}

VEXA_C4C3(VEXA_FN(vexa_own_SwapChannels32sC4C3)) {
  UpperClear clear;
  WideC4C3<4>(src, srcStep, dst, dstStep, width, height, order);
}

VEXA_C3C4(VEXA_FN(vexa_own_SwapChannels32sC3C4)) {
  UpperClear clear;
  WideC3C4<4>(src, srcStep, dst, dstStep, width, height, special, Entry(order, special) != 3,
              static_cast<uint32_t>(fillOrKeep), order);
}

}  // namespace vexa::provider

#endif  // levels 2 to 7
