// Image functions of the provider copy: region copy and fill, constant arithmetic, type
// conversions and the grey display conversion of 16-bit images. Each dispatches on the
// process-wide level to its variant; every variant checks its own arguments before it writes.
#pragma once

#include <cstdint>

#include "primitives/common_types.h"

namespace vexa::provider {

using namespace vexa::common;

// Cache-hint bits of vexaiCopyCacheHint_8u_C1R; other bits are ignored.
enum : uint32_t {
  vexaHintNonTemporalStore = 1,
  vexaHintStreamingLoad = 2,  // levels 4 to 7 only
};

VexaStatus vexaiCopy_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                            VexaiSize size);
VexaStatus vexaiCopyCacheHint_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                     int32_t dstStep, VexaiSize size, uint32_t hint);
VexaStatus vexaiSet_8u_C1R(uint8_t value, uint8_t* dst, int32_t dstStep, VexaiSize size);

VexaStatus vexaiAddC_16u_C1RSfs(const uint16_t* src, int32_t srcStep, uint16_t value, uint16_t* dst,
                                int32_t dstStep, VexaiSize size, int32_t scaleFactor);
VexaStatus vexaiLShiftC_16u_C1R(const uint16_t* src, int32_t srcStep, uint32_t shift, uint16_t* dst,
                                int32_t dstStep, VexaiSize size);
VexaStatus vexaiMulC_32f_C1R(const float* src, int32_t srcStep, float value, float* dst,
                             int32_t dstStep, VexaiSize size);

VexaStatus vexaiConvert_8u16u_C1R(const uint8_t* src, int32_t srcStep, uint16_t* dst,
                                  int32_t dstStep, VexaiSize size);
VexaStatus vexaiConvert_16u8u_C1R(const uint16_t* src, int32_t srcStep, uint8_t* dst,
                                  int32_t dstStep, VexaiSize size);
VexaStatus vexaiConvert_16u32f_C1R(const uint16_t* src, int32_t srcStep, float* dst,
                                   int32_t dstStep, VexaiSize size);

// Grey BGRA for display: the mean of the valid pixels (non-zero, not invalidValue) at 128, about
// one standard deviation below it white, above it black; other pixels black; alpha in byte 3.
// The statistics are exact integers, the mapping double precision, alike at every level.
VexaStatus vexaiY16ToBGRA_16u8u_C1C4R(const uint16_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, VexaiSize size, uint16_t invalidValue,
                                      uint8_t alpha);

// Transposes: destination row c, column r is source row r, column c (the destination is H pixels
// wide and W rows high). src equal to dst with equal steps is the in-place form (square only).
VexaStatus vexaiTranspose_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                 VexaiSize size);
VexaStatus vexaiTranspose_16u_C1R(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                  int32_t dstStep, VexaiSize size);
VexaStatus vexaiTranspose_8u_C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                 VexaiSize size);
VexaStatus vexaiTranspose_8u_C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                 VexaiSize size);
VexaStatus vexaiTranspose_16u_C4R(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                  int32_t dstStep, VexaiSize size);

// Grey into every channel (alpha included) of three- or four-channel pixels.
VexaStatus vexaiDup_8u_C1C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                             VexaiSize size);
VexaStatus vexaiDup_8u_C1C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                             VexaiSize size);
// Mirror axes: 0 to 2 keep the region's shape, 3 and 4 transpose it (out of place only).
enum VexaiAxis : int32_t {
  vexaAxisHorizontal = 0,    // row order reversed
  vexaAxisVertical = 1,      // each row reversed
  vexaAxisBoth = 2,          // half turn
  vexaAxisMainDiagonal = 3,  // dst(x, y) = src(y, x); size is the destination's
  vexaAxisAntiDiagonal = 4,  // dst(x, y) = src(H-1-y, W-1-x)
};

// One-channel mirrors. The same region with the same step is mirrored in place (before the null
// test); axes 3 and 4 refuse regions that share memory.
VexaStatus vexaiMirror_8u_C1R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              VexaiSize size, VexaiAxis axis);
VexaStatus vexaiMirror_16u_C1R(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep,
                               VexaiSize size, VexaiAxis axis);
VexaStatus vexaiMirror_32s_C1R(const int32_t* src, int32_t srcStep, int32_t* dst, int32_t dstStep,
                               VexaiSize size, VexaiAxis axis);
VexaStatus vexaiMirror_8u_C1IR(uint8_t* srcDst, int32_t srcDstStep, VexaiSize size, VexaiAxis axis);
VexaStatus vexaiMirror_16u_C1IR(uint16_t* srcDst, int32_t srcDstStep, VexaiSize size,
                                VexaiAxis axis);

// Multi-channel mirrors: 3- and 4-byte and four 16-bit pixels moved whole; axes 0 to 2 only.
VexaStatus vexaiMirror_8u_C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              VexaiSize size, VexaiAxis axis);
VexaStatus vexaiMirror_8u_C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                              VexaiSize size, VexaiAxis axis);
VexaStatus vexaiMirror_16u_C4R(const uint16_t* src, int32_t srcStep, uint16_t* dst, int32_t dstStep,
                               VexaiSize size, VexaiAxis axis);
VexaStatus vexaiMirror_8u_C3IR(uint8_t* srcDst, int32_t srcDstStep, VexaiSize size, VexaiAxis axis);
VexaStatus vexaiMirror_8u_C4IR(uint8_t* srcDst, int32_t srcDstStep, VexaiSize size, VexaiAxis axis);
VexaStatus vexaiMirror_16u_C4IR(uint16_t* srcDst, int32_t srcDstStep, VexaiSize size,
                                VexaiAxis axis);

// Packed mirrors about axis 1 only: YUY2 macro-pixels reversed with their lumas exchanged (an odd
// width leaves its last column out and returns vexaStsOddWidth); UV maps reversed with u -> 1 - u.
// A nonzero nonTemporal allows streaming stores; the bytes are the same either way.
VexaStatus vexaiMirrorYUY2_8u_C2R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                  int32_t dstStep, VexaiSize size, VexaiAxis axis,
                                  int32_t nonTemporal);
VexaStatus vexaiMirrorUVMap_32f_C2R(const float* src, int32_t srcStep, float* dst, int32_t dstStep,
                                    VexaiSize size, VexaiAxis axis, int32_t nonTemporal);

// Channel reorders by an order table, one entry per destination channel naming its source
// channel. C3R and AC4R take entries 0 to 2 (AC4R keeps byte 3; C3R with src == dst works in
// place by dstStep); C3C4R takes 0 to 2, 3 for fillValue and 4 or more to keep the destination
// byte; C4C3R takes 0 to 3.
VexaStatus vexaiSwapChannels_8u_C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                    int32_t dstStep, VexaiSize size, const int32_t* order);
VexaStatus vexaiSwapChannels_8u_AC4R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                     int32_t dstStep, VexaiSize size, const int32_t* order);
VexaStatus vexaiSwapChannels_8u_C3C4R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, VexaiSize size, const int32_t* order,
                                      uint8_t fillValue);
VexaStatus vexaiSwapChannels_8u_C4C3R(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, VexaiSize size, const int32_t* order);

}  // namespace vexa::provider
