// Copy and fill of 8-bit regions, and the 16-bit copy and fill behind the constant arithmetic's
// shortcuts, one object per level. Byte counts of whole regions are 64-bit; runs handed to a
// kernel of 32-bit length go in pieces that fit it.
#include <immintrin.h>

#include "primitives/provider/image/image_support.h"
#include "primitives/provider/image_kernels/plane_copy.h"
#include "primitives/provider/image_kernels/row_copy.h"

namespace vexa::provider {
namespace {

constexpr int32_t kInt32Max = 0x7FFFFFFF;

inline bool SizeBad(VexaiSize s) { return s.width <= 0 || s.height <= 0; }

#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
// Generic row copy: byte by byte where the rows overlap, else 16-byte moves after aligning the
// destination.
void CopyRowPlain(const uint8_t* s, uint8_t* d, int64_t n) {
  if (n >= 7 && !Overlap(s, d, n)) {
    int64_t i = 0;
    if (n >= 16) {
      for (; (reinterpret_cast<uintptr_t>(d + i) & 15) != 0; ++i) d[i] = s[i];
      for (; i + 16 <= n; i += 16) std::memcpy(d + i, s + i, 16);
    }
    for (; i < n; ++i) d[i] = s[i];
    return;
  }
  for (int64_t i = 0; i < n; ++i) d[i] = s[i];
}

void FillRowPlain(uint8_t v, uint8_t* d, int64_t n) {
  int64_t i = 0;
  if (n >= 16) {
    uint8_t pat[16];
    std::memset(pat, v, 16);
    for (; (reinterpret_cast<uintptr_t>(d + i) & 15) != 0; ++i) d[i] = v;
    for (; i + 16 <= n; i += 16) std::memcpy(d + i, pat, 16);
  }
  for (; i < n; ++i) d[i] = v;
}

#endif

// A plane copy kernel (32-bit width) over rows of `bytes` that may not fit it: rows too wide go
// one row at a time in pieces.
template <typename K>
void PlaneInPieces(K kernel, const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                   int64_t bytes, int32_t height) {
  if (bytes <= kInt32Max) {
    kernel(src, srcStep, dst, dstStep, static_cast<int32_t>(bytes), height);
    return;
  }
  for (int32_t y = 0; y < height; ++y)
    InKernelRuns(bytes, [&](int64_t off, uint32_t len) {
      kernel(RowAt(src, srcStep, y) + off, 0, RowAt(dst, dstStep, y) + off, 0,
             static_cast<int32_t>(len), 1);
    });
}

#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
VexaStatus Copy16uGeneric(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep,
                          VexaiSize size) {
  const int64_t b = int64_t{2} * size.width;
  for (int32_t y = 0; y < size.height; ++y)
    CopyRowPlain(RowAt(src, srcStep, y), RowAt(dst, dstStep, y), b);
  return vexaStsNoError;
}

VexaStatus Set16uGeneric(uint16_t value, uint16_t* dst, int32_t dstStep, VexaiSize size) {
  for (int32_t y = 0; y < size.height; ++y) {
    uint8_t* d = RowAt(dst, dstStep, y);
    for (int64_t x = 0; x < size.width; ++x) std::memcpy(d + 2 * x, &value, 2);
  }
  return vexaStsNoError;
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_AVX
// Levels 1 to 5: rows to a pattern fill of 32-bit length, one row for a packed region, streamed
// from 512 KiB when the largest cache is no larger.
template <typename K>
void FillRows(K kernel, const uint8_t* pattern, uint8_t* dst, int32_t dstStep, int64_t rowBytes,
              int32_t height) {
  const int64_t total = rowBytes * height;
  const bool packed = dstStep == rowBytes;
  const int32_t nt = StreamsByCache(total, image_rules::kSetThreshold) ? 1 : 0;
  const int32_t rows = packed ? 1 : height;
  const int64_t len = packed ? total : rowBytes;
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* d = RowAt(dst, dstStep, y);
    InKernelRuns(len, [&](int64_t off, uint32_t n) { kernel(pattern, d + off, n, nt); });
  }
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
// Levels 6 and 7: a fill of the repeated 64-byte pattern `pat`, `unit` bytes an element (1 or 2),
// one row for a packed region; the head up to a 64-byte boundary and the tail in pieces by the bits
// of their count, whole 64-byte blocks as two 32-byte stores.
inline void Piece(uint8_t* d, const uint8_t* pat, int64_t n) { std::memcpy(d, pat, n); }

void FillRowWide(const uint8_t* pat, uint8_t* d, int64_t n, bool nt) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pat));
  const int64_t mis = static_cast<int64_t>(reinterpret_cast<uintptr_t>(d) & 63);
  if (mis != 0) {
    int64_t head = 64 - mis < n ? 64 - mis : n;
    n -= head;
    for (int64_t bit = 1; bit <= 32; bit <<= 1)
      if (head & bit) {
        Piece(d, pat, bit);
        d += bit;
      }
  }
  if (nt) {
    for (; n >= 64; n -= 64, d += 64) {
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d), v);
      _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 32), v);
    }
  } else {
    for (; n >= 64; n -= 64, d += 64) {
      _mm256_store_si256(reinterpret_cast<__m256i*>(d), v);
      _mm256_store_si256(reinterpret_cast<__m256i*>(d + 32), v);
    }
  }
  for (int64_t bit = 32; bit >= 1; bit >>= 1)
    if (n & bit) {
      Piece(d, pat, bit);
      d += bit;
    }
}

