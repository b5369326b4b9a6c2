// The nearest remap at every level against the scalar reference, the half-pixel rounding and the
// single-precision sums of levels 5 and 6.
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
// 48879 is far above 306, the largest sample RemapFixture puts in its source, so Row can tell a
// filled pixel from a copied one by value alone.
const uint16_t kFill = 0xBEEF;

// Half of the draws land on or one float beside a half-integer, where the choice of pixel flips;
// uniform draws rarely would.
float RandomCoordinate(std::mt19937& rng, int extent) {
  // The remainder becomes an int before 1 is taken off, so 0 gives -1 instead of wrapping around
  // as unsigned. For extent 5 the half-integers run from -1.5 to 5.5, which takes in both borders:
  // -0.5, the first coordinate inside, and 4.5, the first one beyond the last column.
  const float half = static_cast<float>(static_cast<int>(rng() % (extent + 3)) - 1) - 0.5f;
  switch (rng() % 8) {
    case 0:
      return half;  // a half-integer: rounds up
    case 1:
      return std::nextafter(half, -kInf);
    case 2:
      return std::nextafter(half, kInf);
    case 3: {
      // Values that a conversion to a 32-bit integer can't hold, next to ones it just can:
      // 2147483520 is the largest float below 2^31. -0.50000006f is the first float below -0.5, so
      // it falls just outside the source.
      static const float kSpecial[] = {kNaN,  kInf,          -kInf,         3e9f,
                                       -3e9f, 2147483648.0f, 2147483520.0f, -0.0f,
                                       -0.5f, -0.50000006f,  1e-45f};
      return kSpecial[rng() % (sizeof kSpecial / sizeof kSpecial[0])];
    }
    default:
      return std::uniform_real_distribution<float>(-1.5f, extent + 0.5f)(rng);
  }
}

struct Shape {
  int srcW, srcH, dstW, dstH;
};

// Runs the reference and the primitive on the same random source and map, and compares the whole
// destination buffer, not only its pixels. The seed fixes the shape of the memory as well as the
// coordinates, so a failing call can be repeated from its seed.
void CompareWithReference(int level, const Shape& s, uint32_t seed) {
  std::mt19937 rng(seed);
  const size_t srcRow = static_cast<size_t>(s.srcW) * 2, mapRow = static_cast<size_t>(s.dstW) * 8,
               dstRow = static_cast<size_t>(s.dstW) * 2;
  GuardedBuffer srcBuf(srcRow * s.srcH + 16 * s.srcH + 64);
  GuardedBuffer mapBuf(mapRow * s.dstH + 16 * s.dstH + 64);
  GuardedBuffer dstBuf(dstRow * s.dstH + 16 * s.dstH + 64);
  srcBuf.Fill(seed);
  mapBuf.Fill(seed + 1);
  dstBuf.Fill(seed + 2);
  // Source and map share one setting and the destination takes the opposite, so no call has all
  // three packed or all three unpacked. The Layout numbers also move with the seed: seed 8 gives
  // 1, 0 and 0, seed 9 gives 3, 4 and 2.
  const bool packed = seed % 3 == 0;
  auto src = srcBuf.Layout(srcRow, s.srcH, (seed % 8) * 2 + 1, packed);
  auto map = mapBuf.Layout(mapRow, s.dstH, (seed % 4) * 4, packed);
  auto dst = dstBuf.Layout(dstRow, s.dstH, (seed % 8) * 2, !packed);
  for (int y = 0; y < s.dstH; ++y)
    for (int x = 0; x < s.dstW; ++x) {
      const float c[2] = {RandomCoordinate(rng, s.srcW), RandomCoordinate(rng, s.srcH)};
      std::memcpy(map.ptr + static_cast<size_t>(y) * map.step + x * 8, c, 8);
    }
  const auto srcBefore = srcBuf.Snapshot();
  const auto mapBefore = mapBuf.Snapshot();
  // The reference writes into a copy of the destination taken before either call. Bytes that
  // neither run touches therefore stay equal, and a stray write by the primitive between or around
  // the rows shows up as a difference.
  auto expected = dstBuf.Snapshot();
  const auto* srcP = reinterpret_cast<const uint16_t*>(src.ptr);
  const auto* mapP = reinterpret_cast<const float*>(map.ptr);
  // The reference is told the level, while the primitive has no such argument. A failed status
  // leaves this function before the buffers are compared, but the calling test goes on with its
  // next shape.
  ASSERT_EQ(svc_ref::RemapNearest(level, srcP, {s.srcW, s.srcH}, src.step, mapP, map.step,
                                  reinterpret_cast<uint16_t*>(dstBuf.In(expected, dst.ptr)),
                                  {s.dstW, s.dstH}, dst.step, 1, kFill),
            vexaStsNoError);
  ASSERT_EQ(vexaiRemapNearest_16u_C1R(srcP, {s.srcW, s.srcH}, src.step, mapP, map.step,
                                      reinterpret_cast<uint16_t*>(dst.ptr), {s.dstW, s.dstH},
                                      dst.step, 1, kFill),
            vexaStsNoError);
  EXPECT_TRUE(dstBuf.Equals(expected))
      << "src " << s.srcW << "x" << s.srcH << " dst " << s.dstW << "x" << s.dstH;
  EXPECT_TRUE(srcBuf.Equals(srcBefore));
  EXPECT_TRUE(mapBuf.Equals(mapBefore));
}

