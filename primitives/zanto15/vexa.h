// Image primitives of the current-generation hardware library.
//
// Each public primitive runs the build of the processor level that vexaInit chose (level 0 before
// the first call). The functions keep no state and take no lock; calls on disjoint destinations may
// run on any number of threads.
//
// This copy lives in its own namespace and is built as a static library with hidden symbols, so it
// never meets the other copies of the primitives that carry the same names.
#pragma once

#include <atomic>
#include <cstdint>

#include "primitives/common_types.h"

namespace vexa::zanto15 {

using namespace vexa::common;

// The statuses of this copy beyond the common ones.
enum : VexaStatus {
  vexaStsOddStep = -108,
  vexaStsCacheSizeUnknown = 37,
};

// Processor levels, the index of every dispatch table.
enum VexaLevel : int32_t {
  vexaLevelGeneric = 0,
  vexaLevelSse2 = 1,
  vexaLevelSsse3 = 2,
  vexaLevelMovbe = 3,  // SSSE3 with MOVBE, without SSE4.1
  vexaLevelSse41 = 4,
  vexaLevelAvx = 5,
  vexaLevelAvx2 = 6,
  vexaLevelCount = 7,
};

// Feature-mask bits built by the detection.
enum : uint64_t {
  vexaFeatMmx = 0x1,
  vexaFeatSse = 0x2,
  vexaFeatSse2 = 0x4,
  vexaFeatSse3 = 0x8,
  vexaFeatSsse3 = 0x10,
  vexaFeatMovbe = 0x20,
  vexaFeatSse41 = 0x40,
  vexaFeatSse42 = 0x80,
  vexaFeatAvx = 0x100,
  vexaFeatOsAvx = 0x200,
  vexaFeatAes = 0x400,
  vexaFeatPclmul = 0x800,
  vexaFeatCoprocessor = 0x1000,
  vexaFeatRdrand = 0x2000,
  vexaFeatF16c = 0x4000,
  vexaFeatAvx2 = 0x8000,  // AVX2 with FMA, BMI1 and BMI2
};

// The library-wide level; only vexaInit (and the test hooks) write it.
extern std::atomic<int32_t> vexa_own_cpuIndex;

VexaStatus vexaInit();
VexaStatus vexaGetCpuFeatures(uint64_t* mask, uint32_t info[4]);
VexaStatus vexaGetMaxCacheSize(int32_t* size);

// YUY2 to R,G,B / R,G,B,A / B,G,R / B,G,R,A.
VexaStatus vexaiYUY2ToRGB_8u_C2C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                   int32_t dstStep, VexaiSize size);
VexaStatus vexaiYUY2ToRGBA_8u_C2C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                    int32_t dstStep, VexaiSize size, uint32_t alpha);
VexaStatus vexaiYUY2ToBGR_8u_C2C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                   int32_t dstStep, VexaiSize size);
VexaStatus vexaiYUY2ToBGRA_8u_C2C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                    int32_t dstStep, VexaiSize size, uint32_t alpha);

// Splits 3-byte pixels (16-bit Z, 8-bit I) into a depth plane and an intensity plane.
VexaStatus vexaiSplitZI_8u16u_C3P2R(const uint8_t* src, int32_t srcStep, uint16_t* depth,
                                    int32_t depthStep, uint8_t* intensity, int32_t intensityStep,
                                    VexaiSize size, int32_t nonTemporal);

// Mirror about axis 0 (rows reversed), 1 (pixels of each row reversed) or 2 (both).
VexaStatus vexaiMirror_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              VexaiSize size, int32_t axis);
VexaStatus vexaiMirror_16u_C1R(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep,
                               VexaiSize size, int32_t axis);
VexaStatus vexaiMirror_32s_C1R(const int32_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep,
                               VexaiSize size, int32_t axis);

// (source + value) * 2^-scaleFactor, rounded (ties to even) and saturated.
VexaStatus vexaiAddC_8u_C1RSfs(const uint8_t* src, int32_t srcStep, uint8_t value, uint8_t* dst,
                               int32_t dstStep, VexaiSize size, int32_t scaleFactor);
VexaStatus vexaiAddC_16u_C1RSfs(const uint16_t* src, int32_t srcStep, uint16_t value, uint16_t* dst,
                                int32_t dstStep, VexaiSize size, int32_t scaleFactor);

// |src1 - src2| per pixel.
VexaStatus vexaiAbsDiff_8u_C1R(const uint8_t* src1, int32_t src1Step, const uint8_t* src2,
                               int32_t src2Step, uint8_t* dst, int32_t dstStep, VexaiSize size);
VexaStatus vexaiAbsDiff_16u_C1R(const uint16_t* src1, int32_t src1Step, const uint16_t* src2,
                                int32_t src2Step, uint16_t* dst, int32_t dstStep, VexaiSize size);

}  // namespace vexa::zanto15
