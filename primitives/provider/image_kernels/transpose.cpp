// Transpose tiles and tile pairs, one build per level; every level runs the same 128-bit code and
// the avx levels clear the upper vector state before they return. Blocks move through registers;
// the alignment conditions are tested once per call and only choose between paths of the same
// result.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "primitives/provider/image_kernels/transpose.h"
#include "primitives/provider/levels.h"

#if VEXA_LEVEL != VEXA_LEVEL_GENERIC

namespace vexa::provider {
namespace {

// The avx levels' upper-state clear on every return.
struct UpperClear {
  // Declaring the deleted copy constructor suppresses the implicit default one, so it has to be
  // asked for explicitly.
  UpperClear() = default;
  UpperClear(const UpperClear&) = delete;
  UpperClear& operator=(const UpperClear&) = delete;
  // Running this from a destructor covers early returns as well, such as the unaligned path of the
  // 16-byte pair exchange.
  ~UpperClear() {
#ifdef __AVX__
    _mm256_zeroupper();
#endif
  }
};

// `row` is 64-bit so that the product is too: row 40000 with a step of 60000 is 2.4e9 bytes, more
// than an int32_t holds. Negative steps give rows at lower addresses.
inline const uint8_t* At(const void* base, int64_t row, int32_t step, int64_t byteCol) {
  return static_cast<const uint8_t*>(base) + row * step + byteCol;
}
inline uint8_t* At(void* base, int64_t row, int32_t step, int64_t byteCol) {
  return static_cast<uint8_t*>(base) + row * step + byteCol;
}
inline bool Multiple(const void* p, uintptr_t n) {
  return (reinterpret_cast<uintptr_t>(p) % n) == 0;
}
// The remainder takes the sign of the step, but comparing with 0 works for either sign: -32 counts
// as a multiple of 16.
inline bool Multiple(int32_t step, int32_t n) { return step % n == 0; }

inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store8(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void Store8High(uint8_t* p, __m128i v) { Store8(p, _mm_unpackhi_epi64(v, v)); }
inline __m128i LoadU(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i LoadA(const uint8_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreA(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// The size is a template constant and memcpy has no alignment demand, so this works for any pixel
// address. The two pixels must not overlap.
template <int P>
inline void CopyPixel(uint8_t* d, const uint8_t* s) {
  std::memcpy(d, s, P);
}
template <int P>
inline void SwapPixel(uint8_t* a, uint8_t* b) {
  uint8_t t[P];
  std::memcpy(t, a, P);
  std::memcpy(a, b, P);
  std::memcpy(b, t, P);
}

// One source column (pixels at s, s + srcStep, ...) into one destination row, pixel by pixel.
template <int P>
inline void ColumnToRow(const uint8_t* s, int32_t srcStep, uint8_t* d, uint32_t n) {
  for (uint32_t r = 0; r < n; ++r)
    CopyPixel<P>(d + static_cast<size_t>(r) * P, s + int64_t{r} * srcStep);
}

// An 8 by 8 byte block: rows in the low halves of r[0..7] in, columns in the low halves out.
inline void Transpose8x8(__m128i (&r)[8]) {
  // Each round doubles the run of bytes that belong to one column: pairs in `t`, runs of four in
  // `u`, full columns of eight in `v`. v0 ends up with columns 0 and 1, v1 with 2 and 3, v2 with 4
  // and 5, v3 with 6 and 7.
  const __m128i t0 = _mm_unpacklo_epi8(r[0], r[1]), t1 = _mm_unpacklo_epi8(r[2], r[3]);
  const __m128i t2 = _mm_unpacklo_epi8(r[4], r[5]), t3 = _mm_unpacklo_epi8(r[6], r[7]);
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
  const __m128i v0 = _mm_unpacklo_epi32(u0, u2), v1 = _mm_unpackhi_epi32(u0, u2);
  const __m128i v2 = _mm_unpacklo_epi32(u1, u3), v3 = _mm_unpackhi_epi32(u1, u3);
  r[0] = v0;
  // Odd columns sit in the upper halves and are brought down, since StoreBlock8 writes only the
  // low 8 bytes of each register.
  r[1] = _mm_unpackhi_epi64(v0, v0);
  r[2] = v1;
  r[3] = _mm_unpackhi_epi64(v1, v1);
  r[4] = v2;
  r[5] = _mm_unpackhi_epi64(v2, v2);
  r[6] = v3;
  r[7] = _mm_unpackhi_epi64(v3, v3);
}

// Unrolled so that the blocks stay in registers.
inline void LoadBlock8(const uint8_t* s, int32_t step, __m128i (&r)[8]) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) r[i] = Load8(s + int64_t{i} * step);
}
inline void StoreBlock8(uint8_t* d, int32_t step, const __m128i (&r)[8]) {
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) Store8(d + int64_t{i} * step, r[i]);
}

// The upper 8 bytes straight to memory, at any alignment (no typed access to `p`).
inline void Store8Upper(uint8_t* p, __m128i v) {
  // Writes the upper half directly, without the extra shuffle that Store8High needs.
  _mm_storeh_pi(reinterpret_cast<__m64*>(p), _mm_castsi128_ps(v));
}
// One 8 by 8 byte square from source rows at `s` to destination rows at `d`: eight 8-byte loads,
// three rounds of byte interleaving, eight 8-byte stores (odd destination rows straight from the
// upper halves), all in registers.
inline void Square8(const uint8_t* s, int64_t ss, uint8_t* d, int64_t ds) {
  // All eight source rows are loaded before the first store. The steps come in as 64-bit values,
  // so multiples such as 7 * ss are formed without 32-bit overflow.
  const __m128i t0 = _mm_unpacklo_epi8(Load8(s), Load8(s + ss));
  const __m128i t1 = _mm_unpacklo_epi8(Load8(s + 2 * ss), Load8(s + 3 * ss));
  const __m128i t2 = _mm_unpacklo_epi8(Load8(s + 4 * ss), Load8(s + 5 * ss));
  const __m128i t3 = _mm_unpacklo_epi8(Load8(s + 6 * ss), Load8(s + 7 * ss));
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
  const __m128i v0 = _mm_unpacklo_epi32(u0, u2), v1 = _mm_unpackhi_epi32(u0, u2);
  const __m128i v2 = _mm_unpacklo_epi32(u1, u3), v3 = _mm_unpackhi_epi32(u1, u3);
  // The interleaving is that of Transpose8x8, so each `v` register holds two neighbouring columns,
  // and the even one is stored first from the low half.
  Store8(d, v0);
  Store8Upper(d + ds, v0);
  Store8(d + 2 * ds, v1);
  Store8Upper(d + 3 * ds, v1);
  Store8(d + 4 * ds, v2);
  Store8Upper(d + 5 * ds, v2);
  Store8(d + 6 * ds, v3);
  Store8Upper(d + 7 * ds, v3);
}

// A 4 by 4 block of 4-byte pixels (or 32-bit words) in four registers, transposed.
inline void Transpose4x4(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
  // With rows a, b, c and d, t0 is a0 b0 a1 b1 and t2 is c0 d0 c1 d1. Joining their low halves
  // gives a0 b0 c0 d0, the first column, and joining their high halves gives the second.
  const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpackhi_epi32(a, b);
  const __m128i t2 = _mm_unpacklo_epi32(c, d), t3 = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(t0, t2);
  b = _mm_unpackhi_epi64(t0, t2);
  c = _mm_unpacklo_epi64(t1, t3);
  d = _mm_unpackhi_epi64(t1, t3);
}

// Eight rows of four 2-byte pixels (low halves) into four rows of eight.
inline void Transpose4x8Words(const __m128i (&r)[8], __m128i (&out)[4]) {
  // x0 holds columns 0 and 1 of rows 0 to 3, and y0 the same columns of rows 4 to 7. Joining equal
  // halves gives one full column of eight pixels per output register.
  const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpacklo_epi16(r[2], r[3]);
  const __m128i t2 = _mm_unpacklo_epi16(r[4], r[5]), t3 = _mm_unpacklo_epi16(r[6], r[7]);
  const __m128i x0 = _mm_unpacklo_epi32(t0, t1), x1 = _mm_unpackhi_epi32(t0, t1);
  const __m128i y0 = _mm_unpacklo_epi32(t2, t3), y1 = _mm_unpackhi_epi32(t2, t3);
  out[0] = _mm_unpacklo_epi64(x0, y0);
  out[1] = _mm_unpackhi_epi64(x0, y0);
  out[2] = _mm_unpacklo_epi64(x1, y1);
  out[3] = _mm_unpackhi_epi64(x1, y1);
}

// Four rows of four 2-byte pixels (low halves), transposed in place.
inline void Transpose4x4Words(__m128i (&r)[4]) {
  // Only four rows go in, so each result is 8 bytes long. Columns 1 and 3 are moved down to the
  // low halves for Store8, and what remains in the upper halves is ignored.
  const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpacklo_epi16(r[2], r[3]);
  const __m128i x0 = _mm_unpacklo_epi32(t0, t1), x1 = _mm_unpackhi_epi32(t0, t1);
  r[0] = x0;
  r[1] = _mm_unpackhi_epi64(x0, x0);
  r[2] = x1;
  r[3] = _mm_unpackhi_epi64(x1, x1);
}

// Exchanges column c of A (rows 0..h-1, P-byte pixels) with row c of B (pixels 0..h-1).
template <int P>
inline void ExchangeColumnWithRow(uint8_t* a, uint8_t* b, int32_t step, uint32_t c, uint32_t h) {
  // `c` selects a row in B and a column in A, and both tiles share one step. The walk goes down A
  // by `step` while it goes along B by P bytes.
  uint8_t* bRow = b + int64_t{c} * step;
  for (uint32_t r = 0; r < h; ++r)
    SwapPixel<P>(a + int64_t{r} * step + int64_t{c} * P, bRow + static_cast<size_t>(r) * P);
}

// The plain pair exchange of any pixel size: A(r, c) with B(c, r).
template <int P>
inline void ExchangeAll(uint8_t* a, uint8_t* b, int32_t step, uint32_t w, uint32_t h) {
  for (uint32_t c = 0; c < w; ++c) ExchangeColumnWithRow<P>(a, b, step, c, h);
}

}  // namespace

// ---- 2- and 8-byte pixels: every level ----

VEXA_TRANSPOSE_TILE(VEXA_FN(vexa_own_TransposeTile16uC1)) {
  UpperClear clear;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t c = 0;
  // If this fails, `c` stays 0 and the single-column loop below does the whole tile with the same
  // result.
  if (Multiple(s, 8) && Multiple(srcStep, 8) && Multiple(d, 8) && Multiple(dstStep, 8)) {
    // Blocks start at multiples of 8 rows, which are multiples of 16 destination bytes, so the
    // base and step alone decide whether every block store is aligned.
    const bool wide = Multiple(d, 16) && Multiple(dstStep, 16);
    for (; c + 4 <= width; c += 4) {
      uint32_t r = 0;
      for (; r + 8 <= height; r += 8) {
        __m128i rows[8], cols[4];
        for (int i = 0; i < 8; ++i) rows[i] = Load8(At(s, r + i, srcStep, 2 * int64_t{c}));
        Transpose4x8Words(rows, cols);
        for (int i = 0; i < 4; ++i) {
          uint8_t* out = At(d, c + i, dstStep, 2 * int64_t{r});
          if (wide) {
            StoreA(out, cols[i]);
          } else {
            Store8(out, cols[i]);
            Store8High(out + 8, cols[i]);
          }
        }
      }
      // Rows left over after the blocks of eight, still four columns wide. The low half of each
      // 4-byte word is the left pixel, as x86 is little-endian, so `p` lists the pixels from left
      // to right.
      for (; r < height; ++r) {
        const uint8_t* in = At(s, r, srcStep, 2 * int64_t{c});
        uint32_t lo, hi;
        std::memcpy(&lo, in, 4);
        std::memcpy(&hi, in + 4, 4);
        const uint16_t p[4] = {static_cast<uint16_t>(lo), static_cast<uint16_t>(lo >> 16),
                               static_cast<uint16_t>(hi), static_cast<uint16_t>(hi >> 16)};
        for (int i = 0; i < 4; ++i) std::memcpy(At(d, c + i, dstStep, 2 * int64_t{r}), &p[i], 2);
      }
    }
  }
  // Takes the last width % 4 columns, or all of them when the block path was not entered. A width
  // of 11 leaves columns 8, 9 and 10.
  for (; c < width; ++c) {
    const uint8_t* in = s + 2 * int64_t{c};
    uint8_t* out = At(d, c, dstStep, 0);
    uint32_t r = 0;
    // Four pixels are gathered from four source rows and written as one 8-byte move, because they
    // are neighbours in the destination row.
    for (; r + 4 <= height; r += 4) {
      uint16_t p[4];
      for (int i = 0; i < 4; ++i) std::memcpy(&p[i], in + int64_t{r + i} * srcStep, 2);
      std::memcpy(out + 2 * size_t{r}, p, 8);
    }
    for (; r < height; ++r) CopyPixel<2>(out + 2 * size_t{r}, in + int64_t{r} * srcStep);
  }
}

VEXA_TRANSPOSE_PAIR(VEXA_FN(vexa_own_TransposeTilePair16uC1)) {
  UpperClear clear;
  uint8_t* pa = static_cast<uint8_t*>(a);
  uint8_t* pb = static_cast<uint8_t*>(b);
  uint32_t c = 0;
  for (; c + 4 <= widthA; c += 4) {
    uint32_t r = 0;
    // The block of A at (r, c) trades places with the block of B at (c, r). Both are loaded in
    // full before either is stored, since each store overwrites the other side's input.
    for (; r + 4 <= heightA; r += 4) {
      __m128i ra[4], rb[4];
      for (int i = 0; i < 4; ++i) {
        ra[i] = Load8(At(pa, r + i, step, 2 * int64_t{c}));
        rb[i] = Load8(At(pb, c + i, step, 2 * int64_t{r}));
      }
      Transpose4x4Words(ra);
      Transpose4x4Words(rb);
      for (int i = 0; i < 4; ++i) {
        Store8(At(pb, c + i, step, 2 * int64_t{r}), ra[i]);
        Store8(At(pa, r + i, step, 2 * int64_t{c}), rb[i]);
      }
    }
    // The last heightA % 4 rows of these four columns are exchanged pixel by pixel, with row and
    // column still swapped between A and B.
    for (; r < heightA; ++r)
      for (uint32_t i = 0; i < 4; ++i)
        SwapPixel<2>(At(pa, r, step, 2 * int64_t{c + i}), At(pb, c + i, step, 2 * int64_t{r}));
  }
  for (; c < widthA; ++c) ExchangeColumnWithRow<2>(pa, pb, step, c, heightA);
}

VEXA_TRANSPOSE_TILE(VEXA_FN(vexa_own_TransposeTile16uC4)) {
  UpperClear clear;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  const bool wide = Multiple(d, 16) && Multiple(dstStep, 16);
  // An 8-byte pixel fills half a register, so no interleaving is needed: a source column is read
  // downwards and its pixels are laid side by side in destination row `c`.
  for (uint32_t c = 0; c < width; ++c) {
    const uint8_t* in = s + 8 * int64_t{c};
    uint8_t* out = At(d, c, dstStep, 0);
    uint32_t r = 0;
    for (; r + 8 <= height; r += 8) {
      __m128i p[8];
      for (int i = 0; i < 8; ++i) p[i] = Load8(in + int64_t{r + i} * srcStep);
      uint8_t* o = out + 8 * size_t{r};
      for (int i = 0; i < 8; i += 2) {
        if (wide) {
          // `i` is even and r a multiple of 8, so this offset is a multiple of 16 bytes and the
          // aligned store holds whenever `wide` does.
          StoreA(o + 8 * i, _mm_unpacklo_epi64(p[i], p[i + 1]));
        } else {
          Store8(o + 8 * i, p[i]);
          Store8(o + 8 * i + 8, p[i + 1]);
        }
      }
    }
    for (; r < height; ++r) CopyPixel<8>(out + 8 * size_t{r}, in + int64_t{r} * srcStep);
  }
}

VEXA_TRANSPOSE_PAIR(VEXA_FN(vexa_own_TransposeTilePair16uC4)) {
  UpperClear clear;
  uint8_t* pa = static_cast<uint8_t*>(a);
  uint8_t* pb = static_cast<uint8_t*>(b);
  for (uint32_t c = 0; c < widthA; ++c) {
    uint8_t* bRow = pb + int64_t{c} * step;
    uint8_t* aCol = pa + 8 * int64_t{c};
    uint32_t r = 0;
    // Four pixels of A's column and four of B's row are held in registers at once, then written
    // crosswise. No shuffle is needed, as each register carries one whole pixel.
    for (; r + 4 <= heightA; r += 4) {
      __m128i x[4], y[4];
      for (int i = 0; i < 4; ++i) {
        x[i] = Load8(aCol + int64_t{r + i} * step);
        y[i] = Load8(bRow + 8 * size_t{r + i});
      }
      for (int i = 0; i < 4; ++i) {
        Store8(aCol + int64_t{r + i} * step, y[i]);
        Store8(bRow + 8 * size_t{r + i}, x[i]);
      }
    }
    for (; r < heightA; ++r) SwapPixel<8>(aCol + int64_t{r} * step, bRow + 8 * size_t{r});
  }
}

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE

// ---- 1-, 4- and 16-byte pixels: every level but movbe ----

VEXA_TRANSPOSE_TILE(VEXA_FN(vexa_own_TransposeTile8uC1)) {
  UpperClear clear;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t c = 0;
  for (; c + 8 <= width; c += 8) {
    uint32_t r = 0;
    // The square at source (r, c) lands at destination (c, r). A 20 by 20 tile takes four squares;
    // the byte loops do the 4 remaining rows of columns 0 to 15, and then columns 16 to 19.
    for (; r + 8 <= height; r += 8)
      Square8(At(s, r, srcStep, c), srcStep, At(d, c, dstStep, r), dstStep);
    for (; r < height; ++r) {
      const uint8_t* in = At(s, r, srcStep, c);
      for (int i = 0; i < 8; ++i) *At(d, c + i, dstStep, r) = in[i];
    }
  }
  for (; c < width; ++c) {
    const uint8_t* in = s + c;
    uint8_t* out = At(d, c, dstStep, 0);
    uint32_t r = 0;
    for (; r + 4 <= height; r += 4) {
      // The four bytes lie in four source rows but are adjacent in the destination, so they are
      // collected first and stored with one 4-byte move.
      const uint8_t q[4] = {in[int64_t{r} * srcStep], in[int64_t{r + 1} * srcStep],
                            in[int64_t{r + 2} * srcStep], in[int64_t{r + 3} * srcStep]};
      std::memcpy(out + r, q, 4);
    }
    for (; r < height; ++r) out[r] = in[int64_t{r} * srcStep];
  }
}

VEXA_TRANSPOSE_PAIR(VEXA_FN(vexa_own_TransposeTilePair8uC1)) {
  UpperClear clear;
  uint8_t* pa = static_cast<uint8_t*>(a);
  uint8_t* pb = static_cast<uint8_t*>(b);
  uint32_t c = 0;
  for (; c + 8 <= widthA; c += 8) {
    uint32_t r = 0;
    for (; r + 8 <= heightA; r += 8) {
      __m128i ba[8], bb[8];
      LoadBlock8(At(pa, r, step, c), step, ba);
      Transpose8x8(ba);
      // B's block must be read before the next line stores A's transposed block over it. A's own
      // block is already in registers by then, so the final store back into A loses nothing.
      LoadBlock8(At(pb, c, step, r), step, bb);
      StoreBlock8(At(pb, c, step, r), step, ba);
      Transpose8x8(bb);
      StoreBlock8(At(pa, r, step, c), step, bb);
    }
    for (; r < heightA; ++r)
      for (uint32_t i = 0; i < 8; ++i) SwapPixel<1>(At(pa, r, step, c + i), At(pb, c + i, step, r));
  }
  for (; c < widthA; ++c) ExchangeColumnWithRow<1>(pa, pb, step, c, heightA);
}

VEXA_TRANSPOSE_TILE(VEXA_FN(vexa_own_TransposeTile8uC4)) {
  UpperClear clear;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  uint32_t c = 0;
  // The source needs only 8-byte alignment because its rows are read as two halves, while the
  // destination is written with aligned 16-byte stores.
  if (Multiple(s, 8) && Multiple(srcStep, 8) && Multiple(d, 16) && Multiple(dstStep, 16)) {
    for (; c + 4 <= width; c += 4) {
      uint32_t r = 0;
      for (; r + 4 <= height; r += 4) {
        __m128i x[4];
        for (int i = 0; i < 4; ++i) {
          const uint8_t* in = At(s, r + i, srcStep, 4 * int64_t{c});
          x[i] = _mm_unpacklo_epi64(Load8(in), Load8(in + 8));
        }
        Transpose4x4(x[0], x[1], x[2], x[3]);
        for (int i = 0; i < 4; ++i) StoreA(At(d, c + i, dstStep, 4 * int64_t{r}), x[i]);
      }
      // Rows left below the last full 4 by 4 block, for the same four columns.
      for (; r < height; ++r)
        for (uint32_t i = 0; i < 4; ++i)
          CopyPixel<4>(At(d, c + i, dstStep, 4 * int64_t{r}),
                       At(s, r, srcStep, 4 * int64_t{c + i}));
    }
  }
  for (; c < width; ++c) {
    const uint8_t* in = s + 4 * int64_t{c};
    uint8_t* out = At(d, c, dstStep, 0);
    uint32_t r = 0;
    // Copies single pixels until the destination is 16-byte aligned: an address of 8 modulo 16
    // takes two. It is worked out per column, since the step may change the alignment from row to
    // row. If the address is not a multiple of 4 the boundary is never met, and this loop copies
    // the whole column.
    for (; r < height && !Multiple(out + 4 * size_t{r}, 16); ++r)
      CopyPixel<4>(out + 4 * size_t{r}, in + int64_t{r} * srcStep);
    for (; r + 4 <= height; r += 4) {
      uint32_t p[4];
      for (int i = 0; i < 4; ++i) std::memcpy(&p[i], in + int64_t{r + i} * srcStep, 4);
      // Four pixels are exactly 16 bytes, so once the loop above has found the boundary each
      // further store stays on it.
      StoreA(out + 4 * size_t{r}, _mm_setr_epi32(static_cast<int>(p[0]), static_cast<int>(p[1]),
                                                 static_cast<int>(p[2]), static_cast<int>(p[3])));
    }
    for (; r < height; ++r) CopyPixel<4>(out + 4 * size_t{r}, in + int64_t{r} * srcStep);
  }
}

VEXA_TRANSPOSE_PAIR(VEXA_FN(vexa_own_TransposeTilePair8uC4)) {
  UpperClear clear;
  uint8_t* pa = static_cast<uint8_t*>(a);
  uint8_t* pb = static_cast<uint8_t*>(b);
  uint32_t c = 0;
  // One step serves both tiles. With both bases and the step multiples of 16, every block address
  // is aligned, because blocks begin at multiples of four 4-byte pixels.
  if (Multiple(pa, 16) && Multiple(pb, 16) && Multiple(step, 16)) {
    for (; c + 4 <= widthA; c += 4) {
      uint32_t r = 0;
      for (; r + 4 <= heightA; r += 4) {
        __m128i x[4], y[4];
        for (int i = 0; i < 4; ++i) {
          // Reads A's block by rows from (r, c) and B's from (c, r). After both are transposed,
          // each is stored where the other came from.
          x[i] = LoadA(At(pa, r + i, step, 4 * int64_t{c}));
          y[i] = LoadA(At(pb, c + i, step, 4 * int64_t{r}));
        }
        Transpose4x4(x[0], x[1], x[2], x[3]);
        Transpose4x4(y[0], y[1], y[2], y[3]);
        for (int i = 0; i < 4; ++i) {
          StoreA(At(pb, c + i, step, 4 * int64_t{r}), x[i]);
          StoreA(At(pa, r + i, step, 4 * int64_t{c}), y[i]);
        }
      }
      for (; r < heightA; ++r)
        for (uint32_t i = 0; i < 4; ++i)
          SwapPixel<4>(At(pa, r, step, 4 * int64_t{c + i}), At(pb, c + i, step, 4 * int64_t{r}));
    }
  }
  for (; c < widthA; ++c) ExchangeColumnWithRow<4>(pa, pb, step, c, heightA);
}

VEXA_TRANSPOSE_TILE(VEXA_FN(vexa_own_TransposeTileNT8uC4)) {
  UpperClear clear;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  // Non-temporal stores only where they are aligned to their 4 bytes.
  const bool aligned = Multiple(d, 4) && Multiple(dstStep, 4);
  // `aligned` holds for the whole tile, since pixels are 4 bytes and both base and step were
  // tested. The value passes through an int because that is what the streaming store takes.
  auto put = [aligned](uint8_t* out, const uint8_t* in) {
    int v;
    std::memcpy(&v, in, 4);
    if (aligned)
      _mm_stream_si32(reinterpret_cast<int*>(out), v);
    else
      std::memcpy(out, &v, 4);
  };
  uint32_t c = 0;
  // Two neighbouring source pixels are read per row and sent to two destination rows, so a pass
  // down the source writes both rows from left to right.
  for (; c + 2 <= width; c += 2)
    for (uint32_t r = 0; r < height; ++r) {
      const uint8_t* in = At(s, r, srcStep, 4 * int64_t{c});
      put(At(d, c, dstStep, 4 * int64_t{r}), in);
      put(At(d, c + 1, dstStep, 4 * int64_t{r}), in + 4);
    }
  if (c < width)
    for (uint32_t r = 0; r < height; ++r)
      put(At(d, c, dstStep, 4 * int64_t{r}), At(s, r, srcStep, 4 * int64_t{c}));
  // Non-temporal stores are weakly ordered. The fence makes them visible before any later store,
  // for instance a flag telling another thread that the tile is complete.
  _mm_sfence();
}

VEXA_TRANSPOSE_TILE(VEXA_FN(vexa_own_TransposeTile32sC4)) {
  UpperClear clear;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  // A pixel fills a whole register, so the base and step of both sides must be multiples of 16
  // before the aligned moves can be used. The column offset of 16 * c then keeps that alignment.
  const bool aligned =
      Multiple(s, 16) && Multiple(srcStep, 16) && Multiple(d, 16) && Multiple(dstStep, 16);
  for (uint32_t c = 0; c < width; ++c) {
    const uint8_t* in = s + 16 * int64_t{c};
    uint8_t* out = At(d, c, dstStep, 0);
    if (!aligned) {
      ColumnToRow<16>(in, srcStep, out, height);
      continue;
    }
    uint32_t r = 0;
    for (; r + 8 <= height; r += 8) {
      __m128i p[8];
      for (int i = 0; i < 8; ++i) p[i] = LoadA(in + int64_t{r + i} * srcStep);
      for (int i = 0; i < 8; ++i) StoreA(out + 16 * size_t{r + i}, p[i]);
    }
    for (; r < height; ++r) StoreA(out + 16 * size_t{r}, LoadA(in + int64_t{r} * srcStep));
  }
}

VEXA_TRANSPOSE_PAIR(VEXA_FN(vexa_own_TransposeTilePair32sC4)) {
  UpperClear clear;
  uint8_t* pa = static_cast<uint8_t*>(a);
  uint8_t* pb = static_cast<uint8_t*>(b);
  // The aligned loads and stores below would fault on a misaligned address, so any other layout
  // goes through the memcpy exchange, which gives the same result.
  if (!(Multiple(pa, 16) && Multiple(pb, 16) && Multiple(step, 16))) {
    ExchangeAll<16>(pa, pb, step, widthA, heightA);
    return;
  }
  for (uint32_t c = 0; c < widthA; ++c) {
    uint8_t* bRow = pb + int64_t{c} * step;
    uint8_t* aCol = pa + 16 * int64_t{c};
    uint32_t r = 0;
    for (; r + 4 <= heightA; r += 4) {
      // Each register is one pixel, so exchanging column `c` of A with row `c` of B takes no
      // shuffling, only loading both sides before storing either.
      __m128i x[4], y[4];
      for (int i = 0; i < 4; ++i) {
        x[i] = LoadA(aCol + int64_t{r + i} * step);
        y[i] = LoadA(bRow + 16 * size_t{r + i});
      }
      for (int i = 0; i < 4; ++i) {
        StoreA(aCol + int64_t{r + i} * step, y[i]);
        StoreA(bRow + 16 * size_t{r + i}, x[i]);
      }
    }
    for (; r < heightA; ++r) {
      const __m128i x = LoadA(aCol + int64_t{r} * step), y = LoadA(bRow + 16 * size_t{r});
      StoreA(aCol + int64_t{r} * step, y);
      StoreA(bRow + 16 * size_t{r}, x);
    }
  }
}

#endif  // not movbe

#if VEXA_LEVEL != VEXA_LEVEL_SSE3 && VEXA_LEVEL != VEXA_LEVEL_MOVBE

// ---- 3-byte pixels ----
// Eight pixels of a column are read as 4-byte words (the pixel and the byte after it) and packed
// by byte shuffles into 24 destination bytes. The byte after a pixel of the tile's last column may
// lie outside the rows (the last row in memory, which is row 0 under a negative step, or the gap
// of a padded row), so that column's pixels are read as their own 3 bytes only.
namespace {
// One column of a 3-byte-pixel tile into its destination row. `Last`: the tile's last column,
// whose pixels are read as their own 3 bytes (fixed-size copies, so no call is made per pixel).
template <bool Last>
inline void TransposeColumn8uC3(const uint8_t* in, int32_t srcStep, uint8_t* out, uint32_t height,
                                __m128i pack) {
  // Returns the pixel of row `r` in the low 3 bytes. The top byte is 0 for the last column and the
  // next pixel's first byte otherwise; the shuffle discards it, so both forms pack alike.
  auto word = [&](uint32_t r) -> int {
    const uint8_t* p = in + int64_t{r} * srcStep;
    uint32_t v = 0;
    if constexpr (Last) {
      uint16_t lo;
      std::memcpy(&lo, p, 2);
      v = lo | (uint32_t{p[2]} << 16);
    } else {
      // The fourth byte is inside the row here, because a column other than the last has another
      // pixel to its right.
      std::memcpy(&v, p, 4);
    }
    return static_cast<int>(v);
  };
  // Stepping by 3 bytes reaches a multiple of 8 from any address within 7 pixels, as 3 and 8 share
  // no factor. From 1 modulo 8 it takes five: 1 + 15 = 16.
  uint32_t r = 0;
  for (; r < height && !Multiple(out + 3 * size_t{r}, 8); ++r)
    CopyPixel<3>(out + 3 * size_t{r}, in + int64_t{r} * srcStep);
  // Eight pixels are handled per pass, but nine must remain, so the tail loop gets at least one
  // after a pass. With 17 rows and no head, passes start at 0 and 8 and row 16 is left; with 16
  // rows only one pass runs.
  for (; r + 9 <= height; r += 8) {
    const __m128i lo = _mm_setr_epi32(word(r), word(r + 1), word(r + 2), word(r + 3));
    const __m128i hi = _mm_setr_epi32(word(r + 4), word(r + 5), word(r + 6), word(r + 7));
    const __m128i pl = _mm_shuffle_epi8(lo, pack), ph = _mm_shuffle_epi8(hi, pack);
    // `pl` carries 12 bytes and zeros above them, so the first 4 bytes of `ph` fit into bytes 12
    // to 15 to complete 16.
    const __m128i first = _mm_or_si128(pl, _mm_slli_si128(ph, 12));
    uint8_t* o = out + 3 * size_t{r};
    Store8(o, first);
    Store8High(o + 8, first);
    // The other 8 bytes of `ph` follow, which makes 16 + 8 = 24 bytes, exactly eight pixels. `o`
    // therefore stays a multiple of 8 on the next pass.
    Store8(o + 16, _mm_srli_si128(ph, 4));
  }
  for (; r < height; ++r) CopyPixel<3>(out + 3 * size_t{r}, in + int64_t{r} * srcStep);
}
}  // namespace

VEXA_TRANSPOSE_TILE(VEXA_FN(vexa_own_TransposeTile8uC3)) {
  UpperClear clear;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  uint8_t* d = static_cast<uint8_t*>(dst);
  // Picks bytes 0 to 2 of each 4-byte word and skips the fourth. The -1 entries produce zero
  // bytes, which the OR with the shifted second half relies on.
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  for (uint32_t c = 0; c + 1 < width; ++c)
    TransposeColumn8uC3<false>(s + 3 * int64_t{c}, srcStep, At(d, c, dstStep, 0), height, pack);
  // The last column runs outside the loop to get the 3-byte reads. It is not conditional, so
  // `width` must be at least 1; for a one-column tile it is the only call.
  TransposeColumn8uC3<true>(s + 3 * int64_t{width - 1}, srcStep, At(d, width - 1, dstStep, 0),
                            height, pack);
}

#endif  // byte shuffles

}  // namespace vexa::provider

#endif  // not generic
