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

#if VEXA_LEVEL >= VEXA_LEVEL_SSE3
struct V16 {
  using T = __m128i;
  [[maybe_unused]] static constexpr size_t W = 16;
  static T Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const T*>(p)); }
  static void Store(uint8_t* p, T v) { _mm_storeu_si128(reinterpret_cast<T*>(p), v); }
  static void StoreA(uint8_t* p, T v) { _mm_store_si128(reinterpret_cast<T*>(p), v); }
  static void Stream(uint8_t* p, T v) { _mm_stream_si128(reinterpret_cast<T*>(p), v); }
  static T Zero() { return _mm_setzero_si128(); }
};
#endif
#if VEXA_LEVEL >= VEXA_LEVEL_AVX
struct V32 {
  using T = __m256i;
  static constexpr size_t W = 32;
  static T Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const T*>(p)); }
  static void Store(uint8_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<T*>(p), v); }
  static void StoreA(uint8_t* p, T v) { _mm256_store_si256(reinterpret_cast<T*>(p), v); }
  static void Stream(uint8_t* p, T v) { _mm256_stream_si256(reinterpret_cast<T*>(p), v); }
  static T Zero() { return _mm256_setzero_si256(); }
};
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_SSE3
// Forward: right for separate ranges and for a destination below the source.
template <class V>
void Forward(const uint8_t* s, uint8_t* d, size_t n) {
  constexpr size_t W = V::W;
  if (n <= 128) return SmallMove(s, d, n);
  const typename V::T head = V::Load(s);
  size_t i = W - (reinterpret_cast<uintptr_t>(d) & (W - 1));
  for (; n - i >= 8 * W; i += 8 * W) {
    const auto a = V::Load(s + i), b = V::Load(s + i + W), c = V::Load(s + i + 2 * W),
               e = V::Load(s + i + 3 * W), g = V::Load(s + i + 4 * W), h = V::Load(s + i + 5 * W),
               k = V::Load(s + i + 6 * W), m = V::Load(s + i + 7 * W);
    V::StoreA(d + i, a);
    V::StoreA(d + i + W, b);
    V::StoreA(d + i + 2 * W, c);
    V::StoreA(d + i + 3 * W, e);
    V::StoreA(d + i + 4 * W, g);
    V::StoreA(d + i + 5 * W, h);
    V::StoreA(d + i + 6 * W, k);
    V::StoreA(d + i + 7 * W, m);
  }
  if (n - i >= 4 * W) {
    const auto a = V::Load(s + i), b = V::Load(s + i + W), c = V::Load(s + i + 2 * W),
               e = V::Load(s + i + 3 * W);
    V::StoreA(d + i, a);
    V::StoreA(d + i + W, b);
    V::StoreA(d + i + 2 * W, c);
    V::StoreA(d + i + 3 * W, e);
    i += 4 * W;
  }
  SmallMove(s + i, d + i, n - i);
  V::Store(d, head);
}

// Backward: for a destination above the source.
template <class V>
void Backward(const uint8_t* s, uint8_t* d, size_t n) {
  constexpr size_t W = V::W;
  if (n <= 128) return SmallMove(s, d, n);
  const typename V::T tail = V::Load(s + n - W);
  const size_t endMisalign = reinterpret_cast<uintptr_t>(d + n) & (W - 1);
  size_t j = n - (endMisalign ? endMisalign : W);
  while (j >= 4 * W) {
    j -= 4 * W;
    const auto a = V::Load(s + j), b = V::Load(s + j + W), c = V::Load(s + j + 2 * W),
               e = V::Load(s + j + 3 * W);
    V::StoreA(d + j + 3 * W, e);
    V::StoreA(d + j + 2 * W, c);
    V::StoreA(d + j + W, b);
    V::StoreA(d + j, a);
  }
  SmallMove(s, d, j);
  V::Store(d + n - W, tail);
}

template <class V>
void Move(const void* src, void* dst, int32_t count) {
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  if (s == d) return;
  const size_t n = static_cast<size_t>(count);
  if (reinterpret_cast<uintptr_t>(d) > reinterpret_cast<uintptr_t>(s))
    Backward<V>(s, d, n);
  else
    Forward<V>(s, d, n);
}

// Zeroes with aligned stores; with `stream`, whole vectors go non-temporal, then a fence.
template <class V>
void Zero(uint8_t* d, size_t n, bool stream) {
  constexpr size_t W = V::W;
  if (n <= 128) return SmallZero(d, n);
  const auto z = V::Zero();
  // The first 64 bytes unaligned, then on from the next multiple of 64 (no store splits a line).
  ZeroEnds<32>(d, 64);
  size_t i = 64 - (reinterpret_cast<uintptr_t>(d) & 63);
  if (stream) {
    for (; n - i >= W; i += W) V::Stream(d + i, z);
    _mm_sfence();
  } else {
    for (; n - i >= 8 * W; i += 8 * W) {
#pragma GCC unroll 8
      for (size_t k = 0; k < 8 * W; k += W) V::StoreA(d + i + k, z);
    }
    if (n - i >= 4 * W) {
#pragma GCC unroll 4
      for (size_t k = 0; k < 4 * W; k += W) V::StoreA(d + i + k, z);
      i += 4 * W;
    }
  }
  SmallZero(d + i, n - i);
}

