// The inverse UV map at every level against the scalar reference, and the cases of its rules:
// clipping, triangles and quads, first writers, edge pixels, the written centres and corners far
// outside the destination.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "primitives/service/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/service/reference_uv_map.h"
#include "tests/primitives/service/uv_map_support.h"

namespace {

using namespace vexa::service;
using primstest::GuardedBuffer;
using svc_uv_test::AtLevel;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A source entry: random over a little more than [0, 1), now and then unusable or special.
float RandomU(std::mt19937& rng) {
  static const float kSpecial[] = {-1.0f, kNaN, -0.0f, 0.0f, 1.0f, kInf, 1e12f, 0.5f};
  if (rng() % 6 == 0) return kSpecial[rng() % (sizeof kSpecial / sizeof kSpecial[0])];
  return std::uniform_real_distribution<float>(-0.05f, 1.05f)(rng);
}

// A smooth map: a grid slightly bent and jittered, with a few holes, so quads tile the
// destination the way a real depth-to-colour map does.
float GridU(std::mt19937& rng, int c, int n) {
  if (rng() % 17 == 0) return -1.0f;
  return (c + 0.3f) / n + std::uniform_real_distribution<float>(-0.02f, 0.02f)(rng);
}

struct Case {
  VexaSize srcSize;
  VexaRect region;
  VexaSize dstSize;
  int32_t normalize;
  bool smooth;
};

void CompareWithReference(int level, const Case& k, uint32_t seed) {
  std::mt19937 rng(seed);
  // The source buffer holds the region's rows as far as the source reaches.
  const int rows = std::min(k.region.height, k.srcSize.height - k.region.y);
  const int cols = std::min(k.region.width, k.srcSize.width - k.region.x);
  const size_t srcRow = static_cast<size_t>(cols) * 8;
  const size_t dstRow = static_cast<size_t>(k.dstSize.width) * 8;
  GuardedBuffer srcBuf(srcRow * rows + 16 * rows + 64);
  GuardedBuffer dstBuf(dstRow * k.dstSize.height + 16 * k.dstSize.height + 64);
  srcBuf.Fill(seed);
  dstBuf.Fill(seed + 1);
  const bool packed = seed % 2 == 0;
  auto src = srcBuf.Layout(srcRow, rows, (seed % 4) * 4, packed);
  auto dst = dstBuf.Layout(dstRow, k.dstSize.height, ((seed / 2) % 4) * 4, !packed);
  for (int i = 0; i < rows; ++i)
    for (int c = 0; c < cols; ++c) {
      float e[2];
      if (k.smooth) {
        e[0] = GridU(rng, c, cols);
        e[1] = GridU(rng, i, rows);
      } else {
        e[0] = RandomU(rng);
        e[1] = RandomU(rng);
      }
      std::memcpy(src.ptr + static_cast<size_t>(i) * src.step + c * 8, e, 8);
    }
  const auto srcBefore = srcBuf.Snapshot();
  auto expected = dstBuf.Snapshot();
  const auto* s = reinterpret_cast<const float*>(src.ptr);
  const VexaStatus want = svc_ref::InvertUVMap(
      level, s, src.step, k.srcSize, k.region,
      reinterpret_cast<float*>(dstBuf.In(expected, dst.ptr)), dst.step, k.dstSize, k.normalize);
  const VexaStatus got =
      vexaiInvertUVMap_32f_C2R(s, src.step, k.srcSize, k.region, reinterpret_cast<float*>(dst.ptr),
                               dst.step, k.dstSize, k.normalize);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(dstBuf.Equals(expected))
      << "src " << k.srcSize.width << "x" << k.srcSize.height << " region " << k.region.x << ","
      << k.region.y << " " << k.region.width << "x" << k.region.height << " dst " << k.dstSize.width
      << "x" << k.dstSize.height << " normalize " << k.normalize << " smooth " << k.smooth;
  EXPECT_TRUE(srcBuf.Equals(srcBefore));
}

class InvertUV : public AtLevel {};

TEST_P(InvertUV, MatchesTheReferenceOnRandomMapsOfEveryWidth) {
  uint32_t seed = 11;
  for (int dw = 1; dw <= 20; ++dw) {
    for (bool smooth : {false, true}) {
      CompareWithReference(level(), {{6, 5}, {0, 0, 6, 5}, {dw, 7}, dw % 2, smooth}, ++seed);
      CompareWithReference(level(), {{9, 8}, {2, 3, 5, 4}, {dw, 3}, 1, smooth}, ++seed);
      CompareWithReference(level(), {{9, 8}, {5, 6, 9, 9}, {dw, 5}, 0, smooth}, ++seed);  // clipped
    }
  }
  for (int dw : {33, 64, 67}) {
    CompareWithReference(level(), {{24, 18}, {0, 0, 24, 18}, {dw, 41}, 1, true}, ++seed);
    CompareWithReference(level(), {{12, 10}, {1, 1, 11, 9}, {dw, 9}, 0, false}, ++seed);
  }
}

// A destination filled with (-1, -1) after a call, but for the pixels listed in `written`.
class InvertFixture : public AtLevel {
 protected:
  // Source entries as destination pixels (u = X / width, v = Y / height); X < 0: unusable.
  struct Corner {
    float X, Y;
  };

