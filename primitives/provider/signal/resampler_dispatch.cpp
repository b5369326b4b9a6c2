// Dispatch entries of the resampler: every level has its own variant of all three operations.
#include "primitives/provider/signal/resampler.h"
#include "primitives/provider/signal/resampler_levels.h"

namespace vexa::provider {
namespace {

// The position of a name is its level index, so the order here must match the numbering behind
// vexa_own_cpuIndex: index 0 takes the _generic variant, index 3 the _movbe one. A swap would
// still compile, since all variants of one operation share a signature.
#define VEXA_PROV_TABLE(name)                                                          \
  {                                                                                    \
    name##_generic, name##_sse3, name##_ssse3, name##_movbe, name##_sse41, name##_avx, \
        name##_avx2, name##_avx512                                                     \
  }

using GetSizeFn = VEXA_PROV_SIG_RESAMPLE_GETSIZE((*));
using InitFn = VEXA_PROV_SIG_RESAMPLE_INIT((*));
using RunFn = VEXA_PROV_SIG_RESAMPLE_RUN((*));

// An initializer longer than vexaLevelCount fails to compile, but a shorter one leaves null
// pointers at the end, so a new level needs its name added to the macro.
constexpr GetSizeFn kGetSize[vexaLevelCount] =
    VEXA_PROV_TABLE(vexasResamplePolyphaseFixedGetSize_16s);
constexpr InitFn kInit[vexaLevelCount] = VEXA_PROV_TABLE(vexasResamplePolyphaseFixedInit_16s);
constexpr RunFn kRun[vexaLevelCount] = VEXA_PROV_TABLE(vexasResamplePolyphaseFixed_16s);

#undef VEXA_PROV_TABLE

}  // namespace

VexaStatus vexasResamplePolyphaseFixedGetSize_16s(int32_t inRate, int32_t outRate, int32_t len,
                                                  int32_t* stateSize, int32_t* filterLen,
                                                  int32_t* filterNum, int32_t hint) {
  // Relaxed order is enough because the tables are compile-time constants, so no other data has to
  // become visible together with the index.
  return kGetSize[vexa_own_cpuIndex.load(std::memory_order_relaxed)](
      inRate, outRate, len, stateSize, filterLen, filterNum, hint);
}

VexaStatus vexasResamplePolyphaseFixedInit_16s(int32_t inRate, int32_t outRate, int32_t len,
                                               float rolloff, float alpha,
                                               vexasResamplerState_16s* state, int32_t hint) {
  // The level is looked up afresh here, not taken from the GetSize call, so the variants must
  // agree on the block size for given arguments.
  return kInit[vexa_own_cpuIndex.load(std::memory_order_relaxed)](inRate, outRate, len, rolloff,
                                                                  alpha, state, hint);
}

VexaStatus vexasResamplePolyphaseFixed_16s(const int16_t* src, int32_t len, int16_t* dst,
                                           float norm, double* time, int32_t* outLen,
                                           const vexasResamplerState_16s* state) {
  // The state is passed on without a check of which level built it.
  return kRun[vexa_own_cpuIndex.load(std::memory_order_relaxed)](src, len, dst, norm, time, outLen,
                                                                 state);
}

}  // namespace vexa::provider
