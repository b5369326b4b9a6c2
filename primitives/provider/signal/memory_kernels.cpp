// The byte kernels and variants of the signal memory functions, one build per level. Every level
// gives the same bytes; they differ in vector width, alignment and non-temporal stores.
//
// A move loads each block before storing it and keeps its unaligned head (and, backward, its tail)
// in a register until the end, so overlap in either direction reads only bytes not yet written.
#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "primitives/provider/core/core.h"
#include "primitives/provider/levels.h"
#include "primitives/provider/signal/memory_levels.h"

namespace vexa::provider {
namespace {

// 2 x len as a byte count; -1 where it leaves 32 bits.
[[maybe_unused]] int32_t SampleBytes(int32_t len) { return len > INT32_MAX / 2 ? -1 : len * 2; }

// Pieces in register types: the compiler keeps them in registers, where a byte-array piece was
// copied through the stack on its way.
template <class T>
inline T LoadP(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
inline void StoreP(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}
inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// 33 to 128 bytes with every load before every store: the first and the last 32 (or 64) bytes,
// as 32-byte vectors where the level has them.
[[maybe_unused, gnu::always_inline]] inline void MediumMove(const uint8_t* s, uint8_t* d,
                                                            size_t n) {
#if defined(__AVX__)
  using W = __m256i;
  const auto load = [](const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const W*>(p));
  };
  const auto store = [](uint8_t* p, W v) { _mm256_storeu_si256(reinterpret_cast<W*>(p), v); };
  if (n > 64) {
    const W a = load(s), b = load(s + 32), c = load(s + n - 64), e = load(s + n - 32);
    store(d, a);
    store(d + 32, b);
    store(d + n - 64, c);
    store(d + n - 32, e);
  } else {
    const W a = load(s), b = load(s + n - 32);
    store(d, a);
    store(d + n - 32, b);
  }
#else
  if (n > 64) {
    const __m128i a = Load16(s), b = Load16(s + 16), c = Load16(s + 32), e = Load16(s + 48);
    const __m128i f = Load16(s + n - 64), g = Load16(s + n - 48), h = Load16(s + n - 32),
                  k = Load16(s + n - 16);
    Store16(d, a);
    Store16(d + 16, b);
    Store16(d + 32, c);
    Store16(d + 48, e);
    Store16(d + n - 64, f);
    Store16(d + n - 48, g);
    Store16(d + n - 32, h);
    Store16(d + n - 16, k);
  } else {
    const __m128i a = Load16(s), b = Load16(s + 16), c = Load16(s + n - 32), e = Load16(s + n - 16);
    Store16(d, a);
    Store16(d + 16, b);
    Store16(d + n - 32, c);
    Store16(d + n - 16, e);
  }
#endif
}

// Up to 128 bytes with every load before every store: right for any overlap.
[[maybe_unused, gnu::always_inline]] inline void SmallMove(const uint8_t* s, uint8_t* d, size_t n) {
  if (n > 32) {
    MediumMove(s, d, n);
  } else if (n > 16) {
    const __m128i a = Load16(s), b = Load16(s + n - 16);
    Store16(d, a);
    Store16(d + n - 16, b);
  } else if (n > 8) {
    const uint64_t a = LoadP<uint64_t>(s), b = LoadP<uint64_t>(s + n - 8);
    StoreP(d, a);
    StoreP(d + n - 8, b);
  } else if (n >= 4) {
    const uint32_t a = LoadP<uint32_t>(s), b = LoadP<uint32_t>(s + n - 4);
    StoreP(d, a);
    StoreP(d + n - 4, b);
  } else if (n >= 2) {
    const uint16_t a = LoadP<uint16_t>(s), b = LoadP<uint16_t>(s + n - 2);
    StoreP(d, a);
    StoreP(d + n - 2, b);
  } else if (n == 1) {
    d[0] = s[0];
  }
}

// Zeroes the first and the last `N` bytes of a block of N to 2N.
template <int N>
inline void ZeroEnds(uint8_t* d, size_t n) {
#if defined(__AVX__)
  if constexpr (N >= 32) {
    const __m256i z = _mm256_setzero_si256();
    for (int k = 0; k < N; k += 32) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + k), z);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + n - N + k), z);
    }
    return;
  }
#endif
  if constexpr (N >= 16) {
    const __m128i z = _mm_setzero_si128();
    for (int k = 0; k < N; k += 16) {
      Store16(d + k, z);
      Store16(d + n - N + k, z);
    }
  } else {
    using T = std::conditional_t<N == 8, uint64_t, std::conditional_t<N == 4, uint32_t, uint16_t>>;
    StoreP(d, T{0});
    StoreP(d + n - N, T{0});
  }
}
// Zeroes up to 128 bytes.
[[maybe_unused, gnu::always_inline]] inline void SmallZero(uint8_t* d, size_t n) {
  if (n > 32) {
    if (n > 64)
      ZeroEnds<64>(d, n);
    else
      ZeroEnds<32>(d, n);
  } else if (n > 16) {
    ZeroEnds<16>(d, n);
  } else if (n > 8) {
    ZeroEnds<8>(d, n);
  } else if (n >= 4) {
    ZeroEnds<4>(d, n);
  } else if (n >= 2) {
    ZeroEnds<2>(d, n);
  } else if (n == 1) {
    d[0] = 0;
  }
}