class RemapNearest : public AtLevel {};

TEST_P(RemapNearest, MatchesTheReferenceOnRandomMapsOfEveryTail) {
  uint32_t seed = 7;
  for (int dstW = 1; dstW <= 18; ++dstW) CompareWithReference(level(), {5, 4, dstW, 3}, ++seed);
  for (int dstW : {23, 31, 32, 33, 64, 65}) {
    // With a 1x1 source only coordinates in [-0.5, 0.5) on both axes pick a sample, so nearly the
    // whole row is fill.
    CompareWithReference(level(), {1, 1, dstW, 2}, ++seed);
    CompareWithReference(level(), {17, 9, dstW, 4}, ++seed);
    CompareWithReference(level(), {64, 3, dstW, 1}, ++seed);
  }
}

// One coordinate pair through a source of distinct samples: the sample's column and row, or -1
// for the fill value.
struct Pick {
  int x, y;
};

// Gives every pixel of a row the same coordinates, so any difference between the picks comes from
// the pixel's position in the row.
class RemapFixture : public AtLevel {
 protected:
  static constexpr int kW = 6, kH = 4;
  // Row and column can be read back from the value: column 2, row 3 gives 303, and 302 splits into
  // 2 and 3. This needs kW to stay at 100 or less. The added 1 keeps 0 out of the samples, so a
  // pixel left at its initial 0 decodes to (-1, 0), which no case expects.
  uint16_t Sample(int x, int y) const { return static_cast<uint16_t>(100 * y + x + 1); }

  // Remaps a row of `w` entries, all (x, y); returns each destination pixel's pick.
  std::vector<Pick> Row(int w, float x, float y) const {
    std::vector<uint16_t> src(kW * kH);
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c) src[r * kW + c] = Sample(c, r);
    std::vector<float> map;
    for (int i = 0; i < w; ++i) {
      map.push_back(x);
      map.push_back(y);
    }
    std::vector<uint16_t> dst(w, 0);
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_EQ(vexaiRemapNearest_16u_C1R(src.data(), {kW, kH}, kW * 2, map.data(), w * 8, dst.data(),
                                        {w, 1}, w * 2, 1, kFill),
              vexaStsNoError);
    std::vector<Pick> out;
    for (uint16_t v : dst) {
      if (v == kFill) {
        out.push_back({-1, -1});
      } else {
        out.push_back({(v - 1) % 100, (v - 1) / 100});
      }
    }
    return out;
  }
};

struct HalfCase {
  const char* name;
  float x, y;
  int col, row;  // -1: the fill value
};

// The expected pixel is floor(coordinate + 0.5) on each axis: 5.49 gives column 5, while 5.5 gives
// 6, one past the last. One axis outside is enough for the fill value, so both col and row are -1
// then.
const HalfCase kHalfCases[] = {
    {"minus_half_is_column_0", -0.5f, 1.0f, 0, 1},
    {"minus_0_6_is_outside", -0.6f, 1.0f, -1, -1},
    {"0_49_is_column_0", 0.49f, 1.0f, 0, 1},
    {"half_rounds_up", 0.5f, 1.0f, 1, 1},
    {"1_5_rounds_up", 1.5f, 2.0f, 2, 2},
    {"last_column", 5.0f, 0.0f, 5, 0},
    {"last_column_minus_a_bit", 5.49f, 0.0f, 5, 0},
    {"one_column_further", 5.5f, 0.0f, -1, -1},
    {"last_row", 0.0f, 3.0f, 0, 3},
    {"one_row_further", 0.0f, 3.5f, -1, -1},
    {"row_minus_half", 2.0f, -0.5f, 2, 0},
    {"row_below_minus_half", 2.0f, -0.51f, -1, -1},
    {"not_a_number_x", kNaN, 1.0f, -1, -1},
    {"not_a_number_y", 1.0f, kNaN, -1, -1},
    {"infinite", kInf, 1.0f, -1, -1},
    {"minus_infinite", -kInf, 1.0f, -1, -1},
    {"beyond_32_bits", 3e9f, 1.0f, -1, -1},
    {"beyond_32_bits_negative", 1.0f, -3e9f, -1, -1},
    {"negative_zero", -0.0f, -0.0f, 0, 0},
};

