// Absolute difference at every table entry (the eighth where the machine runs it) against the
// reference: widths around every block size, unaligned rows, odd steps, in place, each status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "primitives/zantodll/levels.h"
#include "primitives/zantodll/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/zantodll/level_support.h"
#include "tests/primitives/zantodll/reference.h"

namespace d = vexa::zantodll;
using primstest::GuardedBuffer;

namespace {

using Fn = decltype(&d::vexaiAbsDiff_8u_C1R);

// Entries 0 to 6 go through the public primitive; entry 7 is called directly.
class AbsDiff : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() == 7) {
      if (!d::testing::NativeHasAvx512Bw()) GTEST_SKIP() << "no AVX-512BW here";
      fn_ = d::vexaiAbsDiff_8u_C1R_avx512;
    } else if (!d::testing::ForceLevel(GetParam())) {
      GTEST_SKIP() << "level above this machine";
    }
  }
  void TearDown() override { d::vexa_own_cpuIndex.store(0); }
  Fn fn_ = d::vexaiAbsDiff_8u_C1R;
};

TEST_P(AbsDiff, MatchesReference) {
  GuardedBuffer a(16384), b(16384), out(16384);
  for (int width = 1; width <= 200; ++width)
    for (int height : {1, 3})
      for (int mis : {0, 5}) {
        a.Fill(static_cast<uint32_t>(width));
        b.Fill(static_cast<uint32_t>(width + 1000));
        out.Fill(3);
        auto ra = a.Layout(width, height, mis, mis == 0);
        auto rb = b.Layout(width, height, (mis * 3) % 16, mis == 0);
        auto rd = out.Layout(width, height, mis, mis == 0);
        auto expected = out.Snapshot();
        auto want = zantodll_ref::AbsDiff(ra.ptr, ra.step, rb.ptr, rb.step,
                                          out.In(expected, rd.ptr), rd.step, {width, height});
        ASSERT_EQ(fn_(ra.ptr, ra.step, rb.ptr, rb.step, rd.ptr, rd.step, {width, height}), want);
        ASSERT_TRUE(out.Equals(expected)) << "width " << width << " misalign " << mis;
      }
}

TEST_P(AbsDiff, InPlaceOverTheFirstSource) {
  GuardedBuffer a(16384), b(16384);
  a.Fill(21);
  b.Fill(22);
  auto ra = a.Layout(333, 20, 0, true);
  auto rb = b.Layout(333, 20, 0, true);
  auto expected = a.Snapshot();
  uint8_t* e = a.In(expected, ra.ptr);
  zantodll_ref::AbsDiff(e, ra.step, rb.ptr, rb.step, e, ra.step, {333, 20});
  ASSERT_EQ(fn_(ra.ptr, ra.step, rb.ptr, rb.step, ra.ptr, ra.step, {333, 20}), d::vexaStsNoError);
  EXPECT_TRUE(a.Equals(expected));
}

TEST_P(AbsDiff, ValuesAndStatuses) {
  const uint8_t x[4] = {200, 55, 7, 0}, y[4] = {55, 200, 7, 255};
  uint8_t out[4];
  ASSERT_EQ(fn_(x, 4, y, 4, out, 4, {4, 1}), d::vexaStsNoError);
  EXPECT_EQ(out[0], 145);
  EXPECT_EQ(out[1], 145);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 255);
  std::memset(out, 9, sizeof out);
  EXPECT_EQ(fn_(x, 4, nullptr, 4, out, 4, {0, 1}), d::vexaStsNullPointer);
  EXPECT_EQ(fn_(nullptr, 4, y, 4, out, 4, {4, 1}), d::vexaStsNullPointer);
  EXPECT_EQ(fn_(x, 4, y, 4, nullptr, 4, {4, 1}), d::vexaStsNullPointer);
  EXPECT_EQ(fn_(x, 1, y, 1, out, 1, {0, 1}), d::vexaStsBadSize);
  EXPECT_EQ(fn_(x, 4, y, 4, out, 4, {4, -1}), d::vexaStsBadSize);
  EXPECT_EQ(fn_(x, 4, y, 4, out, 3, {4, 1}), d::vexaStsBadStep);
  EXPECT_EQ(fn_(x, 3, y, 4, out, 4, {4, 1}), d::vexaStsBadStep);
  EXPECT_EQ(fn_(x, -4, y, 4, out, 4, {4, 1}), d::vexaStsBadStep);
  for (uint8_t v : out) EXPECT_EQ(v, 9);
}

INSTANTIATE_TEST_SUITE_P(Entries, AbsDiff, testing::Range(0, 8), [](const auto& info) {
  return info.param == 7 ? std::string("Entry7_Avx512") : zantodll_test::LevelName(info.param);
});

}  // namespace
