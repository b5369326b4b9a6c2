// Add constant with scale factor at every level against the reference: every scale class and its
// shortcuts, every tail of the vector blocks, in place, and the listed values.
#include <gtest/gtest.h>

#include <cstring>

#include "primitives/zantodll/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/zantodll/level_support.h"
#include "tests/primitives/zantodll/reference.h"

namespace d = vexa::zantodll;
using primstest::GuardedBuffer;
using zantodll_test::AtLevel;

namespace {

class AddC : public AtLevel {};

// The sum is divided by 2 to the power sf, and negative factors multiply. From -8 down, any sum
// but 0 saturates, since 1 * 256 is above 255. From 10 up everything becomes 0, since the largest
// sum, 510, is less than half of 1024.
constexpr int32_t kScales[] = {-20, -9, -8, -7, -3, -1, 0, 1, 2, 5, 9, 10, 31};
constexpr uint8_t kValues[] = {0, 1, 30, 255};

TEST_P(AddC, MatchesReference) {
  GuardedBuffer src(8192), dst(8192);
  for (int32_t sf : kScales)
    for (uint8_t value : kValues)
      for (int width : {1, 2, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 100})
        for (int height : {1, 3}) {
          // The seed can go below zero, as with width 1, sf -20 and value 0, which gives -59; the
          // cast wraps it to a large but repeatable seed.
          src.Fill(static_cast<uint32_t>(width + sf * 3 + value));
          dst.Fill(4);
          // Source and destination start at different offsets, so aligning one leaves the other
          // unaligned.
          auto s = src.Layout(width, height, 3);
          auto t = dst.Layout(width, height, 5);
          auto expected = dst.Snapshot();
          auto want = zantodll_ref::AddC(s.ptr, s.step, value, dst.In(expected, t.ptr), t.step,
                                         {width, height}, sf);
          ASSERT_EQ(
              d::vexaiAddC_8u_C1RSfs(s.ptr, s.step, value, t.ptr, t.step, {width, height}, sf),
              want);
          ASSERT_TRUE(dst.Equals(expected))
              << "sf " << sf << " value " << int(value) << " width " << width;
        }
}

TEST_P(AddC, InPlaceAndContiguous) {
  GuardedBuffer buf(65536);
  for (int32_t sf : kScales)
    for (uint8_t value : {uint8_t{0}, uint8_t{30}}) {
      // Adding 40 keeps the seed positive, as the lowest factor is -20. With sf 0 and value 0 the
      // call copies the rows onto themselves and must leave them as they were.
      buf.Fill(static_cast<uint32_t>(sf + 40));
      auto r = buf.Layout(200, 50, 0, true);
      auto expected = buf.Snapshot();
      uint8_t* e = buf.In(expected, r.ptr);
      zantodll_ref::AddC(e, r.step, value, e, r.step, {200, 50}, sf);
      ASSERT_EQ(d::vexaiAddC_8u_C1RSfs(r.ptr, r.step, value, r.ptr, r.step, {200, 50}, sf),
                d::vexaStsNoError);
      ASSERT_TRUE(buf.Equals(expected)) << "sf " << sf << " value " << int(value);
    }
}

struct ValueCase {
  const char* name;
  uint8_t pixel, value;
  int32_t sf;
  uint8_t want;
};

TEST_P(AddC, ListedValues) {
  // Ties round to the even neighbour: 3 / 2 = 1.5 and 5 / 2 = 2.5 both give 2, and 510 / 4 = 127.5
  // gives 128. At sf 9 the sum 256 is exactly half of 512 and gives 0, while 510 gives 1. Rounding
  // is applied to the full sum, before saturation: 255 + 255 is 510, not 255.
  const ValueCase cases[] = {
      {"Brighten", 200, 30, 0, 230},    {"BrightenSaturates", 240, 30, 0, 255},
      {"HalfOfOne", 1, 0, 1, 0},        {"HalfOfThree", 3, 0, 1, 2},
      {"HalfOfFive", 5, 0, 1, 2},       {"HalfOf510", 255, 255, 1, 255},
      {"QuarterOfTwo", 2, 0, 2, 0},     {"QuarterOfSix", 6, 0, 2, 2},
      {"QuarterOfTen", 10, 0, 2, 2},    {"QuarterOf510", 255, 255, 2, 128},
      {"Sf9Of256", 255, 1, 9, 0},       {"Sf9Of510", 255, 255, 9, 1},
      {"Sf10", 255, 255, 10, 0},        {"DoubleOf127", 127, 0, -1, 254},
      {"DoubleOf128", 128, 0, -1, 255}, {"Sf-7Of1", 1, 0, -7, 128},
      {"Sf-7Of2", 2, 0, -7, 255},       {"Sf-8ZeroStays", 0, 0, -8, 0},
      {"Sf-8NonZero", 3, 0, -8, 255},   {"Sf-8WithValue", 0, 1, -8, 255},
      {"CopyWithZero", 77, 0, 0, 77},
  };
  for (const ValueCase& c : cases) {
    // Forty equal pixels fill two 16-byte blocks and leave 8 over, so block and tail code must
    // agree on each value.
    uint8_t src[40], dst[40];
    std::memset(src, c.pixel, sizeof src);
    ASSERT_EQ(d::vexaiAddC_8u_C1RSfs(src, 40, c.value, dst, 40, {40, 1}, c.sf), d::vexaStsNoError);
    for (uint8_t b : dst) ASSERT_EQ(b, c.want) << c.name;
  }
}

TEST_P(AddC, Statuses) {
  uint8_t src[16] = {}, dst[16];
  std::memset(dst, 7, sizeof dst);
  EXPECT_EQ(d::vexaiAddC_8u_C1RSfs(nullptr, 16, 1, dst, 16, {4, 4}, 0), d::vexaStsNullPointer);
  EXPECT_EQ(d::vexaiAddC_8u_C1RSfs(src, 16, 1, nullptr, 16, {4, 4}, 0), d::vexaStsNullPointer);
  // Width 0 is wrong here too, so the null pointer must be reported first, even at a factor where
  // every result would be 0.
  EXPECT_EQ(d::vexaiAddC_8u_C1RSfs(nullptr, 16, 0, dst, 16, {0, 4}, 12), d::vexaStsNullPointer);
  // The factors reach different scale classes, including 12, where every result is 0; none of them
  // may skip the size check.
  for (int32_t sf : {0, 12, -9, 3})
    for (d::VexaiSize size : {d::VexaiSize{0, 4}, d::VexaiSize{4, -2}})
      EXPECT_EQ(d::vexaiAddC_8u_C1RSfs(src, 16, 1, dst, 16, size, sf), d::vexaStsBadSize);
  for (uint8_t b : dst) EXPECT_EQ(b, 7);
}

INSTANTIATE_TEST_SUITE_P(Levels, AddC, testing::ValuesIn(zantodll_test::AllLevels()),
                         zantodll_test::LevelParamName);

}  // namespace
