// Moves shared by the row, plane, conversion and shift kernels, one copy in each level's object
// (anonymous namespace). Only levels 1 and up include this: every helper needs SSE3.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "primitives/provider/levels.h"

#if VEXA_LEVEL < VEXA_LEVEL_SSE3
#error "image kernels exist from level 1 up"
#endif

namespace vexa::provider {
namespace {

inline uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// 16-byte loads: aligned, unaligned without cache-line splits (LDDQU), and as two 8-byte halves.
inline __m128i LoadA(const uint8_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i LoadU(const uint8_t* p) {
  return _mm_lddqu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i LoadHalves(const uint8_t* p) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 8)));
}
inline void StoreA(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreU(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreNT(uint8_t* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }

// A move of N bytes through a register (fixed sizes compile to plain loads and stores).
template <int N>
inline void Move(const uint8_t* s, uint8_t* d) {
  uint8_t b[N];
  std::memcpy(b, s, N);
  std::memcpy(d, b, N);
}

// The AVX levels leave the upper vector state clear on return, whatever their body used.
inline void KernelExit() {
#if VEXA_LEVEL >= VEXA_LEVEL_AVX
  _mm256_zeroupper();
#endif
}

}  // namespace
}  // namespace vexa::provider
