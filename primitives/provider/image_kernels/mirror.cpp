// Row swaps and row reversals, one build per level; every level runs the same 128-bit code and
// the avx levels clear the upper vector state before they return. No unaligned 16-byte store is
// issued: the 16-byte paths run only behind their alignment tests. Every path with non-temporal
// stores ends with one store fence.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "primitives/provider/image_kernels/mirror.h"
#include "primitives/provider/levels.h"

#if VEXA_LEVEL != VEXA_LEVEL_GENERIC

namespace vexa::provider {
namespace {

// Declared first in each kernel, so its destructor runs last, on early returns too. Copying is
// deleted, which ties one clear to one call.
struct UpperClear {
  UpperClear() = default;
  UpperClear(const UpperClear&) = delete;
  UpperClear& operator=(const UpperClear&) = delete;
  ~UpperClear() {
#ifdef __AVX__
    _mm256_zeroupper();
#endif
  }
};

inline bool Multiple(const void* p, uintptr_t n) {
  return (reinterpret_cast<uintptr_t>(p) % n) == 0;
}
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline __m128i LoadA(const uint8_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i LoadU(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreA(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreNT(uint8_t* p, __m128i v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
inline void StoreNT4(uint8_t* p, const uint8_t* s) {
  int v;
  std::memcpy(&v, s, 4);
  _mm_stream_si32(reinterpret_cast<int*>(p), v);
}

template <int N>
inline void SwapBytes(uint8_t* a, uint8_t* b) {
  uint8_t t[N];
  std::memcpy(t, a, N);
  std::memcpy(a, b, N);
  std::memcpy(b, t, N);
}

// Four 4-byte pixels, or two 8-byte ones, in reverse order.
inline __m128i Reverse32(__m128i v) { return _mm_shuffle_epi32(v, 0x1B); }
// 0x4E picks lanes 2, 3, 0, 1, so the 8-byte halves change places and the bytes within each stay
// in order.
inline __m128i Reverse64(__m128i v) { return _mm_shuffle_epi32(v, 0x4E); }

// The two 4-byte pixels of an 8-byte piece exchanged.
inline uint64_t SwapHalves(uint64_t v) { return (v << 32) | (v >> 32); }

}  // namespace

// Aligns b bytewise, then lets the alignment that a has left pick the largest step. With len 100,
// b at 12 past a 16-byte boundary and a on one, 4 bytes go singly, a is then at 4, and twelve
// 8-byte swaps finish the remaining 96.
void VEXA_FN(vexa_own_SwapRows)(void* rowA, void* rowB, uint32_t len) {
  UpperClear clear;
  uint8_t* a = static_cast<uint8_t*>(rowA);
  uint8_t* b = static_cast<uint8_t*>(rowB);
  uint32_t n = len;
  while (n > 0 && !Multiple(b, 16)) {
    SwapBytes<1>(a++, b++);
    --n;
  }
  uint32_t unit = 16;
  if (!Multiple(a, 16)) {
    const uintptr_t low = reinterpret_cast<uintptr_t>(a) & 15;
    // low is non-zero here. For low = 12 (binary 1100) the result is 4, the largest power of two
    // that divides a.
    unit = static_cast<uint32_t>(low & (~low + 1));  // lowest set address bit
  }
  // Each unit moves twice its size, and halving it picks up what the larger step left. With both
  // rows aligned and n = 47 the steps are 32, 8, 4 and 2 bytes, and one byte is left for the end.
  for (; unit >= 1; unit /= 2) {
    while (n >= 2 * unit) {
      switch (unit) {
        case 16: {
          // Unit 16 means a passed its test, and b can have missed its boundary only if n ran out,
          // in which case this body is not entered. All four loads come before the first store.
          const __m128i x0 = LoadA(a), x1 = LoadA(a + 16), y0 = LoadA(b), y1 = LoadA(b + 16);
          StoreA(a, y0);
          StoreA(a + 16, y1);
          StoreA(b, x0);
          StoreA(b + 16, x1);
          break;
        }
        case 8:
          SwapBytes<16>(a, b);
          break;
        case 4:
          SwapBytes<8>(a, b);
          break;
        case 2:
          SwapBytes<4>(a, b);
          break;
        default:
          SwapBytes<2>(a, b);
          break;
      }
      a += 2 * unit;
      b += 2 * unit;
      n -= 2 * unit;
    }
  }
  if (n == 1) SwapBytes<1>(a, b);
}

// dstEnd is one past the last destination byte: pixel i lands at dstEnd - 4 * (i + 1). The rows
// must not overlap, since a write could hit source pixels not yet read.
void VEXA_FN(vexa_own_ReverseRow32)(const void* src, void* dstEnd, uint32_t count, uint32_t nt) {
  UpperClear clear;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* e = static_cast<uint8_t*>(dstEnd);
  uint32_t n = count;
  // Steps of 4 bytes can never bring such an end to a 4-byte boundary, so the whole row goes by
  // memcpy, nt is ignored and no fence is needed.
  if (!Multiple(e, 4)) {
    for (; n > 0; --n, s += 4, e -= 4) std::memcpy(e - 4, s, 4);
    return;
  }
  if (nt == 0) {
    // StoreA needs e on 16 bytes. The loads are unaligned ones, so the 8-byte test on s picks a
    // path and is not needed for correctness.
    const bool vector = Multiple(e, 16) && Multiple(s, 8);
    if (vector) {
      // The four vectors of a step loaded first, then stored, so no step waits on a loop test.
      for (; n >= 16; n -= 16, s += 64, e -= 64) {
        const __m128i a = LoadU(s), b = LoadU(s + 16), c = LoadU(s + 32), d = LoadU(s + 48);
        StoreA(e - 16, Reverse32(a));
        StoreA(e - 32, Reverse32(b));
        StoreA(e - 48, Reverse32(c));
        StoreA(e - 64, Reverse32(d));
      }
    } else {
      for (; n >= 16; n -= 16, s += 64, e -= 64)
        for (int k = 0; k < 16; ++k) std::memcpy(e - 4 * (k + 1), s + 4 * k, 4);
    }
    for (; n > 0; --n, s += 4, e -= 4) std::memcpy(e - 4, s, 4);
    return;
  }
  // There is no head step: an end that is on 4 bytes but not on 16 sends the whole row through the
  // 4-byte streaming loop below.
  if (Multiple(e, 16))
    for (; n >= 16; n -= 16, s += 64, e -= 64) {
      const __m128i a = LoadU(s), b = LoadU(s + 16), c = LoadU(s + 32), d = LoadU(s + 48);
      StoreNT(e - 16, Reverse32(a));
      StoreNT(e - 32, Reverse32(b));
      StoreNT(e - 48, Reverse32(c));
      StoreNT(e - 64, Reverse32(d));
    }
  for (; n > 0; --n, s += 4, e -= 4) StoreNT4(e - 4, s);
  // Non-temporal stores are weakly ordered; the fence puts them before any store that follows the
  // call.
  _mm_sfence();
}

void VEXA_FN(vexa_own_ReverseRow64)(const void* src, void* dstEnd, uint32_t count, uint32_t nt) {
  UpperClear clear;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* e = static_cast<uint8_t*>(dstEnd);
  uint32_t n = count;
  if (!Multiple(e, 8)) {
    for (; n > 0; --n, s += 8, e -= 8) std::memcpy(e - 8, s, 8);
    return;
  }
  auto single = [nt](uint8_t* d, const uint8_t* p) {
    if (nt != 0) {
      StoreNT4(d, p);
      StoreNT4(d + 4, p + 4);
    } else {
      std::memcpy(d, p, 8);
    }
  };
  // An 8-byte boundary that is not a 16-byte one is 8 bytes off, so one element is enough to align
  // e for StoreA and StoreNT.
  if (n > 0 && !Multiple(e, 16)) {
    single(e - 8, s);
    --n;
    s += 8;
    e -= 8;
  }
  for (; n >= 8; n -= 8, s += 64, e -= 64)
    for (int j = 0; j < 4; ++j) {
      // Two 8-byte loads accept any source alignment. For j = 0, element 0 ends up at e - 8 and
      // element 1 at e - 16.
      const __m128i v = Reverse64(_mm_unpacklo_epi64(Load8(s + 16 * j), Load8(s + 16 * j + 8)));
      if (nt != 0)
        StoreNT(e - 16 * (j + 1), v);
      else
        StoreA(e - 16 * (j + 1), v);
    }
  for (; n > 0; --n, s += 8, e -= 8) single(e - 8, s);
  if (nt != 0) _mm_sfence();
}

void VEXA_FN(vexa_own_ReverseRow128)(const void* src, void* dstEnd, uint32_t count, uint32_t nt) {
  UpperClear clear;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* e = static_cast<uint8_t*>(dstEnd);
  uint32_t n = count;
  // Steps of 16 keep both alignments, so one test covers the row. When it fails, nt is ignored.
  if (!(Multiple(s, 16) && Multiple(e, 16))) {
    for (; n > 0; --n, s += 16, e -= 16) std::memcpy(e - 16, s, 16);
    return;
  }
  auto put = [nt](uint8_t* d, __m128i v) {
    if (nt != 0)
      StoreNT(d, v);
    else
      StoreA(d, v);
  };
  for (; n >= 8; n -= 8, s += 128, e -= 128)
    for (int j = 0; j < 8; ++j) put(e - 16 * (j + 1), LoadA(s + 16 * j));
  for (; n > 0; --n, s += 16, e -= 16) {
    if (nt != 0)
      StoreNT(e - 16, LoadA(s));
    else
      std::memcpy(e - 16, s, 16);
  }
  if (nt != 0) _mm_sfence();
}

// Swaps count pixel pairs, working inwards from both ends. A whole row of 5 pixels takes count 2:
// 0 with 4, 1 with 3, and pixel 2 stays. The two ranges must not overlap, or later steps would
// swap pixels back.
void VEXA_FN(vexa_own_ReverseRow32I)(void* front, void* backEnd, uint32_t count) {
  UpperClear clear;
  uint8_t* f = static_cast<uint8_t*>(front);
  uint8_t* e = static_cast<uint8_t*>(backEnd);
  uint32_t n = count;
  if (n == 0) return;
  if (Multiple(f, 8) && Multiple(e, 8)) {
    if (Multiple(f, 16) && Multiple(e, 16)) {
      for (; n >= 8; n -= 8, f += 32, e -= 32) {
        const __m128i f0 = LoadA(f), f1 = LoadA(f + 16), b0 = LoadA(e - 16), b1 = LoadA(e - 32);
        StoreA(f, Reverse32(b0));
        StoreA(f + 16, Reverse32(b1));
        StoreA(e - 16, Reverse32(f0));
        StoreA(e - 32, Reverse32(f1));
      }
    } else {
      for (; n >= 8; n -= 8, f += 32, e -= 32) {
        uint64_t fr[4], bk[4];
        for (int i = 0; i < 4; ++i) {
          std::memcpy(&fr[i], f + 8 * i, 8);
          std::memcpy(&bk[i], e - 8 * (i + 1), 8);
        }
        for (int i = 0; i < 4; ++i) {
          // Back piece i counts from the end. In a 16-pixel row with count 8, piece 0 holds pixels
          // 14 and 15, and the front must receive 15, 14, hence the swapped halves.
          const uint64_t x = SwapHalves(bk[i]), y = SwapHalves(fr[i]);
          std::memcpy(f + 8 * i, &x, 8);
          std::memcpy(e - 8 * (i + 1), &y, 8);
        }
      }
    }
  }
  for (; n > 0; --n, f += 4, e -= 4) SwapBytes<4>(f, e - 4);
}

void VEXA_FN(vexa_own_ReverseRow64I)(void* front, void* backEnd, uint32_t count) {
  UpperClear clear;
  uint8_t* f = static_cast<uint8_t*>(front);
  uint8_t* e = static_cast<uint8_t*>(backEnd);
  uint32_t n = count;
  if (n == 0) return;
  // f needs no test of its own here: the path that is not 16-byte aligned copies through memcpy.
  if (Multiple(e, 8)) {
    if (Multiple(f, 16) && Multiple(e, 16)) {
      for (; n >= 4; n -= 4, f += 32, e -= 32) {
        const __m128i f0 = LoadA(f), f1 = LoadA(f + 16), b0 = LoadA(e - 16), b1 = LoadA(e - 32);
        StoreA(f, Reverse64(b0));
        StoreA(f + 16, Reverse64(b1));
        StoreA(e - 16, Reverse64(f0));
        StoreA(e - 32, Reverse64(f1));
      }
    } else {
      for (; n >= 4; n -= 4, f += 32, e -= 32) {
        uint64_t fr[4], bk[4];
        for (int i = 0; i < 4; ++i) {
          std::memcpy(&fr[i], f + 8 * i, 8);
          std::memcpy(&bk[i], e - 8 * (i + 1), 8);
        }
        for (int i = 0; i < 4; ++i) {
          std::memcpy(f + 8 * i, &bk[i], 8);
          std::memcpy(e - 8 * (i + 1), &fr[i], 8);
        }
      }
    }
  }
  for (; n > 0; --n, f += 8, e -= 8) SwapBytes<8>(f, e - 8);
}

void VEXA_FN(vexa_own_ReverseRow128I)(void* front, void* backEnd, uint32_t count) {
  UpperClear clear;
  uint8_t* f = static_cast<uint8_t*>(front);
  uint8_t* e = static_cast<uint8_t*>(backEnd);
  uint32_t n = count;
  if (n == 0) return;
  if (Multiple(f, 16) && Multiple(e, 16))
    for (; n >= 8; n -= 8, f += 128, e -= 128) {
      // Both 128-byte blocks are held in full before either is written, so neither side loses
      // data.
      __m128i x[8], y[8];
      for (int j = 0; j < 8; ++j) {
        x[j] = LoadA(f + 16 * j);
        y[j] = LoadA(e - 16 * (j + 1));
      }
      for (int j = 0; j < 8; ++j) {
        StoreA(f + 16 * j, y[j]);
        StoreA(e - 16 * (j + 1), x[j]);
      }
    }
  for (; n > 0; --n, f += 16, e -= 16) SwapBytes<16>(f, e - 16);
}

#if VEXA_LEVEL == VEXA_LEVEL_MOVBE

namespace {

// Fewer than 16 bytes: 8, then 4, then the last 1 to 3 singly.
inline void CopySmall(const uint8_t*& s, uint8_t*& d, uint32_t& n) {
  if (n & 8) {
    std::memcpy(d, s, 8);
    s += 8, d += 8, n -= 8;
  }
  if (n & 4) {
    std::memcpy(d, s, 4);
    s += 4, d += 4, n -= 4;
  }
  for (; n > 0; --n) *d++ = *s++;
}

inline __m128i LoadBySource(const uint8_t* s, bool aligned) {
  return aligned ? LoadA(s) : _mm_unpacklo_epi64(Load8(s), Load8(s + 8));
}

}  // namespace

void vexa_own_CopyRowWide8u_movbe(const void* src, void* dst, uint32_t len, uint32_t nt) {
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t n = len;
  if (n < 16) {
    CopySmall(s, d, n);
    return;
  }
  // The lowest address bit goes first, and each move may carry into the next. With d at 5 past a
  // 16-byte boundary, pieces 1, 2 and 8 add the missing 11. The head takes at most 15 bytes, so n,
  // at least 16, cannot wrap.
  for (uint32_t piece = 1; piece <= 8; piece *= 2)
    if ((reinterpret_cast<uintptr_t>(d) & piece) != 0) {
      std::memcpy(d, s, piece);
      s += piece, d += piece, n -= piece;
    }
  const bool aligned = Multiple(s, 16);
  if (n >= 128 && nt != 0) {
    for (; n >= 16 && !Multiple(d, 64); n -= 16, s += 16, d += 16)
      StoreA(d, LoadBySource(s, aligned));
    for (; n >= 16; n -= 16, s += 16, d += 16) StoreNT(d, LoadBySource(s, aligned));
    _mm_sfence();
    CopySmall(s, d, n);
    return;
  }
  for (; n >= 128; n -= 128, s += 128, d += 128) {
    __m128i v[8];
    for (int j = 0; j < 8; ++j) v[j] = LoadBySource(s + 16 * j, aligned);
    for (int j = 0; j < 8; ++j) StoreA(d + 16 * j, v[j]);
  }
  // n is below 128, so its bits name the blocks: 100 gives 64 and 32 and leaves 4 for CopySmall.
  for (uint32_t block = 64; block >= 16; block /= 2)
    if (n & block) {
      for (uint32_t j = 0; j < block; j += 16) StoreA(d + j, LoadBySource(s + j, aligned));
      s += block, d += block, n -= block;
    }
  CopySmall(s, d, n);
}

#endif  // movbe

}  // namespace vexa::provider

#endif  // not generic
