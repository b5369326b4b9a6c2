// The region copy and fill variants and the vector copy, one build per level. The fills of levels
// 1 to 5 run the shared SSE2 row kernels, the copies of levels 2 to 6 the shared plane copy (in
// its streaming design), level 6's fills the AVX2 plane fills. The levels differ in when they
// stream (see the thresholds below).
#include <cstdint>
#include <cstring>

#include "primitives/service/levels.h"

namespace vexa::service {
namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;
constexpr int64_t kNever = INT64_MAX;

// Totals above which the fills of levels 1 to 5 ask the cache size (three-byte pixels, four-byte
// pixels, floats; the byte fill never streams there).
struct FillThresholds {
  int64_t c3, c4, f32;
};
constexpr FillThresholds Thresholds() {
  switch (VEXA_LEVEL) {
    case VEXA_LEVEL_SSE2:
      return {512 * kKiB, 512 * kKiB, 512 * kKiB};
    case VEXA_LEVEL_SSSE3:
    case VEXA_LEVEL_MOVBE:
      return {512 * kKiB, 1 * kMiB, 512 * kKiB};
    default:
      return {1 * kMiB, 1 * kMiB, 1 * kMiB};
  }
}
[[maybe_unused]] constexpr FillThresholds kFill = Thresholds();

// Bytes per row and in all, or -1 when the total does not fit a signed 32-bit integer.
int64_t TotalBytes(VexaSize size, int32_t elementBytes) {
  const int64_t total = int64_t{size.width} * elementBytes * size.height;
  return total > INT32_MAX ? -1 : total;
}

bool BadSize(VexaSize size) { return size.width <= 0 || size.height <= 0; }

#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
// Every pixel of every row, byte by byte.
void FillPixels(const uint8_t* value, int32_t pixelBytes, uint8_t* dst, int32_t step,
                VexaSize size) {
  for (int32_t y = 0; y < size.height; ++y, dst += step)
    for (int32_t x = 0; x < size.width; ++x)
      for (int32_t b = 0; b < pixelBytes; ++b) dst[x * pixelBytes + b] = value[b];
}
#elif VEXA_LEVEL < VEXA_LEVEL_AVX2
using RowKernel = void (*)(const uint8_t*, uint8_t*, int32_t, int32_t);

// Levels 1 to 5: the pattern row kernel per row, contiguous rows as one.
void FillRows(RowKernel kernel, const uint8_t* pattern, uint8_t* dst, int32_t step,
              int64_t rowBytes, int32_t height, int64_t threshold) {
  const int64_t total = rowBytes * height;
  if (step == rowBytes) {
    rowBytes = total;
    height = 1;
  }
  const int32_t nt = vexa_own_StreamsByCacheSize(total, threshold, 1);
  for (int32_t y = 0; y < height; ++y, dst += step)
    kernel(pattern, dst, static_cast<int32_t>(rowBytes), nt);
}

// The value repeated from the buffer's first byte.
template <size_t N>
void Repeat(uint8_t (&buffer)[N], const uint8_t* value, int32_t bytes) {
  for (size_t i = 0; i < N; ++i) buffer[i] = value[i % bytes];
}
#endif

}  // namespace

VEXA_SVC_SIG_COPY32F(VEXA_FN(vexaiCopy_32f_C1R)) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (BadSize(size)) return vexaStsBadSize;
  const int64_t total = TotalBytes(size, 4);
  if (total < 0) return vexaStsBadSize;
  [[maybe_unused]] const int32_t rowBytes = size.width * 4;
  auto* s = reinterpret_cast<const uint8_t*>(src);
  auto* d = reinterpret_cast<uint8_t*>(dst);
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  // Elements two at a time, then the odd last one, as raw bits (a NaN keeps its payload).
  for (int32_t y = 0; y < size.height; ++y, s += srcStep, d += dstStep) {
    int32_t x = 0;
    for (; x + 2 <= size.width; x += 2) std::memcpy(d + 4 * x, s + 4 * x, 8);
    if (x < size.width) std::memcpy(d + 4 * x, s + 4 * x, 4);
  }
#elif VEXA_LEVEL == VEXA_LEVEL_SSE2
  int64_t len = rowBytes;
  int32_t rows = size.height;
  if (srcStep == rowBytes && dstStep == rowBytes) {
    len = total;
    rows = 1;
  }
  // This level streams by size alone.
  const int32_t nt = total > kMiB ? 1 : 0;
  for (int32_t y = 0; y < rows; ++y, s += srcStep, d += dstStep)
    vexa_own_CopyRow8u_sse2(s, d, static_cast<int32_t>(len), nt);
#elif VEXA_LEVEL == VEXA_LEVEL_MOVBE
  vexa_own_CopyPlane8u_ssse3(s, srcStep, d, dstStep, rowBytes, size.height);
#else
  // The streaming design of the shared plane copy, built with this level's vectors (the same
  // decisions and bytes at every level; level 3 shares level 2's).
  VEXA_FN(vexa_own_CopyPlane8u)(s, srcStep, d, dstStep, rowBytes, size.height);
#endif
  return vexaStsNoError;
}

