// Channel copy, insert and masked kernels, one build per level; every level runs the same 128-bit
// code and the avx levels clear the upper vector state before they return. Masked blocks cost one
// mask test when empty or full; full blocks of the 2- (fill), 4-, 6- and 12-byte members are
// written with non-temporal stores, and those members fence on every return. The blocks that
// read and rewrite whole 16-byte destination vectors (the 1-byte blends, the kept-channel copies)
// store back the bytes they keep unchanged.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "primitives/provider/image_kernels/channel_copy.h"
#include "primitives/provider/levels.h"

#if VEXA_LEVEL != VEXA_LEVEL_GENERIC

namespace vexa::provider {
namespace {

// Declared first in an entry point, the guard is destroyed last, so the clearing also covers the
// early returns of the AC4 copies. Where __AVX__ is not defined the destructor does nothing.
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
inline __m128i LoadU(const uint8_t* p) {
  return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i LoadA(const uint8_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
// The aligned and streaming stores fault unless p is a multiple of 16, so each caller first walks
// its destination to such an address.
inline void StoreA(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreNT(uint8_t* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }

// The selected elements of a block of B mask bytes: bit i set when mask byte i is nonzero.
template <int B>
inline uint32_t Selected(const uint8_t* mask) {
  const __m128i bias = _mm_set1_epi8(0x7F);
  __m128i m;
  // Each branch reads exactly B mask bytes, so a block at the end of the mask does not read past
  // it.
  if constexpr (B == 16) {
    m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask));
  } else if constexpr (B == 8) {
    m = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(mask));
  } else {
    int w;
    std::memcpy(&w, mask, 4);
    m = _mm_cvtsi32_si128(w);
  }
  // The saturating add moves "nonzero" into the top bit that movemask collects: 0 becomes 0x7F, 1
  // becomes 0x80 and 0xFF stays 0xFF.
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_adds_epu8(m, bias))) & ((1u << B) - 1);
}

// E-byte elements in blocks of B; kSet fills from `from` (the value), else copies from it.
template <int E, int B, bool kSet, bool kStreaming>
void Masked(const uint8_t* from, uint8_t* dst, uint32_t count, const uint8_t* mask) {
  // Must be a multiple of 16, as it is for each instantiation below (3 x 16 = 48, 12 x 4 = 48), so
  // that d stays aligned from block to block.
  constexpr int kBlock = E * B;
  // A fill repeats the value over a whole block because 16 bytes need not hold a whole number of
  // elements: with E = 3 the second vector starts at the value's second byte. Copies leave it
  // unused.
  alignas(16) uint8_t pattern[kSet ? kBlock : 16];
  if constexpr (kSet)
    for (int i = 0; i < B; ++i) std::memcpy(pattern + E * i, from, E);
  auto element = [&](uint32_t i, const uint8_t* s, uint8_t* d) {
    if (mask[i]) std::memcpy(d, kSet ? from : s, E);
  };
  const uint8_t* s = from;
  uint8_t* d = dst;
  uint32_t i = 0;
  // With E = 3 and d one past a boundary this takes 5 elements. If steps of E never reach a
  // boundary, such as E = 4 from an odd address, it handles the entire row and the block loop does
  // not run.
  for (; i < count && !Multiple(d, 16); ++i, s += kSet ? 0 : E, d += E) element(i, s, d);
  for (; count - i >= static_cast<uint32_t>(B); i += B, s += kSet ? 0 : kBlock, d += kBlock) {
    const uint32_t bits = Selected<B>(mask + i);
    if (bits == 0) continue;
    if (bits == (1u << B) - 1) {
      for (int j = 0; j < kBlock; j += 16) {
        const __m128i v = kSet ? LoadA(pattern + j) : LoadU(s + j);
        if (kStreaming)
          StoreNT(d + j, v);
        else
          StoreA(d + j, v);
      }
      continue;
    }
    // Only one-byte elements line up with the mask bytes, so the mask itself can serve as the
    // blend; wider elements are copied one by one by bit.
    if constexpr (E == 1) {
      // Value or source where the mask byte is nonzero, the destination elsewhere.
      const __m128i keep = _mm_cmpeq_epi8(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i)), _mm_setzero_si128());
      const __m128i v = kSet ? LoadA(pattern) : LoadU(s);
      StoreA(d, _mm_or_si128(_mm_and_si128(keep, LoadA(d)), _mm_andnot_si128(keep, v)));
    } else {
      for (int j = 0; j < B; ++j)
        if (bits & (1u << j)) std::memcpy(d + E * j, kSet ? from : s + E * j, E);
    }
  }
  for (; i < count; ++i, s += kSet ? 0 : E, d += E) element(i, s, d);
  // Streaming stores are weakly ordered; the fence puts them ahead of any store the caller makes
  // afterwards.
  if (kStreaming) _mm_sfence();
}

}  // namespace

