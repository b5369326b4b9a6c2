// Row copy and fill kernels, one build per level (this source is compiled once per level's
// options). No checks: the public functions validate first. Source and destination rows never
// overlap. Heads and tails are done with stores that stay inside the row; a tail store may rewrite
// bytes already written with the same values.
#include <immintrin.h>

#include <cstring>

#include "primitives/zanto15/level_build.h"
#include "primitives/zanto15/level_vectors.h"
#include VEXA_LEVELS_H

namespace VEXA_NS {
namespace {

#ifdef __AVX__
Vec Broadcast16(const uint8_t* p) {
  __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm256_insertf128_si256(_mm256_castsi128_si256(h), h, 1);
}
#else
Vec Broadcast16(const uint8_t* p) { return LoadU(p); }
#endif
constexpr int kPerBlock = static_cast<int>(64 / kVec);

void CopyPieces(const uint8_t* s, uint8_t* d, int32_t len) {
  while (len >= 8) {
    std::memcpy(d, s, 8);
    s += 8;
    d += 8;
    len -= 8;
  }
  if (len & 4) {
    std::memcpy(d, s, 4);
    s += 4;
    d += 4;
  }
  if (len & 2) {
    std::memcpy(d, s, 2);
    s += 2;
    d += 2;
  }
  if (len & 1) *d = *s;
}

void CopyRow(const uint8_t* s, uint8_t* d, int32_t len, bool nt) {
  if (len < 64) {
    CopyPieces(s, d, len);
    return;
  }
  const uint8_t* const sEnd = s + len;
  uint8_t* const dEnd = d + len;
  CopyToAlignedDestination(s, d, len);
  if (nt) {
    for (; len >= 64; len -= 64, s += 64, d += 64)
      for (int i = 0; i < kPerBlock; ++i) StoreNT(d + i * kVec, LoadU(s + i * kVec));
    _mm_sfence();
  } else {
    for (; len >= 64; len -= 64, s += 64, d += 64)
      for (int i = 0; i < kPerBlock; ++i) StoreA(d + i * kVec, LoadU(s + i * kVec));
  }
  // The last bytes: whole vectors ending at the row's end.
  for (int32_t off = len; off > 0; off -= static_cast<int32_t>(kVec)) {
    int32_t back = off < static_cast<int32_t>(kVec) ? static_cast<int32_t>(kVec) : off;
    StoreU(dEnd - back, LoadU(sEnd - back));
  }
}

// Fill of a row with a pattern of period 16 that starts at the row's start. `uniform` patterns
// (one repeated byte) hold only 16 bytes and are always read from their start; the others hold 32,
// so that any phase 0..15 can be read as 16 bytes. `elem` is the element size for short rows.
void FillRow(const uint8_t* pattern, uint8_t* d, int32_t len, bool nt, int elem, bool uniform) {
  auto phase = [&](intptr_t offset) { return pattern + (uniform ? 0 : (offset & 15)); };
  if (len < 16) {
    if (uniform)
      std::memset(d, pattern[0], static_cast<size_t>(len));
    else
      for (int32_t i = 0; i + elem <= len; i += elem)
        std::memcpy(d + i, pattern, static_cast<size_t>(elem));
    return;
  }
  uint8_t* const start = d;
  uint8_t* const end = d + len;
  if (len >= 64) {
    uintptr_t mis = reinterpret_cast<uintptr_t>(d) & (kVec - 1);
    if (mis != 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern)));
      if (kVec - mis > 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern)));
      d += kVec - mis;
    }
    Vec v = Broadcast16(phase(d - start));
    int32_t blocks = static_cast<int32_t>(end - d) & ~63;
    uint8_t* blockEnd = d + blocks;
    if (nt) {
      for (; d < blockEnd; d += 64)
        for (int i = 0; i < kPerBlock; ++i) StoreNT(d + i * kVec, v);
      _mm_sfence();
    } else {
      for (; d < blockEnd; d += 64)
        for (int i = 0; i < kPerBlock; ++i) StoreA(d + i * kVec, v);
    }
  }
  for (; end - d >= 16; d += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(phase(d - start))));
  if (d < end)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(end - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(phase(len - 16))));
}

}  // namespace

void VEXA_FN(vexa_own_CopyRow8u)(const uint8_t* src, uint8_t* dst, int32_t len,
                                 int32_t nonTemporal) {
  CopyRow(src, dst, len, nonTemporal != 0);
}

void VEXA_FN(vexa_own_SetRow8u)(const uint8_t* pattern, uint8_t* dst, int32_t len,
                                int32_t nonTemporal) {
  FillRow(pattern, dst, len, nonTemporal != 0, 1, true);
}

void VEXA_FN(vexa_own_SetRowPattern)(const uint8_t* pattern, uint8_t* dst, int32_t len,
                                     int32_t nonTemporal) {
  FillRow(pattern, dst, len, nonTemporal != 0, 2, false);
}

}  // namespace VEXA_NS
