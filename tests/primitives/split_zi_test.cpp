// Z/I split at every level against the reference: odd widths, packed frames (one long row), the
// aligned streaming path and rows wider than 32767 pixels.
#include <gtest/gtest.h>

#include <string>

#include "tests/primitives/reference.h"
#include "primitives/zanto15/testing.h"
#include "primitives/zanto15/vexa.h"
#include "tests/primitives/prims_support.h"

namespace z = vexa::zanto15;
using primstest::GuardedBuffer;

namespace {

// Checks the split of three-byte pixels, a 16-bit depth with its low byte first and then an
// intensity byte, into two separate planes. SetUp forces the level under test and skips it when
// the machine cannot run it; TearDown resets the shared level index so that the forced level does
// not outlast the test. The comparison tests let the reference write into snapshots of both planes
// and the kernel into the live buffers, then compare whole buffers, so stray writes beside the
// planes show as well.
class SplitLevel : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!z::testing::ForceLevel(GetParam())) GTEST_SKIP() << "level above this machine";
  }
  void TearDown() override { z::vexa_own_cpuIndex.store(0); }
};

// Regions hold byte pointers, so the depth pointer is cast here, while the steps stay in bytes.
z::VexaStatus Split(const GuardedBuffer::Region& s, const GuardedBuffer::Region& zr,
                    const GuardedBuffer::Region& ir, z::VexaiSize size, int nt) {
  return z::vexaiSplitZI_8u16u_C3P2R(s.ptr, s.step, reinterpret_cast<uint16_t*>(zr.ptr), zr.step,
                                     ir.ptr, ir.step, size, nt);
}

TEST_P(SplitLevel, MatchesReference) {
  GuardedBuffer src(16384), depth(16384), inten(8192);
  // Width 0 takes the same path as the others: the kernel must return the reference's status and
  // leave the same bytes.
  for (int width = 0; width <= 200; ++width)
    for (int height : {1, 2, 4})
      for (int mis = 0; mis < 16; mis += 2)
        for (int nt : {0, 1}) {
          src.Fill(static_cast<uint32_t>(width * 11 + mis));
          // Both nt values use the same source and layout, so without this refill the output of
          // the first run would hide pixels that the second one failed to write.
          depth.Fill(1);
          inten.Fill(2);
          size_t w = static_cast<size_t>(width);
          bool packed = mis == 0;
          // As mis is even, this offset is odd in every round (1, 11, 5, 15 and so on), while the
          // offsets of both planes stay even.
          auto s = src.Layout(3 * w, height, (mis * 5 + 1) % 16, packed);
          auto zr = depth.Layout(2 * w, height, mis, packed);
          auto ir = inten.Layout(w, height, (mis + 4) % 16, packed);
          auto ez = depth.Snapshot();
          auto ei = inten.Snapshot();
          auto want =
              z::ref::SplitZI(s.ptr, s.step, reinterpret_cast<uint16_t*>(depth.In(ez, zr.ptr)),
                              zr.step, inten.In(ei, ir.ptr), ir.step, {width, height});
          ASSERT_EQ(Split(s, zr, ir, {width, height}, nt), want) << width;
          ASSERT_TRUE(depth.Equals(ez))
              << "width " << width << " height " << height << " mis " << mis;
          ASSERT_TRUE(inten.Equals(ei))
              << "width " << width << " height " << height << " mis " << mis;
        }
}

TEST_P(SplitLevel, ExampleAndStatuses) {
  GuardedBuffer src(4096), depth(4096), inten(4096);
  auto s = src.Layout(3, 1, 0);
  // The low byte comes first: 0x34, 0x12 must give depth 0x1234, and the third byte is the
  // intensity.
  s.ptr[0] = 0x34, s.ptr[1] = 0x12, s.ptr[2] = 0x56;
  auto zr = depth.Layout(2, 1, 0);
  auto ir = inten.Layout(1, 1, 0);
  ASSERT_EQ(Split(s, zr, ir, {1, 1}, 1), z::vexaStsNoError);
  uint16_t zv;
  std::memcpy(&zv, zr.ptr, 2);
  EXPECT_EQ(zv, 0x1234);
  EXPECT_EQ(ir.ptr[0], 0x56);
  depth.Fill(3);
  auto before = depth.Snapshot();
  EXPECT_EQ(z::vexaiSplitZI_8u16u_C3P2R(s.ptr, 3, reinterpret_cast<uint16_t*>(depth.data()), 2,
                                        nullptr, 1, {1, 1}, 1),
            z::vexaStsNullPointer);
  // Null pointers together with width 0 must report the null pointer, so pointers are checked
  // before the size.
  EXPECT_EQ(z::vexaiSplitZI_8u16u_C3P2R(nullptr, 3, nullptr, 2, nullptr, 1, {0, 1}, 1),
            z::vexaStsNullPointer);
  EXPECT_EQ(z::vexaiSplitZI_8u16u_C3P2R(s.ptr, 3, reinterpret_cast<uint16_t*>(depth.data()), 2,
                                        ir.ptr, 1, {0, 1}, 1),
            z::vexaStsBadSize);
  // One comparison covers the failed calls above, which must leave the depth buffer untouched.
  EXPECT_TRUE(depth.Equals(before));
}

// 640 x 480 packed with 32-byte aligned planes (one long row, aligned path), the same with the
// flag clear, and 40000 x 2 packed (above 32767: row by row).
TEST_P(SplitLevel, FramesAndWideRows) {
  struct Case {
    int w, h, nt;
  } cases[] = {{640, 480, 1}, {640, 480, 0}, {40000, 2, 1}};
  for (const Case& c : cases) {
    size_t n = static_cast<size_t>(c.w) * c.h;
    // The 4096 spare bytes behind each plane are part of the comparison, so a write past the last
    // row is noticed.
    GuardedBuffer src(3 * n), depth(2 * n + 4096), inten(n + 4096);
    src.Fill(static_cast<uint32_t>(c.w));
    depth.Fill(1);
    inten.Fill(2);
    auto s = src.Layout(3 * c.w, c.h, 0, true);
    // Built by hand so that the plane starts at the beginning of the buffer. At width 640 the
    // steps are 1280 and 640 bytes, both multiples of 32, so every row is aligned too.
    GuardedBuffer::Region zr{depth.data(), 2 * c.w};  // page aligned
    GuardedBuffer::Region ir{inten.data(), c.w};
    auto ez = depth.Snapshot();
    auto ei = inten.Snapshot();
    z::ref::SplitZI(s.ptr, s.step, reinterpret_cast<uint16_t*>(depth.In(ez, zr.ptr)), zr.step,
                    inten.In(ei, ir.ptr), ir.step, {c.w, c.h});
    ASSERT_EQ(Split(s, zr, ir, {c.w, c.h}, c.nt), z::vexaStsNoError);
    EXPECT_TRUE(depth.Equals(ez)) << c.w;
    EXPECT_TRUE(inten.Equals(ei)) << c.w;
  }
}

// Range needs both bounds of one type, hence the int conversion; the end value itself is left out.
INSTANTIATE_TEST_SUITE_P(Levels, SplitLevel, testing::Range(0, int{z::vexaLevelCount}),
                         [](const auto& i) { return "L" + std::to_string(i.param); });

}  // namespace
