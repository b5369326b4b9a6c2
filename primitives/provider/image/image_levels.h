// Declarations of the image functions' variants and own routines. Every definition lives in a
// level's own object, compiled with that level's instruction-set options only; slot 3 runs the
// SSSE3 variant but where a _movbe variant is declared.
#pragma once

#include <cstdint>

#include "primitives/provider/image/image.h"

namespace vexa::provider {

// Declares the per-level functions that the dispatch tables point at, and holds the size rules
// that choose between cached and non-temporal stores. Each macro takes a level suffix and pastes
// it onto a family of names, so one list of parameters serves all the levels and cannot drift
// between them. A new function needs its line in a macro here, a definition at each level, and a
// table and forwarder in the dispatch file. The size rules work in two steps: a cheap test on the
// region decides whether to query the cache, and a second test weighs the answer.
#define VEXA_PROV_IMAGE_VARIANTS(sfx)                                                             \
  VexaStatus vexaiCopy_8u_C1R_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,            \
                                    int32_t dstStep, VexaiSize size);                             \
  VexaStatus vexaiCopyCacheHint_8u_C1R_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,   \
                                             int32_t dstStep, VexaiSize size, uint32_t hint);     \
  VexaStatus vexaiSet_8u_C1R_##sfx(uint8_t value, uint8_t* dst, int32_t dstStep, VexaiSize size); \
  VexaStatus vexaiAddC_16u_C1RSfs_##sfx(const uint16_t* src, int32_t srcStep, uint16_t value,     \
                                        uint16_t* dst, int32_t dstStep, VexaiSize size,           \
                                        int32_t scaleFactor);                                     \
  VexaStatus vexaiLShiftC_16u_C1R_##sfx(const uint16_t* src, int32_t srcStep, uint32_t shift,     \
                                        uint16_t* dst, int32_t dstStep, VexaiSize size);          \
  VexaStatus vexaiMulC_32f_C1R_##sfx(const float* src, int32_t srcStep, float value, float* dst,  \
                                     int32_t dstStep, VexaiSize size);                            \
  VexaStatus vexaiConvert_8u16u_C1R_##sfx(const uint8_t* src, int32_t srcStep, uint16_t* dst,     \
                                          int32_t dstStep, VexaiSize size);                       \
  VexaStatus vexaiConvert_16u8u_C1R_##sfx(const uint16_t* src, int32_t srcStep, uint8_t* dst,     \
                                          int32_t dstStep, VexaiSize size);                       \
  VexaStatus vexaiConvert_16u32f_C1R_##sfx(const uint16_t* src, int32_t srcStep, float* dst,      \
                                           int32_t dstStep, VexaiSize size);                      \
  VexaStatus vexaiY16ToBGRA_16u8u_C1C4R_##sfx(const uint16_t* src, int32_t srcStep, uint8_t* dst, \
                                              int32_t dstStep, VexaiSize size,                    \
                                              uint16_t invalidValue, uint8_t alpha);              \
  VexaStatus vexaiTranspose_8u_C1R_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,       \
                                         int32_t dstStep, VexaiSize size);                        \
  VexaStatus vexaiTranspose_16u_C1R_##sfx(const uint16_t* src, int32_t srcStep, uint16_t* dst,    \
                                          int32_t dstStep, VexaiSize size);                       \
  VexaStatus vexaiTranspose_8u_C3R_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,       \
                                         int32_t dstStep, VexaiSize size);                        \
  VexaStatus vexaiTranspose_8u_C4R_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,       \
                                         int32_t dstStep, VexaiSize size);                        \
  VexaStatus vexaiTranspose_16u_C4R_##sfx(const uint16_t* src, int32_t srcStep, uint16_t* dst,    \
                                          int32_t dstStep, VexaiSize size);                       \
  VexaStatus vexaiDup_8u_C1C3R_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,           \
                                     int32_t dstStep, VexaiSize size);                            \
  VexaStatus vexaiDup_8u_C1C4R_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,           \
                                     int32_t dstStep, VexaiSize size);

// The 16-bit region copy and fill behind the add-constant and shift shortcuts: one per level,
// levels 2 and 3 each with their own.
#define VEXA_PROV_IMAGE_16U(sfx)                                                         \
  VexaStatus vexa_own_Copy16u_##sfx(const uint16_t* src, int32_t srcStep, uint16_t* dst, \
                                    int32_t dstStep, VexaiSize size);                    \
  VexaStatus vexa_own_Set16u_##sfx(uint16_t value, uint16_t* dst, int32_t dstStep, VexaiSize size);

