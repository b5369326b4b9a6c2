// Mirrors of one-channel images of 1, 2 and 4-byte pixels about axes 0 to 2 (out of place and in
// place) and about the two diagonals, one object per level. Pixels are moved whole; every level
// makes the same checks in the same order and writes the same pixels. Row lengths and offsets are
// counted in 64 bits, and row copies go to the 32-bit kernels in runs that fit them.
#include <immintrin.h>

#include "primitives/provider/image/image_support.h"
#include "primitives/provider/image_kernels/mirror.h"
#include "primitives/provider/image_kernels/row_copy.h"
#include "primitives/provider/vexa_types.h"

namespace vexa::provider {

#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
namespace {

// The row kernels of a 4- or 8-byte-pixel mirror variant and its streaming threshold. Rows of
// more than 2 GiB go to the 32-bit copy and swap lengths in runs; pixel counts fit them.
struct C4Own {
  static constexpr int64_t kPixel = 4, kThreshold = 1048576;
  static void Copy(const uint8_t* s, uint8_t* d, uint32_t n, uint32_t nt) {
    VEXA_FN(vexa_own_CopyRow8u)(s, d, n, static_cast<int32_t>(nt));
  }
  static void Reverse(const void* s, void* e, uint32_t n, uint32_t nt) {
    VEXA_FN(vexa_own_ReverseRow32)(s, e, n, nt);
  }
  static void ReverseI(void* f, void* b, uint32_t n) { VEXA_FN(vexa_own_ReverseRow32I)(f, b, n); }
  static void Swap(void* a, void* b, uint32_t n) { VEXA_FN(vexa_own_SwapRows)(a, b, n); }
};
struct C8Own {
  static constexpr int64_t kPixel = 8, kThreshold = 1048576;
  static void Copy(const uint8_t* s, uint8_t* d, uint32_t n, uint32_t nt) {
    VEXA_FN(vexa_own_CopyRow8u)(s, d, n, static_cast<int32_t>(nt));
  }
  static void Reverse(const void* s, void* e, uint32_t n, uint32_t nt) {
    VEXA_FN(vexa_own_ReverseRow64)(s, e, n, nt);
  }
  static void ReverseI(void* f, void* b, uint32_t n) { VEXA_FN(vexa_own_ReverseRow64I)(f, b, n); }
  static void Swap(void* a, void* b, uint32_t n) { VEXA_FN(vexa_own_SwapRows)(a, b, n); }
};
// The movbe-level kernels, with the wide row copy and half the threshold.
struct C4Movbe {
  static constexpr int64_t kPixel = 4, kThreshold = 524288;
  static void Copy(const uint8_t* s, uint8_t* d, uint32_t n, uint32_t nt) {
    vexa_own_CopyRowWide8u_movbe(s, d, n, nt);
  }
  static void Reverse(const void* s, void* e, uint32_t n, uint32_t nt) {
    vexa_own_ReverseRow32_movbe(s, e, n, nt);
  }
  static void ReverseI(void* f, void* b, uint32_t n) { vexa_own_ReverseRow32I_movbe(f, b, n); }
  static void Swap(void* a, void* b, uint32_t n) { vexa_own_SwapRows_movbe(a, b, n); }
};
struct C8Movbe {
  static constexpr int64_t kPixel = 8, kThreshold = 524288;
  static void Copy(const uint8_t* s, uint8_t* d, uint32_t n, uint32_t nt) {
    vexa_own_CopyRowWide8u_movbe(s, d, n, nt);
  }
  static void Reverse(const void* s, void* e, uint32_t n, uint32_t nt) {
    vexa_own_ReverseRow64_movbe(s, e, n, nt);
  }
  static void ReverseI(void* f, void* b, uint32_t n) { vexa_own_ReverseRow64I_movbe(f, b, n); }
  static void Swap(void* a, void* b, uint32_t n) { vexa_own_SwapRows_movbe(a, b, n); }
};

// One-channel row mirrors of levels 1 to 7 (1-, 2- and 4-byte pixels): 32-byte blocks reversed in
// registers, then a 16-byte and an 8-byte block and single pixels. The 8u rows of levels 6 and 7
// take their alignment at 32 bytes.
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
constexpr int64_t kRowAlign8u = 32;
#else
constexpr int64_t kRowAlign8u = 16;
#endif
// Streaming threshold of the aligned row mirrors: (srcStep + dstStep) x height, in 64 bits.
constexpr int64_t kRowMirrorThreshold = 1048576;

inline bool MultipleOf(const void* p, int64_t n) {
  return reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(n) == 0;
}
inline __m128i LoadU16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreU16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The E-byte pixels of a vector in reverse order.
template <int E>
inline __m128i RevPixels(__m128i v) {
  if constexpr (E == 4) {
    return _mm_shuffle_epi32(v, 0x1B);
  } else {
#if VEXA_LEVEL >= VEXA_LEVEL_SSSE3
    const __m128i m = E == 1 ? _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
                             : _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
    return _mm_shuffle_epi8(v, m);
#else
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_shuffle_epi32(v, 0x1B), 0xB1), 0xB1);
    if constexpr (E == 1) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    return v;
#endif
  }
}
// The pixels of an 8-byte piece in reverse order (in the low half).
template <int E>
inline __m128i RevPiece8(const uint8_t* p) {
  return _mm_srli_si128(RevPixels<E>(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))), 8);
}
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
// 32 bytes in reverse order: bytes reversed within each 16-byte lane, then the lanes exchanged.
inline __m256i Rev32Bytes(__m256i v) {
  const __m256i m = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14,
                                     13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, m), 0x4E);
}
inline __m256i LoadU32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void StoreU32(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
#endif

// One 32-byte block of source pixels reversed so that it ends at `e`: one 32-byte register for 8u
// pixels at levels 6 and 7, two 16-byte ones otherwise.
template <int E, bool Nt>
inline void PutReversed32(const uint8_t* s, uint8_t* e) {
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
  if constexpr (E == 1) {
    const __m256i r = Rev32Bytes(LoadU32(s));
    if constexpr (Nt)
      _mm256_stream_si256(reinterpret_cast<__m256i*>(e - 32), r);
    else
      StoreU32(e - 32, r);
    return;
  }
#endif
  const __m128i a = LoadU16(s), b = LoadU16(s + 16);
  if constexpr (Nt) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(e - 16), RevPixels<E>(a));
    _mm_stream_si128(reinterpret_cast<__m128i*>(e - 32), RevPixels<E>(b));
  } else {
    StoreU16(e - 16, RevPixels<E>(a));
    StoreU16(e - 32, RevPixels<E>(b));
  }
}

// Out of place, axis 1 (`both` false) or 2: source row y reversed into destination row y or
// H-1-y. Aligned regions above the threshold write their 32- and 16-byte blocks with streaming
// stores and end with one fence.
template <int E, bool Nt>
void MirrorVertRowsAs(const uint8_t* src, int32_t srcStep, uint8_t* end0, int64_t move, int64_t rb,
                      int64_t h) {
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* s = RowAt(src, srcStep, y);
    uint8_t* e = end0 + y * move;
    int64_t n = rb;
    for (; n >= 32; n -= 32, s += 32, e -= 32) PutReversed32<E, Nt>(s, e);
    if (n >= 16) {
      if constexpr (Nt)
        _mm_stream_si128(reinterpret_cast<__m128i*>(e - 16), RevPixels<E>(LoadU16(s)));
      else
        StoreU16(e - 16, RevPixels<E>(LoadU16(s)));
      n -= 16, s += 16, e -= 16;
    }
    if (n >= 8) {
      Store8(e - 8, RevPiece8<E>(s));
      n -= 8, s += 8, e -= 8;
    }
    for (; n > 0; n -= E, s += E, e -= E) std::memcpy(e - E, s, E);
  }
}

