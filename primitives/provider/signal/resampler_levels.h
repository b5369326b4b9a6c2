// Declarations of the resampler's variants, one per level. Each is defined in that level's own
// object (resampler_level.cpp, compiled with the level's instruction-set options only).
#pragma once

#include <cstdint>

#include "primitives/provider/signal/resampler.h"
#include "primitives/provider/vexa_types.h"

namespace vexa::provider {

// The parameter names here are the ones the bodies in resampler_level.cpp use, so renaming one
// breaks those definitions.
#define VEXA_PROV_SIG_RESAMPLE_GETSIZE(name)                                        \
  VexaStatus name(int32_t inRate, int32_t outRate, int32_t len, int32_t* stateSize, \
                  int32_t* filterLen, int32_t* filterNum, int32_t hint)
// Takes no block size: state must hold what GetSize reports for the same rates, len and hint. Init
// stores pointers into the block itself, so a byte copy elsewhere would still point at the old
// one.
#define VEXA_PROV_SIG_RESAMPLE_INIT(name)                                                   \
  VexaStatus name(int32_t inRate, int32_t outRate, int32_t len, float rolloff, float alpha, \
                  vexasResamplerState_16s* state, int32_t hint)
// time is read and written in input samples: at rates 2:1, len 5 and time 10 give outputs at 10,
// 12 and 14 and leave 16. dst carries no capacity, and src is also read around those positions, up
// to half a filter each side.
#define VEXA_PROV_SIG_RESAMPLE_RUN(name)                                                   \
  VexaStatus name(const int16_t* src, int32_t len, int16_t* dst, float norm, double* time, \
                  int32_t* outLen, const vexasResamplerState_16s* state)

// The last declaration carries its own semicolon, so the uses below need none.
#define VEXA_PROV_RESAMPLER(sfx)                                                \
  VEXA_PROV_SIG_RESAMPLE_GETSIZE(vexasResamplePolyphaseFixedGetSize_16s_##sfx); \
  VEXA_PROV_SIG_RESAMPLE_INIT(vexasResamplePolyphaseFixedInit_16s_##sfx);       \
  VEXA_PROV_SIG_RESAMPLE_RUN(vexasResamplePolyphaseFixed_16s_##sfx);
VEXA_PROV_RESAMPLER(generic)
VEXA_PROV_RESAMPLER(sse3)
VEXA_PROV_RESAMPLER(ssse3)
VEXA_PROV_RESAMPLER(movbe)
VEXA_PROV_RESAMPLER(sse41)
VEXA_PROV_RESAMPLER(avx)
VEXA_PROV_RESAMPLER(avx2)
VEXA_PROV_RESAMPLER(avx512)
#undef VEXA_PROV_RESAMPLER

}  // namespace vexa::provider
