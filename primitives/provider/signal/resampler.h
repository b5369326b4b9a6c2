// Fixed polyphase resampler of 16-bit mono samples: a bank of Kaiser-windowed sinc filters, one
// row per output phase, built into a block that the caller sizes, allocates and owns.
//
// Calling order: GetSize, allocate (16-byte aligned), Init with the same rates, length and hint,
// then any number of runs carrying `time` between them. The block keeps the addresses of its own
// tables, so it must not be copied or moved after Init. There is no release call.
#pragma once

#include <cstdint>

#include "primitives/provider/vexa_types.h"

namespace vexa::provider {

// Hint of GetSize and Init: the float bank (single-precision taps, double sums). Any other value
// gives the 16-bit bank (taps with 14 fractional bits, exact integer sums).
enum : int32_t { vexaAlgHintAccurate = 2 };

// The state block's header; the step table, phase table, tap rows and the design scratch follow
// it in the block.
struct vexasResamplerState_16s {
  int32_t inRate;    // the reduced input rate I
  int32_t outRate;   // the reduced output rate O (the phase count)
  float tapScale;    // 1 for the float bank, 2^-14 for the 16-bit bank
  int32_t halfLen;   // n, half the rounded filter length
  int32_t bankKind;  // 1 float bank, 2 16-bit bank; runs test bit 0
  int32_t spare0;
  int16_t* steps;    // O window-start moves, one per phase
  void** phaseTaps;  // the tap row of each phase
  uint8_t spare1[8];
};
static_assert(sizeof(vexasResamplerState_16s) == 48);

// Reduces inRate : outRate and gives the block size in bytes, the rounded filter length and the
// phase count. -8 for a null output, -6 for a rate or length below 1, -5 when the block would
// exceed 2147483646 bytes.
VexaStatus vexasResamplePolyphaseFixedGetSize_16s(int32_t inRate, int32_t outRate, int32_t len,
                                                  int32_t* stateSize, int32_t* filterLen,
                                                  int32_t* filterNum, int32_t hint);

// Designs the bank into `state`. -8 for a null block, -6 for a rate or length below 1, -5 for a
// rolloff outside (0, 1], an alpha below 1 (or one whose window overflows) or a block too large.
// Nothing is written when it fails.
VexaStatus vexasResamplePolyphaseFixedInit_16s(int32_t inRate, int32_t outRate, int32_t len,
                                               float rolloff, float alpha,
                                               vexasResamplerState_16s* state, int32_t hint);

// Resamples the input positions trunc(*time) .. trunc(*time) + len - 1, starting at the fraction
// of *time rounded to the phase grid; reads n samples before and after that span (n = filterLen /
// 2). Writes *outLen samples scaled by `norm` (saturated) and advances *time by *outLen * I / O.
// -8 for a null pointer, -6 for a len below 1.
VexaStatus vexasResamplePolyphaseFixed_16s(const int16_t* src, int32_t len, int16_t* dst,
                                           float norm, double* time, int32_t* outLen,
                                           const vexasResamplerState_16s* state);

}  // namespace vexa::provider