// ---- Pieces shared by the kernels ----

// Copies the pieces of n (below 2 x `top`) by its bits, largest first, from the start forward
// (each piece loaded before it is stored, so a destination below the source is right too).
template <size_t kTop>
[[gnu::always_inline]] inline void PiecesForward(const uint8_t* s, uint8_t* d, size_t n) {
  size_t i = 0;
  if constexpr (kTop >= 128) {
    if (n & 128) {
      MediumMove(s + i, d + i, 128);
      i += 128;
    }
  }
  if constexpr (kTop >= 64) {
    if (n & 64) {
      MediumMove(s + i, d + i, 64);
      i += 64;
    }
  }
  if (n & 32) {
    const __m128i a = Load16(s + i), b = Load16(s + i + 16);
    Store16(d + i, a);
    Store16(d + i + 16, b);
    i += 32;
  }
  if (n & 16) {
    Store16(d + i, Load16(s + i));
    i += 16;
  }
  if (n & 8) {
    StoreP(d + i, LoadP<uint64_t>(s + i));
    i += 8;
  }
  if (n & 4) {
    StoreP(d + i, LoadP<uint32_t>(s + i));
    i += 4;
  }
  if (n & 2) {
    StoreP(d + i, LoadP<uint16_t>(s + i));
    i += 2;
  }
  if (n & 1) d[i] = s[i];
}

// The same from the end backward (a destination above the source is right too).
template <size_t kTop>
[[gnu::always_inline]] inline void PiecesBackward(const uint8_t* s, uint8_t* d, size_t n) {
  size_t j = n;
  if (n & 1) {
    --j;
    d[j] = s[j];
  }
  if (n & 2) {
    j -= 2;
    StoreP(d + j, LoadP<uint16_t>(s + j));
  }
  if (n & 4) {
    j -= 4;
    StoreP(d + j, LoadP<uint32_t>(s + j));
  }
  if (n & 8) {
    j -= 8;
    StoreP(d + j, LoadP<uint64_t>(s + j));
  }
  if (n & 16) {
    j -= 16;
    Store16(d + j, Load16(s + j));
  }
  if (n & 32) {
    j -= 32;
    const __m128i a = Load16(s + j), b = Load16(s + j + 16);
    Store16(d + j, a);
    Store16(d + j + 16, b);
  }
  if constexpr (kTop >= 64) {
    if (n & 64) {
      j -= 64;
      MediumMove(s + j, d + j, 64);
    }
  }
  if constexpr (kTop >= 128) {
    if (n & 128) {
      j -= 128;
      MediumMove(s + j, d + j, 128);
    }
  }
}

// Zeroes the pieces of n (below 2 x `top`) by its bits.
template <size_t kTop>
[[gnu::always_inline]] inline void ZeroPieces(uint8_t* d, size_t n) {
  size_t i = 0;
  const __m128i z = _mm_setzero_si128();
  if constexpr (kTop >= 128) {
    if (n & 128) {
      ZeroEnds<64>(d + i, 128);
      i += 128;
    }
  }
  if constexpr (kTop >= 64) {
    if (n & 64) {
      ZeroEnds<32>(d + i, 64);
      i += 64;
    }
  }
  if (n & 32) {
    Store16(d + i, z);
    Store16(d + i + 16, z);
    i += 32;
  }
  if (n & 16) {
    Store16(d + i, z);
    i += 16;
  }
  if (n & 8) {
    StoreP(d + i, uint64_t{0});
    i += 8;
  }
  if (n & 4) {
    StoreP(d + i, uint32_t{0});
    i += 4;
  }
  if (n & 2) {
    StoreP(d + i, uint16_t{0});
    i += 2;
  }
  if (n & 1) d[i] = 0;
}

inline bool Aligned(const void* p, uintptr_t to) {
  return (reinterpret_cast<uintptr_t>(p) & (to - 1)) == 0;
}
// Bytes from p to its next multiple of `to` (0 when aligned).
inline size_t ToBoundary(const void* p, uintptr_t to) {
  return static_cast<size_t>((to - (reinterpret_cast<uintptr_t>(p) & (to - 1))) & (to - 1));
}

#if VEXA_LEVEL >= VEXA_LEVEL_SSE3
// One aligned 16-byte unit of destination from the widest loads the source's alignment allows
// (kind 16: one aligned 16-byte load; 8: two 8-byte loads; 4: four 4-byte loads; 1: one unaligned
// load). The kind is the same for every unit of a run, so it is chosen once.
inline void StoreA16(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

template <int kKind>
[[gnu::always_inline]] inline __m128i LoadUnit(const uint8_t* s) {
  if constexpr (kKind == 16) return _mm_load_si128(reinterpret_cast<const __m128i*>(s));
  if constexpr (kKind == 8)
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + 8)));
  if constexpr (kKind == 4)
    return _mm_setr_epi32(LoadP<int32_t>(s), LoadP<int32_t>(s + 4), LoadP<int32_t>(s + 8),
                          LoadP<int32_t>(s + 12));
  return Load16(s);
}
inline int LoadKind(const uint8_t* s) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(s);
  return (a & 15) == 0 ? 16 : (a & 7) == 0 ? 8 : (a & 3) == 0 ? 4 : 1;
}

