// This copy's own kernels, one build per level: the byte-run copies behind the vector copy (each
// level that has one) and the AVX2 plane fills (level 6). No checks: counts are at least 1 and
// source and destination never overlap; a head or tail store may rewrite bytes already written
// with the same values. The levels without a kernel here build nothing from this source.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "primitives/service/levels.h"

namespace vexa::service {
namespace {

[[maybe_unused]] constexpr int64_t kChunk = 256 * 1024;

[[maybe_unused]] inline void Copy4(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 4); }

#if VEXA_LEVEL >= VEXA_LEVEL_SSE2
inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline void Store16A(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// The head of levels 1 and 4: one unaligned 16-byte store, then both pointers on to the
// destination's next multiple of 16.
[[maybe_unused]] inline void AlignDestination16(const uint8_t*& s, uint8_t*& d, int64_t& n) {
  Store16(d, Load16(s));
  const int64_t advance = 16 - static_cast<int64_t>(reinterpret_cast<uintptr_t>(d) & 15);
  s += advance;
  d += advance;
  n -= advance;
}

// The streaming body: 256 KiB chunks, each first read once every `touch` bytes so the loads that
// follow find it cached while the stores bypass the caches; 16-byte streaming stores (the
// destination is 16-byte aligned); a store fence. Leaves fewer than 16 bytes.
[[maybe_unused]] void StreamChunks(const uint8_t*& s, uint8_t*& d, int64_t& n, int64_t touch) {
  while (n >= 16) {
    const int64_t chunk = n < kChunk ? (n & ~int64_t{15}) : kChunk;
    volatile uint8_t sink = 0;
    for (int64_t i = 0; i < chunk; i += touch) sink = s[i];
    (void)sink;
    for (int64_t i = 0; i < chunk; i += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + i), Load16(s + i));
    s += chunk;
    d += chunk;
    n -= chunk;
  }
  _mm_sfence();
}
#endif

}  // namespace

#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
uint8_t* vexa_own_CopyBytes_generic(const uint8_t* src, uint8_t* dst, int32_t count) {
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    dst[i] = src[i];
    dst[i + 1] = src[i + 1];
  }
  if (i < count) dst[i] = src[i];
  return dst;
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_SSE2
namespace {
// Below 64 bytes: the last 4 bytes, 4-byte units backward from the end, then the first 4 (below
// 4 bytes: single bytes from the end).
void ShortBackward(const uint8_t* s, uint8_t* d, int64_t n) {
  if (n < 4) {
    while (n > 0) {
      --n;
      d[n] = s[n];
    }
    return;
  }
  Copy4(d + n - 4, s + n - 4);
  for (int64_t i = n - 8; i > 0; i -= 4) Copy4(d + i, s + i);
  Copy4(d, s);
}
}  // namespace

