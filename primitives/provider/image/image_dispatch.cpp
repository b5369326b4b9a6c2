// The image functions' entries: one table of eight variants per function, indexed by the
// process-wide level on every call; slot 3 runs the SSSE3 variant but for the four functions with
// a variant of their own there.
#include "primitives/provider/image/image_levels.h"
#include "primitives/provider/testing.h"
#include "primitives/provider/vexa_types.h"

namespace vexa::provider {
namespace {

// Picks the implementation of every public image function at run time. A forwarder reads the level
// here, uses it as an index into that function's constant table and returns the chosen variant's
// status unchanged, so arguments are checked in the variant and not on the way. Relaxed ordering
// is enough because the tables are compile-time constants and no other data is reached through the
// index. The index is used without a range test, so whoever stores it must keep it from 0 to
// vexaLevelCount - 1. A call reads it once and stays on one level to its end.
int32_t Level() { return vexa_own_cpuIndex.load(std::memory_order_relaxed); }

// The position in this list is the level number: 0 generic, 1 SSE3, 2 and 3 SSSE3, 4 SSE4.1, 5
// AVX, 6 AVX2, 7 AVX-512. Swapping two names would still compile, since the signatures agree, but
// would run code for the wrong processor. The suffixes are pasted onto the name, so the argument
// must be the bare function name without a suffix.
#define VEXA_PROV_TABLE(name)                                                          \
  {                                                                                    \
    name##_generic, name##_sse3, name##_ssse3, name##_ssse3, name##_sse41, name##_avx, \
        name##_avx2, name##_avx512                                                     \
  }

// The element type comes from the generic variant, so the compiler rejects a variant at another
// level whose parameters differ. The same pattern holds for each table below. A missing
// initialiser would not be rejected: it would leave a null pointer in the last slots, and the
// forwarder would call it.
constexpr decltype(&vexaiCopy_8u_C1R_generic) kCopy[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiCopy_8u_C1R);
constexpr decltype(&vexaiCopyCacheHint_8u_C1R_generic) kCopyHint[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiCopyCacheHint_8u_C1R);
constexpr decltype(&vexaiSet_8u_C1R_generic) kSet[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiSet_8u_C1R);
constexpr decltype(&vexaiAddC_16u_C1RSfs_generic) kAddC[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiAddC_16u_C1RSfs);
constexpr decltype(&vexaiLShiftC_16u_C1R_generic) kLShiftC[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiLShiftC_16u_C1R);
constexpr decltype(&vexaiMulC_32f_C1R_generic) kMulC[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiMulC_32f_C1R);
constexpr decltype(&vexaiConvert_8u16u_C1R_generic) kWiden[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiConvert_8u16u_C1R);
constexpr decltype(&vexaiConvert_16u8u_C1R_generic) kNarrow[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiConvert_16u8u_C1R);
constexpr decltype(&vexaiConvert_16u32f_C1R_generic) kToFloat[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiConvert_16u32f_C1R);
// This table has two readers: the public forwarder, which indexes it by the process-wide level,
// and testing::Y16ToBgraAt, which takes the level from its caller.
constexpr decltype(&vexaiY16ToBGRA_16u8u_C1C4R_generic) kY16ToBgra[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiY16ToBGRA_16u8u_C1C4R);
constexpr decltype(&vexaiTranspose_8u_C1R_generic) kTranspose8u[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiTranspose_8u_C1R);
constexpr decltype(&vexaiTranspose_16u_C1R_generic) kTranspose16u[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiTranspose_16u_C1R);
constexpr decltype(&vexaiTranspose_8u_C3R_generic) kTranspose8uC3[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiTranspose_8u_C3R);
constexpr decltype(&vexaiTranspose_8u_C4R_generic) kTranspose8uC4[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiTranspose_8u_C4R);
constexpr decltype(&vexaiTranspose_16u_C4R_generic) kTranspose16uC4[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiTranspose_16u_C4R);
// Slot 3 has to repeat the SSSE3 entry, because grey_dup.cpp compiles to no functions at the MOVBE
// level. Slot 0 runs the loop written out there, and the other slots reach a duplication kernel
// after the same argument checks.
constexpr decltype(&vexaiDup_8u_C1C3R_generic) kDup3[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiDup_8u_C1C3R);
// Slots 0 and 1 run the same source loop, Dup4Loop, each compiled for its own level. The kernel
// takes over from slot 2, one level later than in the three-channel table.
constexpr decltype(&vexaiDup_8u_C1C4R_generic) kDup4[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiDup_8u_C1C4R);
constexpr decltype(&vexaiMirror_8u_C1R_generic) kMirror8u[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiMirror_8u_C1R);
constexpr decltype(&vexaiMirror_16u_C1R_generic) kMirror16u[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiMirror_16u_C1R);
constexpr decltype(&vexaiMirror_32s_C1R_generic) kMirror32s[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiMirror_32s_C1R);
// Written out by hand because slot 3 is a real _movbe variant. Putting the macro back here would
// compile without complaint and quietly run the SSSE3 variant at level 3.
constexpr decltype(&vexaiMirror_8u_C1IR_generic) kMirror8uI[vexaLevelCount] = {
    vexaiMirror_8u_C1IR_generic, vexaiMirror_8u_C1IR_sse3,  vexaiMirror_8u_C1IR_ssse3,
    vexaiMirror_8u_C1IR_movbe,   vexaiMirror_8u_C1IR_sse41, vexaiMirror_8u_C1IR_avx,
    vexaiMirror_8u_C1IR_avx2,    vexaiMirror_8u_C1IR_avx512};
constexpr decltype(&vexaiMirror_16u_C1IR_generic) kMirror16uI[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiMirror_16u_C1IR);
constexpr decltype(&vexaiMirrorYUY2_8u_C2R_generic) kMirrorYuy2[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiMirrorYUY2_8u_C2R);
constexpr decltype(&vexaiMirrorUVMap_32f_C2R_generic) kMirrorUvMap[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiMirrorUVMap_32f_C2R);
constexpr decltype(&vexaiMirror_8u_C3R_generic) kvexaiMirror_8u_C3R[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiMirror_8u_C3R);
constexpr decltype(&vexaiMirror_8u_C4R_generic) kvexaiMirror_8u_C4R[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiMirror_8u_C4R);
// Only the out-of-place form of this mirror has a _movbe variant. Its in-place partner,
// kvexaiMirror_16u_C4IR, uses the macro and so runs SSSE3 code at level 3.
constexpr decltype(&vexaiMirror_16u_C4R_generic) kvexaiMirror_16u_C4R[vexaLevelCount] = {
    vexaiMirror_16u_C4R_generic, vexaiMirror_16u_C4R_sse3,  vexaiMirror_16u_C4R_ssse3,
    vexaiMirror_16u_C4R_movbe,   vexaiMirror_16u_C4R_sse41, vexaiMirror_16u_C4R_avx,
    vexaiMirror_16u_C4R_avx2,    vexaiMirror_16u_C4R_avx512};
constexpr decltype(&vexaiMirror_8u_C3IR_generic) kvexaiMirror_8u_C3IR[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiMirror_8u_C3IR);
constexpr decltype(&vexaiMirror_8u_C4IR_generic) kvexaiMirror_8u_C4IR[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiMirror_8u_C4IR);
constexpr decltype(&vexaiMirror_16u_C4IR_generic) kvexaiMirror_16u_C4IR[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiMirror_16u_C4IR);
// Spelled out for its _movbe entry in slot 3. When editing, count in reading order, two entries to
// a line: the fourth name is index 3.
constexpr decltype(&vexaiSwapChannels_8u_C3R_generic) kSwapC3[vexaLevelCount] = {
    vexaiSwapChannels_8u_C3R_generic, vexaiSwapChannels_8u_C3R_sse3,
    vexaiSwapChannels_8u_C3R_ssse3,   vexaiSwapChannels_8u_C3R_movbe,
    vexaiSwapChannels_8u_C3R_sse41,   vexaiSwapChannels_8u_C3R_avx,
    vexaiSwapChannels_8u_C3R_avx2,    vexaiSwapChannels_8u_C3R_avx512};
constexpr decltype(&vexaiSwapChannels_8u_AC4R_generic) kSwapAC4[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiSwapChannels_8u_AC4R);
// Of the four reorders, this one and C3R have a level 3 variant, while AC4R and C4C3R share the
// SSSE3 one through the macro.
constexpr decltype(&vexaiSwapChannels_8u_C3C4R_generic) kSwapC3C4[vexaLevelCount] = {
    vexaiSwapChannels_8u_C3C4R_generic, vexaiSwapChannels_8u_C3C4R_sse3,
    vexaiSwapChannels_8u_C3C4R_ssse3,   vexaiSwapChannels_8u_C3C4R_movbe,
    vexaiSwapChannels_8u_C3C4R_sse41,   vexaiSwapChannels_8u_C3C4R_avx,
    vexaiSwapChannels_8u_C3C4R_avx2,    vexaiSwapChannels_8u_C3C4R_avx512};
constexpr decltype(&vexaiSwapChannels_8u_C4C3R_generic) kSwapC4C3[vexaLevelCount] =
    VEXA_PROV_TABLE(vexaiSwapChannels_8u_C4C3R);
#undef VEXA_PROV_TABLE

}  // namespace

VexaStatus vexaiCopy_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                            VexaiSize size) {
  return kCopy[Level()](src, srcStep, dst, dstStep, size);
}