// 64- then 32-byte steps of aligned 16-byte stores, forward from i (d + i on 16 bytes) or backward
// from j down (d + j on 16 bytes); each unit loaded before it is stored.
template <int kKind>
[[gnu::always_inline]] inline void SseMoveForward(const uint8_t* s, uint8_t* d, size_t n,
                                                  size_t& i) {
  for (; n - i >= 64; i += 64) {
    StoreA16(d + i, LoadUnit<kKind>(s + i));
    StoreA16(d + i + 16, LoadUnit<kKind>(s + i + 16));
    StoreA16(d + i + 32, LoadUnit<kKind>(s + i + 32));
    StoreA16(d + i + 48, LoadUnit<kKind>(s + i + 48));
  }
  if (n - i >= 32) {
    StoreA16(d + i, LoadUnit<kKind>(s + i));
    StoreA16(d + i + 16, LoadUnit<kKind>(s + i + 16));
    i += 32;
  }
}
template <int kKind>
[[gnu::always_inline]] inline void SseMoveBackward(const uint8_t* s, uint8_t* d, size_t& j) {
  for (; j >= 64; j -= 64) {
    StoreA16(d + j - 16, LoadUnit<kKind>(s + j - 16));
    StoreA16(d + j - 32, LoadUnit<kKind>(s + j - 32));
    StoreA16(d + j - 48, LoadUnit<kKind>(s + j - 48));
    StoreA16(d + j - 64, LoadUnit<kKind>(s + j - 64));
  }
  if (j >= 32) {
    StoreA16(d + j - 16, LoadUnit<kKind>(s + j - 16));
    StoreA16(d + j - 32, LoadUnit<kKind>(s + j - 32));
    j -= 32;
  }
}

// The move kernel of the SSE levels (and AVX's): below 64 bytes in pieces; else small pieces bring
// the destination's leading end (its end, backward) to a multiple of 16, then 64- and 32-byte steps
// of aligned 16-byte stores from the widest loads the source allows, then pieces.
[[maybe_unused]] void SseMove(const void* src, void* dst, int32_t count) {
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  const size_t n = static_cast<size_t>(count);
  if (s == d) return;
  const bool backward = reinterpret_cast<uintptr_t>(d) > reinterpret_cast<uintptr_t>(s);
  if (n < 64) {
    if (backward)
      PiecesBackward<32>(s, d, n);
    else
      PiecesForward<32>(s, d, n);
    return;
  }
  if (!backward) {
    size_t i = ToBoundary(d, 16);
    PiecesForward<8>(s, d, i);
    switch (LoadKind(s + i)) {
      case 16:
        SseMoveForward<16>(s, d, n, i);
        break;
      case 8:
        SseMoveForward<8>(s, d, n, i);
        break;
      case 4:
        SseMoveForward<4>(s, d, n, i);
        break;
      default:
        SseMoveForward<1>(s, d, n, i);
        break;
    }
    PiecesForward<16>(s + i, d + i, n - i);
  } else {
    size_t j = n - (reinterpret_cast<uintptr_t>(d + n) & 15);
    PiecesBackward<8>(s + j, d + j, n - j);
    switch (LoadKind(s + j)) {
      case 16:
        SseMoveBackward<16>(s, d, j);
        break;
      case 8:
        SseMoveBackward<8>(s, d, j);
        break;
      case 4:
        SseMoveBackward<4>(s, d, j);
        break;
      default:
        SseMoveBackward<1>(s, d, j);
        break;
    }
    PiecesBackward<16>(s, d, j);
  }
}

// The non-temporal copy of the SSE-level copy kernels: 256 KiB chunks, each read once every
// `touch` bytes first (0: no reading pass; the last partial chunk from its end downward), copied
// with unaligned loads and non-temporal 16-byte stores, then a fence and the last bytes below 16.
// `i` bytes are already copied and d + i is a multiple of 16.
[[maybe_unused]] void StreamCopy(const uint8_t* s, uint8_t* d, size_t n, size_t i, size_t touch) {
  constexpr size_t kChunk = 256 * 1024;
  while (n - i >= 16) {
    const size_t left = (n - i) & ~size_t{15};
    const size_t chunk = left < kChunk ? left : kChunk;
    if (touch) {
      volatile uint8_t sink = 0;
      if (chunk == kChunk) {
        for (size_t k = 0; k < chunk; k += touch) sink = s[i + k];
      } else {
        for (size_t k = chunk; k > 0;) {
          k = k > touch ? k - touch : 0;
          sink = s[i + k];
        }
      }
      (void)sink;
    }
    for (size_t k = 0; k < chunk; k += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + i + k), Load16(s + i + k));
    i += chunk;
  }
  _mm_sfence();
  PiecesForward<8>(s + i, d + i, n - i);
}