// Writes every fourth byte starting at dst, so dst selects the channel and the last byte touched
// is dst[4 * count - 4].
void VEXA_FN(vexa_own_Copy8uC1C4)(const uint8_t* src, uint8_t* dst, uint32_t count) {
  UpperClear clear;
  uint32_t n = count;
  for (; n > 0 && !Multiple(src, 4); --n) {
    *dst = *src++;
    dst += 4;
  }
  for (; n >= 8; n -= 8, src += 8, dst += 32) {
    uint32_t w[2];
    std::memcpy(w, src, 8);
    // Little-endian order makes byte k of w equal src[k]: k = 5 takes w[1] >> 8 and lands at
    // dst[20].
    for (int k = 0; k < 8; ++k) dst[4 * k] = static_cast<uint8_t>(w[k / 4] >> (8 * (k % 4)));
  }
  for (; n > 0; --n) {
    *dst = *src++;
    dst += 4;
  }
}

void VEXA_FN(vexa_own_Copy8uC4C1)(const uint8_t* src, uint8_t* dst, uint32_t count) {
  UpperClear clear;
  uint32_t n = count;
  // Here the destination is aligned, since it is the side written in packed 8-byte groups.
  for (; n > 0 && !Multiple(dst, 4); --n) {
    *dst++ = *src;
    src += 4;
  }
  for (; n >= 8; n -= 8, src += 32, dst += 8) {
    // Must start at zero because the bytes are ORed in: k = 6 puts src[24] into bits 16 to 23 of
    // w[1], which becomes dst[6].
    uint32_t w[2] = {0, 0};
    for (int k = 0; k < 8; ++k) w[k / 4] |= uint32_t{src[4 * k]} << (8 * (k % 4));
    std::memcpy(dst, w, 8);
  }
  for (; n > 0; --n) {
    *dst++ = *src;
    src += 4;
  }
}

VEXA_MASKED_SET(VEXA_FN(vexa_own_SetMasked8)) {
  UpperClear clear;
  Masked<1, 16, true, false>(value, dst, count, mask);
}
VEXA_MASKED_SET(VEXA_FN(vexa_own_SetMasked24)) {
  UpperClear clear;
  Masked<3, 16, true, false>(value, dst, count, mask);
}
VEXA_MASKED_COPY(VEXA_FN(vexa_own_CopyMasked8)) {
  UpperClear clear;
  Masked<1, 16, false, false>(src, dst, count, mask);
}
VEXA_MASKED_COPY(VEXA_FN(vexa_own_CopyMasked24)) {
  UpperClear clear;
  Masked<3, 16, false, false>(src, dst, count, mask);
}

