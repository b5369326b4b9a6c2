// The in-place channel swap at every level against the reference: every order table shape, every
// width up to the block sizes and beyond, image starts off 16- and 4-byte boundaries, each status.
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

class SwapChannels : public AtLevel {};

// The reference swaps inside a snapshot of the same buffer, so the comparison also covers the
// bytes around the image. Width 0 stays in the loop, where both sides must return the same error
// and change nothing.
TEST_P(SwapChannels, MatchesReference) {
  // The tables include the identity, one that repeats channel 0 and so is no permutation, and a
  // rotation. The rotation is not its own inverse: 1 2 3 4 must become 2 3 4 1, and reading the
  // table backwards would give 4 1 2 3.
  const int32_t orders[][4] = {
      {2, 1, 0, 3}, {0, 1, 2, 3}, {3, 2, 1, 0}, {0, 0, 0, 0}, {1, 2, 3, 0}};
  GuardedBuffer buf(16384);
  for (const auto& order : orders)
    for (int width = 0; width <= 48; ++width)
      for (int height : {1, 3})
        for (int mis : {0, 4, 8, 1, 6}) {  // 16-byte aligned, 4-byte aligned, neither
          buf.Fill(static_cast<uint32_t>(width * 13 + mis));
          // For offsets 1 and 6 the requested row is 1 or 2 bytes longer than its pixels, so it is
          // not a whole number of pixels.
          auto r = buf.Layout(static_cast<size_t>(width) * 4 + (mis & 3), height, mis);
          auto expected = buf.Snapshot();
          auto want =
              zantodll_ref::SwapChannels(buf.In(expected, r.ptr), r.step, {width, height}, order);
          ASSERT_EQ(d::vexaiSwapChannels_8u_C4IR(r.ptr, r.step, {width, height}, order), want);
          ASSERT_TRUE(buf.Equals(expected)) << "width " << width << " misalign " << mis;
        }
}

TEST_P(SwapChannels, ExchangesFirstAndThird) {
  // Four pixels fill exactly 16 bytes, and the fourth byte of each must stay where it is.
  uint8_t px[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const int32_t order[4] = {2, 1, 0, 3};
  ASSERT_EQ(d::vexaiSwapChannels_8u_C4IR(px, 16, {4, 1}, order), d::vexaStsNoError);
  const uint8_t want[16] = {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16};
  EXPECT_EQ(std::memcmp(px, want, 16), 0);
}

// The order is stored by value, so a separate flag tells the test to pass a null table instead.
struct StatusCase {
  const char* name;
  bool nullImage, nullOrder;
  int32_t step;
  d::VexaiSize size;
  int32_t order[4];
  d::VexaStatus want;
};

TEST_P(SwapChannels, Statuses) {
  uint8_t img[64];
  std::memset(img, 9, sizeof img);
  // The rows with two faults fix the order of the checks: a null table is reported before a zero
  // step, and a zero step before an empty region.
  const StatusCase cases[] = {
      {"NullImage", true, false, 16, {4, 1}, {0, 1, 2, 3}, d::vexaStsNullPointer},
      {"NullOrderZeroStep", false, true, 0, {4, 1}, {0, 1, 2, 3}, d::vexaStsNullPointer},
      {"ZeroStepEmptyRegion", false, false, 0, {0, 0}, {0, 1, 2, 3}, d::vexaStsBadStep},
      {"NegativeStep", false, false, -16, {4, 1}, {0, 1, 2, 3}, d::vexaStsBadStep},
      {"ZeroWidth", false, false, 16, {0, 1}, {0, 1, 2, 3}, d::vexaStsBadSize},
      {"NegativeHeight", false, false, 16, {4, -1}, {0, 1, 2, 3}, d::vexaStsBadSize},
      {"NegativeEntry", false, false, 16, {4, 1}, {0, -1, 2, 3}, d::vexaStsChannelOrderErr},
      {"EntryFour", false, false, 16, {4, 1}, {0, 1, 4, 3}, d::vexaStsChannelOrderErr},
  };
  for (const StatusCase& c : cases)
    EXPECT_EQ(d::vexaiSwapChannels_8u_C4IR(c.nullImage ? nullptr : img, c.step, c.size,
                                           c.nullOrder ? nullptr : c.order),
              c.want)
        << c.name;
  // All the cases share one image and all must fail, so a single pass at the end shows that none
  // of them changed a byte.
  for (uint8_t b : img) EXPECT_EQ(b, 9);
}

INSTANTIATE_TEST_SUITE_P(Levels, SwapChannels, testing::ValuesIn(zantodll_test::AllLevels()),
                         zantodll_test::LevelParamName);

}  // namespace