  VexaStatus Invert(const std::vector<Corner>& entries, int srcW, int srcH, VexaRect region, int dw,
                    int dh, int32_t normalize = 0, VexaSize srcSize = {0, 0}) {
    src_.clear();
    for (const Corner& c : entries) {
      src_.push_back(c.X < 0 ? -1.0f : c.X / static_cast<float>(dw));
      src_.push_back(c.Y / static_cast<float>(dh));
    }
    dw_ = dw;
    dh_ = dh;
    dst_.assign(static_cast<size_t>(dw) * dh * 2, 12345.0f);
    if (srcSize.width == 0) srcSize = {srcW, srcH};
    return vexaiInvertUVMap_32f_C2R(src_.data(), srcW * 8, srcSize, region, dst_.data(), dw * 8,
                                    {dw, dh}, normalize);
  }
  bool Written(int x, int y) const { return dst_[2 * (y * dw_ + x)] != -1.0f; }
  float U(int x, int y) const { return dst_[2 * (y * dw_ + x)]; }
  float V(int x, int y) const { return dst_[2 * (y * dw_ + x) + 1]; }
  int CountWritten() const {
    int n = 0;
    for (int y = 0; y < dh_; ++y)
      for (int x = 0; x < dw_; ++x) n += Written(x, y);
    return n;
  }
  bool AllMarked() const {
    for (float f : dst_)
      if (f != -1.0f) return false;
    return true;
  }

