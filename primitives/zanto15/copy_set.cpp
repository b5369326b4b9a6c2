// Copy and fill of 8-bit and 16-bit one-channel regions, one build per level.
//
// Byte counts of a region are 64-bit: a 32-bit product of width, height and pixel size overflows
// for large regions (2 x 32768 x 32768 is already 2^31) and would turn a packed region into a row
// of negative length. Rows longer than the kernels' 32-bit lengths are done in pieces.
#include <cstring>

#include "primitives/zanto15/level_build.h"
#include "primitives/zanto15/levels.h"

namespace vexa::zanto15 {
namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * 1024;
// Pieces of an over-long row: a multiple of 16 bytes, so a fill pattern keeps its phase.
constexpr int64_t kPiece = int64_t{1} << 30;

#if VEXA_LEVEL >= VEXA_LEVEL_SSE41
constexpr int64_t kFillThreshold = 1 * kMiB;
#else
constexpr int64_t kFillThreshold = 512 * kKiB;
#endif

using RowFn = void (*)(const uint8_t*, uint8_t*, int32_t, int32_t);

#if VEXA_LEVEL == VEXA_LEVEL_SSE2
// Copy by the row kernel: one row when both regions are packed, streaming above 1 MiB.
void CopyByRows(const uint8_t* s, int32_t srcStep, uint8_t* d, int32_t dstStep, int64_t rowBytes,
                int32_t height) {
  const int64_t n = rowBytes * height;
  const int32_t nt = n > kMiB ? 1 : 0;
  if (srcStep == dstStep && srcStep == rowBytes) {
    rowBytes = n;
    height = 1;
  }
  for (int32_t y = 0; y < height; ++y, s += srcStep, d += dstStep)
    for (int64_t off = 0; off < rowBytes; off += kPiece) {
      int64_t len = rowBytes - off < kPiece ? rowBytes - off : kPiece;
      vexa_own_CopyRow8u_sse2(s + off, d + off, static_cast<int32_t>(len), nt);
    }
}
#else
// Copy by the plane kernel, whose row length is a 32-bit count: an over-long row goes in pieces,
// each piece a column band of the region.
void CopyByPlane(void (*plane)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t),
                 const uint8_t* s, int32_t srcStep, uint8_t* d, int32_t dstStep, int64_t rowBytes,
                 int32_t height) {
  if (rowBytes <= INT32_MAX) {
    plane(s, srcStep, d, dstStep, static_cast<int32_t>(rowBytes), height);
    return;
  }
  for (int64_t off = 0; off < rowBytes; off += kPiece) {
    int64_t len = rowBytes - off < kPiece ? rowBytes - off : kPiece;
    plane(s + off, srcStep, d + off, dstStep, static_cast<int32_t>(len), height);
  }
}
#endif

// Fill by a row kernel with the level's threshold for streaming.
void FillByRows(RowFn row, const uint8_t* pattern, uint8_t* d, int32_t dstStep, int64_t rowBytes,
                int32_t height) {
  const int64_t n = rowBytes * height;
  if (dstStep == rowBytes) {
    rowBytes = n;
    height = 1;
  }
  int32_t nt = 0;
  if (n > kFillThreshold) {
    int32_t cache = 0;
    if (vexaGetMaxCacheSize(&cache) == vexaStsNoError && n >= cache) nt = 1;
  }
  for (int32_t y = 0; y < height; ++y, d += dstStep)
    for (int64_t off = 0; off < rowBytes; off += kPiece) {
      int64_t len = rowBytes - off < kPiece ? rowBytes - off : kPiece;
      row(pattern, d + off, static_cast<int32_t>(len), nt);
    }
}

void Copy(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int64_t rowBytes,
          int32_t height, bool forEightBit) {
#if VEXA_LEVEL == VEXA_LEVEL_SSE2
  (void)forEightBit;
  CopyByRows(src, srcStep, dst, dstStep, rowBytes, height);
#elif VEXA_LEVEL == VEXA_LEVEL_SSSE3
  // Level 2: the 8-bit copy streams by the streaming design, the 16-bit copy by the compact one.
  // The compact kernel is compiled for level 3 but uses nothing beyond SSSE3.
  CopyByPlane(forEightBit ? vexa_own_CopyPlane8u_ssse3 : vexa_own_CopyPlane8u_movbe, src, srcStep,
              dst, dstStep, rowBytes, height);
#else
  (void)forEightBit;
  CopyByPlane(VEXA_FN(vexa_own_CopyPlane8u), src, srcStep, dst, dstStep, rowBytes, height);
#endif
}

}  // namespace

VexaStatus VEXA_FN(vexaiCopy_8u_C1R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                     int32_t dstStep, VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  Copy(src, srcStep, dst, dstStep, size.width, size.height, true);
  return vexaStsNoError;
}

VexaStatus VEXA_FN(vexaiSet_8u_C1R)(uint8_t value, uint8_t* dst, int32_t dstStep, VexaiSize size) {
  if (dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  uint8_t pattern[16];
  std::memset(pattern, value, sizeof pattern);
  FillByRows(VEXA_FN(vexa_own_SetRow8u), pattern, dst, dstStep, size.width, size.height);
  return vexaStsNoError;
}

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
// The 16-bit builds of level 2 serve level 3 as well.
VexaStatus VEXA_FN(vexaiCopy_16u_C1R)(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                      int32_t dstStep, VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  Copy(reinterpret_cast<const uint8_t*>(src), srcStep, reinterpret_cast<uint8_t*>(dst), dstStep,
       2 * int64_t{size.width}, size.height, false);
  return vexaStsNoError;
}

VexaStatus VEXA_FN(vexaiSet_16u_C1R)(uint32_t value, uint16_t* dst, int32_t dstStep,
                                     VexaiSize size) {
  if (dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  uint16_t pattern[16];
  for (uint16_t& p : pattern) p = static_cast<uint16_t>(value);
  FillByRows(VEXA_FN(vexa_own_SetRowPattern), reinterpret_cast<const uint8_t*>(pattern),
             reinterpret_cast<uint8_t*>(dst), dstStep, 2 * int64_t{size.width}, size.height);
  return vexaStsNoError;
}
#endif

}  // namespace vexa::zanto15