TEST_P(RemapFixture, HalfPixelRounding) {
  // Widths 1 (the double sum at every level), 8 (blocks only), 11 (blocks, pairs, last pixel).
  for (const HalfCase& c : kHalfCases) {
    for (int w : {1, 2, 8, 11}) {
      for (const Pick& p : Row(w, c.x, c.y)) {
        EXPECT_EQ(p.x, c.col) << c.name << " width " << w;
        EXPECT_EQ(p.y, c.row) << c.name << " width " << w;
      }
    }
  }
}

// The level-5/6 row: a coordinate less than half a single-precision step of the sum below a
// half-integer selects the next pixel, except for the last pixel of a row of odd width.
TEST_P(RemapFixture, SinglePrecisionSumsAtLevels5And6) {
  // Floats just below 2 are 2^-23 apart, so the exact sum 2 - 2^-25 lies nearer to 2 than to its
  // neighbour. A double holds the sum exactly and stays below 2.
  const float below = std::nextafter(0.5f, 0.0f);  // 0.5 - 2^-25: x + 1.5 rounds to 2 in float
  for (int w : {1, 2, 3, 7, 8, 9, 16, 17, 18}) {
    // Each axis is tried alone, with the other at 1.0, which is exact and well inside the source.
    const auto xs = Row(w, below, 1.0f);
    const auto ys = Row(w, 1.0f, below);
    for (int i = 0; i < w; ++i) {
      // In a row of 9 at level 5, pixels 0 to 7 pick 1 and pixel 8 picks 0. A row of 1 has only
      // such a last pixel, so it expects 0 at every level.
      const bool lastOfOdd = w % 2 == 1 && i == w - 1;
      const int want = level() >= 5 && !lastOfOdd ? 1 : 0;
      EXPECT_EQ(xs[i].x, want) << "width " << w << " pixel " << i;
      EXPECT_EQ(ys[i].y, want) << "width " << w << " pixel " << i;
    }
  }
  // Far enough below the half (a full step) every level selects column 0.
  for (const Pick& p : Row(9, std::nextafter(below, 0.0f) - 1e-7f, 1.0f)) EXPECT_EQ(p.x, 0);
}

struct ErrorCase {
  const char* name;
  bool nullSrc, nullMap, nullDst;
  VexaSize srcSize, dstSize;
  int32_t interpolation;
  VexaStatus status;
};

// Two rows carry more than one fault to pin the order of the checks: pointers come first, then
// sizes, then the interpolation mode.
const ErrorCase kErrorCases[] = {
    {"null_source", true, false, false, {4, 4}, {4, 4}, 1, vexaStsNullPointer},
    {"null_map", false, true, false, {4, 4}, {4, 4}, 1, vexaStsNullPointer},
    {"null_destination", false, false, true, {4, 4}, {4, 4}, 1, vexaStsNullPointer},
    {"null_before_size_and_mode", true, false, false, {0, 4}, {4, 4}, 0, vexaStsNullPointer},
    {"source_width", false, false, false, {0, 4}, {4, 4}, 1, vexaStsBadSize},
    {"source_height", false, false, false, {4, -2}, {4, 4}, 1, vexaStsBadSize},
    {"destination_width", false, false, false, {4, 4}, {-1, 4}, 1, vexaStsBadSize},
    {"destination_height", false, false, false, {4, 4}, {4, 0}, 1, vexaStsBadSize},
    {"size_before_mode", false, false, false, {4, 4}, {4, 0}, 2, vexaStsBadSize},
    {"interpolation_0", false, false, false, {4, 4}, {4, 4}, 0, vexaStsBadInterpolation},
    {"interpolation_2", false, false, false, {4, 4}, {4, 4}, 2, vexaStsBadInterpolation},
};

// The source and map hold exactly 4x4 entries with matching steps of 8 and 32 bytes, so the fault
// named in the row is the only reason to refuse the call.
TEST_P(RemapFixture, ErrorsWriteNothing) {
  for (const ErrorCase& c : kErrorCases) {
    std::vector<uint16_t> src(16, 7);
    std::vector<float> map(32, 0.0f);
    GuardedBuffer dst(4096);
    dst.Fill(3);
    const auto before = dst.Snapshot();
    EXPECT_EQ(vexaiRemapNearest_16u_C1R(
                  c.nullSrc ? nullptr : src.data(), c.srcSize, 8, c.nullMap ? nullptr : map.data(),
                  32, c.nullDst ? nullptr : reinterpret_cast<uint16_t*>(dst.data()), c.dstSize, 8,
                  c.interpolation, kFill),
              c.status)
        << c.name;
    EXPECT_TRUE(dst.Equals(before)) << c.name;
  }
}

// A TEST_P suite runs only once it is instantiated, so a new fixture class needs its own line
// here.
SVC_UV_AT_EVERY_LEVEL(RemapNearest);
SVC_UV_AT_EVERY_LEVEL(RemapFixture);

}  // namespace