void SetPlaneWide(const uint8_t* pat, uint8_t* dst, int32_t dstStep, int64_t rowBytes,
                  int32_t height, bool nt) {
  const bool packed = dstStep == rowBytes;
  const int32_t rows = packed ? 1 : height;
  const int64_t len = packed ? rowBytes * height : rowBytes;
  for (int32_t y = 0; y < rows; ++y) FillRowWide(pat, RowAt(dst, dstStep, y), len, nt);
  if (nt) _mm_sfence();
  _mm256_zeroupper();
}

void SetPlane8u(uint8_t value, uint8_t* dst, int32_t dstStep, VexaiSize size) {
  alignas(32) uint8_t pat[64];
  std::memset(pat, value, sizeof pat);
  const int64_t total = int64_t{size.width} * size.height;
  SetPlaneWide(pat, dst, dstStep, size.width, size.height,
               StreamsByCache(total, image_rules::kSetPlaneThreshold));
}

void SetPlane16u(uint16_t value, uint16_t* dst, int32_t dstStep, VexaiSize size) {
  alignas(32) uint8_t pat[64];
  for (int i = 0; i < 32; ++i) std::memcpy(pat + 2 * i, &value, 2);
  const int64_t rowBytes = int64_t{2} * size.width;
  if ((reinterpret_cast<uintptr_t>(dst) & 1) != 0 || (dstStep & 1) != 0) {
    // Row by row with ordinary stores: a row at an even address gets single pixels to its 32-byte
    // boundary and then 16 pixels a store; a row at an odd address goes pixel by pixel.
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(pat));
    for (int32_t y = 0; y < size.height; ++y) {
      uint8_t* d = RowAt(dst, dstStep, y);
      int64_t x = 0;
      if ((reinterpret_cast<uintptr_t>(d) & 1) == 0) {
        for (; x < rowBytes && (reinterpret_cast<uintptr_t>(d + x) & 31) != 0; x += 2)
          std::memcpy(d + x, pat, 2);
        for (; x + 32 <= rowBytes; x += 32)
          _mm256_store_si256(reinterpret_cast<__m256i*>(d + x), v);
      }
      for (; x < rowBytes; x += 2) std::memcpy(d + x, pat, 2);
    }
    _mm256_zeroupper();
    return;
  }
  // Pixels against half the cache: the same bytes as the 8-bit rule.
  const int64_t pixels = int64_t{size.width} * size.height;
  bool nt = false;
  if (image_rules::AsksCache(pixels, image_rules::kSet16PlaneThreshold)) {
    int32_t cache = 0;
    const VexaStatus s = vexaGetMaxCacheSize(&cache);
    nt = image_rules::StreamsAtLeast(pixels, s, cache / 2);
  }
  SetPlaneWide(pat, reinterpret_cast<uint8_t*>(dst), dstStep, rowBytes, size.height, nt);
}