  std::vector<float> src_, dst_;
  int dw_ = 0, dh_ = 0;
};

TEST_P(InvertFixture, RegionsOfOneRowOrColumnWriteNothing) {
  const std::vector<Corner> grid = {{1, 1}, {5, 1}, {9, 1}, {1, 5}, {5, 5}, {9, 5}};
  for (int dw : {4, 16}) {
    EXPECT_EQ(Invert(grid, 3, 2, {0, 0, 1, 2}, dw, 8), vexaStsNoError);
    EXPECT_TRUE(AllMarked());
    EXPECT_EQ(Invert(grid, 3, 2, {0, 0, 3, 1}, dw, 8), vexaStsNoError);
    EXPECT_TRUE(AllMarked());
    // Clipped down to one column: the warning, still nothing written.
    EXPECT_EQ(Invert(grid, 3, 2, {2, 0, 4, 2}, dw, 8, 0, {3, 2}), vexaStsRegionClipped);
    EXPECT_TRUE(AllMarked());
  }
}

TEST_P(InvertFixture, ARegionBeyondTheSourceIsClippedWithTheWarning) {
  // A 3x3 source whose region reaches two entries further right and down: the result is that of
  // the region cut to the source.
  const std::vector<Corner> grid = {{1, 1}, {5, 1}, {9, 1}, {1, 4}, {5, 4},
                                    {9, 4}, {1, 7}, {5, 7}, {9, 7}};
  for (int dw : {4, 10, 16}) {
    ASSERT_EQ(Invert(grid, 3, 3, {0, 0, 3, 3}, dw, 8), vexaStsNoError);
    const auto whole = dst_;
    EXPECT_EQ(Invert(grid, 3, 3, {0, 0, 5, 3}, dw, 8), vexaStsRegionClipped) << dw;
    EXPECT_EQ(dst_, whole);
    EXPECT_EQ(Invert(grid, 3, 3, {0, 0, 3, 4}, dw, 8), vexaStsRegionClipped) << dw;
    EXPECT_EQ(dst_, whole);
    EXPECT_EQ(Invert(grid, 3, 3, {0, 0, 0x7fffffff, 0x7fffffff}, dw, 8), vexaStsRegionClipped);
    EXPECT_EQ(dst_, whole);
  }
}

TEST_P(InvertFixture, ThreeUsableCornersFillOneTriangleTwoNothing) {
  // A (2, 2), B (10, 2), C (2, 10), D unusable: the pixels with x >= 2, y >= 2 and x + y <= 12,
  // edges included (all three edge values are non-negative there).
  for (int dw : {13, 16}) {
    ASSERT_EQ(Invert({{2, 2}, {10, 2}, {2, 10}, {-1, 0}}, 2, 2, {0, 0, 2, 2}, dw, 13),
              vexaStsNoError);
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < dw; ++x) {
        const bool in = x >= 2 && y >= 2 && x + y <= 12;
        EXPECT_EQ(Written(x, y), in) << x << "," << y;
        if (in) {
          EXPECT_EQ(U(x, y), 0.5f);
          EXPECT_EQ(V(x, y), 0.5f);
        }
      }
    // Two usable corners fill nothing, whichever two.
    EXPECT_EQ(Invert({{2, 2}, {-1, 0}, {2, 10}, {-1, 0}}, 2, 2, {0, 0, 2, 2}, dw, 13),
              vexaStsNoError);
    EXPECT_TRUE(AllMarked());
    EXPECT_EQ(Invert({{-1, 0}, {10, 2}, {-1, 0}, {10, 10}}, 2, 2, {0, 0, 2, 2}, dw, 13),
              vexaStsNoError);
    EXPECT_TRUE(AllMarked());
  }
}

TEST_P(InvertFixture, EdgePixelsOfATriangleFollowTheOtherEdges) {
  // The same triangle walked the other way round: inside, all three edge values are negative, so
  // a pixel on an edge (value 0, non-negative) is outside; only the strict interior is written.
  for (int dw : {13, 16}) {
    ASSERT_EQ(Invert({{2, 2}, {2, 10}, {10, 2}, {-1, 0}}, 2, 2, {0, 0, 2, 2}, dw, 13),
              vexaStsNoError);
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < dw; ++x)
        EXPECT_EQ(Written(x, y), x > 2 && y > 2 && x + y < 12) << x << "," << y;
  }
}

TEST_P(InvertFixture, AQuadIsSplitAlongItsUpperRightToLowerLeftDiagonal) {
  // Upper left (2, 2), upper right (10, 2), lower left (2, 10), lower right (10, 10) in source
  // order, and the same corners given in the other orders the ordering rule accepts.
  for (int dw : {12, 16}) {
    ASSERT_EQ(Invert({{2, 2}, {10, 2}, {2, 10}, {10, 10}}, 2, 2, {0, 0, 2, 2}, dw, 12),
              vexaStsNoError);
    const auto upright = dst_;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < dw; ++x) {
        // Upper triangle with its edges; the lower one without its bottom and right edges but
        // with the interior of the diagonal's far side.
        const bool upper = x >= 2 && y >= 2 && x + y <= 12;
        const bool lower = x + y > 12 && x < 10 && y < 10;
        EXPECT_EQ(Written(x, y), upper || lower) << x << "," << y << " width " << dw;
      }
    // Mirrored left to right (B left of A): the ordering puts the corners back in place.
    ASSERT_EQ(Invert({{10, 2}, {2, 2}, {10, 10}, {2, 10}}, 2, 2, {0, 0, 2, 2}, dw, 12),
              vexaStsNoError);
    EXPECT_EQ(dst_, upright);
  }
}