template <int E>
void MirrorVertRows(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, int64_t w,
                    int64_t h, bool both) {
  const int64_t rb = w * E, align = E == 1 ? kRowAlign8u : 16;
  uint8_t* end0 = (both ? RowAt(dst, dstStep, h - 1) : dst) + rb;
  const int64_t move = both ? -int64_t{dstStep} : int64_t{dstStep};
  const bool aligned = MultipleOf(src, align) && srcStep % align == 0 && MultipleOf(end0, align) &&
                       dstStep % align == 0;
  if (aligned && (int64_t{srcStep} + dstStep) * h > kRowMirrorThreshold) {
    MirrorVertRowsAs<E, true>(src, srcStep, end0, move, rb, h);
    _mm_sfence();
  } else {
    MirrorVertRowsAs<E, false>(src, srcStep, end0, move, rb, h);
  }
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
  _mm256_zeroupper();
#endif
}

// Exchanges front pixel k with back pixel k counted from `back` (one past the back range), for k
// below `pairs`; every block is read on both sides before it is written.
template <int E>
void ReverseSwap(uint8_t* f, uint8_t* b, int64_t pairs) {
  int64_t n = pairs * E;
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
  if constexpr (E == 1) {
    for (; n >= 32; n -= 32, f += 32, b -= 32) {
      const __m256i f0 = LoadU32(f), b0 = LoadU32(b - 32);
      StoreU32(f, Rev32Bytes(b0));
      StoreU32(b - 32, Rev32Bytes(f0));
    }
  }
#endif
  for (; n >= 32; n -= 32, f += 32, b -= 32) {
    const __m128i f0 = LoadU16(f), f1 = LoadU16(f + 16), b0 = LoadU16(b - 16), b1 = LoadU16(b - 32);
    StoreU16(f, RevPixels<E>(b0));
    StoreU16(f + 16, RevPixels<E>(b1));
    StoreU16(b - 16, RevPixels<E>(f0));
    StoreU16(b - 32, RevPixels<E>(f1));
  }
  if (n >= 16) {
    const __m128i f0 = LoadU16(f), b0 = LoadU16(b - 16);
    StoreU16(f, RevPixels<E>(b0));
    StoreU16(b - 16, RevPixels<E>(f0));
    n -= 16, f += 16, b -= 16;
  }
  if (n >= 8) {
    const __m128i f0 = RevPiece8<E>(f), b0 = RevPiece8<E>(b - 8);
    Store8(f, b0);
    Store8(b - 8, f0);
    n -= 8, f += 8, b -= 8;
  }
  for (; n > 0; n -= E, f += E, b -= E) {
    uint8_t t[E];
    std::memcpy(t, f, E);
    std::memcpy(f, b - E, E);
    std::memcpy(b - E, t, E);
  }
}

// In place, axis 1 or 2, ordinary stores.
template <int E>
void MirrorVertRowsI(uint8_t* p, int32_t step, int64_t w, int64_t h, bool both) {
  const int64_t rb = w * E;
  auto row = [&](int64_t y) { return RowAt(p, step, y); };
  if (!both) {
    for (int64_t y = 0; y < h; ++y) ReverseSwap<E>(row(y), row(y) + rb, w / 2);
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
    _mm256_zeroupper();
#endif
    return;
  }
  for (int64_t y = 0; y < h / 2; ++y) ReverseSwap<E>(row(y), row(h - 1 - y) + rb, w);
  if (h % 2 != 0) ReverseSwap<E>(row(h / 2), row(h / 2) + rb, w / 2);
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
  _mm256_zeroupper();
#endif
}

// Row moves of the axis-0 mirrors in vector blocks, then one piece each of the halving sizes the
// remainder holds. Levels 6 and 7 move 32-byte registers, the others 16-byte ones.
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
constexpr int64_t kFlipAlign = 32;
template <bool A>
inline void Swap32(uint8_t* a, uint8_t* b) {
  auto* pa = reinterpret_cast<__m256i*>(a);
  auto* pb = reinterpret_cast<__m256i*>(b);
  const __m256i x = A ? _mm256_load_si256(pa) : _mm256_loadu_si256(pa);
  const __m256i y = A ? _mm256_load_si256(pb) : _mm256_loadu_si256(pb);
  A ? _mm256_store_si256(pa, y) : _mm256_storeu_si256(pa, y);
  A ? _mm256_store_si256(pb, x) : _mm256_storeu_si256(pb, x);
}
inline void Copy32(const uint8_t* s, uint8_t* d) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d),
                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
}
#else
constexpr int64_t kFlipAlign = 16;
#endif
template <bool A>
inline void Swap16(uint8_t* a, uint8_t* b) {
  auto* pa = reinterpret_cast<__m128i*>(a);
  auto* pb = reinterpret_cast<__m128i*>(b);
  const __m128i x = A ? _mm_load_si128(pa) : _mm_loadu_si128(pa);
  const __m128i y = A ? _mm_load_si128(pb) : _mm_loadu_si128(pb);
  A ? _mm_store_si128(pa, y) : _mm_storeu_si128(pa, y);
  A ? _mm_store_si128(pb, x) : _mm_storeu_si128(pb, x);
}
template <int N>
inline void SwapPiece(uint8_t* a, uint8_t* b) {
  uint8_t x[N], y[N];
  std::memcpy(x, a, N);
  std::memcpy(y, b, N);
  std::memcpy(a, y, N);
  std::memcpy(b, x, N);
}
template <bool A>
inline void Swap32Block(uint8_t* a, uint8_t* b) {
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
  Swap32<A>(a, b);
#else
  Swap16<A>(a, b);
  Swap16<A>(a + 16, b + 16);
#endif
}

// Exchanges `n` bytes forwards: 64-byte blocks, then 32, 16, 8, 4, 2 and 1 where they fit.
template <bool A>
void SwapBytes(uint8_t* a, uint8_t* b, int64_t n) {
  for (; n >= 64; n -= 64, a += 64, b += 64) {
    Swap32Block<A>(a, b);
    Swap32Block<A>(a + 32, b + 32);
  }
  if (n >= 32) Swap32Block<A>(a, b), n -= 32, a += 32, b += 32;
  if (n >= 16) Swap16<A>(a, b), n -= 16, a += 16, b += 16;
  if (n >= 8) SwapPiece<8>(a, b), n -= 8, a += 8, b += 8;
  if (n >= 4) SwapPiece<4>(a, b), n -= 4, a += 4, b += 4;
  if (n >= 2) SwapPiece<2>(a, b), n -= 2, a += 2, b += 2;
  if (n >= 1) SwapPiece<1>(a, b);
}

