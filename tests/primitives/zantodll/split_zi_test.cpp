// The Z/R/I unpack at every level against the reference: odd widths, every block tail, packed
// frames taken as one row (with and without the streaming hint), unaligned planes and statuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "primitives/zantodll/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/zantodll/level_support.h"
#include "tests/primitives/zantodll/reference.h"

namespace d = vexa::zantodll;
using primstest::GuardedBuffer;
using zantodll_test::AtLevel;

namespace {

class SplitZI : public AtLevel {};

// Each case lays out three buffers, lets the reference write into snapshots of the two outputs,
// and then compares both buffers with them, including the bytes around the rows.
TEST_P(SplitZI, MatchesReference) {
  GuardedBuffer src(16384), z(16384), in(16384);
  for (int width = 1; width <= 80; ++width)
    for (int height : {1, 2, 3})
      for (int mis : {0, 2, 7})
        for (int hint : {0, 1}) {
          src.Fill(static_cast<uint32_t>(width * 5 + mis));
          z.Fill(1);
          in.Fill(2);
          const bool packed = mis == 0;
          auto s = src.Layout(3 * static_cast<size_t>(width), height, mis, packed);
          // Clearing the low bit keeps the 16-bit plane on an even address: mis 7 becomes 6 here,
          // while the source and the 8-bit plane keep 7.
          auto rz = z.Layout(2 * static_cast<size_t>(width), height, mis & ~1, packed);
          auto ri = in.Layout(width, height, mis, packed);
          auto wz = z.Snapshot();
          auto wi = in.Snapshot();
          auto want =
              zantodll_ref::SplitZI(s.ptr, s.step, reinterpret_cast<uint16_t*>(z.In(wz, rz.ptr)),
                                    rz.step, in.In(wi, ri.ptr), ri.step, {width, height});
          // The reference takes no hint, so both hint values must produce the same bytes and
          // status.
          ASSERT_EQ(d::vexaiSplitZI_8u16u_C3P2R(s.ptr, s.step, reinterpret_cast<uint16_t*>(rz.ptr),
                                                rz.step, ri.ptr, ri.step, {width, height}, hint),
                    want);
          ASSERT_TRUE(z.Equals(wz) && in.Equals(wi)) << "width " << width << " misalign " << mis;
        }
}

// A packed 640 x 480 frame on aligned planes: one long row; the hint changes nothing.
TEST_P(SplitZI, PackedFrame) {
  const int w = 640, h = 480;
  std::vector<uint8_t> src(3 * w * h);
  // The first term alone repeats every 256 bytes. The second shifts the pattern every 997 bytes,
  // so data taken from the wrong place is less likely to match.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 11 + i / 997);
  // The planes take 614400 and 307200 bytes, so they are static to keep them off the stack.
  alignas(32) static uint16_t z[640 * 480];
  alignas(32) static uint8_t in[640 * 480];
  std::vector<uint16_t> wz(w * h);
  std::vector<uint8_t> wi(w * h);
  zantodll_ref::SplitZI(src.data(), 3 * w, wz.data(), 2 * w, wi.data(), w, {w, h});
  for (int hint : {0, 1}) {
    // Static planes still hold the result of the previous hint or level, which would hide missing
    // stores if it were not cleared.
    std::memset(z, 0, sizeof z);
    std::memset(in, 0, sizeof in);
    ASSERT_EQ(d::vexaiSplitZI_8u16u_C3P2R(src.data(), 3 * w, z, 2 * w, in, w, {w, h}, hint),
              d::vexaStsNoError);
    EXPECT_EQ(std::memcmp(z, wz.data(), sizeof z), 0);
    EXPECT_EQ(std::memcmp(in, wi.data(), sizeof in), 0);
  }
}

TEST_P(SplitZI, ValuesAndStatuses) {
  // Z is 0x34 + 256 * 0x12 = 0x1234, and the third byte goes to the other plane unchanged.
  const uint8_t px[3] = {0x34, 0x12, 0x56};
  uint16_t z = 0;
  uint8_t i = 0;
  ASSERT_EQ(d::vexaiSplitZI_8u16u_C3P2R(px, 3, &z, 2, &i, 1, {1, 1}, 1), d::vexaStsNoError);
  EXPECT_EQ(z, 0x1234);
  EXPECT_EQ(i, 0x56);
  // The empty size is also an error, so this call shows that the null pointer is reported first.
  EXPECT_EQ(d::vexaiSplitZI_8u16u_C3P2R(px, 3, &z, 2, nullptr, 1, {0, 0}, 1),
            d::vexaStsNullPointer);
  EXPECT_EQ(d::vexaiSplitZI_8u16u_C3P2R(nullptr, 3, &z, 2, &i, 1, {1, 1}, 1),
            d::vexaStsNullPointer);
  EXPECT_EQ(d::vexaiSplitZI_8u16u_C3P2R(px, 3, nullptr, 2, &i, 1, {1, 1}, 1),
            d::vexaStsNullPointer);
  // A marker value: the two bad sizes that follow must leave it untouched.
  z = 7;
  EXPECT_EQ(d::vexaiSplitZI_8u16u_C3P2R(px, 3, &z, 2, &i, 1, {0, 1}, 1), d::vexaStsBadSize);
  EXPECT_EQ(d::vexaiSplitZI_8u16u_C3P2R(px, 3, &z, 2, &i, 1, {1, -1}, 1), d::vexaStsBadSize);
  EXPECT_EQ(z, 7);
}

INSTANTIATE_TEST_SUITE_P(Levels, SplitZI, testing::ValuesIn(zantodll_test::AllLevels()),
                         zantodll_test::LevelParamName);

}  // namespace
