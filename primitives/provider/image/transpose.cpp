// Transposes of 1-, 2-, 3-, 4- and 8-byte pixels, one object per level (level 3 runs level 2's).
// Out of place the region goes in tiles of at most 64 x 64; from level 2, large aligned images of
// 1-, 2-, 4- and 8-byte pixels that exceed the largest cache go in blocks transposed in registers
// through a staging buffer, each destination line written whole with non-temporal stores; from
// level 5, aligned 4-byte images go 16 rows by 4 pixels at a time through 256-bit registers. In
// place (square regions only) diagonal tiles are transposed within themselves and every other
// pixel moves by one exchange of a tile pair; aligned 4-byte squares from level 5 go in blocks
// of four 8 x 8 squares transposed in 256-bit registers.
#include <immintrin.h>

#include <algorithm>

#include "primitives/provider/image/image_support.h"
#include "primitives/provider/image_kernels/transpose.h"

namespace vexa::provider {

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
namespace {

using TileFn = void (*)(const void*, int32_t, void*, int32_t, uint32_t, uint32_t);
using PairFn = void (*)(void*, void*, int32_t, uint32_t, uint32_t);

// The level's kernels by pixel size; null where the level copies pixels itself.
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
constexpr TileFn kTile8 = nullptr, kTile16 = nullptr, kTile24 = nullptr, kTile32 = nullptr,
                 kTile64 = nullptr;
constexpr PairFn kPair8 = nullptr, kPair16 = nullptr, kPair32 = nullptr, kPair64 = nullptr;
#elif VEXA_LEVEL == VEXA_LEVEL_SSE3
constexpr TileFn kTile8 = VEXA_FN(vexa_own_TransposeTile8uC1), kTile24 = nullptr;
constexpr TileFn kTile16 = VEXA_FN(vexa_own_TransposeTile16uC1);
constexpr PairFn kPair8 = VEXA_FN(vexa_own_TransposeTilePair8uC1);
constexpr PairFn kPair16 = VEXA_FN(vexa_own_TransposeTilePair16uC1);
constexpr TileFn kTile32 = VEXA_FN(vexa_own_TransposeTile8uC4);
constexpr TileFn kTile64 = VEXA_FN(vexa_own_TransposeTile16uC4);
constexpr PairFn kPair32 = VEXA_FN(vexa_own_TransposeTilePair8uC4);
constexpr PairFn kPair64 = VEXA_FN(vexa_own_TransposeTilePair16uC4);
#else
constexpr TileFn kTile8 = VEXA_FN(vexa_own_TransposeTile8uC1);
constexpr TileFn kTile24 = VEXA_FN(vexa_own_TransposeTile8uC3);
constexpr PairFn kPair8 = VEXA_FN(vexa_own_TransposeTilePair8uC1);
#if VEXA_LEVEL == VEXA_LEVEL_SSSE3
// Slots 2 and 3 move 2-byte pixels with the movbe-level kernels.
constexpr TileFn kTile16 = vexa_own_TransposeTile16uC1_movbe;
constexpr PairFn kPair16 = vexa_own_TransposeTilePair16uC1_movbe;
#else
constexpr TileFn kTile16 = VEXA_FN(vexa_own_TransposeTile16uC1);
constexpr PairFn kPair16 = VEXA_FN(vexa_own_TransposeTilePair16uC1);
#endif
constexpr TileFn kTile32 = VEXA_FN(vexa_own_TransposeTile8uC4);
constexpr TileFn kTile64 = VEXA_FN(vexa_own_TransposeTile16uC4);
constexpr PairFn kPair32 = VEXA_FN(vexa_own_TransposeTilePair8uC4);
constexpr PairFn kPair64 = VEXA_FN(vexa_own_TransposeTilePair16uC4);
#endif
constexpr bool kHasLarge = VEXA_LEVEL >= VEXA_LEVEL_SSSE3;
constexpr bool kHasAligned = VEXA_LEVEL >= VEXA_LEVEL_AVX;

// What differs between the three functions.
struct Family {
  int32_t pixel;      // bytes
  TileFn tile;        // tile kernel, or null: pixels copied here
  PairFn pair;        // tile-pair kernel, or null: pixels exchanged here
  int32_t sideI;      // in-place tile side
  int32_t largeMin;   // large-image path above this width, 0: none
  int32_t largeMul;   // W and H multiples of this
  int32_t block;      // block side of the large-image path, pixels
  int32_t pieceCols;  // source columns staged at once (each one whole 64-byte destination line)
  bool aligned;       // aligned register path and in-place block path (4-byte pixels, AVX up)
};
constexpr Family k8u{1, kTile8, kPair8, 32, kHasLarge ? 1024 : 0, 64, 512, 64, false};
constexpr Family k16u{2, kTile16, kPair16, 32, kHasLarge ? 768 : 0, 32, 128, 32, false};
constexpr Family k8uC3{3, kTile24, nullptr, 64, 0, 0, 0, 0, false};
constexpr Family k8uC4{4, kTile32, kPair32, 32, kHasLarge ? 512 : 0, 16, 128, 4, kHasAligned};
constexpr Family k16uC4{8, kTile64, kPair64, 32, kHasLarge ? 384 : 0, 8, 64, 8, false};

inline uint8_t* Px(void* p, int32_t step, int64_t r, int64_t c, int32_t pixel) {
  return RowAt(p, step, r) + c * pixel;
}
inline const uint8_t* Px(const void* p, int32_t step, int64_t r, int64_t c, int32_t pixel) {
  return RowAt(p, step, r) + c * pixel;
}

// Pixel moves of a fixed size, so each is a few loads and stores rather than a call.
template <int P>
void TileByPixelOf(const uint8_t* s, int32_t sStep, uint8_t* d, int32_t dStep, int32_t width,
                   int32_t height) {
  for (int32_t c = 0; c < width; ++c)
    for (int32_t r = 0; r < height; ++r)
      std::memcpy(Px(d, dStep, c, r, P), Px(s, sStep, r, c, P), P);
}
template <int P>
inline void SwapPixelOf(uint8_t* a, uint8_t* b) {
  uint8_t t[P];
  std::memcpy(t, a, P);
  std::memcpy(a, b, P);
  std::memcpy(b, t, P);
}

// Source tile of `height` rows and `width` columns into its transpose, pixel by pixel.
void TileByPixel(const uint8_t* s, int32_t sStep, uint8_t* d, int32_t dStep, int32_t width,
                 int32_t height, int32_t pixel) {
  switch (pixel) {
    case 1:
      return TileByPixelOf<1>(s, sStep, d, dStep, width, height);
    case 2:
      return TileByPixelOf<2>(s, sStep, d, dStep, width, height);
    case 3:
      return TileByPixelOf<3>(s, sStep, d, dStep, width, height);
    case 4:
      return TileByPixelOf<4>(s, sStep, d, dStep, width, height);
    default:
      return TileByPixelOf<8>(s, sStep, d, dStep, width, height);
  }
}

inline void SwapPixel(uint8_t* a, uint8_t* b, int32_t pixel) {
  switch (pixel) {
    case 1:
      return SwapPixelOf<1>(a, b);
    case 2:
      return SwapPixelOf<2>(a, b);
    case 3:
      return SwapPixelOf<3>(a, b);
    case 4:
      return SwapPixelOf<4>(a, b);
    default:
      return SwapPixelOf<8>(a, b);
  }
}

void TilePath(const Family& f, const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
              int32_t w, int32_t h) {
  const int32_t t = std::min({w, h, 64});
  for (int32_t x = 0; x < w; x += t) {
    const int32_t b = std::min(t, w - x);
    for (int32_t y = 0; y < h; y += b) {
      const int32_t r = std::min(b, h - y);
      const uint8_t* s = Px(src, srcStep, y, x, f.pixel);
      uint8_t* d = Px(dst, dstStep, x, y, f.pixel);
      // The next tile of the band reads one short piece of each of its rows, a stride the
      // hardware prefetchers do not follow across pages: ask for its lines now.
      if (y + r < h)
        for (int32_t i = 0, n = std::min(b, h - y - r); i < n; ++i) {
          const char* line = reinterpret_cast<const char*>(Px(src, srcStep, y + r + i, x, f.pixel));
          _mm_prefetch(line, _MM_HINT_T0);
          _mm_prefetch(line + int64_t{b} * f.pixel - 1, _MM_HINT_T0);
        }
      if (f.tile != nullptr)
        f.tile(s, srcStep, d, dstStep, static_cast<uint32_t>(b), static_cast<uint32_t>(r));
      else
        TileByPixel(s, srcStep, d, dstStep, b, r, f.pixel);
    }
  }
}

#if VEXA_LEVEL >= VEXA_LEVEL_SSSE3
// --- Large-image path (levels 2 to 7): blocks whose source lines are touched first, transposed
// in pieces through a 64-byte-aligned staging buffer so that each destination line of a piece is
// written whole by four non-temporal 16-byte stores. ---

// Reads one value of every 64-byte line of the block's source rows; the value keeps the reads.
uint32_t TouchBlock(const uint8_t* s, int32_t sStep, int32_t bw, int32_t bh, int32_t pixel) {
  uint32_t touch = 0;
  const int32_t perLine = 64 / pixel;
  for (int32_t r = 0; r < bh; ++r)
    for (int32_t c = 0; c < bw; c += perLine) touch |= *Px(s, sStep, r, c, pixel);
  return touch;
}

inline __m128i Load8B(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store8B(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
inline void Store8BHigh(uint8_t* p, __m128i v) {
  _mm_storeh_pd(reinterpret_cast<double*>(p), _mm_castsi128_pd(v));
}
inline __m128i LoadA16(const uint8_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreA16(uint8_t* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }

// `lines` staged rows of 64 bytes to destination rows `dStep` apart, four streaming stores each.
void StreamLines(const uint8_t* staging, int32_t lines, uint8_t* d, int32_t dStep) {
  for (int32_t j = 0; j < lines; ++j) {
    uint8_t* line = RowAt(d, dStep, j);
    for (int k = 0; k < 4; ++k)
      _mm_stream_si128(reinterpret_cast<__m128i*>(line) + k, LoadA16(staging + 64 * j + 16 * k));
  }
}

// 1-byte pixels: pieces of 64 x 64 in 8 x 8 squares (eight 8-byte loads from eight source rows,
// bytes interleaved, eight 8-byte writes into eight staging rows); staging row j holds source
// column j of the piece.
void Square8uC1(const uint8_t* s, int32_t sStep, uint8_t* st) {
  __m128i a[8];
  for (int k = 0; k < 8; ++k) a[k] = Load8B(RowAt(s, sStep, k));
  const __m128i t0 = _mm_unpacklo_epi8(a[0], a[1]), t1 = _mm_unpacklo_epi8(a[2], a[3]);
  const __m128i t2 = _mm_unpacklo_epi8(a[4], a[5]), t3 = _mm_unpacklo_epi8(a[6], a[7]);
  const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
  const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
  const __m128i cols[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2),
                           _mm_unpacklo_epi32(u1, u3), _mm_unpackhi_epi32(u1, u3)};
  for (int q = 0; q < 4; ++q) {
    Store8B(st + 64 * (2 * q), cols[q]);
    Store8BHigh(st + 64 * (2 * q + 1), cols[q]);
  }
}
void BlockNT8uC1(const uint8_t* s, int32_t sStep, uint8_t* d, int32_t dStep, int32_t bw,
                 int32_t bh) {
  alignas(64) uint8_t staging[64 * 64];
  for (int32_t x = 0; x < bw; x += 64)
    for (int32_t y = 0; y < bh; y += 64) {
      for (int32_t sc = 0; sc < 64; sc += 8)
        for (int32_t sr = 0; sr < 64; sr += 8)
          Square8uC1(Px(s, sStep, y + sr, x + sc, 1), sStep, staging + 64 * sc + sr);
      StreamLines(staging, 64, Px(d, dStep, x, y, 1), dStep);
    }
}

// 2-byte pixels: pieces of 32 x 32 in 4 x 4 squares (four 8-byte loads from four source rows,
// 16-bit samples interleaved, four 8-byte writes into four staging rows).
void Square16uC1(const uint8_t* s, int32_t sStep, uint8_t* st) {
  const __m128i t0 = _mm_unpacklo_epi16(Load8B(s), Load8B(RowAt(s, sStep, 1)));
  const __m128i t1 = _mm_unpacklo_epi16(Load8B(RowAt(s, sStep, 2)), Load8B(RowAt(s, sStep, 3)));
  const __m128i c01 = _mm_unpacklo_epi32(t0, t1), c23 = _mm_unpackhi_epi32(t0, t1);
  Store8B(st, c01);
  Store8BHigh(st + 64, c01);
  Store8B(st + 128, c23);
  Store8BHigh(st + 192, c23);
}
void BlockNT16uC1(const uint8_t* s, int32_t sStep, uint8_t* d, int32_t dStep, int32_t bw,
                  int32_t bh) {
  alignas(64) uint8_t staging[32 * 64];
  for (int32_t x = 0; x < bw; x += 32)
    for (int32_t y = 0; y < bh; y += 32) {
      for (int32_t sc = 0; sc < 32; sc += 4)
        for (int32_t sr = 0; sr < 32; sr += 4)
          Square16uC1(Px(s, sStep, y + sr, x + sc, 2), sStep, staging + 64 * sc + 2 * sr);
      StreamLines(staging, 32, Px(d, dStep, x, y, 2), dStep);
    }
}

// 4-byte pixels: pieces of 16 source rows by 4 pixels (16 aligned bytes of each row), transposed
// in 16-byte registers into four staging rows of 16 pixels.
void BlockNT8uC4(const uint8_t* s, int32_t sStep, uint8_t* d, int32_t dStep, int32_t bw,
                 int32_t bh) {
  alignas(64) uint8_t staging[4 * 64];
  for (int32_t x = 0; x < bw; x += 4)
    for (int32_t y = 0; y < bh; y += 16) {
      for (int32_t q = 0; q < 16; q += 4) {
        const uint8_t* r = Px(s, sStep, y + q, x, 4);
        const __m128i r0 = LoadA16(r), r1 = LoadA16(RowAt(r, sStep, 1));
        const __m128i r2 = LoadA16(RowAt(r, sStep, 2)), r3 = LoadA16(RowAt(r, sStep, 3));
        const __m128i a = _mm_unpacklo_epi32(r0, r1), b = _mm_unpackhi_epi32(r0, r1);
        const __m128i c = _mm_unpacklo_epi32(r2, r3), e = _mm_unpackhi_epi32(r2, r3);
        StoreA16(staging + 4 * q, _mm_unpacklo_epi64(a, c));
        StoreA16(staging + 64 + 4 * q, _mm_unpackhi_epi64(a, c));
        StoreA16(staging + 128 + 4 * q, _mm_unpacklo_epi64(b, e));
        StoreA16(staging + 192 + 4 * q, _mm_unpackhi_epi64(b, e));
      }
      StreamLines(staging, 4, Px(d, dStep, x, y, 4), dStep);
    }
}

// 8-byte pixels: pieces of 8 x 8 (eight source rows of 64 bytes), transposed in 16-byte registers
// into eight staging rows of 8 pixels.
void BlockNT16uC4(const uint8_t* s, int32_t sStep, uint8_t* d, int32_t dStep, int32_t bw,
                  int32_t bh) {
  alignas(64) uint8_t staging[8 * 64];
  for (int32_t x = 0; x < bw; x += 8)
    for (int32_t y = 0; y < bh; y += 8) {
#pragma GCC unroll 4
      for (int32_t r = 0; r < 8; r += 2) {
        const uint8_t* a = Px(s, sStep, y + r, x, 8);
        const uint8_t* b = RowAt(a, sStep, 1);
#pragma GCC unroll 4
        for (int32_t c = 0; c < 8; c += 2) {
          const __m128i va = LoadA16(a + 8 * c), vb = LoadA16(b + 8 * c);
          StoreA16(staging + 64 * c + 8 * r, _mm_unpacklo_epi64(va, vb));
          StoreA16(staging + 64 * (c + 1) + 8 * r, _mm_unpackhi_epi64(va, vb));
        }
      }
      StreamLines(staging, 8, Px(d, dStep, x, y, 8), dStep);
    }
}

using BlockFn = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
BlockFn BlockFor(int32_t pixel) {
  switch (pixel) {
    case 1:
      return BlockNT8uC1;
    case 2:
      return BlockNT16uC1;
    case 4:
      return BlockNT8uC4;
    default:
      return BlockNT16uC4;
  }
}

void LargePath(const Family& f, const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
               int32_t w, int32_t h) {
  const BlockFn block = BlockFor(f.pixel);
  for (int32_t y = 0; y < h; y += f.block)
    for (int32_t x = 0; x < w; x += f.block) {
      const int32_t bw = std::min(f.block, w - x), bh = std::min(f.block, h - y);
      const uint8_t* s = Px(src, srcStep, y, x, f.pixel);
      const uint32_t touch = TouchBlock(s, srcStep, bw, bh, f.pixel);
      asm volatile("" : : "r"(touch));
      block(s, srcStep, Px(dst, dstStep, x, y, f.pixel), dstStep, bw, bh);
    }
  _mm_sfence();
}
#else
void LargePath(const Family&, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t) {}
#endif

bool TakesLarge(const Family& f, const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                int32_t w, int32_t h) {
  if (f.largeMin == 0 || w <= f.largeMin || w % f.largeMul != 0 || h % f.largeMul != 0)
    return false;
  if (srcStep % 16 != 0 || reinterpret_cast<uintptr_t>(src) % 16 != 0) return false;
  if (dstStep % 64 != 0 || reinterpret_cast<uintptr_t>(dst) % 64 != 0) return false;
  int32_t cache = 0;
  (void)vexaGetMaxCacheSize(&cache);  // a size it cannot tell stays 0
  return int64_t{cache} < int64_t{2} * f.pixel * w * h;
}

#if VEXA_LEVEL >= VEXA_LEVEL_AVX
// --- 4-byte pixels at levels 5 to 7 in 256-bit registers (AVX's float shuffles). ---

// Four 8-pixel rows to the four columns of each of their two 4 x 4 halves: v[k] holds rows k
// (low lane) and k + 4 (high lane) of an 8 x 4 strip; o[c] becomes column c of the strip (the
// strip's rows 0 to 3 in the low lane, 4 to 7 in the high one).
inline void Transpose4Lanes(const __m256 (&v)[4], __m256 (&o)[4]) {
  const __m256 t0 = _mm256_unpacklo_ps(v[0], v[1]), t1 = _mm256_unpackhi_ps(v[0], v[1]);
  const __m256 t2 = _mm256_unpacklo_ps(v[2], v[3]), t3 = _mm256_unpackhi_ps(v[2], v[3]);
  o[0] = _mm256_shuffle_ps(t0, t2, 0x44);
  o[1] = _mm256_shuffle_ps(t0, t2, 0xEE);
  o[2] = _mm256_shuffle_ps(t1, t3, 0x44);
  o[3] = _mm256_shuffle_ps(t1, t3, 0xEE);
}

// Aligned register path: each band of 16 source rows, each group of 4 source columns (16 aligned
// bytes a row) to 4 destination rows of 16 pixels, two aligned 32-byte stores a row.
void AlignedPath(const Family& f, const uint8_t* src, int32_t srcStep, uint8_t* dst,
                 int32_t dstStep, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; y += 16)
    for (int32_t x = 0; x < w; x += 4) {
      const uint8_t* s = Px(src, srcStep, y, x, f.pixel);
      __m256 o[2][4];
#pragma GCC unroll 2
      for (int half = 0; half < 2; ++half) {
        __m256 v[4];
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
          const float* lo = reinterpret_cast<const float*>(RowAt(s, srcStep, 8 * half + k));
          const float* hi = reinterpret_cast<const float*>(RowAt(s, srcStep, 8 * half + k + 4));
          v[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(lo)), _mm_load_ps(hi), 1);
        }
        Transpose4Lanes(v, o[half]);
      }
#pragma GCC unroll 4
      for (int c = 0; c < 4; ++c) {
        float* d = reinterpret_cast<float*>(Px(dst, dstStep, x + c, y, f.pixel));
        _mm256_store_ps(d, o[0][c]);
        _mm256_store_ps(d + 8, o[1][c]);
      }
    }
  _mm256_zeroupper();
}

// The 8 x 8 square of 4-byte pixels at `p` (rows `step` apart), loaded and transposed.
inline void LoadTransposed8x8(const uint8_t* p, int32_t step, __m256 (&r)[8]) {
  __m256 v[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k)
    v[k] = _mm256_load_ps(reinterpret_cast<const float*>(RowAt(p, step, k)));
  __m256 t[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; k += 2) {
    t[k] = _mm256_unpacklo_ps(v[k], v[k + 1]);
    t[k + 1] = _mm256_unpackhi_ps(v[k], v[k + 1]);
  }
  __m256 u[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; k += 4) {
    u[k] = _mm256_shuffle_ps(t[k], t[k + 2], 0x44);
    u[k + 1] = _mm256_shuffle_ps(t[k], t[k + 2], 0xEE);
    u[k + 2] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0x44);
    u[k + 3] = _mm256_shuffle_ps(t[k + 1], t[k + 3], 0xEE);
  }
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    r[k] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x20);
    r[k + 4] = _mm256_permute2f128_ps(u[k], u[k + 4], 0x31);
  }
}
inline void Store8x8(uint8_t* p, int32_t step, const __m256 (&r)[8]) {
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) _mm256_store_ps(reinterpret_cast<float*>(RowAt(p, step, k)), r[k]);
}
// Square a and square b exchanged, each receiving the other's transpose; a == b transposes one in
// place.
inline void ExchangeTransposed8x8(uint8_t* a, uint8_t* b, int32_t step) {
  __m256 ra[8], rb[8];
  LoadTransposed8x8(a, step, ra);
  if (a == b) {
    Store8x8(a, step, ra);
    return;
  }
  LoadTransposed8x8(b, step, rb);
  Store8x8(a, step, rb);
  Store8x8(b, step, ra);
}