void VEXA_FN(vexa_own_Copy8uAC4)(const uint8_t* src, uint8_t* dst, uint32_t count) {
  UpperClear clear;
  // A remainder is dropped: a count of 10 copies 2 pixels.
  uint32_t n = count / 4;  // pixels
  auto one = [&] {
    std::memcpy(dst, src, 3);
    src += 4, dst += 4, --n;
  };
  // Steps of 4 from an address that is not a multiple of 4 never reach a 16-byte boundary, so such
  // rows go pixel by pixel.
  if (!Multiple(dst, 4)) {
    while (n > 0) one();
    return;
  }
  while (n > 0 && !Multiple(dst, 16)) one();
  const __m128i keepSrc = _mm_set1_epi32(0x00FFFFFF),
                keepDst = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  // One test is enough, since the loop advances src by 32 and keeps its offset within 16.
  const bool aligned = Multiple(src, 16);
  for (; n >= 8; n -= 8, src += 32, dst += 32)
    for (int j = 0; j < 32; j += 16) {
      const __m128i s = aligned ? LoadA(src + j) : LoadU(src + j);
      StoreA(dst + j,
             _mm_or_si128(_mm_and_si128(s, keepSrc), _mm_and_si128(LoadA(dst + j), keepDst)));
    }
  while (n > 0) one();
}

void VEXA_FN(vexa_own_Copy16uAC4)(const uint16_t* src, uint16_t* dst, uint32_t count) {
  UpperClear clear;
  const uint8_t* s = reinterpret_cast<const uint8_t*>(src);
  uint8_t* d = reinterpret_cast<uint8_t*>(dst);
  uint32_t n = count / 4;  // pixels
  auto one = [&] {
    std::memcpy(d, s, 6);
    s += 8, d += 8, --n;
  };
  if (!Multiple(d, 8)) {
    while (n > 0) one();
    return;
  }
  // At 8 bytes a pixel, a destination that is a multiple of 8 is at most one pixel away from a
  // 16-byte boundary.
  if (n > 0 && !Multiple(d, 16)) one();
  // Tested after the head pixel, which moves both pointers: the block loop uses aligned loads on
  // the source too, so it runs only when both sides reach a boundary together.
  if (!Multiple(s, 16)) {
    while (n > 0) one();
    return;
  }
  const __m128i keepSrc = _mm_set1_epi64x(0x0000FFFFFFFFFFFFll);
  const __m128i keepDst = _mm_set1_epi64x(static_cast<long long>(0xFFFF000000000000ull));
  for (; n >= 4; n -= 4, s += 32, d += 32)
    for (int j = 0; j < 32; j += 16)
      StoreA(d + j, _mm_or_si128(_mm_and_si128(LoadA(s + j), keepSrc),
                                 _mm_and_si128(LoadA(d + j), keepDst)));
  while (n > 0) one();
}

#if VEXA_LEVEL == VEXA_LEVEL_SSE3

VEXA_MASKED_SET(vexa_own_SetMasked16_sse3) { Masked<2, 16, true, true>(value, dst, count, mask); }
VEXA_MASKED_SET(vexa_own_SetMasked32_sse3) { Masked<4, 16, true, true>(value, dst, count, mask); }
// Blocks shrink to 8 elements here and to 4 for the 12-byte members, giving 48 bytes, or three
// whole vectors.
VEXA_MASKED_SET(vexa_own_SetMasked48_sse3) { Masked<6, 8, true, true>(value, dst, count, mask); }
VEXA_MASKED_SET(vexa_own_SetMasked96_sse3) { Masked<12, 4, true, true>(value, dst, count, mask); }
// Unlike the wider copies below, this one uses ordinary stores and so needs no fence.
VEXA_MASKED_COPY(vexa_own_CopyMasked16_sse3) { Masked<2, 16, false, false>(src, dst, count, mask); }
VEXA_MASKED_COPY(vexa_own_CopyMasked32_sse3) { Masked<4, 16, false, true>(src, dst, count, mask); }
VEXA_MASKED_COPY(vexa_own_CopyMasked48_sse3) { Masked<6, 8, false, true>(src, dst, count, mask); }
VEXA_MASKED_COPY(vexa_own_CopyMasked96_sse3) { Masked<12, 4, false, true>(src, dst, count, mask); }

#endif

}  // namespace vexa::provider

#endif  // not generic