// The non-temporal copy of the SSE-level copy kernels: 256 KiB chunks, each read once every
// `touch` bytes first (0: no reading pass), streamed in 16-byte units, then a fence.
[[maybe_unused]] void StreamCopy(const uint8_t* s, uint8_t* d, size_t n, size_t touch) {
  const __m128i head = V16::Load(s);
  size_t i = 16 - (reinterpret_cast<uintptr_t>(d) & 15);
  constexpr size_t kChunk = 256 * 1024;
  while (n - i >= 16) {
    const size_t left = (n - i) & ~size_t{15};
    const size_t chunk = left < kChunk ? left : kChunk;
    if (touch) {
      volatile uint8_t sink = 0;
      for (size_t k = 0; k < chunk; k += touch) sink = s[i + k];
      (void)sink;
    }
    for (size_t k = 0; k < chunk; k += 16) V16::Stream(d + i + k, V16::Load(s + i + k));
    i += chunk;
  }
  _mm_sfence();
  SmallMove(s + i, d + i, n - i);
  V16::Store(d, head);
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

// Non-temporal zeroing above 2 MiB where the largest cache is smaller than the block.
template <class V>
void ZeroNT(void* dst, int32_t count) {
  auto* d = static_cast<uint8_t*>(dst);
  int32_t cache = 0;
  const bool stream = count > kNtZeroAbove && vexaGetMaxCacheSize(&cache) == vexaStsNoError &&
                      cache > 0 && cache < count;
  Zero<V>(d, static_cast<size_t>(count), stream);
}
#endif

}  // namespace

// ---- Kernels
// -------------------------------------------------------------------------------------

#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
void vexa_own_CopyBytes_generic(const void* src, void* dst, int32_t n) {
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  int32_t i = 0;
  for (; n - i >= 8; i += 8) StoreP(d + i, LoadP<uint64_t>(s + i));
  for (; i < n; ++i) d[i] = s[i];
}
// Bytes up to a multiple of 4, then 4-byte stores, then the last bytes.
void vexa_own_ZeroBytes_generic(void* dst, int32_t n) {
  auto* d = static_cast<uint8_t*>(dst);
  int32_t i = 0;
  for (; i < n && (reinterpret_cast<uintptr_t>(d + i) & 3) != 0; ++i) d[i] = 0;
  for (; n - i >= 4; i += 4) StoreP(d + i, uint32_t{0});
  for (; i < n; ++i) d[i] = 0;
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_SSE3 || VEXA_LEVEL == VEXA_LEVEL_SSSE3 || \
    VEXA_LEVEL == VEXA_LEVEL_SSE41
void VEXA_FN(vexa_own_MoveBytes)(const void* src, void* dst, int32_t n) { Move<V16>(src, dst, n); }

void VEXA_FN(vexa_own_CopyBytes)(const void* src, void* dst, int32_t n) {
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  const size_t count = static_cast<size_t>(n);
  // Each SSE level's threshold and share of the largest cache for streaming stores.
#if VEXA_LEVEL == VEXA_LEVEL_SSE3
  if (count >= 512 * 1024) {
    const int64_t cache = vexa_own_SseLargestCache(1);
    if (cache > 0 && static_cast<int64_t>(count) >= cache / 2) return StreamCopy(s, d, count, 128);
  }
#elif VEXA_LEVEL == VEXA_LEVEL_SSSE3
  if (count > 128 * 1024) {
    const int64_t cache = vexa_own_SseLargestCache(0);
    if (cache > 0 && static_cast<int64_t>(count) > cache / 2) return StreamCopy(s, d, count, 0);
  }
#else
  if (count >= 1024 * 1024) {
    const int64_t cache = vexa_own_SseLargestCache(0);
    if (cache > 0 && static_cast<int64_t>(count) >= cache / 2) return StreamCopy(s, d, count, 64);
  }
#endif
  Forward<V16>(s, d, count);
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_SSE41
// The SSE-level zero kernels: streaming above 512 KiB where the largest cache is no larger.
void VEXA_FN(vexa_own_ZeroBytes)(void* dst, int32_t n) {
  bool stream = false;
  if (n > 512 * 1024) {
    const int64_t cache = vexa_own_SseLargestCache(0);
    stream = cache > 0 && cache <= n;
  }
  Zero<V16>(static_cast<uint8_t*>(dst), static_cast<size_t>(n), stream);
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX
void VEXA_FN(vexa_own_MoveBytesString)(const void* src, void* dst, int32_t n) {
  StringMove(src, dst, n);
}
void VEXA_FN(vexa_own_CopyBytes)(const void* src, void* dst, int32_t n) {
  Forward<V32>(static_cast<const uint8_t*>(src), static_cast<uint8_t*>(dst),
               static_cast<size_t>(n));
}
void VEXA_FN(vexa_own_ZeroBytes)(void* dst, int32_t n) {
  Zero<V32>(static_cast<uint8_t*>(dst), static_cast<size_t>(n), false);
}
void VEXA_FN(vexa_own_ZeroBytesNT)(void* dst, int32_t n) { ZeroNT<V32>(dst, n); }
#endif

#if VEXA_LEVEL == VEXA_LEVEL_AVX
// The AVX level's move keeps 16-byte stores.
void vexa_own_MoveBytes_avx(const void* src, void* dst, int32_t n) { Move<V16>(src, dst, n); }
void vexa_own_MoveBytesSelect_avx(const void* src, void* dst, int32_t n) {
  if (n >= kStringFrom && reinterpret_cast<uintptr_t>(src) >= reinterpret_cast<uintptr_t>(dst))
    return vexa_own_MoveBytesString_avx(src, dst, n);
  vexa_own_MoveBytes_avx(src, dst, n);
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
void VEXA_FN(vexa_own_MoveBytes)(const void* src, void* dst, int32_t n) {
  const uintptr_t s = reinterpret_cast<uintptr_t>(src);
  const uintptr_t d = reinterpret_cast<uintptr_t>(dst);
  if (s != d && s >= d && n >= kStringFrom) return VEXA_FN(vexa_own_MoveBytesString)(src, dst, n);
  Move<V32>(src, dst, n);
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
