// What the image functions' level objects share: the kernels of their own level by suffix, runs cut
// to what a 32-bit kernel length holds, and the non-temporal decision by the largest cache. One
// copy in each level's object (anonymous namespace).
#pragma once

#include <cstdint>
#include <cstring>

#include "primitives/provider/core/core.h"
#include "primitives/provider/image/image_levels.h"
#include "primitives/provider/levels.h"

namespace vexa::provider {
namespace {

// Hands a run of `n` bytes (64-bit) to a kernel of 32-bit length in pieces that fit it.
template <typename F>
inline void InKernelRuns(int64_t n, F&& f) {
  for (int64_t off = 0; off < n;) {
    const int64_t len = n - off < image_rules::kMaxKernelRun ? n - off : image_rules::kMaxKernelRun;
    f(off, static_cast<uint32_t>(len));
    off += len;
  }
}

// Non-temporal stores for `bytes` above `threshold` when the largest cache is known and no larger;
// the cache is asked only above the threshold, and any failure means ordinary stores.
inline bool StreamsByCache(int64_t bytes, int64_t threshold) {
  if (!image_rules::AsksCache(bytes, threshold)) return false;
  int32_t cache = 0;
  const VexaStatus s = vexaGetMaxCacheSize(&cache);
  return image_rules::StreamsAtLeast(bytes, s, cache);
}

// Element loads and stores at any address: image pointers need no alignment.
template <typename T>
inline T Ld(const T* p, int64_t i) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(p) + i * int64_t{sizeof(T)}, sizeof(T));
  return v;
}
template <typename T>
inline void St(T* p, int64_t i, T v) {
  std::memcpy(reinterpret_cast<uint8_t*>(p) + i * int64_t{sizeof(T)}, &v, sizeof(T));
}

inline const uint8_t* RowAt(const void* p, int32_t step, int64_t y) {
  return static_cast<const uint8_t*>(p) + y * step;
}
inline uint8_t* RowAt(void* p, int32_t step, int64_t y) {
  return static_cast<uint8_t*>(p) + y * step;
}

// Whether two byte ranges of `n` bytes overlap.
inline bool Overlap(const void* a, const void* b, int64_t n) {
  const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y ? y - x < static_cast<uint64_t>(n) : x - y < static_cast<uint64_t>(n);
}

}  // namespace
}  // namespace vexa::provider