uint8_t* vexa_own_CopyBytes_sse2(const uint8_t* src, uint8_t* dst, int32_t count) {
  const uint8_t* s = src;
  uint8_t* d = dst;
  int64_t n = count;
  if (n >= 64) {
    AlignDestination16(s, d, n);
    if (vexa_own_ByteRunStreams(VEXA_LEVEL_SSE2, n)) {
      StreamChunks(s, d, n, 32);
    } else {
      for (; n >= 64; n -= 64, s += 64, d += 64) {
        const __m128i a = Load16(s), b = Load16(s + 16), c = Load16(s + 32), e = Load16(s + 48);
        Store16A(d, a);
        Store16A(d + 16, b);
        Store16A(d + 32, c);
        Store16A(d + 48, e);
      }
    }
  }
  ShortBackward(s, d, n);
  return dst;
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_SSSE3
namespace {
// Below 16 bytes: 8, 4, then single bytes.
void Short8(const uint8_t* s, uint8_t* d, int64_t n) {
  if (n & 8) {
    std::memcpy(d, s, 8);
    s += 8;
    d += 8;
  }
  if (n & 4) {
    Copy4(d, s);
    s += 4;
    d += 4;
  }
  for (int64_t i = 0; i < (n & 3); ++i) d[i] = s[i];
}
}  // namespace

uint8_t* vexa_own_CopyBytes_ssse3(const uint8_t* src, uint8_t* dst, int32_t count) {
  const uint8_t* s = src;
  uint8_t* d = dst;
  int64_t n = count;
  if (n >= 16) {
    // 1, 2, 4 and 8-byte moves up to the destination's 16-byte boundary.
    for (int64_t piece = 1; piece <= 8; piece *= 2)
      if (reinterpret_cast<uintptr_t>(d) & static_cast<uintptr_t>(piece)) {
        std::memcpy(d, s, static_cast<size_t>(piece));
        s += piece;
        d += piece;
        n -= piece;
      }
    if (vexa_own_ByteRunStreams(VEXA_LEVEL_SSSE3, n)) {
      for (; n >= 16; n -= 16, s += 16, d += 16)
        _mm_stream_si128(reinterpret_cast<__m128i*>(d), Load16(s));
      _mm_sfence();
    } else {
      for (; n >= 128; n -= 128, s += 128, d += 128) {
        __m128i v[8];
        for (int i = 0; i < 8; ++i) v[i] = Load16(s + 16 * i);
        for (int i = 0; i < 8; ++i) Store16A(d + 16 * i, v[i]);
      }
      for (int64_t piece = 64; piece >= 16; piece /= 2)
        if (n & piece) {
          for (int64_t i = 0; i < piece; i += 16) Store16A(d + i, Load16(s + i));
          s += piece;
          d += piece;
          n -= piece;
        }
    }
  }
  Short8(s, d, n);
  return dst;
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_SSE41
namespace {
// Below 64 bytes: 32, 16, 8 and 4-byte pieces by the bits of the count, then single bytes from
// the end.
void ShortPieces(const uint8_t* s, uint8_t* d, int64_t n) {
  int64_t i = 0;
  for (int64_t piece = 32; piece >= 4; piece /= 2)
    if (n & piece) {
      std::memcpy(d + i, s + i, static_cast<size_t>(piece));
      i += piece;
    }
  for (int64_t j = n; j > i; --j) d[j - 1] = s[j - 1];
}

void Blocks64(const uint8_t*& s, uint8_t*& d, int64_t& n) {
  for (; n >= 64; n -= 64, s += 64, d += 64) {
    const __m128i a = Load16(s), b = Load16(s + 16), c = Load16(s + 32), e = Load16(s + 48);
    Store16A(d, a);
    Store16A(d + 16, b);
    Store16A(d + 32, c);
    Store16A(d + 48, e);
  }
}

// Backward from the end: the odd end pieces (1, 2, 4, 8, 16, 32 bytes) first, then 64-byte blocks
// toward the start. Copies all n bytes.
void Backward(const uint8_t* s, uint8_t* d, int64_t n) {
  int64_t end = n;
  for (int64_t piece = 1; piece <= 32; piece *= 2)
    if (n & piece) {
      end -= piece;
      std::memcpy(d + end, s + end, static_cast<size_t>(piece));
    }
  while (end > 0) {
    end -= 64;
    const __m128i a = Load16(s + end), b = Load16(s + end + 16), c = Load16(s + end + 32),
                  e = Load16(s + end + 48);
    Store16A(d + end + 48, e);
    Store16A(d + end + 32, c);
    Store16A(d + end + 16, b);
    Store16A(d + end, a);
  }
}
}  // namespace

uint8_t* vexa_own_CopyBytes_sse41(const uint8_t* src, uint8_t* dst, int32_t count) {
  const uint8_t* s = src;
  uint8_t* d = dst;
  int64_t n = count;
  if (n >= 64) {
    AlignDestination16(s, d, n);
    if (vexa_own_ByteRunStreams(VEXA_LEVEL_SSE41, n)) {
      StreamChunks(s, d, n, 64);
    } else if ((reinterpret_cast<uintptr_t>(s) & 15) == 0) {
      // Both aligned: the direction by the 4 KiB rule, so loads do not meet recent stores of the
      // same low address bits.
      const int64_t delta = static_cast<int64_t>(reinterpret_cast<uintptr_t>(s) & 4095) -
                            static_cast<int64_t>(reinterpret_cast<uintptr_t>(d) & 4095);
      if ((delta > 0 && delta <= 160) || delta < -3936) {
        Blocks64(s, d, n);
      } else {
        Backward(s, d, n);
        return dst;
      }
    } else {
      Blocks64(s, d, n);
    }
  }
  ShortPieces(s, d, n);
  return dst;
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_AVX
namespace {
inline __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline void Store32A(uint8_t* p, __m256i v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

// Pieces of 128 down to 1 byte by the bits of the count (below 256 bytes).
void Pieces(const uint8_t* s, uint8_t* d, int64_t n) {
  int64_t i = 0;
  for (int64_t piece = 128; piece >= 32; piece /= 2)
    if (n & piece)
      for (int64_t end = i + piece; i < end; i += 32) Store32(d + i, Load32(s + i));
  for (int64_t piece = 16; piece >= 1; piece /= 2)
    if (n & piece) {
      std::memcpy(d + i, s + i, static_cast<size_t>(piece));
      i += piece;
    }
}
}  // namespace

uint8_t* vexa_own_CopyBytes_avx(const uint8_t* src, uint8_t* dst, int32_t count) {
  const uint8_t* s = src;
  uint8_t* d = dst;
  int64_t n = count;
  if (n < 256) {
    Pieces(s, d, n);
    return dst;
  }
  Store32(d, Load32(s));
  const int64_t advance = 32 - static_cast<int64_t>(reinterpret_cast<uintptr_t>(d) & 31);
  s += advance;
  d += advance;
  n -= advance;
  if (n >= 0x4000) {
    // Backward: the odd end piece with two 32-byte moves, then 64-byte blocks toward the start.
    int64_t end = n;
    const int64_t odd = n & 63;
    if (odd != 0) {
      Store32(d + end - 32, Load32(s + end - 32));
      Store32(d + end - 64, Load32(s + end - 64));
      end -= odd;
    }
    while (end > 0) {
      end -= 64;
      const __m256i a = Load32(s + end), b = Load32(s + end + 32);
      Store32A(d + end + 32, b);
      Store32A(d + end, a);
    }
    return dst;
  }
  if ((reinterpret_cast<uintptr_t>(s) & 15) == 0) {
    for (; n >= 256; n -= 256, s += 256, d += 256) {
      __m256i v[8];
      for (int i = 0; i < 8; ++i) v[i] = Load32(s + 32 * i);
      for (int i = 0; i < 8; ++i) Store32A(d + 32 * i, v[i]);
    }
  } else {
    for (; n >= 64; n -= 64, s += 64, d += 64) {
      const __m128i a = Load16(s), b = Load16(s + 16), c = Load16(s + 32), e = Load16(s + 48);
      Store16A(d, a);
      Store16A(d + 16, b);
      Store16A(d + 32, c);
      Store16A(d + 48, e);
    }
  }
  Pieces(s, d, n);
  return dst;
}

// The string moves: 4-byte units when source and destination agree modulo 4 (after 1 to 3 bytes
// that align both), 2-byte units when they agree modulo 2, else single bytes. The direction flag
// is clear on entry by the calling convention, so there is nothing to save.
uint8_t* vexa_own_MoveBytesString_avx(const uint8_t* src, uint8_t* dst, int32_t count) {
  const uint8_t* s = src;
  uint8_t* d = dst;
  size_t n = static_cast<size_t>(count);
  const uintptr_t diff = reinterpret_cast<uintptr_t>(s) ^ reinterpret_cast<uintptr_t>(d);
  if ((diff & 3) == 0) {
    while (n > 0 && (reinterpret_cast<uintptr_t>(d) & 3) != 0) {
      *d++ = *s++;
      --n;
    }
    size_t units = n / 4;
    n &= 3;
    __asm__ volatile("rep movsl" : "+D"(d), "+S"(s), "+c"(units) : : "memory");
  } else if ((diff & 1) == 0) {
    if (n > 0 && (reinterpret_cast<uintptr_t>(d) & 1) != 0) {
      *d++ = *s++;
      --n;
    }
    size_t units = n / 2;
    n &= 1;
    __asm__ volatile("rep movsw" : "+D"(d), "+S"(s), "+c"(units) : : "memory");
  }
  __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
  return dst;
}

VexaStatus vexasCopy_8u_avx(const uint8_t* src, uint8_t* dst, int32_t count) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (count <= 0) return vexaStsBadSize;
  if (count < 0x8000)
    vexa_own_CopyBytes_avx(src, dst, count);
  else
    vexa_own_MoveBytesString_avx(src, dst, count);
  return vexaStsNoError;
}
#endif

#if VEXA_LEVEL == VEXA_LEVEL_AVX2
// The same kernels as level 5.
VexaStatus vexasCopy_8u_avx2(const uint8_t* src, uint8_t* dst, int32_t count) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (count <= 0) return vexaStsBadSize;
  if (count < 0x8000)
    vexa_own_CopyBytes_avx(src, dst, count);
  else
    vexa_own_MoveBytesString_avx(src, dst, count);
  return vexaStsNoError;
}

namespace {

// A plane fill of `elem`-byte pixels (1, 3 or 4): contiguous rows as one; per row, the bytes up
// to the destination's 32-byte boundary, then aligned 32-byte stores of the pattern at the phase
// reached (one vector per period of 32 bytes, three for the 96 bytes of three-byte pixels), then
// the tail. `period` holds the pixel repeated from its first byte, long enough for any phase.
template <int kElem>
void FillPlane(const uint8_t* value, uint8_t* dst, int32_t step, int32_t width, int32_t height,
               bool nt) {
  constexpr int kVectors = kElem == 3 ? 3 : 1;
  constexpr int64_t kUnit = 32 * kVectors;
  alignas(32) uint8_t period[kUnit + 32 + kElem];
  std::memcpy(period, value, kElem);
  for (size_t have = kElem; have < sizeof period; have *= 2)
    std::memcpy(period + have, period, std::min(have, sizeof period - have));
  int64_t rowBytes = int64_t{width} * kElem;
  if (step == rowBytes) {
    rowBytes *= height;
    height = 1;
  }
  for (int32_t y = 0; y < height; ++y, dst += step) {
    uint8_t* d = dst;
    int64_t n = rowBytes;
    int64_t head = static_cast<int64_t>((32 - (reinterpret_cast<uintptr_t>(d) & 31)) & 31);
    if (head > n) head = n;
    std::memcpy(d, period, static_cast<size_t>(head));
    d += head;
    n -= head;
    const int phase = static_cast<int>(head % kElem);
    __m256i v[kVectors];
    for (int i = 0; i < kVectors; ++i)
      v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(period + phase + 32 * i));
    // Units of kUnit bytes keep the phase; the vectors are stored in order within each.
    if (nt) {
      for (; n >= kUnit; n -= kUnit, d += kUnit)
        for (int i = 0; i < kVectors; ++i)
          _mm256_stream_si256(reinterpret_cast<__m256i*>(d + 32 * i), v[i]);
    } else {
      for (; n >= 2 * kUnit; n -= 2 * kUnit, d += 2 * kUnit)
        for (int i = 0; i < 2 * kVectors; ++i)
          _mm256_store_si256(reinterpret_cast<__m256i*>(d + 32 * i), v[i % kVectors]);
      for (; n >= kUnit; n -= kUnit, d += kUnit)
        for (int i = 0; i < kVectors; ++i)
          _mm256_store_si256(reinterpret_cast<__m256i*>(d + 32 * i), v[i]);
    }
    // The tail continues at the same phase (a whole number of units passed).
    std::memcpy(d, period + phase, static_cast<size_t>(n));
  }
  if (nt) _mm_sfence();
}

}  // namespace

void vexa_own_SetPlaneC4_8u_avx2(const uint8_t* value, uint8_t* dst, int32_t step, int32_t width,
                                 int32_t height) {
  // Counted in 4-byte units: beyond 0x180000 units, against a quarter of the cache size.
  const int64_t units = int64_t{width} * height;
  FillPlane<4>(value, dst, step, width, height,
               vexa_own_StreamsByCacheSize(units, 0x180000, 4) != 0);
}

void vexa_own_SetPlaneC3_8u_avx2(const uint8_t* value, uint8_t* dst, int32_t step, int32_t width,
                                 int32_t height) {
  const int64_t total = int64_t{width} * 3 * height;
  FillPlane<3>(value, dst, step, width, height,
               vexa_own_StreamsByCacheSize(total, 0x600000, 1) != 0);
}

void vexa_own_SetPlane8u_avx2(uint8_t value, uint8_t* dst, int32_t step, int32_t width,
                              int32_t height) {
  const int64_t total = int64_t{width} * height;
  FillPlane<1>(&value, dst, step, width, height,
               vexa_own_StreamsByCacheSize(total, 0x600000, 1) != 0);
}
#endif

}  // namespace vexa::service