// The non-temporal block copy's run: the first 64 bytes ordinary up to the destination's 64-byte
// boundary, then 64-byte blocks streamed, the remainder by its bits (32 and 16 streamed).
inline __m256i Load32(const uint8_t* s) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX
#if VEXA_LEVEL == VEXA_LEVEL_AVX
// Level 5 loads each 32-byte half as two 16-byte loads.
inline __m256i Load32(const uint8_t* s) {
  return _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
}
#endif
void CopyRunNT(const uint8_t* s, uint8_t* d, int64_t n) {
  const int64_t mis = static_cast<int64_t>(reinterpret_cast<uintptr_t>(d) & 63);
  if (mis != 0) {
    const __m256i a = Load32(s), b = Load32(s + 32);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), b);
    s += 64 - mis;
    d += 64 - mis;
    n -= 64 - mis;
  }
  for (; n >= 64; n -= 64, s += 64, d += 64) {
    const __m256i a = Load32(s), b = Load32(s + 32);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d), a);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 32), b);
  }
  if (n & 32) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d), Load32(s));
    s += 32;
    d += 32;
  }
  if (n & 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(d),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    s += 16;
    d += 16;
  }
  for (int64_t bit = 8; bit >= 1; bit >>= 1)
    if (n & bit) {
      std::memcpy(d, s, bit);
      s += bit;
      d += bit;
    }
}
#endif

}  // namespace

#if VEXA_LEVEL >= VEXA_LEVEL_AVX
void VEXA_FN(vexa_own_CopyPlaneNT8u)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                     int32_t dstStep, int32_t width, int32_t height) {
  const int64_t total = int64_t{width} * height;
  bool nt = false;
  if (image_rules::CopyNtAsksCache(width, total)) {
    int32_t cache = 0;
    const VexaStatus s = vexaGetMaxCacheSize(&cache);
    nt = image_rules::CopyNtStreams(s, cache, total);
  }
  if (!nt) {
    VEXA_FN(vexa_own_CopyPlane8u)(src, srcStep, dst, dstStep, width, height);
    return;
  }
  if ((srcStep == dstStep && srcStep == width) || height == 1) {
    CopyRunNT(src, dst, height == 1 ? width : total);
  } else {
    for (int32_t y = 0; y < height; ++y)
      CopyRunNT(RowAt(src, srcStep, y), RowAt(dst, dstStep, y), width);
  }
  _mm_sfence();
  _mm256_zeroupper();
}
#endif

// --- The 16-bit copy and fill, every level (levels 2 and 3 each their own). ---

VexaStatus VEXA_FN(vexa_own_Copy16u)(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                     int32_t dstStep, VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (SizeBad(size)) return vexaStsBadSize;
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  return Copy16uGeneric(src, srcStep, dst, dstStep, size);
#else
  const int64_t b = int64_t{2} * size.width;
  auto* s8 = reinterpret_cast<const uint8_t*>(src);
  auto* d8 = reinterpret_cast<uint8_t*>(dst);
#endif
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
#elif VEXA_LEVEL == VEXA_LEVEL_SSE3
  const bool packed = srcStep == dstStep && srcStep == b;
  const int64_t total = b * size.height;
  const int32_t nt = image_rules::CopyStreamsSse3(total) ? 1 : 0;
  const int32_t rows = packed ? 1 : size.height;
  const int64_t len = packed ? total : b;
  for (int32_t y = 0; y < rows; ++y)
    InKernelRuns(len, [&](int64_t off, uint32_t n) {
      vexa_own_CopyRow8u_sse3(RowAt(s8, srcStep, y) + off, RowAt(d8, dstStep, y) + off, n, nt);
    });
  return vexaStsNoError;
#elif VEXA_LEVEL <= VEXA_LEVEL_SSE41
  PlaneInPieces(VEXA_FN(vexa_own_CopyPlane8u), s8, srcStep, d8, dstStep, b, size.height);
  return vexaStsNoError;
#else
  if (b > 1022)
    PlaneInPieces(VEXA_FN(vexa_own_CopyPlaneNT8u), s8, srcStep, d8, dstStep, b, size.height);
  else
    VEXA_FN(vexa_own_CopyPlane8u)(s8, srcStep, d8, dstStep, static_cast<int32_t>(b), size.height);
  return vexaStsNoError;
#endif
}

