// Image primitives of the older-generation hardware library (ZANTO_DLL).
//
// Each public primitive runs the variant of the processor level that vexaInit chose (level 0
// before the first call): one load of the level and one call through the primitive's table; the
// primitive itself checks nothing. The variants keep no state and take no lock; calls on disjoint
// destinations may run on any number of threads.
//
// This copy lives in its own namespace and is built as a static library with hidden symbols, so it
// never meets the current generation's copy, which carries the same names.
#pragma once

#include <atomic>
#include <cstdint>

#include "primitives/common_types.h"

namespace vexa::zantodll {

using namespace vexa::common;

// The status of this copy beyond the common ones: an order-table entry outside 0 to 3.
enum : VexaStatus {
  vexaStsChannelOrderErr = -60,
};

// Processor levels of this copy, the index of every dispatch table. Level 0 has no variants of its
// own: it runs the level-1 variants (plain code for the Z/R/I unpack, the channel swap and the
// absolute difference).
enum VexaLevel : int32_t {
  vexaLevelBelowSse3 = 0,
  vexaLevelSse3 = 1,
  vexaLevelSsse3 = 2,
  vexaLevelMovbe = 3,  // SSSE3 with MOVBE, without SSE4.1
  vexaLevelSse41 = 4,
  vexaLevelAvx = 5,
  vexaLevelAvx2 = 6,
  vexaLevelCount = 7,
  // The Z/R/I unpack and absolute difference tables hold one more entry, never selected.
  vexaWideTableCount = 8,
};

// The process-wide level; only vexaInit (and the test hooks) write it.
extern std::atomic<int32_t> vexa_own_cpuIndex;

// Chooses the level: 0, 36 (level 0: below SSE3 or features unreadable) or 20 (not the maker's
// processor; the level is set all the same).
VexaStatus vexaInit();
// The feature mask (bits 0 to 15); with `info`, the registers of CPUID leaf 1, or of the leaf and
// sub-leaf in info[0] and info[2] when the mask variable held "getinfoa". 36 when CPUID is
// unusable, -8 for a null mask.
VexaStatus vexaGetCpuFeatures(uint64_t* mask, uint32_t info[4]);

// Splits 3-byte pixels (16-bit Z, 8-bit I) into a 16-bit plane and an 8-bit plane.
VexaStatus vexaiSplitZI_8u16u_C3P2R(const uint8_t* src, int32_t srcStep, uint16_t* dst16,
                                    int32_t dst16Step, uint8_t* dst8, int32_t dst8Step,
                                    VexaiSize size, int32_t nonTemporal);

// Mirror about axis 0 (rows reversed), 1 (each row reversed) or 2 (both); in place when source and
// destination are the same image with the same step.
VexaStatus vexaiMirror_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              VexaiSize size, int32_t axis);
VexaStatus vexaiMirror_16u_C1R(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep,
                               VexaiSize size, int32_t axis);
VexaStatus vexaiMirror_32s_C1R(const int32_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep,
                               VexaiSize size, int32_t axis);

// Channel i of every 4-byte pixel takes what channel order[i] held, in place.
VexaStatus vexaiSwapChannels_8u_C4IR(uint8_t* srcDst, int32_t step, VexaiSize size,
                                     const int32_t order[4]);

// (source + value) * 2^-scaleFactor, rounded (ties to even) and saturated to 0..255.
VexaStatus vexaiAddC_8u_C1RSfs(const uint8_t* src, int32_t srcStep, uint8_t value, uint8_t* dst,
                               int32_t dstStep, VexaiSize size, int32_t scaleFactor);

// YUY2 to R,G,B (BT.601 video range), to B,G,R and to B,G,R,A.
VexaStatus vexaiYUY2ToRGB_8u_C2C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                   int32_t dstStep, VexaiSize size);
VexaStatus vexaiYUY2ToBGR_8u_C2C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                   int32_t dstStep, VexaiSize size);
VexaStatus vexaiYUY2ToBGRA_8u_C2C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                    int32_t dstStep, VexaiSize size, uint8_t alpha);

// |src1 - src2| per byte.
VexaStatus vexaiAbsDiff_8u_C1R(const uint8_t* src1, int32_t src1Step, const uint8_t* src2,
                               int32_t src2Step, uint8_t* dst, int32_t dstStep, VexaiSize size);

}  // namespace vexa::zantodll
