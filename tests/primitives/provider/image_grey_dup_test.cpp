// Grey duplication into three and four channels at every level the machine runs, against a plain
// reference: check order, bytes over widths around the 16-pixel step with every destination
// alignment, gapped and upward steps and guard pages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "primitives/provider/image/image.h"
#include "primitives/provider/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/image_kernels_copy_support.h"
#include "tests/primitives/provider/level_support.h"

namespace vp = vexa::provider;
using image_kernels_test::kAtGuard;
using image_kernels_test::Place;
using primstest::GuardedBuffer;
using vp::VexaiSize;
using vp::VexaStatus;

namespace {

// Pairs an entry point with its destination channel count. Both functions share one signature, so
// the same loops drive both; channels sets the destination row length and the reference pixel
// size, so it must match the function in run.
struct Fn {
  const char* name;
  int channels;
  VexaStatus (*run)(const uint8_t*, int32_t, uint8_t*, int32_t, VexaiSize);
};
const Fn kFns[] = {{"C1C3", 3, vp::vexaiDup_8u_C1C3R}, {"C1C4", 4, vp::vexaiDup_8u_C1C4R}};

struct Layout {
  const char* name;
  int srcExtra, dstExtra;  // bytes beyond the row; negative walks that image upwards
};
constexpr Layout kLayouts[] = {{"packed", 0, 0}, {"gapped", 3, 13}, {"upwards", -5, -2}};

// Turns a row length and a layout's extra into a signed step in bytes. With a 16-byte row, extra 3
// gives 19, while extra -5 gives -(16 + 5) = -21, so an upward image has a gap between rows too.
int32_t StepOf(int64_t row, int extra) {
  return static_cast<int32_t>(extra < 0 ? -(row - extra) : row + extra);
}

class GreyDup : public provider_test::AtLevel {};

TEST_P(GreyDup, MatchReferenceOverSweep) {
  // Widths sit on and beside multiples of 16, so whole steps and leftovers both occur: 47 is two
  // steps and 15 pixels, 257 is sixteen steps and 1.
  const int32_t widths[] = {1, 2, 3, 4, 5, 7, 15, 16, 17, 21, 31, 32, 33, 47, 48, 49, 64, 100, 257};
  for (const Fn& f : kFns)
    for (int32_t w : widths)
      for (int32_t h : {1, 3})
        for (const Layout& lay : kLayouts)
          for (int mis = -1; mis < 16; ++mis) {
            const int m = mis < 0 ? kAtGuard : mis;
            const int64_t sRow = w, dRow = int64_t{w} * f.channels;
            const int32_t ss = StepOf(sRow, lay.srcExtra), ds = StepOf(dRow, lay.dstExtra);
            // Steps may be negative, so their magnitude sizes the buffers; the extra 64 bytes
            // leave room to shift the image by up to 15.
            GuardedBuffer sb(size_t(std::llabs(ss)) * h + 64), db(size_t(std::llabs(ds)) * h + 64);
            sb.Fill(static_cast<uint32_t>(w + h + mis));
            db.Fill(static_cast<uint32_t>(w * 3 + 1));
            // For shifts 0 to 15 the source offset is 9 further on modulo 16 (0 gives 9, 7 gives
            // 0), so the two offsets never coincide.
            const uint8_t* src = Place(sb, sRow, h, ss, m < 0 ? 0 : (m + 9) % 16);
            uint8_t* dst = Place(db, dRow, h, ds, m);
            // Taken after both fills and before the call: expected starts as the destination's old
            // bytes, so whatever the reference leaves alone must come back unchanged.
            std::vector<uint8_t> srcBefore = sb.Snapshot(), expected = db.Snapshot();
            uint8_t* e = db.In(expected, dst);
            for (int64_t y = 0; y < h; ++y)
              for (int64_t x = 0; x < w; ++x)
                std::memset(e + y * ds + x * f.channels, src[y * ss + x], f.channels);
            const std::string where = std::string(f.name) + " " + std::to_string(w) + "x" +
                                      std::to_string(h) + " " + lay.name + " mis " +
                                      std::to_string(mis);
            ASSERT_EQ(f.run(src, ss, dst, ds, {w, h}), vp::vexaStsNoError) << where;
            // Compares the whole buffer, so a write into a row gap fails as well as a wrong pixel.
            ASSERT_TRUE(db.Equals(expected)) << where;
            ASSERT_TRUE(sb.Equals(srcBefore)) << where << ": source changed";
          }
}

// Pointer test first, then width, then height; nothing written on an error.
TEST_P(GreyDup, CheckOrder) {
  struct Case {
    const char* what;
    bool srcNull, dstNull;
    int32_t w, h;
    VexaStatus expected;
  };
  // Each null case also has a bad size, so getting the pointer status proves which test ran first.
  const Case cases[] = {
      {"src null, width 0", true, false, 0, 1, vp::vexaStsNullPointer},
      {"dst null, height -1", false, true, 2, -1, vp::vexaStsNullPointer},
      {"width 0", false, false, 0, 2, vp::vexaStsBadSize},
      {"width negative, height 0", false, false, -4, 0, vp::vexaStsBadSize},
      {"height 0", false, false, 2, 0, vp::vexaStsBadSize},
  };
  for (const Fn& f : kFns)
    for (const Case& c : cases) {
      uint8_t src[64], dst[256];
      std::memset(src, 0x37, sizeof src);
      std::memset(dst, 0xC5, sizeof dst);
      EXPECT_EQ(f.run(c.srcNull ? nullptr : src, 8, c.dstNull ? nullptr : dst, 32, {c.w, c.h}),
                c.expected)
          << f.name << ": " << c.what;
      for (uint8_t b : dst) ASSERT_EQ(b, 0xC5) << f.name << ": " << c.what;
    }
  // A four-channel pixel repeats the grey byte, alpha included.
  const uint8_t grey = 0x37;
  // Starts at zero so that a skipped alpha byte would differ from 0x37.
  uint8_t px[4] = {};
  ASSERT_EQ(vp::vexaiDup_8u_C1C4R(&grey, 1, px, 4, {1, 1}), vp::vexaStsNoError);
  for (uint8_t b : px) EXPECT_EQ(b, 0x37);
}

INSTANTIATE_TEST_SUITE_P(Levels, GreyDup, ::testing::Range(0, 8), provider_test::LevelParamName);

}  // namespace