VexaStatus VEXA_FN(vexa_own_Set16u)(uint16_t value, uint16_t* dst, int32_t dstStep,
                                    VexaiSize size) {
  if (dst == nullptr) return vexaStsNullPointer;
  if (SizeBad(size)) return vexaStsBadSize;
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  return Set16uGeneric(value, dst, dstStep, size);
#elif VEXA_LEVEL <= VEXA_LEVEL_AVX
  alignas(16) uint8_t pat[32];
  for (int i = 0; i < 16; ++i) std::memcpy(pat + 2 * i, &value, 2);
  FillRows(VEXA_FN(vexa_own_SetRowPattern), pat, reinterpret_cast<uint8_t*>(dst), dstStep,
           int64_t{2} * size.width, size.height);
  return vexaStsNoError;
#else
  SetPlane16u(value, dst, dstStep, size);
  return vexaStsNoError;
#endif
}

// --- The 8-bit copies and fill (level 3 runs level 2's). ---
#if VEXA_LEVEL != VEXA_LEVEL_MOVBE

VexaStatus VEXA_FN(vexaiCopy_8u_C1R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                     int32_t dstStep, VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (SizeBad(size)) return vexaStsBadSize;
  const int32_t w = size.width, h = size.height;
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  for (int32_t y = 0; y < h; ++y) CopyRowPlain(RowAt(src, srcStep, y), RowAt(dst, dstStep, y), w);
#elif VEXA_LEVEL == VEXA_LEVEL_SSE3
  const bool packed = srcStep == dstStep && srcStep == w;
  const int64_t total = int64_t{w} * h;
  const int32_t nt = image_rules::CopyStreamsSse3(total) ? 1 : 0;
  const int32_t rows = packed ? 1 : h;
  const int64_t len = packed ? total : w;
  for (int32_t y = 0; y < rows; ++y)
    InKernelRuns(len, [&](int64_t off, uint32_t n) {
      vexa_own_CopyRow8u_sse3(RowAt(src, srcStep, y) + off, RowAt(dst, dstStep, y) + off, n, nt);
    });
#elif VEXA_LEVEL == VEXA_LEVEL_SSSE3
  vexa_own_CopyPlane8u_movbe(src, srcStep, dst, dstStep, w, h);
#elif VEXA_LEVEL == VEXA_LEVEL_SSE41
  vexa_own_CopyPlane8u_sse41(src, srcStep, dst, dstStep, w, h);
#else
  if (w >= 1024)
    VEXA_FN(vexa_own_CopyPlaneNT8u)(src, srcStep, dst, dstStep, w, h);
  else
    VEXA_FN(vexa_own_CopyPlane8u)(src, srcStep, dst, dstStep, w, h);
#endif
  return vexaStsNoError;
}

VexaStatus VEXA_FN(vexaiCopyCacheHint_8u_C1R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                              int32_t dstStep, VexaiSize size, uint32_t hint) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (SizeBad(size)) return vexaStsBadSize;
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  (void)hint;
  return vexaiCopy_8u_C1R_generic(src, srcStep, dst, dstStep, size);
#else
#if VEXA_LEVEL >= VEXA_LEVEL_SSE41
  if (hint & vexaHintStreamingLoad) {
    VEXA_FN(vexa_own_CopyStreamLoad8u)(src, srcStep, dst, dstStep, size.width, size.height, hint);
    return vexaStsNoError;
  }
#endif
  VEXA_FN(vexa_own_CopyCacheHint8u)(src, srcStep, dst, dstStep, size.width, size.height, hint);
  return vexaStsNoError;
#endif
}

VexaStatus VEXA_FN(vexaiSet_8u_C1R)(uint8_t value, uint8_t* dst, int32_t dstStep, VexaiSize size) {
  if (dst == nullptr) return vexaStsNullPointer;
  if (SizeBad(size)) return vexaStsBadSize;
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  for (int32_t y = 0; y < size.height; ++y) FillRowPlain(value, RowAt(dst, dstStep, y), size.width);
#elif VEXA_LEVEL <= VEXA_LEVEL_AVX
  alignas(16) uint8_t pat[16];
  std::memset(pat, value, sizeof pat);
  FillRows(VEXA_FN(vexa_own_SetRow8u), pat, dst, dstStep, size.width, size.height);
#else
  SetPlane8u(value, dst, dstStep, size);
#endif
  return vexaStsNoError;
}

#endif

}  // namespace vexa::provider
