// The vector of the level a kernel source is compiled for (32 bytes with AVX, else 16) and its
// unaligned and aligned loads and stores. Internal linkage on purpose: each level's object keeps
// its own copy, compiled with its own instruction-set options (see level_build.h). It opens the
// namespace of the copy being built, as the sources that include it after level_build.h do.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "primitives/zanto15/level_build.h"

namespace VEXA_NS {
namespace {

#ifdef __AVX__
constexpr uintptr_t kVec = 32;
using Vec = __m256i;
inline Vec LoadU(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const Vec*>(p)); }
inline void StoreU(uint8_t* p, Vec v) { _mm256_storeu_si256(reinterpret_cast<Vec*>(p), v); }
inline void StoreA(uint8_t* p, Vec v) { _mm256_store_si256(reinterpret_cast<Vec*>(p), v); }
inline void StoreNT(uint8_t* p, Vec v) { _mm256_stream_si256(reinterpret_cast<Vec*>(p), v); }
#else
constexpr uintptr_t kVec = 16;
using Vec = __m128i;
inline Vec LoadU(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const Vec*>(p)); }
inline void StoreU(uint8_t* p, Vec v) { _mm_storeu_si128(reinterpret_cast<Vec*>(p), v); }
inline void StoreA(uint8_t* p, Vec v) { _mm_store_si128(reinterpret_cast<Vec*>(p), v); }
inline void StoreNT(uint8_t* p, Vec v) { _mm_stream_si128(reinterpret_cast<Vec*>(p), v); }
#endif

// The head of a row copy of at least kVec bytes: one unaligned vector, then on to the
// destination's next vector boundary (the next store rewrites some bytes with the same values).
template <class Length>
inline void CopyToAlignedDestination(const uint8_t*& s, uint8_t*& d, Length& len) {
  const uintptr_t mis = reinterpret_cast<uintptr_t>(d) & (kVec - 1);
  if (mis == 0) return;
  StoreU(d, LoadU(s));
  s += kVec - mis;
  d += kVec - mis;
  len -= static_cast<Length>(kVec - mis);
}

}  // namespace
}  // namespace VEXA_NS