// The hint goes through unmasked, so the variant alone decides which bits count at its level. A
// caller can pass both bits (value 3) at any level without first asking which level is active.
VexaStatus vexaiCopyCacheHint_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                     int32_t dstStep, VexaiSize size, uint32_t hint) {
  return kCopyHint[Level()](src, srcStep, dst, dstStep, size, hint);
}

VexaStatus vexaiSet_8u_C1R(uint8_t value, uint8_t* dst, int32_t dstStep, VexaiSize size) {
  return kSet[Level()](value, dst, dstStep, size);
}

// The constant sits between the source and destination pairs, and the scale factor comes last.
// Keep this order in step with the variants: both are integers that convert implicitly, so an
// exchange of the two would compile.
VexaStatus vexaiAddC_16u_C1RSfs(const uint16_t* src, int32_t srcStep, uint16_t value, uint16_t* dst,
                                int32_t dstStep, VexaiSize size, int32_t scaleFactor) {
  return kAddC[Level()](src, srcStep, value, dst, dstStep, size, scaleFactor);
}

VexaStatus vexaiLShiftC_16u_C1R(const uint16_t* src, int32_t srcStep, uint32_t shift, uint16_t* dst,
                                int32_t dstStep, VexaiSize size) {
  return kLShiftC[Level()](src, srcStep, shift, dst, dstStep, size);
}

