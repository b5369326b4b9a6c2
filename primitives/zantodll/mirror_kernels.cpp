// Row kernels of the mirrors, built in the level objects whose family has a form of its own: the
// 8-bit kernels at SSE3, SSSE3, AVX and AVX2 (32-byte blocks), the 16-bit and 4-byte kernels at
// SSE3 and AVX, the row exchange at SSE3, SSSE3, AVX and AVX2. Row reversal works on whole vector
// blocks, 128 bytes of them at a time and then two and one where the row allows; a row that is not
// a whole number of blocks ends with one block that overlaps the previous one (ordinary stores) or
// with single elements (streaming).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "primitives/zantodll/level_build.h"
#include "primitives/zantodll/levels.h"

namespace vexa::zantodll {
namespace {

#include "primitives/zantodll/simd.h"

#if VEXA_LEVEL == VEXA_LEVEL_SSE3 || VEXA_LEVEL == VEXA_LEVEL_AVX
#define VEXA_DLL_WIDE_KERNELS 1
#endif

constexpr int64_t kStreamTraffic = 0x100000;
// The ordinary-store path asks for the destination line this many rows ahead for each 128 bytes it
// writes: rows written from their ends backwards defeat the hardware prefetcher, which leaves the
// stores of a frame that is not in the cache waiting on memory. One line per 128 bytes, spread
// through the row, costs a cached frame less than a row's lines asked for at once. Eight rows
// ahead still covers memory latency for frames out of the cache; further ahead, the lines asked
// for and the source rows read meanwhile outgrow the first-level cache, which slowed cached frames.
constexpr int32_t kAheadRows = 8;
constexpr ptrdiff_t kStepBytes = 128;

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Asks for a line about to be written. The AVX2 object asks with write intent, which measured
// faster for cached frames; every processor that runs that object decodes PREFETCHW (older ones
// as a no-op). The older levels' objects keep the plain prefetch.
inline void PrefetchForWrite(const uint8_t* p) {
#ifdef __AVX2__
  asm volatile("prefetchw %0" : : "m"(*p));
#else
  _mm_prefetch(reinterpret_cast<const char*>(p), _MM_HINT_T0);
#endif
}

template <int size>
void PutElement(uint8_t* d, const uint8_t* s) {
  std::memcpy(d, s, size);
}

template <int size>
void SwapElements(uint8_t* a, uint8_t* b) {
  uint8_t t[size];
  std::memcpy(t, a, size);
  std::memcpy(a, b, size);
  std::memcpy(b, t, size);
}

// One block of kVecBytes from s, its elements last first, stored to end at dEnd.
template <int size, bool stream>
void PutReversed(uint8_t* dEnd, const uint8_t* s) {
  if constexpr (stream)
    StoreNT(dEnd - kVecBytes, LoadReversed<size>(s));
  else
    StoreU(dEnd - kVecBytes, LoadReversed<size>(s));
}

// dEnd[-1 - x] = s[x] for the elements of one row of `bytes` bytes, in steps of 128 bytes, then
// two blocks and one. With `ahead` non-zero each step first asks for the line it will write at
// that distance.
template <int size, bool stream>
void ReverseRow(const uint8_t* s, uint8_t* dEnd, ptrdiff_t bytes, ptrdiff_t ahead) {
  if (bytes < kVecBytes) {
    for (ptrdiff_t i = 0; i < bytes; i += size) PutElement<size>(dEnd - i - size, s + i);
    return;
  }
  ptrdiff_t i = 0;
  for (; i + kStepBytes <= bytes; i += kStepBytes) {
    if (ahead != 0) PrefetchForWrite(dEnd + ahead - i - 1);
      // Unrolled: the compiler keeps a loop over the step's blocks otherwise, which measured
      // slower.
#pragma GCC unroll 8
    for (ptrdiff_t b = 0; b < kStepBytes; b += kVecBytes)
      PutReversed<size, stream>(dEnd - i - b, s + i + b);
  }
  for (; i + 2 * kVecBytes <= bytes; i += 2 * kVecBytes) {
    PutReversed<size, stream>(dEnd - i, s + i);
    PutReversed<size, stream>(dEnd - i - kVecBytes, s + i + kVecBytes);
  }
  if (i + kVecBytes <= bytes) {
    PutReversed<size, stream>(dEnd - i, s + i);
    i += kVecBytes;
  }
  if (i == bytes) return;
  if constexpr (stream) {
    for (; i < bytes; i += size) PutElement<size>(dEnd - i - size, s + i);
  } else {
    PutReversed<size, false>(dEnd - bytes + kVecBytes, s + bytes - kVecBytes);
  }
}

// Axes 1 (both = 0) and 2 (both = 1), out of place. The stores bypass the caches for large
// images whose source, first written row end and steps lie on vector boundaries; a store fence
// then orders them before anything the caller does next.
template <int size>
void MirrorRows(const uint8_t* s, int32_t srcStep, uint8_t* d, int32_t dstStep, int32_t width,
                int32_t height, int32_t both) {
  const ptrdiff_t bytes = ptrdiff_t{width} * size;
  uint8_t* dRow = both ? d + ptrdiff_t{height - 1} * dstStep : d;
  const ptrdiff_t dStep = both ? -ptrdiff_t{dstStep} : dstStep;
  const bool aligned = ((Addr(s) | Addr(dRow + bytes)) % kVecBytes) == 0 &&
                       srcStep % kVecBytes == 0 && dstStep % kVecBytes == 0;
  const bool stream = aligned && int64_t{height} * (int64_t{srcStep} + dstStep) > kStreamTraffic;
  for (int32_t y = 0; y < height; ++y, s += srcStep, dRow += dStep) {
    if (stream)
      ReverseRow<size, true>(s, dRow + bytes, bytes, 0);
    else
      ReverseRow<size, false>(s, dRow + bytes, bytes,
                              y + kAheadRows < height ? kAheadRows * dStep : 0);
  }
  if (stream) _mm_sfence();
}

// One row reversed in itself: blocks from both ends exchanged, meeting in the middle.
template <int size>
void ReverseRowInPlace(uint8_t* p, ptrdiff_t bytes) {
  ptrdiff_t l = 0;
  ptrdiff_t r = bytes;
  for (; r - l >= 2 * kVecBytes; l += kVecBytes, r -= kVecBytes) {
    const Vec a = LoadReversed<size>(p + l);
    const Vec b = LoadReversed<size>(p + r - kVecBytes);
    StoreU(p + l, b);
    StoreU(p + r - kVecBytes, a);
  }
  for (r -= size; l < r; l += size, r -= size) SwapElements<size>(p + l, p + r);
}

// Row a takes row b reversed and row b takes row a reversed.
template <int size>
void ExchangeReversed(uint8_t* a, uint8_t* b, ptrdiff_t bytes) {
  ptrdiff_t i = 0;
  for (; i + kVecBytes <= bytes; i += kVecBytes) {
    const Vec x = LoadReversed<size>(a + i);
    const Vec y = LoadReversed<size>(b + bytes - i - kVecBytes);
    StoreU(a + i, y);
    StoreU(b + bytes - i - kVecBytes, x);
  }
  for (; i < bytes; i += size) SwapElements<size>(a + i, b + bytes - i - size);
}

template <int size>
void MirrorRowsInPlace(uint8_t* p, int32_t step, int32_t width, int32_t height, int32_t both) {
  const ptrdiff_t bytes = ptrdiff_t{width} * size;
  if (!both) {
    for (int32_t y = 0; y < height; ++y) ReverseRowInPlace<size>(p + ptrdiff_t{y} * step, bytes);
    return;
  }
  for (int32_t y = 0; y < height / 2; ++y)
    ExchangeReversed<size>(p + ptrdiff_t{y} * step, p + ptrdiff_t{height - 1 - y} * step, bytes);
  if (height & 1) ReverseRowInPlace<size>(p + ptrdiff_t{height / 2} * step, bytes);
}

void ExchangeRows(uint8_t* a, uint8_t* b, int64_t bytes) {
  int64_t i = 0;
  for (; i + 2 * kVecBytes <= bytes; i += 2 * kVecBytes) {
    const Vec x0 = LoadU(a + i), x1 = LoadU(a + i + kVecBytes);
    const Vec y0 = LoadU(b + i), y1 = LoadU(b + i + kVecBytes);
    StoreU(a + i, y0);
    StoreU(a + i + kVecBytes, y1);
    StoreU(b + i, x0);
    StoreU(b + i + kVecBytes, x1);
  }
  for (int64_t piece = kVecBytes; piece >= 1; piece /= 2)
    if (bytes - i >= piece) {
      uint8_t t[kVecBytes];
      std::memcpy(t, a + i, piece);
      std::memcpy(a + i, b + i, piece);
      std::memcpy(b + i, t, piece);
      i += piece;
    }
}

}  // namespace

// Axis 0 in place: row y and row height - 1 - y exchanged; an odd middle row stays.
void VEXA_FN(vexa_own_FlipRowsI)(uint8_t* img, int32_t step, int64_t rowBytes, int32_t height) {
  for (int32_t y = 0; y < height / 2; ++y)
    ExchangeRows(img + ptrdiff_t{y} * step, img + ptrdiff_t{height - 1 - y} * step, rowBytes);
}

void VEXA_FN(vexa_own_MirrorVert8uC1)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, int32_t width, int32_t height,
                                      int32_t both) {
  MirrorRows<1>(src, srcStep, dst, dstStep, width, height, both);
}
void VEXA_FN(vexa_own_MirrorVertI8uC1)(uint8_t* img, int32_t step, int32_t width, int32_t height,
                                       int32_t both) {
  MirrorRowsInPlace<1>(img, step, width, height, both);
}