// In place about axis 0, any pixel size: rows y and height-1-y exchanged for y below height/2
// (the middle row of an odd height untouched), aligned moves when the rows all are. Ordinary
// stores; `rowBytes` in 64 bits.
[[maybe_unused]] void VEXA_FN(vexa_own_FlipRowsI)(uint8_t* srcDst, int32_t srcDstStep,
                                                  int64_t rowBytes, int64_t height) {
  const bool aligned = MultipleOf(srcDst, kFlipAlign) && srcDstStep % kFlipAlign == 0;
  for (int64_t y = 0; y < height / 2; ++y) {
    uint8_t *a = RowAt(srcDst, srcDstStep, y), *b = RowAt(srcDst, srcDstStep, height - 1 - y);
    if (aligned)
      SwapBytes<true>(a, b, rowBytes);
    else
      SwapBytes<false>(a, b, rowBytes);
  }
}

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
// Copies `n` bytes with unaligned 32-byte moves in blocks of `Block` (64 or 128; a 128 block is
// followed by one 64-byte step when 64 remain), then one move each of 32, 16, 8, 4, 2 and 1.
template <int Block>
inline void CopyBlocks(const uint8_t* s, uint8_t* d, int64_t n) {
  for (; n >= Block; n -= Block, s += Block, d += Block)
    for (int k = 0; k < Block; k += 32) Copy32(s + k, d + k);
  if (Block == 128 && n >= 64) Copy32(s, d), Copy32(s + 32, d + 32), n -= 64, s += 64, d += 64;
  if (n >= 32) Copy32(s, d), n -= 32, s += 32, d += 32;
  if (n >= 16) StoreU16(d, LoadU16(s)), n -= 16, s += 16, d += 16;
  if (n >= 8) std::memcpy(d, s, 8), n -= 8, s += 8, d += 8;
  if (n >= 4) std::memcpy(d, s, 4), n -= 4, s += 4, d += 4;
  if (n >= 2) std::memcpy(d, s, 2), n -= 2, s += 2, d += 2;
  if (n >= 1) *d = *s;
}
// Out of place about axis 0, levels 6 and 7: source row y to destination row height-1-y,
// ordinary stores, no threshold; 8u rows in 64-byte blocks, 3-byte-pixel rows in 128-byte ones.
[[maybe_unused]] void VEXA_FN(vexa_own_MirrorHorz8u)(const uint8_t* src, int32_t srcStep,
                                                     uint8_t* dst, int32_t dstStep,
                                                     int64_t rowBytes, int64_t height) {
  for (int64_t y = 0; y < height; ++y)
    CopyBlocks<64>(RowAt(src, srcStep, y), RowAt(dst, dstStep, height - 1 - y), rowBytes);
}
[[maybe_unused]] void VEXA_FN(vexa_own_MirrorHorz8uC3)(const uint8_t* src, int32_t srcStep,
                                                       uint8_t* dst, int32_t dstStep,
                                                       int64_t rowBytes, int64_t height) {
  for (int64_t y = 0; y < height; ++y)
    CopyBlocks<128>(RowAt(src, srcStep, y), RowAt(dst, dstStep, height - 1 - y), rowBytes);
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_SSE41
// Packed mirrors about axis 1, levels 4 to 7. YUY2: one byte shuffle per vector reverses the
// macro-pixels (Y0 U Y1 V) and exchanges their lumas; levels 6 and 7 first exchange the 16-byte
// halves of a 32-byte vector.
inline __m128i Yuy2Mask() {
  return _mm_setr_epi8(14, 13, 12, 15, 10, 9, 8, 11, 6, 5, 4, 7, 2, 1, 0, 3);
}
// One macro-pixel with its lumas exchanged.
inline uint32_t Yuy2One(uint32_t x) {
  return (x & 0xFF00FF00u) | ((x >> 16) & 0xFFu) | ((x & 0xFFu) << 16);
}

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
constexpr int64_t kYuy2Vec = 32;
struct Yuy2Shuffler {
  __m256i mask = _mm256_broadcastsi128_si256(Yuy2Mask());
  __m256i operator()(__m256i v) const {
    return _mm256_shuffle_epi8(_mm256_permute2x128_si256(v, v, 1), mask);
  }
};
inline __m256i LanesFrom(int64_t first) {  // 32-bit lanes i >= first
  return _mm256_cmpgt_epi32(_mm256_setr_epi32(1, 2, 3, 4, 5, 6, 7, 8),
                            _mm256_set1_epi32(static_cast<int32_t>(first)));
}
inline __m256i LanesBelow(int64_t n) {  // 32-bit lanes i < n
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int32_t>(n)),
                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}
