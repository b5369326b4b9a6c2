// Z/I split: 3-byte pixels (Z low, Z high, I) into a 16-bit depth plane and an 8-bit intensity
// plane. Levels 1 (also serving 2) and 3 work row by row with ordinary stores; levels 4 to 6 run a
// plane kernel that treats packed frames as one row and, on its aligned path, may stream past the
// caches. Every build writes the same values.
#include <immintrin.h>

#include <cstring>

#include "primitives/zanto15/level_build.h"
#include VEXA_LEVELS_H

namespace VEXA_NS {
namespace {

// Depth rows may start on any byte (the older copy's callers hand such planes in), so the scalar
// paths store each value bytewise; the compiler still emits one 16-bit store.
inline void StoreU16(void* row, int64_t index, uint16_t value) {
  std::memcpy(static_cast<uint8_t*>(row) + 2 * index, &value, sizeof(value));
}

#if VEXA_LEVEL >= VEXA_LEVEL_SSE41
}  // namespace

void VEXA_FN(vexa_own_SplitZIPixels)(const uint8_t* s, uint16_t* zp, uint8_t* i, int64_t n) {
  for (int64_t x = 0; x < n; ++x) {
    StoreU16(zp, x, static_cast<uint16_t>(s[3 * x] | (s[3 * x + 1] << 8)));
    i[x] = s[3 * x + 2];
  }
}

namespace {

// Sixteen pixels (48 source bytes) into 32 depth bytes (z0, z1) and 16 intensity bytes.
void Split16(const uint8_t* s, __m128i* z0, __m128i* z1, __m128i* in) {
  const __m128i mask = _mm_setr_epi8(0, 1, 3, 4, 6, 7, 9, 10, 2, 5, 8, 11, -1, -1, -1, -1);
  __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
  __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
  __m128i s0 = _mm_shuffle_epi8(a0, mask);
  __m128i s1 = _mm_shuffle_epi8(_mm_alignr_epi8(a1, a0, 12), mask);
  __m128i s2 = _mm_shuffle_epi8(_mm_alignr_epi8(a2, a1, 8), mask);
  __m128i s3 = _mm_shuffle_epi8(_mm_srli_si128(a2, 4), mask);
  *z0 = _mm_unpacklo_epi64(s0, s1);
  *z1 = _mm_unpacklo_epi64(s2, s3);
  *in = _mm_unpacklo_epi64(_mm_unpackhi_epi32(s0, s1), _mm_unpackhi_epi32(s2, s3));
}

#if VEXA_LEVEL == VEXA_LEVEL_AVX2
constexpr int64_t kBlock = 32;
#else
constexpr int64_t kBlock = 16;
#endif

// One block of kBlock pixels; `mode` 0 unaligned stores, 1 aligned, 2 aligned non-temporal.
void Block(const uint8_t* s, uint8_t* z, uint8_t* in, int mode) {
#if VEXA_LEVEL == VEXA_LEVEL_AVX2
  __m128i za, zb, ia, zc, zd, ib;
  Split16(s, &za, &zb, &ia);
  Split16(s + 48, &zc, &zd, &ib);
  __m256i z0 = _mm256_set_m128i(zb, za), z1 = _mm256_set_m128i(zd, zc),
          i0 = _mm256_set_m128i(ib, ia);
  auto* pz = reinterpret_cast<__m256i*>(z);
  auto* pi = reinterpret_cast<__m256i*>(in);
  if (mode == 2) {
    _mm256_stream_si256(pz, z0);
    _mm256_stream_si256(pz + 1, z1);
    _mm256_stream_si256(pi, i0);
  } else if (mode == 1) {
    _mm256_store_si256(pz, z0);
    _mm256_store_si256(pz + 1, z1);
    _mm256_store_si256(pi, i0);
  } else {
    _mm256_storeu_si256(pz, z0);
    _mm256_storeu_si256(pz + 1, z1);
    _mm256_storeu_si256(pi, i0);
  }
#else
  __m128i z0, z1, i0;
  Split16(s, &z0, &z1, &i0);
  auto* pz = reinterpret_cast<__m128i*>(z);
  auto* pi = reinterpret_cast<__m128i*>(in);
  if (mode == 2) {
    _mm_stream_si128(pz, z0);
    _mm_stream_si128(pz + 1, z1);
    _mm_stream_si128(pi, i0);
  } else if (mode == 1) {
    _mm_store_si128(pz, z0);
    _mm_store_si128(pz + 1, z1);
    _mm_store_si128(pi, i0);
  } else {
    _mm_storeu_si128(pz, z0);
    _mm_storeu_si128(pz + 1, z1);
    _mm_storeu_si128(pi, i0);
  }
#endif
}

}  // namespace

void VEXA_FN(vexa_own_SplitZIPlane)(const uint8_t* src, int32_t srcStep, uint16_t* depth,
                                    int32_t depthStep, uint8_t* intensity, int32_t intensityStep,
                                    int32_t width, int32_t height, int32_t nonTemporal) {
  int64_t w = width;
  int32_t rows = height;
  if (int64_t{srcStep} == 3 * w && int64_t{depthStep} == 2 * w && intensityStep == width &&
      width < 32768 && height < 32768) {
    w *= height;
    rows = 1;
  }
  const auto a = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
  const bool aligned = a(depth) % kBlock == 0 && a(intensity) % kBlock == 0 &&
                       depthStep % kBlock == 0 && intensityStep % kBlock == 0 && w % kBlock == 0;
  auto* z = reinterpret_cast<uint8_t*>(depth);
  for (int32_t y = 0; y < rows; ++y, src += srcStep, z += depthStep, intensity += intensityStep) {
    const uint8_t* s = src;
    uint8_t* zr = z;
    uint8_t* ir = intensity;
    int64_t n = w;
    if (aligned) {
      for (; n > 0; n -= kBlock, s += 3 * kBlock, zr += 2 * kBlock, ir += kBlock)
        Block(s, zr, ir, nonTemporal ? 2 : 1);
      continue;
    }
    // Bring the depth row to a boundary, then unaligned blocks, then the rest pixel by pixel.
    int64_t head = static_cast<int64_t>((kBlock - a(zr) % kBlock) % kBlock) / 2;
    if (head > n) head = n;
    VEXA_FN(vexa_own_SplitZIPixels)(s, reinterpret_cast<uint16_t*>(zr), ir, head);
    s += 3 * head;
    zr += 2 * head;
    ir += head;
    n -= head;
    for (; n >= kBlock; n -= kBlock, s += 3 * kBlock, zr += 2 * kBlock, ir += kBlock)
      Block(s, zr, ir, 0);
    VEXA_FN(vexa_own_SplitZIPixels)(s, reinterpret_cast<uint16_t*>(zr), ir, n);
  }
  if (aligned && nonTemporal) _mm_sfence();
}

namespace {
#endif

}  // namespace

#if VEXA_LEVEL != VEXA_LEVEL_SSSE3
VexaStatus VEXA_FN(vexaiSplitZI_8u16u_C3P2R)(const uint8_t* src, int32_t srcStep, uint16_t* depth,
                                             int32_t depthStep, uint8_t* intensity,
                                             int32_t intensityStep, VexaiSize size,
                                             int32_t nonTemporal) {
  if (src == nullptr || depth == nullptr || intensity == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
#if VEXA_LEVEL >= VEXA_LEVEL_SSE41
  VEXA_FN(vexa_own_SplitZIPlane)
  (src, srcStep, depth, depthStep, intensity, intensityStep, size.width, size.height, nonTemporal);
#else
  (void)nonTemporal;
  auto* z = reinterpret_cast<uint8_t*>(depth);
  const int32_t w = size.width;
  for (int32_t y = 0; y < size.height;
       ++y, src += srcStep, z += depthStep, intensity += intensityStep) {
    uint8_t* zr = z;
#if VEXA_LEVEL == VEXA_LEVEL_MOVBE
    constexpr int32_t kGroup = 8;  // groups of eight, then up to seven pixels
#else
    constexpr int32_t kGroup = 2;  // pairs, then an odd last pixel
#endif
    const int32_t whole = w - w % kGroup;
    for (int32_t x = 0; x < whole; x += kGroup)
      for (int32_t k = 0; k < kGroup; ++k)
        StoreU16(zr, x + k, static_cast<uint16_t>(src[3 * (x + k)] | (src[3 * (x + k) + 1] << 8)));
    for (int32_t x = whole; x < w; ++x)
      StoreU16(zr, x, static_cast<uint16_t>(src[3 * x] | (src[3 * x + 1] << 8)));
    for (int32_t x = 0; x < whole; x += kGroup)
      for (int32_t k = 0; k < kGroup; ++k) intensity[x + k] = src[3 * (x + k) + 2];
    for (int32_t x = whole; x < w; ++x) intensity[x] = src[3 * x + 2];
  }
#endif
  return vexaStsNoError;
}
#endif

}  // namespace VEXA_NS