TEST_P(InvertFixture, TheFirstQuadInSourceOrderWins) {
  // Columns fold back: quads (0, 0) and (1, 0) cover the same pixels; then rows fold back: quads
  // (0, 0) and (0, 1).
  for (int dw : {7, 16}) {
    ASSERT_EQ(Invert({{1, 1}, {6, 1}, {1, 1}, {1, 6}, {6, 6}, {1, 6}}, 3, 2, {0, 0, 3, 2}, dw, 8),
              vexaStsNoError);
    EXPECT_EQ(U(3, 3), 0.5f);
    EXPECT_EQ(V(3, 3), 0.5f);
    ASSERT_EQ(Invert({{1, 1}, {6, 1}, {1, 6}, {6, 6}, {1, 1}, {6, 1}}, 2, 3, {0, 0, 2, 3}, dw, 8),
              vexaStsNoError);
    EXPECT_EQ(U(3, 3), 0.5f);
    EXPECT_EQ(V(3, 3), 0.5f);
    // With the first quad unusable the second one gets the pixel.
    ASSERT_EQ(Invert({{-1, 1}, {6, 1}, {1, 6}, {-1, 6}, {1, 1}, {6, 1}}, 2, 3, {0, 0, 2, 3}, dw, 8),
              vexaStsNoError);
    EXPECT_EQ(U(3, 3), 0.5f);
    EXPECT_EQ(V(3, 3), 1.5f);
  }
}

TEST_P(InvertFixture, TheWrittenValueIsTheSourcePixelCentre) {
  // Only the quad at column 3, row 5 is usable; it covers destination pixel (4, 4).
  for (VexaRect region : {VexaRect{0, 0, 6, 7}, VexaRect{100, 50, 6, 7}}) {
    std::vector<Corner> e(6 * 7, Corner{-1, 0});
    e[5 * 6 + 3] = {2, 2};
    e[5 * 6 + 4] = {7, 2};
    e[6 * 6 + 3] = {2, 7};
    e[6 * 6 + 4] = {7, 7};
    for (int32_t normalize : {0, 1}) {
      ASSERT_EQ(Invert(e, 6, 7, region, 16, 16, normalize, {640, 480}), vexaStsNoError);
      const double cx = region.x + 3.5, cy = region.y + 5.5;
      if (normalize == 0) {
        EXPECT_EQ(U(4, 4), cx);
        EXPECT_EQ(V(4, 4), cy);
      } else {
        // Single precision: 1/640 rounded, then the product rounded: within 2^-23 relative.
        EXPECT_NEAR(U(4, 4), cx / 640, cx / 640 * 0x1p-23);
        EXPECT_NEAR(V(4, 4), cy / 480, cy / 480 * 0x1p-23);
      }
      EXPECT_FALSE(Written(1, 1));
    }
  }
}

// Corners far outside the destination: the quad writes nothing, converts nothing out of range
// (the sanitizer build would stop at such a conversion) and the call succeeds.
struct FarCase {
  const char* name;
  float u, v;  // the upper-right corner's entry; the other three sit in the destination
};

const FarCase kFarCases[] = {
    {"huge_u", 1e30f, 0.2f},
    {"infinite_u", kInf, 0.2f},
    {"huge_v", 0.5f, 1e30f},
    {"infinite_v", 0.5f, kInf},
    {"minus_infinite_v", 0.5f, -kInf},
    {"huge_negative_v", 0.5f, -1e30f},
    {"nan_v", 0.5f, kNaN},
    {"u_beyond_32_bits", 1e9f, 0.2f},  // times 6 or 16 pixels: above 2^31
};

TEST_P(InvertFixture, CornersFarOutsideGiveAnEmptyBox) {
  for (const FarCase& c : kFarCases) {
    for (int dw : {6, 16}) {
      const std::vector<float> src = {0.1f, 0.1f, c.u, c.v, 0.1f, 0.8f, 0.8f, 0.8f};
      std::vector<float> dst(static_cast<size_t>(dw) * 16 * 2, 7.0f);
      EXPECT_EQ(vexaiInvertUVMap_32f_C2R(src.data(), 16, {2, 2}, {0, 0, 2, 2}, dst.data(), dw * 8,
                                         {dw, 16}, 0),
                vexaStsNoError)
          << c.name;
      for (float f : dst) ASSERT_EQ(f, -1.0f) << c.name << " width " << dw;
    }
  }
  // All four corners far off to one side.
  for (float far : {1e30f, 3e9f, 1e10f}) {
    const std::vector<float> src = {far, 0.5f, far, 0.5f, far, 0.6f, far, 0.6f};
    std::vector<float> dst(16 * 16 * 2, 7.0f);
    EXPECT_EQ(vexaiInvertUVMap_32f_C2R(src.data(), 16, {2, 2}, {0, 0, 2, 2}, dst.data(), 16 * 8,
                                       {16, 16}, 0),
              vexaStsNoError);
    for (float f : dst) ASSERT_EQ(f, -1.0f);
  }
}