// `n` (below 8) macro-pixels ending at `se`, reversed, to `d`: one masked load, one masked store.
inline void Yuy2Part(const Yuy2Shuffler& sh, const uint8_t* se, uint8_t* d, int64_t n) {
  const __m256i v = _mm256_maskload_epi32(reinterpret_cast<const int*>(se - 32), LanesFrom(8 - n));
  _mm256_maskstore_epi32(reinterpret_cast<int*>(d), LanesBelow(n), sh(v));
}
#else
constexpr int64_t kYuy2Vec = 16;
struct Yuy2Shuffler {
  __m128i mask = Yuy2Mask();
  __m128i operator()(__m128i v) const { return _mm_shuffle_epi8(v, mask); }
};
// `n` (below 4) macro-pixels ending at `se`, reversed, to `d`: an 8-byte and a 4-byte piece.
inline void Yuy2Part(const Yuy2Shuffler& sh, const uint8_t* se, uint8_t* d, int64_t n) {
  if (n >= 2) {
    se -= 8;
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(se));
    Store8(d, _mm_srli_si128(sh(v), 8));
    d += 8;
    n -= 2;
  }
  if (n == 1) {
    uint32_t x;
    std::memcpy(&x, se - 4, 4);
    x = Yuy2One(x);
    std::memcpy(d, &x, 4);
  }
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
using Yuy2V = __m256i;
inline Yuy2V YLoad(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void YStore(uint8_t* p, Yuy2V v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline void YStoreA(uint8_t* p, Yuy2V v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
inline void YStream(uint8_t* p, Yuy2V v) { _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v); }
#else
using Yuy2V = __m128i;
inline Yuy2V YLoad(const uint8_t* p) { return LoadU16(p); }
inline void YStore(uint8_t* p, Yuy2V v) { StoreU16(p, v); }
inline void YStoreA(uint8_t* p, Yuy2V v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
inline void YStream(uint8_t* p, Yuy2V v) { _mm_stream_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

// All rows of a YUY2 region of even width. The fast path (destination and its step multiples of
// the vector, whole vectors per row) fills each row from its end with aligned stores, streaming
// when asked; any other layout fills forwards after a head that aligns the destination, with
// ordinary stores.
void VEXA_FN(vexa_own_MirrorYUY2Row)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                     int32_t dstStep, VexaiSize size, int32_t nonTemporal) {
  const Yuy2Shuffler sh;
  constexpr int64_t per = kYuy2Vec / 4;  // macro-pixels a vector
  const int64_t m = size.width / 2, h = size.height, rb = 4 * m;
  if (MultipleOf(dst, kYuy2Vec) && dstStep % kYuy2Vec == 0 && m % per == 0) {
    const bool nt = nonTemporal != 0;
    for (int64_t y = 0; y < h; ++y) {
      const uint8_t* s = RowAt(src, srcStep, y);
      uint8_t* e = RowAt(dst, dstStep, y) + rb;
      for (int64_t k = 0; k < m; k += per, s += kYuy2Vec, e -= kYuy2Vec) {
        if (nt)
          YStream(e - kYuy2Vec, sh(YLoad(s)));
        else
          YStoreA(e - kYuy2Vec, sh(YLoad(s)));
      }
    }
    if (nt) _mm_sfence();
    return;
  }
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* se = RowAt(src, srcStep, y) + rb;
    uint8_t* d = RowAt(dst, dstStep, y);
    int64_t left = m;
    const int64_t off = static_cast<int64_t>((reinterpret_cast<uintptr_t>(d) / 4) % per);
    if (off != 0) {
      const int64_t head = per - off < left ? per - off : left;
      Yuy2Part(sh, se, d, head);
      se -= 4 * head, d += 4 * head, left -= head;
    }
    for (; left >= per; left -= per, se -= kYuy2Vec, d += kYuy2Vec)
      YStore(d, sh(YLoad(se - kYuy2Vec)));
    if (left > 0) Yuy2Part(sh, se, d, left);
  }
}

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
// UV maps, levels 6 and 7: four pixels a vector, reversed by one lane permutation and mapped by
// one fused multiply-add, (u, v) -> (u x -1 + 1, v x 1 + 0).
struct UvMapper {
  __m256i perm = _mm256_setr_epi32(6, 7, 4, 5, 2, 3, 0, 1);
  __m256 mul = _mm256_setr_ps(-1, 1, -1, 1, -1, 1, -1, 1);
  __m256 add = _mm256_setr_ps(1, 0, 1, 0, 1, 0, 1, 0);
  __m256 operator()(__m256 v) const {
    return _mm256_fmadd_ps(_mm256_permutevar8x32_ps(v, perm), mul, add);
  }
};

// All rows of a UV map. Fast path (destination and its step multiples of 32, whole vectors): the
// source forwards, aligned stores from the row end backwards, streaming when asked. Otherwise the
// row is written from its end backwards with masked partial vectors at both ends: a head that
// brings the write pointer to a 32-byte boundary, whole vectors, then the rest.
void VEXA_FN(vexa_own_MirrorUVMapRow)(const float* src, int32_t srcStep, float* dst,
                                      int32_t dstStep, VexaiSize size, int32_t nonTemporal) {
  const UvMapper map;
  const int64_t w = size.width, h = size.height, rb = 8 * w;
  if (MultipleOf(dst, 32) && dstStep % 32 == 0 && w % 4 == 0) {
    const bool nt = nonTemporal != 0;
    for (int64_t y = 0; y < h; ++y) {
      const float* s = reinterpret_cast<const float*>(RowAt(src, srcStep, y));
      float* e = reinterpret_cast<float*>(RowAt(dst, dstStep, y) + rb);
      for (int64_t k = 0; k < w; k += 4, s += 8, e -= 8) {
        const __m256 r = map(_mm256_loadu_ps(s));
        if (nt)
          _mm256_stream_ps(e - 8, r);
        else
          _mm256_store_ps(e - 8, r);
      }
    }
    if (nt) _mm_sfence();
    return;
  }
  // `n` (1 to 4) source pixels from `s` to the n pixels before `e`.
  auto part = [&](const float* s, float* e, int64_t n) {
    const __m256 v = _mm256_maskload_ps(s, LanesBelow(2 * n));
    _mm256_maskstore_ps(e - 8, LanesFrom(8 - 2 * n), map(v));
  };
  for (int64_t y = 0; y < h; ++y) {
    const float* s = reinterpret_cast<const float*>(RowAt(src, srcStep, y));
    float* e = reinterpret_cast<float*>(RowAt(dst, dstStep, y) + rb);
    int64_t left = w;
    const int64_t off = static_cast<int64_t>((reinterpret_cast<uintptr_t>(e) / 8) % 4);
    if (off != 0) {
      const int64_t head = off < left ? off : left;
      part(s, e, head);
      s += 2 * head, e -= 2 * head, left -= head;
    }
    for (; left >= 4; left -= 4, s += 8, e -= 8) _mm256_storeu_ps(e - 8, map(_mm256_loadu_ps(s)));
    if (left > 0) part(s, e, left);
  }
}
#else
// UV maps, levels 4 and 5: two pixels a 16-byte vector, 1 - u by a vector subtraction, v kept as
// loaded; `group` pixels a step (8 at level 4; 16, then 4 at level 5), then single pixels.
inline __m128i UvTwo(__m128 v) {
  const __m128 r = _mm_blend_ps(_mm_sub_ps(_mm_set1_ps(1.0f), v), v, 0xA);
  return _mm_castps_si128(_mm_shuffle_ps(r, r, _MM_SHUFFLE(1, 0, 3, 2)));
}
template <int Group>
inline void UvGroups(const uint8_t*& s, uint8_t*& e, int64_t& left) {
  for (; left >= Group; left -= Group)
    for (int k = 0; k < Group / 2; ++k, s += 16, e -= 16)
      StoreU16(e - 16, UvTwo(_mm_loadu_ps(reinterpret_cast<const float*>(s))));
}
void MirrorUVMapRows(const float* src, int32_t srcStep, float* dst, int32_t dstStep,
                     VexaiSize size) {
  const int64_t w = size.width, h = size.height;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* s = RowAt(src, srcStep, y);
    uint8_t* e = RowAt(dst, dstStep, y) + 8 * w;
    int64_t left = w;
#if VEXA_LEVEL >= VEXA_LEVEL_AVX
    UvGroups<16>(s, e, left);
    UvGroups<4>(s, e, left);
#else
    UvGroups<8>(s, e, left);
#endif
    for (; left > 0; --left, s += 8, e -= 8) {
      float u;
      std::memcpy(&u, s, 4);
      u = 1.0f - u;
      std::memcpy(e - 8, &u, 4);
      std::memcpy(e - 4, s + 4, 4);
    }
  }
}
#endif
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_AVX
// 3-byte pixels, levels 1 to 5: groups of 4 pixels (12 bytes) read as three 32-bit words and
// written reversed as three 32-bit words rebuilt with shifts. The routine of levels 1, 4 and 5
// takes ten groups a step first; the one of slots 2 and 3 goes group by group. The last width
// mod 4 pixels (in place: the last single pairs) go byte by byte.
constexpr bool kTenGroups = VEXA_LEVEL != VEXA_LEVEL_SSSE3;

struct Group3 {
  uint32_t w[3];
};
inline Group3 LoadGroup(const uint8_t* p) {
  Group3 g;
  std::memcpy(g.w, p, 12);
  return g;
}
// Pixels a, b, c, d (words a0 a1 a2 b0 | b1 b2 c0 c1 | c2 d0 d1 d2) as d, c, b, a.
inline Group3 Reversed(const Group3& g) {
  const uint32_t w0 = g.w[0], w1 = g.w[1], w2 = g.w[2];
  return {{(w2 >> 8) | ((w1 << 8) & 0xFF000000u),
           (w1 >> 24) | ((w2 & 0xFFu) << 8) | ((w0 >> 8) & 0xFF0000u) | (w1 << 24),
           ((w1 >> 8) & 0xFFu) | (w0 << 8)}};
}
inline void StoreGroup(uint8_t* p, const Group3& g) { std::memcpy(p, g.w, 12); }

inline void Pixel3(const uint8_t* s, uint8_t* d) { d[0] = s[0], d[1] = s[1], d[2] = s[2]; }

// Out of place, axis 1 or 2: source row y reversed into destination row y or H-1-y.
[[maybe_unused]] void MirrorVertRowsC3(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                       int32_t dstStep, int64_t w, int64_t h, bool both) {
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* s = RowAt(src, srcStep, y);
    uint8_t* e = RowAt(dst, dstStep, both ? h - 1 - y : y) + 3 * w;
    int64_t groups = w / 4;
    if (kTenGroups)
      for (; groups >= 10; groups -= 10)
        for (int k = 0; k < 10; ++k, s += 12, e -= 12) StoreGroup(e - 12, Reversed(LoadGroup(s)));
    for (; groups > 0; --groups, s += 12, e -= 12) StoreGroup(e - 12, Reversed(LoadGroup(s)));
    for (int64_t n = w % 4; n > 0; --n, s += 3, e -= 3) Pixel3(s, e - 3);
  }
}

// Exchanges front pixel k with back pixel k counted from `b`, for k below `pairs`: groups of 4
// pairs, both groups read before either is written, then single pairs.
[[maybe_unused]] void ReverseSwapC3(uint8_t* f, uint8_t* b, int64_t pairs) {
  for (; pairs >= 4; pairs -= 4, f += 12, b -= 12) {
    const Group3 front = LoadGroup(f), back = LoadGroup(b - 12);
    StoreGroup(f, Reversed(back));
    StoreGroup(b - 12, Reversed(front));
  }
  for (; pairs > 0; --pairs, f += 3, b -= 3) {
    uint8_t t[3];
    Pixel3(f, t);
    Pixel3(b - 3, f);
    Pixel3(t, b - 3);
  }
}

[[maybe_unused]] void MirrorVertRowsIC3(uint8_t* p, int32_t step, int64_t w, int64_t h, bool both) {
  const int64_t rb = 3 * w;
  auto row = [&](int64_t y) { return RowAt(p, step, y); };
  if (!both) {
    for (int64_t y = 0; y < h; ++y) ReverseSwapC3(row(y), row(y) + rb, w / 2);
    return;
  }
  for (int64_t y = 0; y < h / 2; ++y) ReverseSwapC3(row(y), row(h - 1 - y) + rb, w);
  if (h % 2 != 0) ReverseSwapC3(row(h / 2), row(h / 2) + rb, w / 2);
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
// 3-byte pixels, levels 6 and 7: 16 pixels (48 bytes, three 16-byte vectors) reversed by byte
// shuffles of the three source vectors, ORed; the masks are built once per call and kept in
// registers. The rest of a row goes by single pixels (in place: single pairs).
struct Rev48 {
  __m128i m[3][3];  // m[j][v]: output vector j from source vector v, 0x80 where v gives nothing
  Rev48() {
    uint8_t b[3][3][16];
    std::memset(b, 0x80, sizeof b);
    for (int d = 0; d < 48; ++d) {
      const int s = 3 * (15 - d / 3) + d % 3;
      b[d / 16][s / 16][d % 16] = static_cast<uint8_t>(s % 16);
    }
    std::memcpy(m, b, sizeof b);
  }
};

inline void Reverse48(const __m128i (&m)[3][3], const __m128i (&v)[3], __m128i (&r)[3]) {
  for (int j = 0; j < 3; ++j)
    r[j] =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v[0], m[j][0]), _mm_shuffle_epi8(v[1], m[j][1])),
                     _mm_shuffle_epi8(v[2], m[j][2]));
}