// The SSE-level zero kernels: below 16 bytes two overlapping stores; else 1-, 2-, 4- and 8-byte
// stores to a multiple of 16; then 64-byte steps of aligned stores (or, with `stream`, every whole
// 16-byte unit non-temporal and a fence), up to three aligned 16-byte stores and the last pieces.
[[maybe_unused]] void SseZero(uint8_t* d, size_t n, int64_t cache) {
  if (n < 16) {
    if (n >= 8) return ZeroEnds<8>(d, n);
    if (n >= 4) return ZeroEnds<4>(d, n);
    for (size_t j = 0; j < n; ++j) d[j] = 0;
    return;
  }
  const size_t head = ToBoundary(d, 16);
  ZeroPieces<8>(d, head);
  size_t i = head;
  const __m128i z = _mm_setzero_si128();
  const size_t left = n - i;
  if (left >= 64 && left > 512 * 1024 && cache > 0 && static_cast<int64_t>(left) >= cache) {
    for (; n - i >= 16; i += 16) _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), z);
    _mm_sfence();
  } else if (left >= 64) {
    for (; n - i >= 64; i += 64)
#pragma GCC unroll 16
      for (size_t k = 0; k < 64; k += 16) StoreA16(d + i + k, z);
  }
  for (; n - i >= 16; i += 16) StoreA16(d + i, z);
  ZeroPieces<8>(d + i, n - i);
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX
inline __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline void StoreA32(uint8_t* p, __m256i v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

constexpr size_t kBackwardFrom = 16 * 1024;

// The copy kernel of the AVX levels: below 256 bytes in pieces; else a 32-byte copy of the start
// and on from the destination's next multiple of 32: below 16 KiB in 256-byte steps of 32-byte
// moves (64-byte steps of 16-byte moves for a source not on 16 bytes); from 16 KiB on, the last
// 64 bytes first and the rest from the end backward in 64-byte steps of aligned 16-byte stores.
void AvxCopy(const uint8_t* s, uint8_t* d, size_t n) {
  if (n < 256) return PiecesForward<128>(s, d, n);
  Store32(d, Load32(s));
  size_t i = 32 - (reinterpret_cast<uintptr_t>(d) & 31);
  if (n < kBackwardFrom) {
    if (Aligned(s + i, 16)) {
      for (; n - i >= 256; i += 256) {
        __m256i v[8];
#pragma GCC unroll 16
        for (int k = 0; k < 8; ++k) v[k] = Load32(s + i + 32 * k);
#pragma GCC unroll 16
        for (int k = 0; k < 8; ++k) StoreA32(d + i + 32 * k, v[k]);
      }
    } else {
      for (; n - i >= 64; i += 64) {
        __m128i v[4];
#pragma GCC unroll 16
        for (int k = 0; k < 4; ++k) v[k] = Load16(s + i + 16 * k);
#pragma GCC unroll 16
        for (int k = 0; k < 4; ++k) StoreA16(d + i + 16 * k, v[k]);
      }
    }
    return PiecesForward<128>(s + i, d + i, n - i);
  }
  const __m256i a = Load32(s + n - 64), b = Load32(s + n - 32);
  Store32(d + n - 64, a);
  Store32(d + n - 32, b);
  for (size_t j = i + ((n - i) & ~size_t{63}); j > i;) {
    j -= 64;
    __m128i v[4];
#pragma GCC unroll 16
    for (int k = 3; k >= 0; --k) v[k] = Load16(s + j + 16 * k);
#pragma GCC unroll 16
    for (int k = 3; k >= 0; --k) StoreA16(d + j + 16 * k, v[k]);
  }
}

constexpr size_t kZeroBackwardFrom = 32 * 1024;

// The zero kernel of the AVX levels: below 256 bytes in pieces; else a 32-byte store at the start
// and on from the next multiple of 32: below 32 KiB in 256-byte steps of aligned 32-byte stores;
// from 32 KiB on, two 32-byte stores at the end and the rest from the end backward in 64-byte
// steps of aligned 16-byte stores.
void AvxZero(uint8_t* d, size_t n) {
  if (n < 256) return ZeroPieces<128>(d, n);
  const __m256i z = _mm256_setzero_si256();
  Store32(d, z);
  size_t i = 32 - (reinterpret_cast<uintptr_t>(d) & 31);
  if (n < kZeroBackwardFrom) {
    for (; n - i >= 256; i += 256)
#pragma GCC unroll 16
      for (int k = 0; k < 8; ++k) StoreA32(d + i + 32 * k, z);
    return ZeroPieces<128>(d + i, n - i);
  }
  Store32(d + n - 64, z);
  Store32(d + n - 32, z);
  const __m128i z16 = _mm_setzero_si128();
  for (size_t j = i + ((n - i) & ~size_t{63}); j > i;) {
    j -= 64;
#pragma GCC unroll 16
    for (int k = 3; k >= 0; --k) StoreA16(d + j + 16 * k, z16);
  }
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
// The move kernel of AVX2 and AVX-512: a source below the destination copies backward (below 128
// bytes in pieces from the end; else pieces bring the destination's end to a multiple of 32, then
// 64 bytes a step from the end, both loads before both stores, then pieces); otherwise forward,
// with the thresholds the caller applies first (string move, copy kernel), below 128 bytes in
// pieces, else pieces to the destination's next multiple of 32, 64 bytes a step and pieces.
void WideMove(const uint8_t* s, uint8_t* d, size_t n) {
  if (reinterpret_cast<uintptr_t>(s) < reinterpret_cast<uintptr_t>(d)) {
    if (n < 128) return PiecesBackward<64>(s, d, n);
    size_t j = n - (reinterpret_cast<uintptr_t>(d + n) & 31);
    PiecesBackward<16>(s + j, d + j, n - j);
    for (; j >= 64; j -= 64) {
      const __m256i hi = Load32(s + j - 32), lo = Load32(s + j - 64);
      StoreA32(d + j - 32, hi);
      StoreA32(d + j - 64, lo);
    }
    return PiecesBackward<32>(s, d, j);
  }
  if (n < 128) return PiecesForward<64>(s, d, n);
  size_t i = ToBoundary(d, 32);
  PiecesForward<16>(s, d, i);
  for (; n - i >= 64; i += 64) {
    const __m256i lo = Load32(s + i), hi = Load32(s + i + 32);
    StoreA32(d + i, lo);
    StoreA32(d + i + 32, hi);
  }
  PiecesForward<32>(s + i, d + i, n - i);
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX
// The forward string move: the widest unit the two addresses' common alignment allows, the
// direction flag cleared for the move and put back as found.
void StringMove(const void* src, void* dst, int32_t count) {
  auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  size_t n = static_cast<size_t>(count);
  uint64_t flags = 0;
  // Past the red zone: pushf writes below the stack pointer.
  __asm__ volatile("lea -128(%%rsp), %%rsp\n\tpushfq\n\tpopq %0\n\tlea 128(%%rsp), %%rsp\n\tcld"
                   : "=r"(flags)
                   :
                   : "memory", "cc");
  const uintptr_t x = reinterpret_cast<uintptr_t>(s) ^ reinterpret_cast<uintptr_t>(d);
  const size_t unit = (x & 7) == 0 ? 8 : (x & 3) == 0 ? 4 : (x & 1) == 0 ? 2 : 1;
  while (n > 0 && (reinterpret_cast<uintptr_t>(d) & (unit - 1)) != 0) {
    *d++ = *s++;
    --n;
  }
  size_t units = n / unit;
  n -= units * unit;
  switch (unit) {
    case 8:
      __asm__ volatile("rep movsq" : "+S"(s), "+D"(d), "+c"(units) : : "memory");
      break;
    case 4:
      __asm__ volatile("rep movsl" : "+S"(s), "+D"(d), "+c"(units) : : "memory");
      break;
    case 2:
      __asm__ volatile("rep movsw" : "+S"(s), "+D"(d), "+c"(units) : : "memory");
      break;
    default:
      __asm__ volatile("rep movsb" : "+S"(s), "+D"(d), "+c"(units) : : "memory");
      break;
  }
  while (n-- > 0) *d++ = *s++;
  if (flags & 0x400) __asm__ volatile("std" : : : "memory", "cc");
}

constexpr int32_t kStringFrom = 32 * 1024;
constexpr int32_t kNtZeroAbove = 0x200000;

// Non-temporal zeroing above 2 MiB where the largest cache is smaller than the block: the first 64
// bytes with ordinary stores up to the next multiple of 64, non-temporal 32-byte stores for every
// whole 64-byte block, a non-temporal 32- and 16-byte store by bits 5 and 4 of what is left,
// ordinary stores for the last bytes, then a fence. Otherwise the level's zero kernel.
void ZeroNT(void* dst, int32_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  int32_t cache = 0;
  if (!(count > kNtZeroAbove && vexaGetMaxCacheSize(&cache) == vexaStsNoError && cache > 0 &&
        cache < count))
    return AvxZero(d, static_cast<size_t>(count));
  size_t n = static_cast<size_t>(count);
  const __m256i z = _mm256_setzero_si256();
  if (const size_t head = ToBoundary(d, 64)) {
    Store32(d, z);
    Store32(d + 32, z);
    d += head;
    n -= head;
  }
  size_t i = 0;
  for (; n - i >= 64; i += 64) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i), z);
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i + 32), z);
  }
  if (n & 32) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d + i), z);
    i += 32;
  }
  if (n & 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), _mm_setzero_si128());
    i += 16;
  }
  ZeroPieces<8>(d + i, n - i);
  _mm_sfence();
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_SSE41
// The SSE4.1 copy's 64-byte steps for a source on 16 bytes: forward, or from the end backward
// when the source's offset in its 4 KiB page less the destination's is 0, above 160 or between
// -3936 and -1 (where forward loads would keep hitting the lines the stores just wrote).
void Sse41AlignedSteps(const uint8_t* s, uint8_t* d, size_t n, size_t& i) {
  const ptrdiff_t delta = static_cast<ptrdiff_t>(reinterpret_cast<uintptr_t>(s + i) & 4095) -
                          static_cast<ptrdiff_t>(reinterpret_cast<uintptr_t>(d + i) & 4095);
  const size_t steps = (n - i) / 64;
  if (delta == 0 || delta > 160 || (delta >= -3936 && delta <= -1)) {
    for (size_t k = steps; k > 0; --k) {
      const size_t at = i + 64 * (k - 1);
      __m128i v[4];
#pragma GCC unroll 16
      for (int q = 3; q >= 0; --q)
        v[q] = _mm_load_si128(reinterpret_cast<const __m128i*>(s + at + 16 * q));
#pragma GCC unroll 16
      for (int q = 3; q >= 0; --q) StoreA16(d + at + 16 * q, v[q]);
    }
  } else {
    for (size_t k = 0; k < steps; ++k) {
      const size_t at = i + 64 * k;
#pragma GCC unroll 16
      for (int q = 0; q < 4; ++q)
        StoreA16(d + at + 16 * q,
                 _mm_load_si128(reinterpret_cast<const __m128i*>(s + at + 16 * q)));
    }
  }
  i += 64 * steps;
}

