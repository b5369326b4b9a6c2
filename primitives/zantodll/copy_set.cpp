// The 8-bit one-channel copy and fill of each level group, which the add-constant shortcuts call
// directly: levels 0 and 1 (SSE3), 2, 3, 4, 5 and 6. Both go through the level's row kernels; a
// contiguous region is one row, and rows longer than the kernels' 32-bit lengths go in pieces.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "primitives/zantodll/level_build.h"
#include "primitives/zantodll/levels.h"

namespace vexa::zantodll {
namespace {

constexpr int64_t kFillStreamFloor = 512 * 1024;
// A multiple of 16 bytes, so a fill pattern keeps its phase from piece to piece.
constexpr int64_t kPiece = int64_t{1} << 30;

template <typename Row>
void Pieces(int64_t rowBytes, Row row) {
  for (int64_t off = 0; off < rowBytes; off += kPiece)
    row(off, static_cast<int32_t>(rowBytes - off < kPiece ? rowBytes - off : kPiece));
}

}  // namespace

VexaStatus VEXA_FN(vexaiCopy_8u_C1R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                     int32_t dstStep, VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  int64_t rowBytes = size.width;
  int32_t rows = size.height;
  if (srcStep == size.width && dstStep == size.width) {
    rowBytes *= rows;
    rows = 1;
  }
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* s = src + ptrdiff_t{y} * srcStep;
    uint8_t* d = dst + ptrdiff_t{y} * dstStep;
    Pieces(rowBytes, [&](int64_t off, int32_t len) {
      VEXA_FN(vexa_own_CopyRow8u)(s + off, d + off, len, 0);
    });
  }
  return vexaStsNoError;
}

// Streams past the caches when the region exceeds 512 KiB and the largest cache.
VexaStatus VEXA_FN(vexaiSet_8u_C1R)(uint8_t value, uint8_t* dst, int32_t dstStep, VexaiSize size) {
  if (dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  const int64_t total = int64_t{size.width} * size.height;
  int32_t nt = 0;
  if (total > kFillStreamFloor) {
    const int64_t cache = vexa_own_LargestCache();
    nt = cache > 0 && total > cache ? 1 : 0;
  }
  uint8_t pattern[16];
  std::memset(pattern, value, sizeof pattern);
  int64_t rowBytes = size.width;
  int32_t rows = size.height;
  if (dstStep == size.width) {
    rowBytes = total;
    rows = 1;
  }
  for (int32_t y = 0; y < rows; ++y) {
    uint8_t* d = dst + ptrdiff_t{y} * dstStep;
    Pieces(rowBytes, [&](int64_t off, int32_t len) {
      VEXA_FN(vexa_own_SetRow8u)(pattern, d + off, len, nt);
    });
  }
  return vexaStsNoError;
}

}  // namespace vexa::zantodll