inline void Load48(const uint8_t* p, __m128i (&v)[3]) {
  for (int k = 0; k < 3; ++k) v[k] = LoadU16(p + 16 * k);
}
inline void Store48(uint8_t* p, const __m128i (&v)[3]) {
  for (int k = 0; k < 3; ++k) StoreU16(p + 16 * k, v[k]);
}

// Out of place, axis 1 or 2: source row y reversed into destination row y or H-1-y.
[[maybe_unused]] void MirrorVertRowsC3(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                       int32_t dstStep, int64_t w, int64_t h, bool both) {
  const Rev48 r48;
  __m128i m[3][3];
  std::memcpy(m, r48.m, sizeof m);
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* s = RowAt(src, srcStep, y);
    uint8_t* e = RowAt(dst, dstStep, both ? h - 1 - y : y) + 3 * w;
    int64_t n = w;
    for (; n >= 16; n -= 16, s += 48, e -= 48) {
      __m128i v[3], r[3];
      Load48(s, v);
      Reverse48(m, v, r);
      Store48(e - 48, r);
    }
    for (; n > 0; --n, s += 3, e -= 3) std::memcpy(e - 3, s, 3);
  }
}

// Exchanges front pixel k with back pixel k counted from `b`, for k below `pairs`: 16 pairs at a
// time, all six vectors read before any is written.
void ReverseSwapC3(const __m128i (&m)[3][3], uint8_t* f, uint8_t* b, int64_t pairs) {
  for (; pairs >= 16; pairs -= 16, f += 48, b -= 48) {
    __m128i fv[3], bv[3], fr[3], br[3];
    Load48(f, fv);
    Load48(b - 48, bv);
    Reverse48(m, bv, br);
    Reverse48(m, fv, fr);
    Store48(f, br);
    Store48(b - 48, fr);
  }
  for (; pairs > 0; --pairs, f += 3, b -= 3) {
    uint8_t t[3];
    std::memcpy(t, f, 3);
    std::memcpy(f, b - 3, 3);
    std::memcpy(b - 3, t, 3);
  }
}

[[maybe_unused]] void MirrorVertRowsIC3(uint8_t* p, int32_t step, int64_t w, int64_t h, bool both) {
  const Rev48 r48;
  __m128i m[3][3];
  std::memcpy(m, r48.m, sizeof m);
  const int64_t rb = 3 * w;
  auto row = [&](int64_t y) { return RowAt(p, step, y); };
  if (!both) {
    for (int64_t y = 0; y < h; ++y) ReverseSwapC3(m, row(y), row(y) + rb, w / 2);
    return;
  }
  for (int64_t y = 0; y < h / 2; ++y) ReverseSwapC3(m, row(y), row(h - 1 - y) + rb, w);
  if (h % 2 != 0) ReverseSwapC3(m, row(h / 2), row(h / 2) + rb, w / 2);
}
#endif

// Shared frame checks after the in-place hand-over and the null test.
[[maybe_unused]] inline VexaStatus AxisChecks(VexaiSize size, int32_t axis) {
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  if (axis < 0 || axis > 2) return vexaStsBadMirrorAxis;
  if ((axis == 0 || axis == 2) && size.height < 2) return vexaStsBadSize;
  if ((axis == 1 || axis == 2) && size.width < 2) return vexaStsBadSize;
  return vexaStsNoError;
}

// Out of place, checked: streams when the bytes read and written (2 x P x W x H, 64-bit) are
// above the threshold and at least the largest cache.
template <typename K>
void MirrorRowsK(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, VexaiSize size,
                 int32_t axis) {
  const int64_t w = size.width, h = size.height, rowBytes = w * K::kPixel;
  const uint32_t nt = StreamsByCache(2 * rowBytes * h, K::kThreshold) ? 1u : 0u;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* s = RowAt(src, srcStep, y);
    uint8_t* d = RowAt(dst, dstStep, axis == 1 ? y : h - 1 - y);
    if (axis == 0)
      InKernelRuns(rowBytes,
                   [&](int64_t off, uint32_t len) { K::Copy(s + off, d + off, len, nt); });
    else
      K::Reverse(s, d + rowBytes, static_cast<uint32_t>(w), nt);
  }
}

// In place, checked; ordinary stores only.
template <typename K>
void MirrorInPlaceK(uint8_t* p, int32_t step, VexaiSize size, int32_t axis) {
  const int64_t w = size.width, h = size.height, rowBytes = w * K::kPixel;
  auto row = [&](int64_t y) { return RowAt(p, step, y); };
  if (axis == 0) {
    for (int64_t y = 0; y < h / 2; ++y) {
      uint8_t *a = row(y), *b = row(h - 1 - y);
      InKernelRuns(rowBytes, [&](int64_t off, uint32_t len) { K::Swap(a + off, b + off, len); });
    }
  } else if (axis == 1) {
    for (int64_t y = 0; y < h; ++y) K::ReverseI(row(y), row(y) + rowBytes, uint32_t(w / 2));
  } else {
    for (int64_t y = 0; y < h / 2; ++y)
      K::ReverseI(row(y), row(h - 1 - y) + rowBytes, static_cast<uint32_t>(w));
    if (h % 2 != 0) K::ReverseI(row(h / 2), row(h / 2) + rowBytes, uint32_t(w / 2));
  }
}

template <typename K>
VexaStatus MirrorInPlaceChecked(void* srcDst, int32_t step, VexaiSize size, int32_t axis) {
  if (srcDst == nullptr) return vexaStsNullPointer;
  if (const VexaStatus s = AxisChecks(size, axis); s != vexaStsNoError) return s;
  MirrorInPlaceK<K>(static_cast<uint8_t*>(srcDst), step, size, axis);
  return vexaStsNoError;
}

