// Transposes of 1-, 2-, 3-, 4- and 8-byte pixels, one object per level (level 3 runs level 2's).
// Out of place the region goes in tiles of at most 64 x 64; large aligned 1- and 2-byte images that
// exceed the largest cache go in blocks staged per 64-byte line and written non-temporally. In
// place (square regions only) diagonal tiles are transposed within themselves and every other
// pixel moves by one exchange of a tile pair.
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
constexpr TileFn kTile16 = VEXA_FN(vexa_own_TransposeTile16uC1);
constexpr TileFn kTile24 = VEXA_FN(vexa_own_TransposeTile8uC3);
constexpr PairFn kPair8 = VEXA_FN(vexa_own_TransposeTilePair8uC1);
constexpr PairFn kPair16 = VEXA_FN(vexa_own_TransposeTilePair16uC1);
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

// Source tile of `height` rows and `width` columns into its transpose, pixel by pixel.
void TileByPixel(const uint8_t* s, int32_t sStep, uint8_t* d, int32_t dStep, int32_t width,
                 int32_t height, int32_t pixel) {
  for (int32_t c = 0; c < width; ++c)
    for (int32_t r = 0; r < height; ++r)
      std::memcpy(Px(d, dStep, c, r, pixel), Px(s, sStep, r, c, pixel), pixel);
}

inline void SwapPixel(uint8_t* a, uint8_t* b, int32_t pixel) {
  uint8_t t[8];
  std::memcpy(t, a, pixel);
  std::memcpy(a, b, pixel);
  std::memcpy(b, t, pixel);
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

// One block of the large-image path: the source lines touched, then 64-byte pieces staged so
// that each destination line of a piece is written whole by four non-temporal stores.
uint32_t BlockNT(const uint8_t* s, int32_t sStep, uint8_t* d, int32_t dStep, int32_t bw, int32_t bh,
                 int32_t pixel, int32_t cols) {
  const int32_t rows = 64 / pixel;  // source rows of a piece: one destination line
  uint32_t touch = 0;
  for (int32_t r = 0; r < bh; ++r)
    for (int32_t c = 0; c < bw; c += rows) touch |= *Px(s, sStep, r, c, pixel);
  alignas(64) uint8_t staging[64 * 64];
  for (int32_t x = 0; x < bw; x += cols)
    for (int32_t y = 0; y < bh; y += rows) {
      for (int32_t j = 0; j < cols; ++j)
        for (int32_t i = 0; i < rows; ++i)
          std::memcpy(staging + j * 64 + i * pixel, Px(s, sStep, y + i, x + j, pixel), pixel);
      for (int32_t j = 0; j < cols; ++j) {
        auto* line = reinterpret_cast<__m128i*>(Px(d, dStep, x + j, y, pixel));
        const auto* from = reinterpret_cast<const __m128i*>(staging + j * 64);
        for (int k = 0; k < 4; ++k) _mm_stream_si128(line + k, _mm_load_si128(from + k));
      }
    }
  return touch;
}

void LargePath(const Family& f, const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
               int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; y += f.block)
    for (int32_t x = 0; x < w; x += f.block)
      (void)BlockNT(Px(src, srcStep, y, x, f.pixel), srcStep, Px(dst, dstStep, x, y, f.pixel),
                    dstStep, std::min(f.block, w - x), std::min(f.block, h - y), f.pixel,
                    f.pieceCols);
  _mm_sfence();
}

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

// 4-byte pixels at levels 5 to 7, 16 source rows by 4 columns at a time, ordinary stores.
void AlignedPath(const Family& f, const uint8_t* src, int32_t srcStep, uint8_t* dst,
                 int32_t dstStep, int32_t w, int32_t h) {
  for (int32_t y = 0; y < h; y += 16)
    for (int32_t x = 0; x < w; x += 4)
      f.tile(Px(src, srcStep, y, x, f.pixel), srcStep, Px(dst, dstStep, x, y, f.pixel), dstStep, 4,
             16);
}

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
  const bool blocks =
      f.aligned && n % 16 == 0 && step % 32 == 0 && reinterpret_cast<uintptr_t>(p) % 32 == 0;
  const int32_t side = blocks ? 16 : f.sideI;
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