// In-place block path: blocks of 16 x 16 as four 8 x 8 squares. A diagonal block transposes its
// two diagonal squares in place and exchanges the other two; each block pair of its band is
// exchanged as four square pairs.
void InPlaceBlocks(uint8_t* p, int32_t step, int32_t n) {
  auto sq = [&](int32_t r, int32_t c) { return Px(p, step, r, c, 4); };
  for (int32_t d = 0; d < n; d += 16) {
    ExchangeTransposed8x8(sq(d, d), sq(d, d), step);
    ExchangeTransposed8x8(sq(d + 8, d + 8), sq(d + 8, d + 8), step);
    ExchangeTransposed8x8(sq(d, d + 8), sq(d + 8, d), step);
    for (int32_t c = d + 16; c < n; c += 16)
      for (int32_t i = 0; i < 16; i += 8)
        for (int32_t j = 0; j < 16; j += 8)
          ExchangeTransposed8x8(sq(d + i, c + j), sq(c + j, d + i), step);
  }
  _mm256_zeroupper();
}
#else
void AlignedPath(const Family&, const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t) {}
void InPlaceBlocks(uint8_t*, int32_t, int32_t) {}
#endif

bool TakesAligned(const Family& f, const uint8_t* src, int32_t srcStep, uint8_t* dst,
                  int32_t dstStep, int32_t w, int32_t h) {
  return f.aligned && w % 4 == 0 && h % 16 == 0 && srcStep % 16 == 0 &&
         reinterpret_cast<uintptr_t>(src) % 16 == 0 && dstStep % 32 == 0 &&
         reinterpret_cast<uintptr_t>(dst) % 32 == 0;
}