// `InPlace` is the in-place form the same region with the same step is handed to.
template <typename K, typename InPlace>
VexaStatus MirrorChecked(const void* src, int32_t srcStep, void* dst, int32_t dstStep,
                         VexaiSize size, int32_t axis, InPlace&& inPlace) {
  if (src == dst && srcStep == dstStep) return inPlace(dst, dstStep, size, axis);
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (const VexaStatus s = AxisChecks(size, axis); s != vexaStsNoError) return s;
  MirrorRowsK<K>(static_cast<const uint8_t*>(src), srcStep, static_cast<uint8_t*>(dst), dstStep,
                 size, axis);
  return vexaStsNoError;
}

}  // namespace
#endif

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
namespace {

template <typename T>
void ReverseRow(const T* src, T* dst, int64_t w) {
  for (int64_t x = 0; x < w; ++x) St(dst, w - 1 - x, Ld(src, x));
}

template <typename T>
void ReverseOrCopy(const T* src, T* dst, int64_t w, bool reverse) {
  for (int64_t x = 0; x < w; ++x) St(dst, reverse ? w - 1 - x : x, Ld(src, x));
}

// Exchanges two rows of `n` bytes; the middle row of an odd height is never passed.
[[maybe_unused]] void SwapRowBytes(uint8_t* a, uint8_t* b, int64_t n) {
  uint8_t buf[256];
  for (int64_t off = 0; off < n; off += sizeof buf) {
    const size_t len = static_cast<size_t>(n - off < int64_t{sizeof buf} ? n - off : sizeof buf);
    std::memcpy(buf, a + off, len);
    std::memcpy(a + off, b + off, len);
    std::memcpy(b + off, buf, len);
  }
}

// Exchanges pixel x of row a with pixel w-1-x of row b for x below `count`.
template <typename T>
void SwapReversed(T* a, T* b, int64_t w, int64_t count) {
  for (int64_t x = 0; x < count; ++x) {
    const T p = Ld(a, x), q = Ld(b, w - 1 - x);
    St(a, x, q);
    St(b, w - 1 - x, p);
  }
}

// Streaming threshold of the out-of-place axis-0 row copies.
constexpr int64_t kFlipThreshold = VEXA_LEVEL == VEXA_LEVEL_SSE3 ? 1048576 : 2097152;

template <typename T>
void CopyRowFlipped(const uint8_t* src, uint8_t* dst, int64_t bytes, int32_t nt) {
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  (void)nt;
  for (int64_t i = 0; i < bytes; ++i) dst[i] = src[i];
#else
  InKernelRuns(bytes, [&](int64_t off, uint32_t len) {
#if VEXA_LEVEL == VEXA_LEVEL_SSSE3
    // Slots 2 and 3 copy 1- and 3-byte-pixel rows with the movbe-level row copy.
    if constexpr (sizeof(T) == 1 || sizeof(T) == 3) {
      vexa_own_CopyRow8u_movbe(src + off, dst + off, len, nt);
      return;
    }
#endif
    VEXA_FN(vexa_own_CopyRow8u)(src + off, dst + off, len, nt);
  });
#endif
}

template <typename T>
void MirrorRows(const T* src, int32_t srcStep, T* dst, int32_t dstStep, VexaiSize size,
                int32_t axis) {
  const int64_t w = size.width, h = size.height;
  if (axis == 0) {
    const int64_t bytes = w * int64_t{sizeof(T)};
    int32_t nt = 0;
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
    // 8u rows at levels 6 and 7 are moved with ordinary stores and no threshold.
    if constexpr (sizeof(T) == 1) {
      VEXA_FN(vexa_own_MirrorHorz8u)
      (reinterpret_cast<const uint8_t*>(src), srcStep, reinterpret_cast<uint8_t*>(dst), dstStep,
       bytes, h);
      return;
    }
    nt = bytes * h > kFlipThreshold;
#else
    nt = bytes * h > kFlipThreshold;
#endif
    for (int64_t y = 0; y < h; ++y)
      CopyRowFlipped<T>(RowAt(src, srcStep, y), RowAt(dst, dstStep, h - 1 - y), bytes, nt);
    return;
  }
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
  MirrorVertRows<int{sizeof(T)}>(reinterpret_cast<const uint8_t*>(src), srcStep,
                                 reinterpret_cast<uint8_t*>(dst), dstStep, w, h, axis == 2);
#else
  for (int64_t y = 0; y < h; ++y)
    ReverseRow(reinterpret_cast<const T*>(RowAt(src, srcStep, y)),
               reinterpret_cast<T*>(RowAt(dst, dstStep, axis == 2 ? h - 1 - y : y)), w);
#endif
}

// The multi-channel rows with ordinary stores: 3-byte rows through the row copy (axis 0) and,
// for axes 1 and 2, the three-word groups of levels 1 to 5 or the 48-byte shuffles of levels 6
// and 7.
template <typename T>
void MirrorRowsPlain(const T* src, int32_t srcStep, T* dst, int32_t dstStep, VexaiSize size,
                     int32_t axis) {
  const int64_t w = size.width, h = size.height;
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
  if constexpr (sizeof(T) == 3) {
    if (axis == 0) {
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
      VEXA_FN(vexa_own_MirrorHorz8uC3)
      (reinterpret_cast<const uint8_t*>(src), srcStep, reinterpret_cast<uint8_t*>(dst), dstStep,
       3 * w, h);
#else
      for (int64_t y = 0; y < h; ++y)
        CopyRowFlipped<T>(RowAt(src, srcStep, y), RowAt(dst, dstStep, h - 1 - y), 3 * w, 0);
#endif
      return;
    }
    MirrorVertRowsC3(reinterpret_cast<const uint8_t*>(src), srcStep,
                     reinterpret_cast<uint8_t*>(dst), dstStep, w, h, axis == 2);
    return;
  }
#endif
  for (int64_t y = 0; y < h; ++y)
    ReverseOrCopy(reinterpret_cast<const T*>(RowAt(src, srcStep, y)),
                  reinterpret_cast<T*>(RowAt(dst, dstStep, axis != 1 ? h - 1 - y : y)), w,
                  axis != 0);
}

template <typename T>
VexaStatus MirrorInPlace(T* srcDst, int32_t step, VexaiSize size, int32_t axis) {
  if (srcDst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  if (axis < 0 || axis > 2) return vexaStsBadMirrorAxis;
  if ((axis == 0 || axis == 2) && size.height < 2) return vexaStsBadSize;
  if ((axis == 1 || axis == 2) && size.width < 2) return vexaStsBadSize;
  const int64_t w = size.width, h = size.height;
  auto row = [&](int64_t y) { return reinterpret_cast<T*>(RowAt(srcDst, step, y)); };
  if (axis == 0) {
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
    VEXA_FN(vexa_own_FlipRowsI)
    (reinterpret_cast<uint8_t*>(srcDst), step, w * int64_t{sizeof(T)}, h);
#else
    for (int64_t y = 0; y < h / 2; ++y)
      SwapRowBytes(reinterpret_cast<uint8_t*>(row(y)), reinterpret_cast<uint8_t*>(row(h - 1 - y)),
                   w * int64_t{sizeof(T)});
#endif
  } else {
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
    if constexpr (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4) {
      MirrorVertRowsI<int{sizeof(T)}>(reinterpret_cast<uint8_t*>(srcDst), step, w, h, axis == 2);
      return vexaStsNoError;
    }
#endif
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
    if constexpr (sizeof(T) == 3) {
      MirrorVertRowsIC3(reinterpret_cast<uint8_t*>(srcDst), step, w, h, axis == 2);
      return vexaStsNoError;
    }
#endif
    if (axis == 1) {
      for (int64_t y = 0; y < h; ++y) SwapReversed(row(y), row(y), w, w / 2);
    } else {
      for (int64_t y = 0; y < h / 2; ++y) SwapReversed(row(y), row(h - 1 - y), w, w);
      if (h % 2 != 0) SwapReversed(row((h - 1) / 2), row((h - 1) / 2), w, w / 2);
    }
  }
  return vexaStsNoError;
}

// Element size of the overlap test's data-type codes.
int64_t OverlapElement(int32_t dataType) {
  switch (dataType) {
    case 1:
      return 1;
    case 5:
    case 7:
      return 2;
    case 11:
      return 4;
    default:
      return 0;
  }
}

// 1 when a corner of region 2 (first byte of a corner element) lies in a row of region 1.
int32_t IsOverlapping(int32_t dataType, const void* first, int32_t firstStep, VexaiSize firstSize,
                      const void* second, int32_t secondStep, VexaiSize secondSize) {
  const int64_t e = OverlapElement(dataType);
  const uintptr_t tl = reinterpret_cast<uintptr_t>(second);
  const uintptr_t tr = tl + static_cast<uintptr_t>((secondSize.width - int64_t{1}) * e);
  const uintptr_t bl = tl + static_cast<uintptr_t>((secondSize.height - int64_t{1}) * secondStep);
  const uintptr_t br = bl + static_cast<uintptr_t>((secondSize.width - int64_t{1}) * e);
  if (firstSize.height <= 0) return 0;
  for (int64_t r = 0; r < firstSize.height; ++r) {
    const uintptr_t s = reinterpret_cast<uintptr_t>(first) + static_cast<uintptr_t>(r * firstStep);
    const uintptr_t end = s + static_cast<uintptr_t>((firstSize.width - int64_t{1}) * e);
    for (uintptr_t c : {tl, tr, bl, br})
      if (c >= s && c <= end) return 1;
  }
  return 0;
}

#if VEXA_LEVEL >= VEXA_LEVEL_SSE41
// One block of the diagonal mirror: source rows i to i+3, pixels j to j+B-1 (B = 16 / pixel size)
// loaded as four 16-byte vectors and interleaved so that each 4-pixel group holds one source
// pixel column; axis 3 writes group k to destination row j+k at column i, axis 4 (rows taken in
// the other order) to row H-1-j-k at column W-4-i.
template <typename T>
void DiagonalBlock(const T* src, int32_t srcStep, T* dst, int32_t dstStep, int64_t i, int64_t j,
                   int64_t w, int64_t h, bool anti) {
  __m128i r[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k)
    r[k] = LoadU16(RowAt(src, srcStep, anti ? i + 3 - k : i + k) + j * int64_t{sizeof(T)});
  auto at = [&](int64_t k) {
    return anti ? RowAt(dst, dstStep, h - 1 - j - k) + (w - 4 - i) * int64_t{sizeof(T)}
                : RowAt(dst, dstStep, j + k) + i * int64_t{sizeof(T)};
  };
  if constexpr (sizeof(T) == 1) {
    const __m128i a = _mm_unpacklo_epi8(r[0], r[1]), b = _mm_unpackhi_epi8(r[0], r[1]);
    const __m128i c = _mm_unpacklo_epi8(r[2], r[3]), d = _mm_unpackhi_epi8(r[2], r[3]);
    const __m128i g[4] = {_mm_unpacklo_epi16(a, c), _mm_unpackhi_epi16(a, c),
                          _mm_unpacklo_epi16(b, d), _mm_unpackhi_epi16(b, d)};
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      alignas(16) uint32_t lane[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(lane), g[q]);
#pragma GCC unroll 4
      for (int k = 0; k < 4; ++k) std::memcpy(at(4 * q + k), &lane[k], 4);
    }
  } else if constexpr (sizeof(T) == 2) {
    const __m128i a = _mm_unpacklo_epi16(r[0], r[1]), b = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i c = _mm_unpacklo_epi16(r[2], r[3]), d = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i g[4] = {_mm_unpacklo_epi32(a, c), _mm_unpackhi_epi32(a, c),
                          _mm_unpacklo_epi32(b, d), _mm_unpackhi_epi32(b, d)};
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      Store8(at(2 * q), g[q]);
      Store8(at(2 * q + 1), _mm_unpackhi_epi64(g[q], g[q]));
    }
  } else {
    const __m128i a = _mm_unpacklo_epi32(r[0], r[1]), b = _mm_unpackhi_epi32(r[0], r[1]);
    const __m128i c = _mm_unpacklo_epi32(r[2], r[3]), d = _mm_unpackhi_epi32(r[2], r[3]);
    StoreU16(at(0), _mm_unpacklo_epi64(a, c));
    StoreU16(at(1), _mm_unpackhi_epi64(a, c));
    StoreU16(at(2), _mm_unpacklo_epi64(b, d));
    StoreU16(at(3), _mm_unpackhi_epi64(b, d));
  }
}
#endif