// 64-byte steps for a source 4 bytes past (kShift 4, 8 or 12) a multiple of 16: aligned loads,
// each unit put together from two of them with a byte shift. A step runs only while the aligned
// block after it lies within the source, so nothing outside the source is read.
template <int kShift>
void Sse41ShiftedSteps(const uint8_t* s, uint8_t* d, size_t n, size_t& i) {
  const uint8_t* base = s + i - kShift;
  __m128i prev = _mm_load_si128(reinterpret_cast<const __m128i*>(base));
  size_t at = 0;
  for (; n - i - at >= 64 + 16; at += 64) {
#pragma GCC unroll 16
    for (int q = 0; q < 4; ++q) {
      const __m128i next =
          _mm_load_si128(reinterpret_cast<const __m128i*>(base + at + 16 * (q + 1)));
      StoreA16(d + i + at + 16 * q, _mm_alignr_epi8(next, prev, kShift));
      prev = next;
    }
  }
  i += at;
}
#endif

}  // namespace

// ---- Kernels
// -------------------------------------------------------------------------------------

#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
// From 16 bytes on (and when the count reaches the destination's next multiple of 16 plus 16):
// bytes up to that boundary, 16-byte units with aligned stores (aligned loads where the source
// is on 16 bytes there too), then the last bytes; shorter counts byte by byte.
void vexa_own_CopyBytes_generic(const void* src, void* dst, int32_t count) {
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  const size_t n = static_cast<size_t>(count);
  size_t i = 0;
  const size_t head = ToBoundary(d, 16);
  if (n >= 16 && n >= head + 16) {
    for (; i < head; ++i) d[i] = s[i];
    if (Aligned(s + i, 16)) {
      for (; n - i >= 16; i += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(d + i),
                        _mm_load_si128(reinterpret_cast<const __m128i*>(s + i)));
    } else {
      for (; n - i >= 16; i += 16)
        _mm_store_si128(reinterpret_cast<__m128i*>(d + i), Load16(s + i));
    }
  }
  for (; i < n; ++i) d[i] = s[i];
}