VexaStatus vexaiMulC_32f_C1R(const float* src, int32_t srcStep, float value, float* dst,
                             int32_t dstStep, VexaiSize size) {
  return kMulC[Level()](src, srcStep, value, dst, dstStep, size);
}

VexaStatus vexaiConvert_8u16u_C1R(const uint8_t* src, int32_t srcStep, uint16_t* dst,
                                  int32_t dstStep, VexaiSize size) {
  return kWiden[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiConvert_16u8u_C1R(const uint16_t* src, int32_t srcStep, uint8_t* dst,
                                  int32_t dstStep, VexaiSize size) {
  return kNarrow[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiConvert_16u32f_C1R(const uint16_t* src, int32_t srcStep, float* dst,
                                   int32_t dstStep, VexaiSize size) {
  return kToFloat[Level()](src, srcStep, dst, dstStep, size);
}

// Zero pixels are left out of the statistics whatever invalidValue is, so passing 0 excludes
// nothing further. A caller with no special marker value can use that.
VexaStatus vexaiY16ToBGRA_16u8u_C1C4R(const uint16_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, VexaiSize size, uint16_t invalidValue,
                                      uint8_t alpha) {
  return kY16ToBgra[Level()](src, srcStep, dst, dstStep, size, invalidValue, alpha);
}

// The size describes the source here. With a width of 640 and a height of 480 the destination is
// 480 pixels wide and 640 rows high, and its buffer and step must be laid out for that shape.
VexaStatus vexaiTranspose_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                 VexaiSize size) {
  return kTranspose8u[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiTranspose_16u_C1R(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                  int32_t dstStep, VexaiSize size) {
  return kTranspose16u[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiTranspose_8u_C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                 VexaiSize size) {
  return kTranspose8uC3[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiTranspose_8u_C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                 VexaiSize size) {
  return kTranspose8uC4[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiTranspose_16u_C4R(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                  int32_t dstStep, VexaiSize size) {
  return kTranspose16uC4[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiDup_8u_C1C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                             VexaiSize size) {
  // Null pointers are reported before a bad size, so a null src with width 0 gives
  // vexaStsNullPointer. In the generic loop a width of 5 goes through pairs at x = 0 and 2, then
  // the single pixel at x = 4 fills destination bytes 12 to 14.
  return kDup3[Level()](src, srcStep, dst, dstStep, size);
}

VexaStatus vexaiDup_8u_C1C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                             VexaiSize size) {
  // All four bytes of a pixel get the grey value, so the fourth is not set to opaque: a source
  // byte of 90 at x = 2 makes destination bytes 8 to 11 all 90.
  return kDup4[Level()](src, srcStep, dst, dstStep, size);
}

// For axes 3 and 4 the region changes shape, and for the main diagonal the size is the
// destination's. This is the reverse of vexaiTranspose_8u_C1R, where the same VexaiSize describes
// the source, so a non-square call cannot be moved from one to the other without exchanging width
// and height.
VexaStatus vexaiMirror_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              VexaiSize size, VexaiAxis axis) {
  return kMirror8u[Level()](src, srcStep, dst, dstStep, size, axis);
}

VexaStatus vexaiMirror_16u_C1R(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep,
                               VexaiSize size, VexaiAxis axis) {
  return kMirror16u[Level()](src, srcStep, dst, dstStep, size, axis);
}

VexaStatus vexaiMirror_32s_C1R(const int32_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep,
                               VexaiSize size, VexaiAxis axis) {
  return kMirror32s[Level()](src, srcStep, dst, dstStep, size, axis);
}

VexaStatus vexaiMirror_8u_C1IR(uint8_t* srcDst, int32_t srcDstStep, VexaiSize size,
                               VexaiAxis axis) {
  return kMirror8uI[Level()](srcDst, srcDstStep, size, axis);
}

VexaStatus vexaiMirror_16u_C1IR(uint16_t* srcDst, int32_t srcDstStep, VexaiSize size,
                                VexaiAxis axis) {
  return kMirror16uI[Level()](srcDst, srcDstStep, size, axis);
}

// A status other than vexaStsNoError does not always mean that nothing was written. With a width
// of 5, the first four columns are mirrored and vexaStsOddWidth is returned.
VexaStatus vexaiMirrorYUY2_8u_C2R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                  int32_t dstStep, VexaiSize size, VexaiAxis axis,
                                  int32_t nonTemporal) {
  return kMirrorYuy2[Level()](src, srcStep, dst, dstStep, size, axis, nonTemporal);
}

VexaStatus vexaiMirrorUVMap_32f_C2R(const float* src, int32_t srcStep, float* dst, int32_t dstStep,
                                    VexaiSize size, VexaiAxis axis, int32_t nonTemporal) {
  return kMirrorUvMap[Level()](src, srcStep, dst, dstStep, size, axis, nonTemporal);
}

VexaStatus vexaiMirror_8u_C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              VexaiSize size, VexaiAxis axis) {
  return kvexaiMirror_8u_C3R[Level()](src, srcStep, dst, dstStep, size, axis);
}

VexaStatus vexaiMirror_8u_C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              VexaiSize size, VexaiAxis axis) {
  return kvexaiMirror_8u_C4R[Level()](src, srcStep, dst, dstStep, size, axis);
}

VexaStatus vexaiMirror_16u_C4R(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep,
                               VexaiSize size, VexaiAxis axis) {
  return kvexaiMirror_16u_C4R[Level()](src, srcStep, dst, dstStep, size, axis);
}

VexaStatus vexaiMirror_8u_C3IR(uint8_t* srcDst, int32_t srcDstStep, VexaiSize size,
                               VexaiAxis axis) {
  return kvexaiMirror_8u_C3IR[Level()](srcDst, srcDstStep, size, axis);
}

VexaStatus vexaiMirror_8u_C4IR(uint8_t* srcDst, int32_t srcDstStep, VexaiSize size,
                               VexaiAxis axis) {
  return kvexaiMirror_8u_C4IR[Level()](srcDst, srcDstStep, size, axis);
}

VexaStatus vexaiMirror_16u_C4IR(uint16_t* srcDst, int32_t srcDstStep, VexaiSize size,
                                VexaiAxis axis) {
  return kvexaiMirror_16u_C4IR[Level()](srcDst, srcDstStep, size, axis);
}

VexaStatus vexaiSwapChannels_8u_C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                    int32_t dstStep, VexaiSize size, const int32_t* order) {
  return kSwapC3[Level()](src, srcStep, dst, dstStep, size, order);
}

VexaStatus vexaiSwapChannels_8u_AC4R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                     int32_t dstStep, VexaiSize size, const int32_t* order) {
  return kSwapAC4[Level()](src, srcStep, dst, dstStep, size, order);
}

// An order of 2, 1, 0, 3 with a fillValue of 255 turns the source pixel 10, 20, 30 into 30, 20,
// 10, 255. The table pointer is forwarded as it is, so it must stay readable until the call
// returns.
VexaStatus vexaiSwapChannels_8u_C3C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, VexaiSize size, const int32_t* order,
                                      uint8_t fillValue) {
  return kSwapC3C4[Level()](src, srcStep, dst, dstStep, size, order, fillValue);
}

VexaStatus vexaiSwapChannels_8u_C4C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, VexaiSize size, const int32_t* order) {
  return kSwapC4C3[Level()](src, srcStep, dst, dstStep, size, order);
}

namespace testing {

// Lets a test run one level's variant without touching the process-wide index. A level outside the
// table, such as -1 or vexaLevelCount, gives a null pointer that the caller must test for. The
// range is the only thing checked, so the caller must also know that the processor can run the
// level it asks for. Levels 2 and 3 return the same pointer.
Y16ToBgraVariant Y16ToBgraAt(int32_t level) {
  return level >= 0 && level < vexaLevelCount ? kY16ToBgra[level] : nullptr;
}

}  // namespace testing
}  // namespace vexa::provider