// Axes 3 and 4: `size` is the destination's; the source has W rows of H pixels.
template <typename T>
VexaStatus MirrorDiagonal(const T* src, int32_t srcStep, T* dst, int32_t dstStep, VexaiSize size,
                          int32_t axis, int32_t dataType) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (srcStep <= 0 || dstStep <= 0 || srcStep % int32_t{sizeof(T)} != 0 ||
      dstStep % int32_t{sizeof(T)} != 0)
    return vexaStsBadStep;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  const VexaiSize srcSize{size.height, size.width};
  if (IsOverlapping(dataType, src, srcStep, srcSize, dst, dstStep, size) != 0 ||
      IsOverlapping(dataType, dst, dstStep, size, src, srcStep, srcSize) != 0)
    return vexaStsInPlaceNotSupported;
  const int64_t w = size.width, h = size.height;
  // Source pixel j of row i to its destination place.
  auto one = [&](int64_t i, int64_t j) {
    const T v = Ld(reinterpret_cast<const T*>(RowAt(src, srcStep, i)), j);
    if (axis == 3)
      St(reinterpret_cast<T*>(RowAt(dst, dstStep, j)), i, v);
    else
      St(reinterpret_cast<T*>(RowAt(dst, dstStep, h - 1 - j)), w - 1 - i, v);
  };
#if VEXA_LEVEL >= VEXA_LEVEL_SSE41
  // Levels 4 to 7: the last W mod 4 source rows and the last H mod B pixels of the other rows
  // pixel by pixel, the rest in blocks of 4 source rows by B pixels (one 16-byte load a row)
  // transposed in registers.
  constexpr int64_t b = 16 / sizeof(T);
  const int64_t rows4 = w - w % 4, cols = h - h % b;
  for (int64_t i = rows4; i < w; ++i)
    for (int64_t j = 0; j < h; ++j) one(i, j);
  for (int64_t i = 0; i < rows4; ++i)
    for (int64_t j = cols; j < h; ++j) one(i, j);
  for (int64_t i = 0; i < rows4; i += 4)
    for (int64_t j = 0; j < cols; j += b)
      DiagonalBlock<T>(src, srcStep, dst, dstStep, i, j, w, h, axis == 4);
#else
  for (int64_t i = 0; i < w; ++i)
    for (int64_t j = 0; j < h; ++j) one(i, j);
#endif
  return vexaStsNoError;
}

// 3-byte pixels, moved whole.
struct Px3 {
  uint8_t b[3];
};

// dataType 0: no diagonal path (the multi-channel mirrors refuse axes 3 and 4).
template <typename T>
VexaStatus Mirror(const T* src, int32_t srcStep, T* dst, int32_t dstStep, VexaiSize size,
                  int32_t axis, int32_t dataType) {
  if (dataType != 0 && (axis == 3 || axis == 4))
    return MirrorDiagonal(src, srcStep, dst, dstStep, size, axis, dataType);
  // The same region with the same step is the in-place mirror, before the null test.
  if (src == dst && srcStep == dstStep) return MirrorInPlace(dst, dstStep, size, axis);
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  if (axis < 0 || axis > 2) return vexaStsBadMirrorAxis;
  if ((axis == 0 || axis == 2) && size.height < 2) return vexaStsBadSize;
  if ((axis == 1 || axis == 2) && size.width < 2) return vexaStsBadSize;
  if constexpr (sizeof(T) <= 4 && sizeof(T) != 3)
    MirrorRows(src, srcStep, dst, dstStep, size, axis);
  else
    MirrorRowsPlain(src, srcStep, dst, dstStep, size, axis);
  return vexaStsNoError;
}

}  // namespace

VexaStatus VEXA_FN(vexaiMirror_8u_C1R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                       int32_t dstStep, VexaiSize size, VexaiAxis axis) {
  return Mirror(src, srcStep, dst, dstStep, size, axis, 1);
}
VexaStatus VEXA_FN(vexaiMirror_16u_C1R)(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                        int32_t dstStep, VexaiSize size, VexaiAxis axis) {
  return Mirror(src, srcStep, dst, dstStep, size, axis, 5);
}
VexaStatus VEXA_FN(vexaiMirror_32s_C1R)(const int32_t* src, int32_t srcStep, int32_t* dst,
                                        int32_t dstStep, VexaiSize size, VexaiAxis axis) {
  return Mirror(src, srcStep, dst, dstStep, size, axis, 11);
}
VexaStatus VEXA_FN(vexaiMirror_8u_C1IR)(uint8_t* srcDst, int32_t srcDstStep, VexaiSize size,
                                        VexaiAxis axis) {
  return MirrorInPlace(srcDst, srcDstStep, size, axis);
}
VexaStatus VEXA_FN(vexaiMirror_16u_C1IR)(uint16_t* srcDst, int32_t srcDstStep, VexaiSize size,
                                         VexaiAxis axis) {
  return MirrorInPlace(srcDst, srcDstStep, size, axis);
}