TEST_P(InvertFixture, CornersJustInsideThe32BitRangeAreClampedToTheDestination) {
  // A quad from the destination's first pixels out to nearly 2^31 pixels: its box is cut to the
  // destination without converting anything out of range; the result is the reference's.
  const float big = 2147483520.0f / 16;  // times 16: the largest float below 2^31
  for (int dw : {16}) {
    const std::vector<float> src = {0.0f, 0.0f, big, 0.0f, 0.0f, big, big, big};
    std::vector<float> dst(static_cast<size_t>(dw) * 16 * 2), want(dst.size());
    EXPECT_EQ(vexaiInvertUVMap_32f_C2R(src.data(), 16, {2, 2}, {0, 0, 2, 2}, dst.data(), dw * 8,
                                       {dw, 16}, 0),
              vexaStsNoError);
    svc_ref::InvertUVMap(level(), src.data(), 16, {2, 2}, {0, 0, 2, 2}, want.data(), dw * 8,
                         {dw, 16}, 0);
    EXPECT_EQ(dst, want);
    EXPECT_EQ(dst[0], 0.5f) << "the quad's first pixel is covered";
  }
}

// The level-6 row: edge values start from a fused multiply-add. Triangles found where that one
// rounding decides a pixel: inside at levels 0 to 5, outside at level 6, on the scalar path
// (destination width 6) and on the four-pixel path (width 16).
struct FusedCase {
  const char* name;
  float src[8];
  int dw, px, py;
};

const FusedCase kFusedCases[] = {
    {"scalar_path",
     {0x1.5f5d64p-3f, 0x1.6df9bp-2f, 0x1.c1e204p-1f, 0x1.7c91ep-1f, 0x1.915492p-1f, 0x1.dcf912p-1f,
      -1.0f, 0x1.160246p-3f},
     6,
     5,
     5},
    {"four_pixel_path",
     {0x1.486692p-4f, 0x1.01b91p-1f, 0x1.793622p-2f, 0x1.c0dddp-4f, 0x1.4de6c4p-1f, 0x1.bfdf64p-5f,
      -1.0f, 0x1.2a0e94p-2f},
     16,
     9,
     2},
};

TEST_P(InvertFixture, EdgeValuesAreFusedAtLevel6) {
  for (const FusedCase& c : kFusedCases) {
    std::vector<float> dst(static_cast<size_t>(c.dw) * c.dw * 2), want(dst.size());
    ASSERT_EQ(vexaiInvertUVMap_32f_C2R(c.src, 16, {2, 2}, {0, 0, 2, 2}, dst.data(), c.dw * 8,
                                       {c.dw, c.dw}, 0),
              vexaStsNoError);
    svc_ref::InvertUVMap(level(), c.src, 16, {2, 2}, {0, 0, 2, 2}, want.data(), c.dw * 8,
                         {c.dw, c.dw}, 0);
    EXPECT_EQ(dst, want) << c.name;
    EXPECT_EQ(dst[2 * (c.py * c.dw + c.px)], level() == 6 ? -1.0f : 0.5f) << c.name;
  }
}