VEXA_SVC_SIG_SET8U_CN(VEXA_FN(vexaiSet_8u_C3R)) {
  if (dst == nullptr || value == nullptr) return vexaStsNullPointer;
  if (BadSize(size)) return vexaStsBadSize;
  const int64_t total = TotalBytes(size, 3);
  if (total < 0) return vexaStsBadSize;
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  FillPixels(value, 3, dst, dstStep, size);
#elif VEXA_LEVEL < VEXA_LEVEL_AVX2
  uint8_t pattern[63];
  Repeat(pattern, value, 3);
  FillRows(vexa_own_SetRow8uC3_sse2, pattern, dst, dstStep, int64_t{size.width} * 3, size.height,
           kFill.c3);
#else
  vexa_own_SetPlaneC3_8u_avx2(value, dst, dstStep, size.width, size.height);
#endif
  return vexaStsNoError;
}

VEXA_SVC_SIG_SET8U_CN(VEXA_FN(vexaiSet_8u_C4R)) {
  if (dst == nullptr || value == nullptr) return vexaStsNullPointer;
  if (BadSize(size)) return vexaStsBadSize;
  const int64_t total = TotalBytes(size, 4);
  if (total < 0) return vexaStsBadSize;
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  FillPixels(value, 4, dst, dstStep, size);
#elif VEXA_LEVEL < VEXA_LEVEL_AVX2
  uint8_t pattern[32];
  Repeat(pattern, value, 4);
  FillRows(vexa_own_SetRow8uC4_sse2, pattern, dst, dstStep, int64_t{size.width} * 4, size.height,
           kFill.c4);
#else
  vexa_own_SetPlaneC4_8u_avx2(value, dst, dstStep, size.width, size.height);
#endif
  return vexaStsNoError;
}

VEXA_SVC_SIG_SET32F(VEXA_FN(vexaiSet_32f_C1R)) {
  if (dst == nullptr) return vexaStsNullPointer;
  if (BadSize(size)) return vexaStsBadSize;
  const int64_t total = TotalBytes(size, 4);
  if (total < 0) return vexaStsBadSize;
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  auto* d = reinterpret_cast<uint8_t*>(dst);
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  FillPixels(bytes, 4, d, dstStep, size);
#elif VEXA_LEVEL < VEXA_LEVEL_AVX2
  uint8_t pattern[32];
  Repeat(pattern, bytes, 4);
  FillRows(vexa_own_SetRow8uC4_sse2, pattern, d, dstStep, int64_t{size.width} * 4, size.height,
           kFill.f32);
#else
  vexa_own_SetPlaneC4_8u_avx2(bytes, d, dstStep, size.width, size.height);
#endif
  return vexaStsNoError;
}

VEXA_SVC_SIG_SET8U_C1(VEXA_FN(vexaiSet_8u_C1R)) {
  if (dst == nullptr) return vexaStsNullPointer;
  if (BadSize(size)) return vexaStsBadSize;
  const int64_t total = TotalBytes(size, 1);
  if (total < 0) return vexaStsBadSize;
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  FillPixels(&value, 1, dst, dstStep, size);
#elif VEXA_LEVEL < VEXA_LEVEL_AVX2
  uint8_t pattern[16];
  std::memset(pattern, value, sizeof pattern);
  FillRows(vexa_own_SetRow8u_sse2, pattern, dst, dstStep, size.width, size.height, kNever);
#else
  vexa_own_SetPlane8u_avx2(value, dst, dstStep, size.width, size.height);
#endif
  return vexaStsNoError;
}

VEXA_SVC_SIG_VCOPY32F(VEXA_FN(vexasCopy_32f)) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (count < 1) return vexaStsBadSize;
  auto* s = reinterpret_cast<const uint8_t*>(src);
  auto* d = reinterpret_cast<uint8_t*>(dst);
#if VEXA_LEVEL < VEXA_LEVEL_AVX
  // One byte run: a count whose bytes do not fit a signed 32-bit integer is refused.
  if (count > INT32_MAX / 4) return vexaStsBadSize;
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  vexa_own_CopyBytes_generic(s, d, count * 4);
#elif VEXA_LEVEL == VEXA_LEVEL_SSE2
  vexa_own_CopyBytes_sse2(s, d, count * 4);
#elif VEXA_LEVEL == VEXA_LEVEL_SSE41
  vexa_own_CopyBytes_sse41(s, d, count * 4);
#else
  vexa_own_CopyBytes_ssse3(s, d, count * 4);
#endif
#else
  // Chunks of 0x7FFFFFE0 bytes while more than 0x1FFFFFFF elements remain, then the rest.
#if VEXA_LEVEL == VEXA_LEVEL_AVX
  constexpr auto kCopy = vexasCopy_8u_avx;
#else
  constexpr auto kCopy = vexasCopy_8u_avx2;
#endif
  constexpr int32_t kChunkElements = 0x1FFFFFF8;
  int32_t left = count;
  while (left > 0x1FFFFFFF) {
    (void)kCopy(s, d, kChunkElements * 4);
    s += int64_t{kChunkElements} * 4;
    d += int64_t{kChunkElements} * 4;
    left -= kChunkElements;
  }
  if (left > 0) (void)kCopy(s, d, left * 4);
#endif
  return vexaStsNoError;
}

}  // namespace vexa::service