// Seven suffixes for the main family and eight for the 16-bit helpers: movbe appears only in the
// second list. A table that named a _movbe variant of a main-family function would therefore fail
// to compile. The last declaration in each macro carries its own semicolon, which is why these
// lines end without one. Both macros are undefined afterwards so that their names do not leak into
// the files that include this header.
VEXA_PROV_IMAGE_VARIANTS(generic)
VEXA_PROV_IMAGE_VARIANTS(sse3)
VEXA_PROV_IMAGE_VARIANTS(ssse3)
VEXA_PROV_IMAGE_VARIANTS(sse41)
VEXA_PROV_IMAGE_VARIANTS(avx)
VEXA_PROV_IMAGE_VARIANTS(avx2)
VEXA_PROV_IMAGE_VARIANTS(avx512)
VEXA_PROV_IMAGE_16U(generic)
VEXA_PROV_IMAGE_16U(sse3)
VEXA_PROV_IMAGE_16U(ssse3)
VEXA_PROV_IMAGE_16U(movbe)
VEXA_PROV_IMAGE_16U(sse41)
VEXA_PROV_IMAGE_16U(avx)
VEXA_PROV_IMAGE_16U(avx2)
VEXA_PROV_IMAGE_16U(avx512)
#undef VEXA_PROV_IMAGE_VARIANTS
#undef VEXA_PROV_IMAGE_16U

// One-channel mirrors; slot 3 runs the SSSE3 variants but its own in-place 8u mirror.
#define VEXA_PROV_IMAGE_MIRROR(sfx)                                                           \
  VexaStatus vexaiMirror_8u_C1R_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,      \
                                      int32_t dstStep, VexaiSize size, VexaiAxis axis);       \
  VexaStatus vexaiMirror_16u_C1R_##sfx(const uint16_t* src, int32_t srcStep, uint16_t* dst,   \
                                       int32_t dstStep, VexaiSize size, VexaiAxis axis);      \
  VexaStatus vexaiMirror_32s_C1R_##sfx(const int32_t* src, int32_t srcStep, int32_t* dst,     \
                                       int32_t dstStep, VexaiSize size, VexaiAxis axis);      \
  VexaStatus vexaiMirror_8u_C1IR_##sfx(uint8_t* srcDst, int32_t srcDstStep, VexaiSize size,   \
                                       VexaiAxis axis);                                       \
  VexaStatus vexaiMirror_16u_C1IR_##sfx(uint16_t* srcDst, int32_t srcDstStep, VexaiSize size, \
                                        VexaiAxis axis);
VEXA_PROV_IMAGE_MIRROR(generic)
VEXA_PROV_IMAGE_MIRROR(sse3)
VEXA_PROV_IMAGE_MIRROR(ssse3)
VEXA_PROV_IMAGE_MIRROR(sse41)
VEXA_PROV_IMAGE_MIRROR(avx)
VEXA_PROV_IMAGE_MIRROR(avx2)
VEXA_PROV_IMAGE_MIRROR(avx512)
#undef VEXA_PROV_IMAGE_MIRROR
#define VEXA_PROV_IMAGE_MIRROR_PACKED(sfx)                                                   \
  VexaStatus vexaiMirrorYUY2_8u_C2R_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst, \
                                          int32_t dstStep, VexaiSize size, VexaiAxis axis,   \
                                          int32_t nonTemporal);                              \
  VexaStatus vexaiMirrorUVMap_32f_C2R_##sfx(const float* src, int32_t srcStep, float* dst,   \
                                            int32_t dstStep, VexaiSize size, VexaiAxis axis, \
                                            int32_t nonTemporal);
