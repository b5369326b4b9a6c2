// Transpose tiles and tile pairs of every level against a plain transpose: sizes that leave every
// block, strip and leftover path, misaligned and gapped planes, negative steps, rows ending at the
// guard page; nothing outside the regions changes.
#include <gtest/gtest.h>

#include <cstring>

#include "primitives/provider/image_kernels/transpose.h"
#include "tests/primitives/provider/image_kernels_support.h"

namespace {

using namespace vexa::provider;
using ik_test::Member;
using ik_test::Shape;

using TileFn = void (*)(const void*, int32_t, void*, int32_t, uint32_t, uint32_t);
using PairFn = void (*)(void*, void*, int32_t, uint32_t, uint32_t);

struct Tile {
  Member<TileFn> m;
  int pixel;
};
struct Pair {
  Member<PairFn> m;
  int pixel;
};

#define TILE(fam, sfx, lv, p) \
  Tile { {#fam "_" #sfx, lv, vexa_own_##fam##_##sfx}, p }
#define PAIR(fam, sfx, lv, p) \
  Pair { {#fam "_" #sfx, lv, vexa_own_##fam##_##sfx}, p }
#define TILES_BYTES(sfx, lv)                                                \
  TILE(TransposeTile8uC1, sfx, lv, 1), TILE(TransposeTile8uC4, sfx, lv, 4), \
      TILE(TransposeTileNT8uC4, sfx, lv, 4), TILE(TransposeTile32sC4, sfx, lv, 16)
#define TILES_WORDS(sfx, lv) \
  TILE(TransposeTile16uC1, sfx, lv, 2), TILE(TransposeTile16uC4, sfx, lv, 8)
#define PAIRS_BYTES(sfx, lv)                                                        \
  PAIR(TransposeTilePair8uC1, sfx, lv, 1), PAIR(TransposeTilePair8uC4, sfx, lv, 4), \
      PAIR(TransposeTilePair32sC4, sfx, lv, 16)
#define PAIRS_WORDS(sfx, lv) \
  PAIR(TransposeTilePair16uC1, sfx, lv, 2), PAIR(TransposeTilePair16uC4, sfx, lv, 8)

const Tile kTiles[] = {
    TILES_BYTES(sse3, 1),
    TILES_WORDS(sse3, 1),
    TILES_BYTES(ssse3, 2),
    TILES_WORDS(ssse3, 2),
    TILES_WORDS(movbe, 3),
    TILES_BYTES(sse41, 4),
    TILES_WORDS(sse41, 4),
    TILES_BYTES(avx, 5),
    TILES_WORDS(avx, 5),
    TILES_BYTES(avx2, 6),
    TILES_WORDS(avx2, 6),
    TILES_BYTES(avx512, 7),
    TILES_WORDS(avx512, 7),
    TILE(TransposeTile8uC3, ssse3, 2, 3),
    TILE(TransposeTile8uC3, sse41, 4, 3),
    TILE(TransposeTile8uC3, avx, 5, 3),
    TILE(TransposeTile8uC3, avx2, 6, 3),
    TILE(TransposeTile8uC3, avx512, 7, 3),
};
const Pair kPairs[] = {
    PAIRS_BYTES(sse3, 1),   PAIRS_WORDS(sse3, 1),  PAIRS_BYTES(ssse3, 2), PAIRS_WORDS(ssse3, 2),
    PAIRS_WORDS(movbe, 3),  PAIRS_BYTES(sse41, 4), PAIRS_WORDS(sse41, 4), PAIRS_BYTES(avx, 5),
    PAIRS_WORDS(avx, 5),    PAIRS_BYTES(avx2, 6),  PAIRS_WORDS(avx2, 6),  PAIRS_BYTES(avx512, 7),
    PAIRS_WORDS(avx512, 7),
};

// Destination pixel (c, r) = source pixel (r, c).
void RefTile(int p, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int w, int h) {
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      std::memcpy(d + int64_t{c} * ds + int64_t{r} * p, s + int64_t{r} * ss + int64_t{c} * p, p);
}

::testing::AssertionResult TileCase(const Tile& t, int w, int h, const Shape& ss, const Shape& ds,
                                    uint32_t seed) {
  const int p = t.pixel;
  auto r = ik_test::RunPlanes(
      static_cast<size_t>(p) * w, h, ss, static_cast<size_t>(p) * h, w, ds, seed,
      [&](const uint8_t* s, int32_t sst, uint8_t* d, int32_t dst) {
        t.m.fn(s, sst, d, dst, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
      },
      [&](const uint8_t* s, int32_t sst, uint8_t* d, int32_t dst) {
        RefTile(p, s, sst, d, dst, w, h);
      });
  if (!r) r << " in " << ik_test::Describe(t.m.name, w, h, ss, ds);
  return r;
}

const int kSides[] = {1, 2, 3, 4, 5, 7, 8, 9, 12, 15, 16, 17, 24, 31, 33, 64};

TEST(ImageKernelsTranspose, TilesMatchThePlainTranspose) {
  for (const Tile& t : kTiles) {
    if (!ik_test::Runs(t.m.level)) continue;
    uint32_t seed = 1;
    for (int w : kSides)
      for (int h : kSides) {
        const auto srcKinds = ik_test::StepKinds((w * 3 + h) % 16);
        const auto dstKinds = ik_test::StepKinds((w + 5 * h) % 16);
        for (size_t k = 0; k < srcKinds.size(); ++k)
          ASSERT_TRUE(TileCase(t, w, h, srcKinds[k], dstKinds[(k + w) % dstKinds.size()], ++seed));
      }
  }
}

// Every pair of misalignments: the alignment conditions choose the block or the column path.
TEST(ImageKernelsTranspose, TilesAtEveryMisalignment) {
  for (const Tile& t : kTiles) {
    if (!ik_test::Runs(t.m.level)) continue;
    uint32_t seed = 7;
    for (int sm = 0; sm < 16; ++sm)
      for (int dm = 0; dm < 16; ++dm)
        for (auto [w, h] : {std::pair{17, 9}, std::pair{8, 16}}) {
          ASSERT_TRUE(
              TileCase(t, w, h, Shape{0, false, sm, false}, Shape{0, false, dm, false}, ++seed));
          ASSERT_TRUE(
              TileCase(t, w, h, Shape{16, false, sm, false}, Shape{8, false, dm, false}, ++seed));
        }
  }
}

// The 3-byte tile reads every pixel of a group as 4 bytes; for the last column the fourth byte
// would lie past the rows. With a negative source step row 0 is the highest in memory: its last
// pixel ends at the guard page, and a read of the byte after it faults.
TEST(ImageKernelsTranspose, ThreeByteTileReadsNothingPastRowZeroUnderANegativeStep) {
  for (const Tile& t : kTiles) {
    if (t.pixel != 3 || !ik_test::Runs(t.m.level)) continue;
    for (int w : {1, 2, 5})
      for (int h : {17, 32, 64})
        for (int dm = 0; dm < 16; dm += 3)
          EXPECT_TRUE(
              TileCase(t, w, h, Shape{0, true, 0, true}, Shape{0, false, dm, false}, 3u + w + h));
  }
}

// Tile A (heightA rows of widthA pixels) right of a diagonal tile of side heightA, its mirror B
// below that tile; the image is square.
::testing::AssertionResult PairCase(const Pair& pr, int wA, int hA, const Shape& shape,
                                    uint32_t seed) {
  const int p = pr.pixel, n = wA + hA;
  auto r = ik_test::RunInPlace(
      static_cast<size_t>(p) * n, n, shape, seed,
      [&](uint8_t* img, int32_t step) {
        pr.m.fn(img + int64_t{hA} * p, img + int64_t{hA} * step, step, static_cast<uint32_t>(wA),
                static_cast<uint32_t>(hA));
      },
      [&](uint8_t* img, int32_t step) {
        uint8_t* a = img + int64_t{hA} * p;
        uint8_t* b = img + int64_t{hA} * step;
        uint8_t t[16];
        for (int rr = 0; rr < hA; ++rr)
          for (int c = 0; c < wA; ++c) {
            uint8_t* x = a + int64_t{rr} * step + int64_t{c} * p;
            uint8_t* y = b + int64_t{c} * step + int64_t{rr} * p;
            std::memcpy(t, x, p);
            std::memcpy(x, y, p);
            std::memcpy(y, t, p);
          }
      });
  if (!r) r << " in " << ik_test::Describe(pr.m.name, wA, hA, shape, shape);
  return r;
}

TEST(ImageKernelsTranspose, PairsExchangeTheMirroredTiles) {
  for (const Pair& pr : kPairs) {
    if (!ik_test::Runs(pr.m.level)) continue;
    uint32_t seed = 11;
    for (int w : {1, 3, 4, 5, 8, 9, 16, 17, 32})
      for (int h : {1, 3, 4, 5, 8, 9, 16, 17, 32})
        for (const Shape& s : ik_test::StepKinds((w * 7 + h) % 16))
          ASSERT_TRUE(PairCase(pr, w, h, s, ++seed));
    for (int mis = 0; mis < 16; ++mis) {
      ASSERT_TRUE(PairCase(pr, 32, 5, Shape{0, false, mis, false}, ++seed));
      ASSERT_TRUE(PairCase(pr, 8, 8, Shape{static_cast<size_t>(mis), false, mis, false}, ++seed));
    }
  }
}

}  // namespace