// The other half of the level-6 row: with a destination of 8 or more pixels the class is the sign
// bit. Corners at negative zero (u = -0 is usable) on the quad's first pixel: the edge values a
// pixel meets there are sums of exact differences, so they are +0 and not -0, and the pixel is
// inside at every level and width.
TEST_P(InvertFixture, NegativeZeroCornersCoverTheFirstPixel) {
  for (int dw : {6, 16}) {
    const std::vector<float> src = {-0.0f, -0.0f, 0.5f, -0.0f, -0.0f, 0.5f, 0.5f, 0.5f};
    std::vector<float> dst(static_cast<size_t>(dw) * 8 * 2), want(dst.size());
    ASSERT_EQ(vexaiInvertUVMap_32f_C2R(src.data(), 16, {2, 2}, {0, 0, 2, 2}, dst.data(), dw * 8,
                                       {dw, 8}, 0),
              vexaStsNoError);
    svc_ref::InvertUVMap(level(), src.data(), 16, {2, 2}, {0, 0, 2, 2}, want.data(), dw * 8,
                         {dw, 8}, 0);
    EXPECT_EQ(dst, want);
    EXPECT_EQ(dst[0], 0.5f) << "width " << dw;
    EXPECT_EQ(dst[1], 0.5f) << "width " << dw;
  }
}

struct ErrorCase {
  const char* name;
  bool nullSrc, nullDst;
  VexaSize srcSize;
  VexaRect region;
  VexaSize dstSize;
  VexaStatus status;
};

const ErrorCase kErrorCases[] = {
    {"null_source", true, false, {4, 4}, {0, 0, 4, 4}, {4, 4}, vexaStsNullPointer},
    {"null_destination", false, true, {4, 4}, {0, 0, 4, 4}, {4, 4}, vexaStsNullPointer},
    {"null_before_size", true, false, {0, 4}, {0, 0, 4, 4}, {4, 4}, vexaStsNullPointer},
    {"source_width", false, false, {0, 4}, {0, 0, 4, 4}, {4, 4}, vexaStsBadSize},
    {"source_height", false, false, {4, -1}, {0, 0, 4, 4}, {4, 4}, vexaStsBadSize},
    {"destination_width", false, false, {4, 4}, {0, 0, 4, 4}, {0, 4}, vexaStsBadSize},
    {"destination_height", false, false, {4, 4}, {0, 0, 4, 4}, {4, -3}, vexaStsBadSize},
    {"region_width", false, false, {4, 4}, {0, 0, 0, 4}, {4, 4}, vexaStsBadSize},
    {"region_height", false, false, {4, 4}, {0, 0, 4, -1}, {4, 4}, vexaStsBadSize},
    {"region_x_negative", false, false, {4, 4}, {-1, 0, 4, 4}, {4, 4}, vexaStsBadSize},
    {"region_y_negative", false, false, {4, 4}, {0, -1, 4, 4}, {4, 4}, vexaStsBadSize},
    {"region_starts_right_of_source", false, false, {4, 4}, {4, 0, 1, 1}, {4, 4}, vexaStsBadSize},
    {"region_starts_below_source", false, false, {4, 4}, {0, 4, 1, 1}, {4, 4}, vexaStsBadSize},
    // The (-1, -1) fill refuses a destination of 2^31 bytes or more, so the call writes nothing
    // (the guarded buffer behind the pointer is far smaller).
    {"dst_bytes_2p31", false, false, {4, 4}, {0, 0, 4, 4}, {32768, 8192}, vexaStsBadSize},
    {"dst_row_2p31", false, false, {4, 4}, {0, 0, 4, 4}, {1 << 28, 1}, vexaStsBadSize},
    {"dst_floats_2p31", false, false, {4, 4}, {0, 0, 4, 4}, {1 << 30, 1}, vexaStsBadSize},
    {"dst_widest", false, false, {4, 4}, {0, 0, 4, 4}, {0x7fffffff, 0x7fffffff}, vexaStsBadSize},
};

TEST_P(InvertFixture, ErrorsWriteNothing) {
  for (const ErrorCase& c : kErrorCases) {
    std::vector<float> src(32, 0.5f);
    GuardedBuffer dst(4096);
    dst.Fill(5);
    const auto before = dst.Snapshot();
    EXPECT_EQ(vexaiInvertUVMap_32f_C2R(c.nullSrc ? nullptr : src.data(), 32, c.srcSize, c.region,
                                       c.nullDst ? nullptr : reinterpret_cast<float*>(dst.data()),
                                       32, c.dstSize, 1),
              c.status)
        << c.name;
    EXPECT_TRUE(dst.Equals(before)) << c.name;
  }
}

SVC_UV_AT_EVERY_LEVEL(InvertUV);
SVC_UV_AT_EVERY_LEVEL(InvertFixture);

}  // namespace