VEXA_PROV_IMAGE_MIRROR_PACKED(generic)
VEXA_PROV_IMAGE_MIRROR_PACKED(sse3)
VEXA_PROV_IMAGE_MIRROR_PACKED(ssse3)
VEXA_PROV_IMAGE_MIRROR_PACKED(sse41)
VEXA_PROV_IMAGE_MIRROR_PACKED(avx)
VEXA_PROV_IMAGE_MIRROR_PACKED(avx2)
VEXA_PROV_IMAGE_MIRROR_PACKED(avx512)
#undef VEXA_PROV_IMAGE_MIRROR_PACKED
#define VEXA_PROV_IMAGE_MIRROR_MULTI(sfx)                                                     \
  VexaStatus vexaiMirror_8u_C3R_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,      \
                                      int32_t dstStep, VexaiSize size, VexaiAxis axis);       \
  VexaStatus vexaiMirror_8u_C4R_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,      \
                                      int32_t dstStep, VexaiSize size, VexaiAxis axis);       \
  VexaStatus vexaiMirror_16u_C4R_##sfx(const uint16_t* src, int32_t srcStep, uint16_t* dst,   \
                                       int32_t dstStep, VexaiSize size, VexaiAxis axis);      \
  VexaStatus vexaiMirror_8u_C3IR_##sfx(uint8_t* srcDst, int32_t srcDstStep, VexaiSize size,   \
                                       VexaiAxis axis);                                       \
  VexaStatus vexaiMirror_8u_C4IR_##sfx(uint8_t* srcDst, int32_t srcDstStep, VexaiSize size,   \
                                       VexaiAxis axis);                                       \
  VexaStatus vexaiMirror_16u_C4IR_##sfx(uint16_t* srcDst, int32_t srcDstStep, VexaiSize size, \
                                        VexaiAxis axis);
VEXA_PROV_IMAGE_MIRROR_MULTI(generic)
VEXA_PROV_IMAGE_MIRROR_MULTI(sse3)
VEXA_PROV_IMAGE_MIRROR_MULTI(ssse3)
VEXA_PROV_IMAGE_MIRROR_MULTI(sse41)
VEXA_PROV_IMAGE_MIRROR_MULTI(avx)
VEXA_PROV_IMAGE_MIRROR_MULTI(avx2)
VEXA_PROV_IMAGE_MIRROR_MULTI(avx512)
#undef VEXA_PROV_IMAGE_MIRROR_MULTI
VexaStatus vexaiMirror_8u_C1IR_movbe(uint8_t* srcDst, int32_t srcDstStep, VexaiSize size,
                                     VexaiAxis axis);
// Declared by hand because only some of the multi-channel mirrors exist at level 3, and adding
// movbe to the macro's list would promise all six. The parameters must match the macro's version
// exactly, since both sit in one dispatch table whose element type is taken from the generic
// variant.
VexaStatus vexaiMirror_16u_C4R_movbe(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                     int32_t dstStep, VexaiSize size, VexaiAxis axis);

// Channel reorders; slot 3 has its own C3R and C3C4R variants.
#define VEXA_PROV_IMAGE_SWAP(sfx)                                                                \
  VexaStatus vexaiSwapChannels_8u_C3R_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,   \
                                            int32_t dstStep, VexaiSize size,                     \
                                            const int32_t* order);                               \
  VexaStatus vexaiSwapChannels_8u_AC4R_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst,  \
                                             int32_t dstStep, VexaiSize size,                    \
                                             const int32_t* order);                              \
  VexaStatus vexaiSwapChannels_8u_C3C4R_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst, \
                                              int32_t dstStep, VexaiSize size,                   \
                                              const int32_t* order, uint8_t fillValue);          \
  VexaStatus vexaiSwapChannels_8u_C4C3R_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst, \
                                              int32_t dstStep, VexaiSize size,                   \
                                              const int32_t* order);
// There is no movbe line here, because it would also declare AC4R and C4C3R variants that the
// tables do not use. The two level 3 reorders follow as separate declarations.
VEXA_PROV_IMAGE_SWAP(generic)
VEXA_PROV_IMAGE_SWAP(sse3)
VEXA_PROV_IMAGE_SWAP(ssse3)
VEXA_PROV_IMAGE_SWAP(sse41)
VEXA_PROV_IMAGE_SWAP(avx)
VEXA_PROV_IMAGE_SWAP(avx2)
VEXA_PROV_IMAGE_SWAP(avx512)
#undef VEXA_PROV_IMAGE_SWAP
VexaStatus vexaiSwapChannels_8u_C3R_movbe(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                          int32_t dstStep, VexaiSize size, const int32_t* order);
// The trailing fillValue sets this signature apart from the other three reorders, so it cannot
// share a table type with them. A change to the macro's C3C4R parameters has to be repeated here
// by hand.
VexaStatus vexaiSwapChannels_8u_C3C4R_movbe(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                            int32_t dstStep, VexaiSize size, const int32_t* order,
                                            uint8_t fillValue);

