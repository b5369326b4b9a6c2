// Plane block-copy kernel vexa_own_CopyPlane8u. Levels 2, 4, 5 and 6 build the streaming design;
// level 3 builds the compact design. They differ only in when they bypass the caches. The camera
// service's copy builds it as well (through VEXA_NS and VEXA_LEVELS_H, see level_build.h) and
// reaches only the streaming design; its plane copy streams by the total size alone, also for rows
// shorter than 64 bytes (VEXA_PLANE_STREAMS_ANY_ROW from its level header).
#include <immintrin.h>

#include <cstring>

#include "primitives/zanto15/level_build.h"
#include "primitives/zanto15/level_vectors.h"
#include VEXA_LEVELS_H
#include "primitives/zanto15/string_ops.h"

namespace VEXA_NS {
namespace {

constexpr int64_t kMiB = 1024 * 1024;
#ifdef VEXA_PLANE_STREAMS_ANY_ROW
constexpr int32_t kStreamingRowMin = 0;
#else
constexpr int32_t kStreamingRowMin = 64;
#endif

// Short rows: pieces of 32, 16, 8 and 4 bytes by the bits of the length, then 1 to 3 bytes.
void CopyShort(const uint8_t* s, uint8_t* d, int64_t len) {
  int64_t i = 0;
  if (len & 32) {
    std::memcpy(d, s, 32);
    i += 32;
  }
  if (len & 16) {
    std::memcpy(d + i, s + i, 16);
    i += 16;
  }
  if (len & 8) {
    std::memcpy(d + i, s + i, 8);
    i += 8;
  }
  if (len & 4) {
    std::memcpy(d + i, s + i, 4);
    i += 4;
  }
  for (; i < len; ++i) d[i] = s[i];
}

// Ordinary copy of one row of at least kVec bytes.
void CopyOrdinary(const uint8_t* s, uint8_t* d, int64_t len) {
  const uint8_t* const sEnd = s + len;
  uint8_t* const dEnd = d + len;
  CopyToAlignedDestination(s, d, len);
  for (; len >= static_cast<int64_t>(4 * kVec); len -= 4 * kVec, s += 4 * kVec, d += 4 * kVec) {
    Vec a = LoadU(s), b = LoadU(s + kVec), c = LoadU(s + 2 * kVec), e = LoadU(s + 3 * kVec);
    StoreA(d, a);
    StoreA(d + kVec, b);
    StoreA(d + 2 * kVec, c);
    StoreA(d + 3 * kVec, e);
  }
  for (; len >= static_cast<int64_t>(kVec); len -= kVec, s += kVec, d += kVec) StoreA(d, LoadU(s));
  if (len > 0) StoreU(dEnd - kVec, LoadU(sEnd - kVec));
}

void CopyRowOrdinary(const uint8_t* s, uint8_t* d, int64_t len, bool fastStrings) {
  if (len < static_cast<int64_t>(kVec))
    CopyShort(s, d, len);
  else if (fastStrings && len >= kFastStringCopyMin)
    RepMovsb(d, s, static_cast<size_t>(len));
  else
    CopyOrdinary(s, d, len);
}

// Non-temporal copy of one row: bytes up to a boundary of `align`, 16-byte streaming stores, then
// single bytes. The streaming design first touches each 256 KiB chunk of the source once per 64
// bytes, so the loads that follow find it in the cache while the stores bypass it.
void CopyRowNonTemporal(const uint8_t* s, uint8_t* d, int64_t len, uintptr_t align, bool touch) {
  while (len > 0 && (reinterpret_cast<uintptr_t>(d) & (align - 1)) != 0) {
    *d++ = *s++;
    --len;
  }
  constexpr int64_t kChunk = 0x40000;
  while (len >= 16) {
    int64_t chunk = len < kChunk ? (len & ~int64_t{15}) : kChunk;
    if (touch) {
      volatile uint8_t sink = 0;
      for (int64_t i = 0; i < chunk; i += 64) sink = s[i];
      (void)sink;
    }
    for (int64_t i = 0; i < chunk; i += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
    s += chunk;
    d += chunk;
    len -= chunk;
  }
  while (len-- > 0) *d++ = *s++;
}

}  // namespace

void VEXA_FN(vexa_own_CopyPlane8u)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                   int32_t dstStep, int32_t rowLength, int32_t height) {
#if VEXA_LEVEL == VEXA_LEVEL_MOVBE
  constexpr bool kCompact = true;
#else
  constexpr bool kCompact = false;
#endif
  const int64_t n = int64_t{rowLength} * height;
  int64_t rowLen = rowLength;
  int32_t rows = height;
  bool nonTemporal = false;
  if (n > INT32_MAX) {
    // Larger than any 32-bit count: row by row, bypassing the caches.
    nonTemporal = true;
  } else {
    if (srcStep == rowLength && dstStep == rowLength) {
      rowLen = n;
      rows = 1;
    }
    if (rowLength >= kStreamingRowMin && (kCompact ? n > 0x20000 : n >= kMiB)) {
      int64_t cache = vexa_own_CacheSizeFromDescriptors();
      if (cache > 0 && (kCompact ? n > cache / 2 : n >= cache / 2)) nonTemporal = true;
    }
  }
  const bool fastStrings =
      !nonTemporal && rowLen >= kFastStringCopyMin && vexa_own_HasFastStrings();
  const uint8_t* s = src;
  uint8_t* d = dst;
  for (int32_t y = 0; y < rows; ++y, s += srcStep, d += dstStep) {
    if (nonTemporal)
      CopyRowNonTemporal(s, d, rowLen, kCompact ? 64 : 16, !kCompact);
    else
      CopyRowOrdinary(s, d, rowLen, fastStrings);
  }
  if (nonTemporal) _mm_sfence();
}

}  // namespace VEXA_NS
