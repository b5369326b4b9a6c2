// Plane copy kernels of the provider copy (plane_copy.cpp, one object per level from level 1):
// height rows of width bytes; steps are signed byte distances between row starts. A plane whose
// width equals both steps is copied as one run of width x height bytes, counted in 64 bits.
// Flags of the cache-hint and stream-load copies: bit 0 asks for non-temporal stores (bit 1, the
// streaming loads, is the caller's choice of the stream-load member).
#pragma once

#include <cstdint>

namespace vexa::provider {

#define VEXA_PROV_PLANE(name, sfx)                                                                 \
  void vexa_own_##name##_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, \
                               int32_t width, int32_t height);
#define VEXA_PROV_PLANE_HINT(name, sfx)                                                            \
  void vexa_own_##name##_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, \
                               int32_t width, int32_t height, uint32_t flags);

// Decides for itself between cached and non-temporal copying: levels 2 to 7.
VEXA_PROV_PLANE(CopyPlane8u, ssse3)
VEXA_PROV_PLANE(CopyPlane8u, movbe)
VEXA_PROV_PLANE(CopyPlane8u, sse41)
VEXA_PROV_PLANE(CopyPlane8u, avx)
VEXA_PROV_PLANE(CopyPlane8u, avx2)
VEXA_PROV_PLANE(CopyPlane8u, avx512)
// Follows flags bit 0: levels 1, 2 and 4 to 7.
VEXA_PROV_PLANE_HINT(CopyCacheHint8u, sse3)
VEXA_PROV_PLANE_HINT(CopyCacheHint8u, ssse3)
VEXA_PROV_PLANE_HINT(CopyCacheHint8u, sse41)
VEXA_PROV_PLANE_HINT(CopyCacheHint8u, avx)
VEXA_PROV_PLANE_HINT(CopyCacheHint8u, avx2)
VEXA_PROV_PLANE_HINT(CopyCacheHint8u, avx512)
// Streaming loads: levels 4 to 7.
VEXA_PROV_PLANE_HINT(CopyStreamLoad8u, sse41)
VEXA_PROV_PLANE_HINT(CopyStreamLoad8u, avx)
VEXA_PROV_PLANE_HINT(CopyStreamLoad8u, avx2)
VEXA_PROV_PLANE_HINT(CopyStreamLoad8u, avx512)
#undef VEXA_PROV_PLANE
#undef VEXA_PROV_PLANE_HINT

// Kept per object (anonymous namespace): inline code with external linkage could be merged
// across levels.
namespace {
namespace plane_rules {
// When the plane copies of a level write non-temporally: `row` is the run length (the merged run
// for a packed plane), `total` the plane's bytes, `cache` the leaf-2 answer (-1: none). The cache
// is asked only once the first two conditions hold.
constexpr bool AsksCacheMovbe(int64_t row, int64_t total) { return row >= 64 && total > 0x20000; }
constexpr bool StreamsMovbe(int64_t total, int64_t cache) { return cache > 0 && total > cache / 2; }
constexpr bool AsksCacheSsse3(int64_t row, int64_t total) { return row >= 64 && total >= 0x100000; }
constexpr bool StreamsSsse3(int64_t total, int64_t cache) {
  return cache > 0 && total >= cache / 2;
}
}  // namespace plane_rules
}  // namespace

}  // namespace vexa::provider