// Non-temporal block copy of levels 5 to 7: cached through the level's plane copy unless the
// block is large, rows are at least 128 bytes and the largest cache is smaller than the bytes
// moved.
#define VEXA_PROV_IMAGE_NT(sfx)                                                        \
  void vexa_own_CopyPlaneNT8u_##sfx(const uint8_t* src, int32_t srcStep, uint8_t* dst, \
                                    int32_t dstStep, int32_t width, int32_t height);
// Only the three levels from AVX upwards have this routine, so code shared between levels must not
// name it below level 5. It returns void and has no way to report a bad argument, so pointers and
// sizes must have been checked before the call.
VEXA_PROV_IMAGE_NT(avx)
VEXA_PROV_IMAGE_NT(avx2)
VEXA_PROV_IMAGE_NT(avx512)
#undef VEXA_PROV_IMAGE_NT

// Kept per object (anonymous namespace), so each level compiles its own.
namespace {
namespace image_rules {
// Runs handed to a kernel whose length is 32 bits: at most this many bytes, a multiple of 64 so
// the pieces keep every alignment and fill phase.
constexpr int64_t kMaxKernelRun = int64_t{1} << 31;
// Whether a query of the largest cache returned `cacheStatus`/`cache` selects non-temporal stores
// for `bytes` (the query is made only once `bytes` is above `threshold`).
constexpr bool AsksCache(int64_t bytes, int64_t threshold) { return bytes > threshold; }
// The comparison includes equality: with a cache of 8388608 bytes, a run of exactly 8388608
// streams and one of 8388607 does not. A non-zero cacheStatus means the query failed and the cache
// value tells nothing, so the answer falls back to cached stores. The status is tested first for
// that reason.
constexpr bool StreamsAtLeast(int64_t bytes, int32_t cacheStatus, int64_t cache) {
  return cacheStatus == 0 && bytes >= cache;
}
// The level-1 copies' fixed threshold, without a cache query.
constexpr bool CopyStreamsSse3(int64_t bytes) { return bytes > 1048576; }
// The non-temporal block copy of levels 5 to 7 (2 x bytes counts reads and writes).
constexpr bool CopyNtAsksCache(int64_t width, int64_t bytes) {
  // The doubled count must be above 4194304, so the block itself must be larger than 2097152
  // bytes. A block 2048 bytes wide and 1024 rows high is exactly 2097152 and stays cached without
  // a query, while one more row gives 2099200, doubled 4198400, and the cache is asked. Rows under
  // 128 bytes never get that far, however many there are.
  return width >= 128 && 2 * bytes > 4194304;
}
// Meant for use after CopyNtAsksCache has said yes and the query has been made. The comparison is
// strict, unlike StreamsAtLeast: with a cache of 8388608 bytes, a block of 4194304 doubles to
// exactly that and stays cached, and one byte more streams. Swapping one rule for the other would
// move the switching point. As with the other rule, a failed query selects cached stores.
constexpr bool CopyNtStreams(int32_t cacheStatus, int64_t cache, int64_t bytes) {
  return cacheStatus == 0 && cache < 2 * bytes;
}
// Thresholds of the fills and conversions (bytes, or pixels for the 16-bit plane fill).
constexpr int64_t kSetThreshold = 524288;
// Twelve times kSetThreshold, so a fill judged by this limit has to be far larger before the cache
// is considered. The two are separate constants and must not be merged.
constexpr int64_t kSetPlaneThreshold = 6291456;
// Counted in pixels of two bytes, so 3145728 pixels are 6291456 bytes, the same amount of memory
// as kSetPlaneThreshold. Halving the cache keeps the units matched: pixels against half the cache
// is the same test as bytes against all of it. Passing a byte count here would make the switch
// come at half the intended size.
constexpr int64_t kSet16PlaneThreshold = 3145728;  // pixels, against half the cache
// Has the same value as kSetThreshold but is kept apart, so either can be tuned without moving the
// other. Given to AsksCache as the threshold, exactly 524288 bytes makes no query and 524289 does,
// because that test is strict.
constexpr int64_t kConvertThreshold = 524288;
}  // namespace image_rules
}  // namespace

}  // namespace vexa::provider