#ifdef VEXA_DLL_WIDE_KERNELS
void VEXA_FN(vexa_own_MirrorVert16uC1)(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                       int32_t dstStep, int32_t width, int32_t height,
                                       int32_t both) {
  MirrorRows<2>(reinterpret_cast<const uint8_t*>(src), srcStep, reinterpret_cast<uint8_t*>(dst),
                dstStep, width, height, both);
}
void VEXA_FN(vexa_own_MirrorVert32sC1)(const int32_t* src, int32_t srcStep, int32_t* dst,
                                       int32_t dstStep, int32_t width, int32_t height,
                                       int32_t both) {
  MirrorRows<4>(reinterpret_cast<const uint8_t*>(src), srcStep, reinterpret_cast<uint8_t*>(dst),
                dstStep, width, height, both);
}
void VEXA_FN(vexa_own_MirrorVertI16uC1)(uint16_t* img, int32_t step, int32_t width, int32_t height,
                                        int32_t both) {
  MirrorRowsInPlace<2>(reinterpret_cast<uint8_t*>(img), step, width, height, both);
}
void VEXA_FN(vexa_own_MirrorVertI32sC1)(int32_t* img, int32_t step, int32_t width, int32_t height,
                                        int32_t both) {
  MirrorRowsInPlace<4>(reinterpret_cast<uint8_t*>(img), step, width, height, both);
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_AVX2
// Axis 0 out of place, 8-bit, level 6: the rows in reverse order with ordinary stores.
void vexa_own_FlipRows8u_avx2(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              VexaiSize size) {
  const int32_t h = size.height;
  for (int32_t y = 0; y < h; ++y)
    vexa_own_CopyRow8u_avx2(src + ptrdiff_t{y} * srcStep, dst + ptrdiff_t{h - 1 - y} * dstStep,
                            size.width, 0);
}
#endif

}  // namespace vexa::zantodll