// Bytes until the destination is on 4 bytes; then the whole 32-byte part of what is left with
// 4-byte stores up to a multiple of 16 and aligned 16-byte stores; then the rest the same way.
void vexa_own_ZeroBytes_generic(void* dst, int32_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  const size_t n = static_cast<size_t>(count);
  size_t i = 0;
  for (; i < n && !Aligned(d + i, 4); ++i) d[i] = 0;
  const size_t part = i + ((n - i) & ~size_t{31});
  for (; i < part && !Aligned(d + i, 16); i += 4) StoreP(d + i, uint32_t{0});
  for (; part - i >= 16; i += 16)
    _mm_store_si128(reinterpret_cast<__m128i*>(d + i), _mm_setzero_si128());
  for (; n - i >= 4; i += 4) StoreP(d + i, uint32_t{0});
  for (; i < n; ++i) d[i] = 0;
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_SSE3 || VEXA_LEVEL == VEXA_LEVEL_SSSE3 || \
    VEXA_LEVEL == VEXA_LEVEL_SSE41
void VEXA_FN(vexa_own_MoveBytes)(const void* src, void* dst, int32_t n) { SseMove(src, dst, n); }
#endif

#if VEXA_LEVEL == VEXA_LEVEL_SSE3
// Below 64 bytes: 8-byte units from the end downward (the first one overlapping), or bytes from
// the end below 8. Else a 16-byte copy of the start, then from the destination's next multiple
// of 16: 64-byte steps of aligned stores (aligned loads for a source on 16 bytes), up to three
// 16-byte units and the short path; streamed from 512 KiB where it is half the per-core share of
// the largest cache or more.
void vexa_own_CopyBytes_sse3(const void* src, void* dst, int32_t count) {
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  const size_t n = static_cast<size_t>(count);
  auto shortCopy = [](const uint8_t* a, uint8_t* b, size_t m) {
    if (m < 8) {
      for (size_t j = m; j > 0; --j) b[j - 1] = a[j - 1];
      return;
    }
    size_t j = m;
    for (; j >= 8; j -= 8) StoreP(b + j - 8, LoadP<uint64_t>(a + j - 8));
    if (j > 0) StoreP(b, LoadP<uint64_t>(a));
  };
  if (n < 64) return shortCopy(s, d, n);
  Store16(d, Load16(s));
  size_t i = ToBoundary(d, 16);
  if (n - i >= 512 * 1024) {
    const int64_t cache = vexa_own_SseLargestCache(1);
    if (cache > 0 && static_cast<int64_t>(n - i) >= cache / 2) return StreamCopy(s, d, n, i, 128);
  }
  if (Aligned(s + i, 16)) {
    for (; n - i >= 64; i += 64)
#pragma GCC unroll 16
      for (size_t k = 0; k < 64; k += 16)
        StoreA16(d + i + k, _mm_load_si128(reinterpret_cast<const __m128i*>(s + i + k)));
  } else {
    for (; n - i >= 64; i += 64)
#pragma GCC unroll 16
      for (size_t k = 0; k < 64; k += 16) StoreA16(d + i + k, Load16(s + i + k));
  }
  for (; n - i >= 16; i += 16) StoreA16(d + i, Load16(s + i));
  shortCopy(s + i, d + i, n - i);
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_SSSE3
// From 16 bytes on, 1-, 2-, 4- and 8-byte units bring the destination to a multiple of 16; while
// 128 bytes remain, 128-byte steps of aligned stores (aligned loads, or pairs of 8-byte loads for
// a source not on 16 bytes); then 64-, 32-, 16-, 8- and 4-byte units and the last 1 to 3 bytes
// from the end. Streamed (no reading pass) above 128 KiB where that is above half the largest
// cache.
void vexa_own_CopyBytes_ssse3(const void* src, void* dst, int32_t count) {
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  const size_t n = static_cast<size_t>(count);
  size_t i = 0;
  if (n >= 16) {
    i = ToBoundary(d, 16);
    PiecesForward<8>(s, d, i);
    if (n - i > 128 * 1024) {
      const int64_t cache = vexa_own_SseLargestCache(0);
      if (cache > 0 && static_cast<int64_t>(n - i) > cache / 2) return StreamCopy(s, d, n, i, 0);
    }
    if (Aligned(s + i, 16)) {
      for (; n - i >= 128; i += 128)
#pragma GCC unroll 16
        for (size_t k = 0; k < 128; k += 16)
          StoreA16(d + i + k, _mm_load_si128(reinterpret_cast<const __m128i*>(s + i + k)));
    } else {
      for (; n - i >= 128; i += 128)
#pragma GCC unroll 16
        for (size_t k = 0; k < 128; k += 16)
          StoreA16(
              d + i + k,
              _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i + k)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i + k + 8))));
    }
  }
  const size_t left = n - i;
  PiecesForward<64>(s + i, d + i, left & ~size_t{3});
  for (size_t j = n; j > n - (left & 3); --j) d[j - 1] = s[j - 1];
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_SSE41
// Below 64 bytes: 32-, 16-, 8- and 4-byte units and the last 1 to 3 bytes from the end. Else a
// 16-byte copy of the start and on from the destination's next multiple of 16: streamed from 1 MiB
// where that is half the largest cache or more; a source on 16 bytes in 64-byte steps forward or
// backward by the page offsets; one 4, 8 or 12 bytes past a multiple of 16 in aligned loads put
// together by byte shifts; any other with unaligned loads; then the short path.
void vexa_own_CopyBytes_sse41(const void* src, void* dst, int32_t count) {
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  const size_t n = static_cast<size_t>(count);
  auto shortCopy = [](const uint8_t* a, uint8_t* b, size_t m) {
    PiecesForward<32>(a, b, m & ~size_t{3});
    for (size_t j = m; j > (m & ~size_t{3}); --j) b[j - 1] = a[j - 1];
  };
  if (n < 64) return shortCopy(s, d, n);
  Store16(d, Load16(s));
  size_t i = ToBoundary(d, 16);
  if (n - i >= 1024 * 1024) {
    const int64_t cache = vexa_own_SseLargestCache(0);
    if (cache > 0 && static_cast<int64_t>(n - i) >= cache / 2) return StreamCopy(s, d, n, i, 64);
  }
  const uintptr_t offset = reinterpret_cast<uintptr_t>(s + i) & 15;
  if (offset == 0) {
    Sse41AlignedSteps(s, d, n, i);
  } else if ((offset & 3) == 0) {
    // The first aligned block must not start before the source.
    if (i < offset && n - i >= 16) {
      StoreA16(d + i, Load16(s + i));
      i += 16;
    }
    if (i >= offset) {
      if (offset == 4)
        Sse41ShiftedSteps<4>(s, d, n, i);
      else if (offset == 8)
        Sse41ShiftedSteps<8>(s, d, n, i);
      else
        Sse41ShiftedSteps<12>(s, d, n, i);
    }
  } else {
    for (; n - i >= 64; i += 64)
#pragma GCC unroll 16
      for (size_t k = 0; k < 64; k += 16) StoreA16(d + i + k, Load16(s + i + k));
  }
  for (; n - i >= 16; i += 16) StoreA16(d + i, Load16(s + i));
  shortCopy(s + i, d + i, n - i);
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_SSE41
// The SSE-level zero kernels, streaming above 512 KiB where the largest cache is no larger.
void VEXA_FN(vexa_own_ZeroBytes)(void* dst, int32_t n) {
  const int64_t cache = n > 512 * 1024 ? vexa_own_SseLargestCache(0) : 0;
  SseZero(static_cast<uint8_t*>(dst), static_cast<size_t>(n), cache);
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX
void VEXA_FN(vexa_own_MoveBytesString)(const void* src, void* dst, int32_t n) {
  StringMove(src, dst, n);
}
void VEXA_FN(vexa_own_CopyBytes)(const void* src, void* dst, int32_t n) {
  AvxCopy(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst), static_cast<size_t>(n));
}
void VEXA_FN(vexa_own_ZeroBytes)(void* dst, int32_t n) {
  AvxZero(static_cast<uint8_t*>(dst), static_cast<size_t>(n));
}
void VEXA_FN(vexa_own_ZeroBytesNT)(void* dst, int32_t n) { ZeroNT(dst, n); }
#endif

#if VEXA_LEVEL == VEXA_LEVEL_AVX
// The AVX level's move is the SSE levels' 16-byte form.
void vexa_own_MoveBytes_avx(const void* src, void* dst, int32_t n) { SseMove(src, dst, n); }
void vexa_own_MoveBytesSelect_avx(const void* src, void* dst, int32_t n) {
  if (n >= kStringFrom && reinterpret_cast<uintptr_t>(src) >= reinterpret_cast<uintptr_t>(dst))
    return vexa_own_MoveBytesString_avx(src, dst, n);
  vexa_own_MoveBytes_avx(src, dst, n);
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
void VEXA_FN(vexa_own_MoveBytes)(const void* src, void* dst, int32_t count) {
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  if (s == d) return;
  const uintptr_t sa = reinterpret_cast<uintptr_t>(s), da = reinterpret_cast<uintptr_t>(d);
  if (sa > da) {
    if (count >= kStringFrom) return VEXA_FN(vexa_own_MoveBytesString)(src, dst, count);
    // From 16 KiB the forward 32-byte-aligned loop below; under it, a source more than 256
    // bytes above the destination goes through the copy kernel (it reads at most 256 bytes ahead
    // of what it stores).
    if (count < static_cast<int32_t>(kBackwardFrom) && sa - da > 256)
      return VEXA_FN(vexa_own_CopyBytes)(src, dst, count);
  }
  WideMove(s, d, static_cast<size_t>(count));
}
#endif

// ---- Variants
// ------------------------------------------------------------------------------------

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
namespace {

// The kernel of each variant for a checked byte count. Kept out of line: from SSE3 on the
// variants take blocks of up to kShortBytes in the small-size pieces themselves, so a short call
// costs neither a second call nor the frame the large paths need.
[[maybe_unused]] constexpr int32_t kShortBytes = 128;
// 1 to `most`, in one comparison: a count of 0 or below wraps to a large unsigned value.
[[maybe_unused]] constexpr bool IsShort(int32_t count, int32_t most) {
  return static_cast<uint32_t>(count) - 1u < static_cast<uint32_t>(most);
}

[[gnu::noinline]] VexaStatus Copy16sBytes(const int16_t* src, int16_t* dst, int32_t bytes) {
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  std::memmove(dst, src, static_cast<size_t>(bytes));
#elif VEXA_LEVEL == VEXA_LEVEL_AVX
  vexa_own_MoveBytesSelect_avx(src, dst, bytes);
#else
  VEXA_FN(vexa_own_MoveBytes)(src, dst, bytes);
#endif
  return vexaStsNoError;
}

[[gnu::noinline]] VexaStatus Zero16sBytes(int16_t* dst, int32_t bytes) {
#if VEXA_LEVEL == VEXA_LEVEL_SSSE3
  // Slots 2 and 3 share this variant: the level-3 zero kernel holds no MOVBE instruction (it
  // has no byte swaps), so it runs on SSSE3 processors without MOVBE too.
  vexa_own_ZeroBytes_movbe(dst, bytes);
#elif VEXA_LEVEL >= VEXA_LEVEL_AVX
  if (bytes <= kNtZeroAbove)
    VEXA_FN(vexa_own_ZeroBytes)(dst, bytes);
  else
    VEXA_FN(vexa_own_ZeroBytesNT)(dst, bytes);
#else
  VEXA_FN(vexa_own_ZeroBytes)(dst, bytes);
#endif
  return vexaStsNoError;
}

[[gnu::noinline]] VexaStatus Copy8uBytes(const uint8_t* src, uint8_t* dst, int32_t len) {
#if VEXA_LEVEL >= VEXA_LEVEL_AVX
  if (len >= kStringFrom) {
    VEXA_FN(vexa_own_MoveBytesString)(src, dst, len);
    return vexaStsNoError;
  }
#endif
  VEXA_FN(vexa_own_CopyBytes)(src, dst, len);
  return vexaStsNoError;
}

}  // namespace

int16_t* VEXA_FN(vexasMalloc_16s)(int32_t len) {
  if (len <= 0 || len >= (1 << 30)) return nullptr;
  return static_cast<int16_t*>(vexaMalloc(len * 2));
}
void VEXA_FN(vexasFree)(void* ptr) { vexaFree(ptr); }

VexaStatus VEXA_FN(vexasCopy_16s)(const int16_t* src, int16_t* dst, int32_t len) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
  if (IsShort(len, kShortBytes / 2)) {
    SmallMove(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst),
              static_cast<size_t>(len) * 2);
    return vexaStsNoError;
  }
#endif
  const int32_t bytes = len <= 0 ? -1 : SampleBytes(len);
  if (bytes < 0) return vexaStsBadSize;
  return Copy16sBytes(src, dst, bytes);
}

VexaStatus VEXA_FN(vexasZero_16s)(int16_t* dst, int32_t len) {
  if (dst == nullptr) return vexaStsNullPointer;
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
  if (IsShort(len, kShortBytes / 2)) {
    SmallZero(reinterpret_cast<uint8_t*>(dst), static_cast<size_t>(len) * 2);
    return vexaStsNoError;
  }
#endif
  const int32_t bytes = len <= 0 ? -1 : SampleBytes(len);
  if (bytes < 0) return vexaStsBadSize;
  return Zero16sBytes(dst, bytes);
}

VexaStatus VEXA_FN(vexasCopy_8u)(const uint8_t* src, uint8_t* dst, int32_t len) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
  if (IsShort(len, kShortBytes)) {
    SmallMove(src, dst, static_cast<size_t>(len));
    return vexaStsNoError;
  }
#endif
  if (len <= 0) return vexaStsBadSize;
  return Copy8uBytes(src, dst, len);
}
#endif

}  // namespace vexa::provider
