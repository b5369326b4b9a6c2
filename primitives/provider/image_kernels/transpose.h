// Transpose tile and tile-pair kernels of every level: a tile kernel writes the transpose of a
// source tile into a separate destination; a pair kernel exchanges two tiles of one image that lie
// mirror-wise across the main diagonal, each transposed. Pixels of 1, 2, 3, 4, 8 and 16 bytes move
// whole. Width and height are the source tile's (pair: tile A's), both at least 1; steps are
// signed byte distances between row starts. The kernels check nothing.
#pragma once

#include <cstdint>

namespace vexa::provider {

#define VEXA_TRANSPOSE_TILE(name)                                                         \
  void name(const void* src, int32_t srcStep, void* dst, int32_t dstStep, uint32_t width, \
            uint32_t height)
#define VEXA_TRANSPOSE_PAIR(name) \
  void name(void* a, void* b, int32_t step, uint32_t widthA, uint32_t heightA)

// 2- and 8-byte pixels: every level from 1 to 7.
#define VEXA_TRANSPOSE_WORDS(sfx)                             \
  VEXA_TRANSPOSE_TILE(vexa_own_TransposeTile16uC1_##sfx);     \
  VEXA_TRANSPOSE_PAIR(vexa_own_TransposeTilePair16uC1_##sfx); \
  VEXA_TRANSPOSE_TILE(vexa_own_TransposeTile16uC4_##sfx);     \
  VEXA_TRANSPOSE_PAIR(vexa_own_TransposeTilePair16uC4_##sfx);
// 1-, 4- and 16-byte pixels: every level but movbe.
#define VEXA_TRANSPOSE_BYTES(sfx)                            \
  VEXA_TRANSPOSE_TILE(vexa_own_TransposeTile8uC1_##sfx);     \
  VEXA_TRANSPOSE_PAIR(vexa_own_TransposeTilePair8uC1_##sfx); \
  VEXA_TRANSPOSE_TILE(vexa_own_TransposeTile8uC4_##sfx);     \
  VEXA_TRANSPOSE_PAIR(vexa_own_TransposeTilePair8uC4_##sfx); \
  VEXA_TRANSPOSE_TILE(vexa_own_TransposeTileNT8uC4_##sfx);   \
  VEXA_TRANSPOSE_TILE(vexa_own_TransposeTile32sC4_##sfx);    \
  VEXA_TRANSPOSE_PAIR(vexa_own_TransposeTilePair32sC4_##sfx);
// 3-byte pixels: levels 2 and 4 to 7 (byte shuffles).
#define VEXA_TRANSPOSE_C3(sfx) VEXA_TRANSPOSE_TILE(vexa_own_TransposeTile8uC3_##sfx);

VEXA_TRANSPOSE_WORDS(sse3)
VEXA_TRANSPOSE_WORDS(ssse3)
VEXA_TRANSPOSE_WORDS(movbe)
VEXA_TRANSPOSE_WORDS(sse41)
VEXA_TRANSPOSE_WORDS(avx)
VEXA_TRANSPOSE_WORDS(avx2)
VEXA_TRANSPOSE_WORDS(avx512)
VEXA_TRANSPOSE_BYTES(sse3)
VEXA_TRANSPOSE_BYTES(ssse3)
VEXA_TRANSPOSE_BYTES(sse41)
VEXA_TRANSPOSE_BYTES(avx)
VEXA_TRANSPOSE_BYTES(avx2)
VEXA_TRANSPOSE_BYTES(avx512)
VEXA_TRANSPOSE_C3(ssse3)
VEXA_TRANSPOSE_C3(sse41)
VEXA_TRANSPOSE_C3(avx)
VEXA_TRANSPOSE_C3(avx2)
VEXA_TRANSPOSE_C3(avx512)
#undef VEXA_TRANSPOSE_WORDS
#undef VEXA_TRANSPOSE_BYTES
#undef VEXA_TRANSPOSE_C3

}  // namespace vexa::provider