VexaStatus InPlace(const Family& f, uint8_t* p, int32_t step, VexaiSize size) {
  if (p == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0 || size.width != size.height) return vexaStsBadSize;
  const int32_t n = size.width;
  // The in-place block path: blocks of 16 on aligned square images.
  if (f.aligned && n % 16 == 0 && step % 32 == 0 && reinterpret_cast<uintptr_t>(p) % 32 == 0) {
    InPlaceBlocks(p, step, n);
    return vexaStsNoError;
  }
  const int32_t side = f.sideI;
  for (int32_t d = 0; d < n; d += side) {
    const int32_t t = std::min(side, n - d);
    for (int32_t i = 0; i < t; ++i)
      for (int32_t j = i + 1; j < t; ++j)
        SwapPixel(Px(p, step, d + i, d + j, f.pixel), Px(p, step, d + j, d + i, f.pixel), f.pixel);
    for (int32_t c = d + t; c < n; c += t) {
      const int32_t u = std::min(t, n - c);
      uint8_t* upper = Px(p, step, d, c, f.pixel);
      uint8_t* lower = Px(p, step, c, d, f.pixel);
      if (f.pair != nullptr) {
        f.pair(upper, lower, step, static_cast<uint32_t>(u), static_cast<uint32_t>(t));
        continue;
      }
      for (int32_t i = 0; i < t; ++i)
        for (int32_t j = 0; j < u; ++j)
          SwapPixel(Px(p, step, d + i, c + j, f.pixel), Px(p, step, c + j, d + i, f.pixel),
                    f.pixel);
    }
  }
  return vexaStsNoError;
}