VexaStatus VEXA_FN(vexaiMirror_8u_C3R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                       int32_t dstStep, VexaiSize size, VexaiAxis axis) {
  return Mirror(reinterpret_cast<const Px3*>(src), srcStep, reinterpret_cast<Px3*>(dst), dstStep,
                size, axis, 0);
}
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
VexaStatus VEXA_FN(vexaiMirror_8u_C4R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                       int32_t dstStep, VexaiSize size, VexaiAxis axis) {
  return Mirror(reinterpret_cast<const uint32_t*>(src), srcStep, reinterpret_cast<uint32_t*>(dst),
                dstStep, size, axis, 0);
}
VexaStatus VEXA_FN(vexaiMirror_16u_C4R)(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                        int32_t dstStep, VexaiSize size, VexaiAxis axis) {
  return Mirror(reinterpret_cast<const uint64_t*>(src), srcStep, reinterpret_cast<uint64_t*>(dst),
                dstStep, size, axis, 0);
}
#else
// Slots 2 and 3 share the 4-byte variant, on the movbe-level kernels; the 8-byte one of slot 2
// keeps to the ssse3 kernels (slot 3 has its own).
#if VEXA_LEVEL == VEXA_LEVEL_SSSE3
using C4Kernels = C4Movbe;
#else
using C4Kernels = C4Own;
#endif
VexaStatus VEXA_FN(vexaiMirror_8u_C4R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                       int32_t dstStep, VexaiSize size, VexaiAxis axis) {
  return MirrorChecked<C4Kernels>(
      src, srcStep, dst, dstStep, size, axis, [](void* p, int32_t st, VexaiSize z, int32_t a) {
        return VEXA_FN(vexaiMirror_8u_C4IR)(static_cast<uint8_t*>(p), st, z, VexaiAxis(a));
      });
}
VexaStatus VEXA_FN(vexaiMirror_16u_C4R)(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                        int32_t dstStep, VexaiSize size, VexaiAxis axis) {
  return MirrorChecked<C8Own>(
      src, srcStep, dst, dstStep, size, axis, [](void* p, int32_t st, VexaiSize z, int32_t a) {
        return VEXA_FN(vexaiMirror_16u_C4IR)(static_cast<uint16_t*>(p), st, z, VexaiAxis(a));
      });
}
#endif
VexaStatus VEXA_FN(vexaiMirror_8u_C3IR)(uint8_t* srcDst, int32_t srcDstStep, VexaiSize size,
                                        VexaiAxis axis) {
  return MirrorInPlace(reinterpret_cast<Px3*>(srcDst), srcDstStep, size, axis);
}
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
VexaStatus VEXA_FN(vexaiMirror_8u_C4IR)(uint8_t* srcDst, int32_t srcDstStep, VexaiSize size,
                                        VexaiAxis axis) {
  return MirrorInPlace(reinterpret_cast<uint32_t*>(srcDst), srcDstStep, size, axis);
}
VexaStatus VEXA_FN(vexaiMirror_16u_C4IR)(uint16_t* srcDst, int32_t srcDstStep, VexaiSize size,
                                         VexaiAxis axis) {
  return MirrorInPlace(reinterpret_cast<uint64_t*>(srcDst), srcDstStep, size, axis);
}
#else
VexaStatus VEXA_FN(vexaiMirror_8u_C4IR)(uint8_t* srcDst, int32_t srcDstStep, VexaiSize size,
                                        VexaiAxis axis) {
  return MirrorInPlaceChecked<C4Kernels>(srcDst, srcDstStep, size, axis);
}
VexaStatus VEXA_FN(vexaiMirror_16u_C4IR)(uint16_t* srcDst, int32_t srcDstStep, VexaiSize size,
                                         VexaiAxis axis) {
  return MirrorInPlaceChecked<C8Own>(srcDst, srcDstStep, size, axis);
}
#endif

// Packed mirrors about axis 1. `nonTemporal` only picks the stores of the vector levels' fast
// paths and never changes the bytes.
VexaStatus VEXA_FN(vexaiMirrorYUY2_8u_C2R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                           int32_t dstStep, VexaiSize size, VexaiAxis axis,
                                           int32_t nonTemporal) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width < 2 || size.height <= 0) return vexaStsBadSize;
  if (axis != 1) return vexaStsBadMirrorAxis;
  const VexaStatus done = size.width % 2 != 0 ? VexaStatus{vexaStsOddWidth} : vexaStsNoError;
  // An odd width leaves its last column out on both sides.
#if VEXA_LEVEL >= VEXA_LEVEL_SSE41
  VEXA_FN(vexa_own_MirrorYUY2Row)
  (src, srcStep, dst, dstStep, {size.width & ~1, size.height}, nonTemporal);
  return done;
#else
  (void)nonTemporal;
  const int64_t m = size.width / 2;
  for (int64_t y = 0; y < size.height; ++y) {
    const uint8_t* s = RowAt(src, srcStep, y);
    uint8_t* d = RowAt(dst, dstStep, y);
    for (int64_t k = 0; k < m; ++k) {
      const uint8_t* p = s + 4 * (m - 1 - k);
      const uint8_t q[4] = {p[2], p[1], p[0], p[3]};
      std::memcpy(d + 4 * k, q, 4);
    }
  }
  return done;
#endif
}

VexaStatus VEXA_FN(vexaiMirrorUVMap_32f_C2R)(const float* src, int32_t srcStep, float* dst,
                                             int32_t dstStep, VexaiSize size, VexaiAxis axis,
                                             int32_t nonTemporal) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  if (axis != 1) return vexaStsBadMirrorAxis;
#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
  VEXA_FN(vexa_own_MirrorUVMapRow)(src, srcStep, dst, dstStep, size, nonTemporal);
#elif VEXA_LEVEL >= VEXA_LEVEL_SSE41
  (void)nonTemporal;
  MirrorUVMapRows(src, srcStep, dst, dstStep, size);
#else
  (void)nonTemporal;
  // Levels 0 to 3: pixel by pixel, v copied as its bits.
  const int64_t w = size.width;
  for (int64_t y = 0; y < size.height; ++y) {
    const float* s = reinterpret_cast<const float*>(RowAt(src, srcStep, y));
    float* d = reinterpret_cast<float*>(RowAt(dst, dstStep, y));
    for (int64_t x = 0; x < w; ++x) {
      St(d, 2 * (w - 1 - x), 1.0f - Ld(s, 2 * x));
      uint32_t v;
      std::memcpy(&v, reinterpret_cast<const uint8_t*>(s) + 8 * x + 4, 4);
      std::memcpy(reinterpret_cast<uint8_t*>(d) + 8 * (w - 1 - x) + 4, &v, 4);
    }
  }
#endif
  return vexaStsNoError;
}

#else

namespace {
// Slot 3's in-place 8u mirror: the same frame and rows as every level.
VexaStatus MirrorInPlace8u(uint8_t* srcDst, int32_t step, VexaiSize size, int32_t axis) {
  if (srcDst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  if (axis < 0 || axis > 2) return vexaStsBadMirrorAxis;
  if ((axis == 0 || axis == 2) && size.height < 2) return vexaStsBadSize;
  if ((axis == 1 || axis == 2) && size.width < 2) return vexaStsBadSize;
  const int64_t w = size.width, h = size.height;
  if (axis == 0) {
    vexa_own_FlipRowsI_movbe(srcDst, step, w, h);
  } else {
    MirrorVertRowsI<1>(srcDst, step, w, h, axis == 2);
  }
  return vexaStsNoError;
}
}  // namespace

VexaStatus vexaiMirror_8u_C1IR_movbe(uint8_t* srcDst, int32_t srcDstStep, VexaiSize size,
                                     VexaiAxis axis) {
  return MirrorInPlace8u(srcDst, srcDstStep, size, axis);
}

// Slot 3's 8-byte mirror: the movbe-level kernels and threshold, in place included.
VexaStatus vexaiMirror_16u_C4R_movbe(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                     int32_t dstStep, VexaiSize size, VexaiAxis axis) {
  return MirrorChecked<C8Movbe>(src, srcStep, dst, dstStep, size, axis,
                                MirrorInPlaceChecked<C8Movbe>);
}

#endif

}  // namespace vexa::provider