VexaStatus Transpose(const Family& f, const uint8_t* src, int32_t srcStep, uint8_t* dst,
                     int32_t dstStep, VexaiSize size) {
  if (src == dst && srcStep == dstStep) return InPlace(f, dst, dstStep, size);
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0) return vexaStsBadSize;
  if (size.height <= 0) return vexaStsBadSize;
  if (TakesLarge(f, src, srcStep, dst, dstStep, size.width, size.height))
    LargePath(f, src, srcStep, dst, dstStep, size.width, size.height);
  else if (TakesAligned(f, src, srcStep, dst, dstStep, size.width, size.height))
    AlignedPath(f, src, srcStep, dst, dstStep, size.width, size.height);
  else
    TilePath(f, src, srcStep, dst, dstStep, size.width, size.height);
  return vexaStsNoError;
}

}  // namespace

VexaStatus VEXA_FN(vexaiTranspose_8u_C1R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                          int32_t dstStep, VexaiSize size) {
  return Transpose(k8u, src, srcStep, dst, dstStep, size);
}

VexaStatus VEXA_FN(vexaiTranspose_16u_C1R)(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                           int32_t dstStep, VexaiSize size) {
  return Transpose(k16u, reinterpret_cast<const uint8_t*>(src), srcStep,
                   reinterpret_cast<uint8_t*>(dst), dstStep, size);
}

VexaStatus VEXA_FN(vexaiTranspose_8u_C3R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                          int32_t dstStep, VexaiSize size) {
  return Transpose(k8uC3, src, srcStep, dst, dstStep, size);
}

VexaStatus VEXA_FN(vexaiTranspose_8u_C4R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                          int32_t dstStep, VexaiSize size) {
  return Transpose(k8uC4, src, srcStep, dst, dstStep, size);
}

VexaStatus VEXA_FN(vexaiTranspose_16u_C4R)(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                           int32_t dstStep, VexaiSize size) {
  return Transpose(k16uC4, reinterpret_cast<const uint8_t*>(src), srcStep,
                   reinterpret_cast<uint8_t*>(dst), dstStep, size);
}

#endif

}  // namespace vexa::provider
