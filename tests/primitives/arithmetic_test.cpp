// Add constant with scale factor and absolute difference at every level against the reference,
// with the listed rounding cases and the order of the statuses.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <tuple>

#include "primitives/zanto15/testing.h"
#include "primitives/zanto15/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/reference.h"

namespace z = vexa::zanto15;
using primstest::GuardedBuffer;

namespace {

// Runs a test with the library forced to the level given as parameter, and skips it where the
// machine cannot run that level. The two aliases below give each primitive its own suite name on
// the same fixture.
class Level : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!z::testing::ForceLevel(GetParam())) GTEST_SKIP() << "level above this machine";
  }
  // The index is shared by the whole process, so it is put back to 0 lest the forced level reach
  // the next test.
  void TearDown() override { z::vexa_own_cpuIndex.store(0); }
};

using AddCLevel = Level;
using AbsDiffLevel = Level;

// Runs a single pixel as a 1 by 1 region, which is too small for a vector block.
uint8_t AddC8(uint8_t px, uint8_t value, int s) {
  uint8_t out = 0;
  EXPECT_EQ(z::vexaiAddC_8u_C1RSfs(&px, 1, value, &out, 1, {1, 1}, s), z::vexaStsNoError);
  return out;
}
// Steps are in bytes, so one 16-bit pixel has a step of 2.
uint16_t AddC16(uint16_t px, uint16_t value, int s) {
  uint16_t out = 0;
  EXPECT_EQ(z::vexaiAddC_16u_C1RSfs(&px, 2, value, &out, 2, {1, 1}, s), z::vexaStsNoError);
  return out;
}

// Scale factors far below -16, down to the lowest int, with value 0: every non-zero pixel gives the
// maximum, zero stays zero, in the vector blocks and in the pixels after them.
TEST_P(AddCLevel, LowestScaleFactorsMaskNonZeroPixels) {
  // INT32_MIN has no positive counterpart, so an implementation cannot simply negate the factor.
  // From -16 down even a pixel of 1 saturates at 16 bits: 1 * 65536 is above 65535.
  for (int32_t s : {INT32_MIN, INT32_MIN + 1, -1000, -17, -16}) {
    // 11 words are one 128-bit block of 8 and 3 more pixels; 19 bytes are a block of 16 and 3
    // more.
    uint16_t src16[11], dst16[11];
    uint8_t src8[19], dst8[19];
    for (int i = 0; i < 11; ++i) src16[i] = static_cast<uint16_t>(i % 3 == 0 ? 0 : 5 * i + 1);
    for (int i = 0; i < 19; ++i) src8[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : i);
    ASSERT_EQ(z::vexaiAddC_16u_C1RSfs(src16, 22, 0, dst16, 22, {11, 1}, s), z::vexaStsNoError);
    ASSERT_EQ(z::vexaiAddC_8u_C1RSfs(src8, 19, 0, dst8, 19, {19, 1}, s), z::vexaStsNoError);
    for (int i = 0; i < 11; ++i) EXPECT_EQ(dst16[i], i % 3 == 0 ? 0 : 65535) << s << " " << i;
    for (int i = 0; i < 19; ++i) EXPECT_EQ(dst8[i], i % 3 == 0 ? 0 : 255) << s << " " << i;
  }
}

// The expected result is (pixel + value) / 2^s, rounded with ties to even and clamped to the pixel
// type. With s = 1, 5 gives 2.5 and so 2, while 7 gives 3.5 and so 4.
TEST_P(AddCLevel, RoundingCases) {
  // In 32-pixel rows too, so the vector blocks see each case and not only the scalar tail.
  EXPECT_EQ(AddC8(200, 30, 0), 230);
  EXPECT_EQ(AddC8(240, 30, 0), 255);
  EXPECT_EQ(AddC8(1, 0, 1), 0);
  EXPECT_EQ(AddC8(3, 0, 1), 2);
  EXPECT_EQ(AddC8(5, 0, 1), 2);
  EXPECT_EQ(AddC8(7, 0, 1), 4);
  // Around the half at s = 9: 256 / 512 is a tie and goes to 0, 257 / 512 is just above and goes
  // to 1. At s = 10 even the largest sum, 510 / 1024, stays below the half.
  EXPECT_EQ(AddC8(255, 1, 9), 0);
  EXPECT_EQ(AddC8(255, 2, 9), 1);
  EXPECT_EQ(AddC8(255, 255, 10), 0);
  // A negative factor multiplies: (50 + 10) * 2 is 120, and (100 + 30) * 2 is 260, which clamps to
  // 255.
  EXPECT_EQ(AddC8(50, 10, -1), 120);
  EXPECT_EQ(AddC8(100, 30, -1), 255);
  EXPECT_EQ(AddC8(0, 0, -8), 0);
  EXPECT_EQ(AddC8(1, 0, -8), 255);
  EXPECT_EQ(AddC8(0, 1, -8), 255);
  // The same limits for 16 bits: 65536 / 131072 is a tie and gives 0, 65537 gives 1, and 131070 /
  // 262144 is below the half.
  EXPECT_EQ(AddC16(65535, 1, 17), 0);
  EXPECT_EQ(AddC16(65535, 2, 17), 1);
  EXPECT_EQ(AddC16(65535, 65535, 18), 0);
  EXPECT_EQ(AddC16(0, 5, -16), 65535);
  EXPECT_EQ(AddC16(0, 0, -16), 0);
  EXPECT_EQ(AddC16(7, 0, -16), 65535);
  EXPECT_EQ(AddC16(40000, 0, -1), 65535);
  uint8_t row8[32], out8[32];
  uint16_t row16[32], out16[32];
  // Odd pixels with s = 1 are all exact ties, so each position in the row tests the rounding.
  for (int i = 0; i < 32; ++i)
    row8[i] = static_cast<uint8_t>(2 * i + 1), row16[i] = static_cast<uint16_t>(2 * i + 1);
  ASSERT_EQ(z::vexaiAddC_8u_C1RSfs(row8, 32, 0, out8, 32, {32, 1}, 1), z::vexaStsNoError);
  ASSERT_EQ(z::vexaiAddC_16u_C1RSfs(row16, 64, 0, out16, 64, {32, 1}, 1), z::vexaStsNoError);
  for (int i = 0; i < 32; ++i) {
    int x = 2 * i + 1;
    int want = (x / 2) % 2 == 0 ? x / 2 : x / 2 + 1;  // halves to the even neighbour
    EXPECT_EQ(out8[i], want) << x;
    EXPECT_EQ(out16[i], want) << x;
  }
}

// Source and destination are the same image, so a kernel must not read a pixel again after writing
// it. Both images cross the limit midway: 8-bit pixels clamp from i = 57 (258), 16-bit ones from i
// = 53 (65536).
TEST_P(AddCLevel, RelativeIrBrightenInPlace) {
  uint8_t img8[64];
  uint16_t img16[64];
  for (int i = 0; i < 64; ++i)
    img8[i] = static_cast<uint8_t>(i * 4), img16[i] = static_cast<uint16_t>(65400 + 2 * i);
  ASSERT_EQ(z::vexaiAddC_8u_C1RSfs(img8, 16, 30, img8, 16, {16, 4}, 0), z::vexaStsNoError);
  ASSERT_EQ(z::vexaiAddC_16u_C1RSfs(img16, 32, 30, img16, 32, {16, 4}, 0), z::vexaStsNoError);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(img8[i], std::min(255, i * 4 + 30));
    EXPECT_EQ(img16[i], std::min(65535, 65400 + 2 * i + 30));
  }
}

TEST_P(AddCLevel, StatusesAndNothingWritten) {
  GuardedBuffer src(4096), dst(4096);
  dst.Fill(3);
  auto before = dst.Snapshot();
  auto* s8 = src.data();
  auto* d8 = dst.data();
  auto* s16 = reinterpret_cast<uint16_t*>(src.data());
  auto* d16 = reinterpret_cast<uint16_t*>(dst.data());
  // The status must not depend on the factor or the value, not even where the output would be
  // known without reading a pixel, as with large positive factors.
  for (int s : {-20, -16, -8, -1, 0, 1, 5, 10, 17, 18, 30}) {
    for (uint8_t v : {uint8_t{0}, uint8_t{9}}) {
      EXPECT_EQ(z::vexaiAddC_8u_C1RSfs(nullptr, 8, v, d8, 8, {4, 4}, s), z::vexaStsNullPointer)
          << s;
      // The width of 0 is wrong here too; the null pointer is reported first.
      EXPECT_EQ(z::vexaiAddC_8u_C1RSfs(s8, 8, v, nullptr, 8, {0, 4}, s), z::vexaStsNullPointer)
          << s;
      EXPECT_EQ(z::vexaiAddC_8u_C1RSfs(s8, 8, v, d8, 8, {0, 4}, s), z::vexaStsBadSize) << s;
      EXPECT_EQ(z::vexaiAddC_8u_C1RSfs(s8, 8, v, d8, 8, {4, -2}, s), z::vexaStsBadSize) << s;
      EXPECT_EQ(z::vexaiAddC_16u_C1RSfs(nullptr, 8, v, d16, 8, {4, 4}, s), z::vexaStsNullPointer)
          << s;
      EXPECT_EQ(z::vexaiAddC_16u_C1RSfs(s16, 8, v, nullptr, 8, {0, 4}, s), z::vexaStsNullPointer)
          << s;
      EXPECT_EQ(z::vexaiAddC_16u_C1RSfs(s16, 8, v, d16, 8, {0, 4}, s), z::vexaStsBadSize) << s;
      EXPECT_EQ(z::vexaiAddC_16u_C1RSfs(s16, 8, v, d16, 8, {4, -2}, s), z::vexaStsBadSize) << s;
    }
  }
  // A rejected call must leave the destination untouched.
  EXPECT_TRUE(dst.Equals(before));
}

// Same level handling as Level, but the parameter is a pair: the level, then the pixel size in
// bytes.
class AddCSweep : public testing::TestWithParam<std::tuple<int, int>> {
 protected:
  void SetUp() override {
    if (!z::testing::ForceLevel(std::get<0>(GetParam())))
      GTEST_SKIP() << "level above this machine";
  }
  void TearDown() override { z::vexa_own_cpuIndex.store(0); }
};

TEST_P(AddCSweep, MatchesReference) {
  GuardedBuffer src(8192), dst(8192);
  const int psize = std::get<1>(GetParam());
  // The factors surround the points where results change kind. The largest 8-bit sum, 510, still
  // rounds to 1 at 9 and to 0 at 10; the largest 16-bit sum, 131070, does so at 17 and 18.
  for (int s : {-17, -16, -15, -8, -7, -3, -1, 0, 1, 2, 5, 9, 10, 16, 17, 18})
    for (int value : {0, 1, 30, 200, 40000})
      for (int width = 0; width <= 130; width += (width < 40 ? 1 : 9))
        for (int height : {1, 2})
          for (int mis = 0; mis < 16; mis += 2 * psize + 1) {
            // These values do not fit the 8-bit parameter and would be cut to another one.
            if (psize == 1 && value > 255) continue;
            // Rounds the offset down to a whole pixel: for 16-bit pixels 5 becomes 4 and 15
            // becomes 14.
            int m = mis / psize * psize;
            src.Fill(static_cast<uint32_t>(width * 7 + s));
            dst.Fill(4);
            size_t row = static_cast<size_t>(width) * psize;
            // The source offset is 6 bytes away from the destination's, so the two never share a
            // 16-byte alignment.
            auto a = src.Layout(row, height, (m + 6) % 16);
            auto d = dst.Layout(row, height, m);
            // Taken after the fill, so the reference writes its result into a copy of the same
            // bytes. Comparing whole buffers then also catches writes outside the region.
            auto expected = dst.Snapshot();
            z::VexaStatus want, got;
            if (psize == 1) {
              want = z::ref::AddC8u(a.ptr, a.step, static_cast<uint8_t>(value),
                                    dst.In(expected, d.ptr), d.step, {width, height}, s);
              got = z::vexaiAddC_8u_C1RSfs(a.ptr, a.step, static_cast<uint8_t>(value), d.ptr,
                                           d.step, {width, height}, s);
            } else {
              want = z::ref::AddC16u(
                  reinterpret_cast<uint16_t*>(a.ptr), a.step, static_cast<uint16_t>(value),
                  reinterpret_cast<uint16_t*>(dst.In(expected, d.ptr)), d.step, {width, height}, s);
              got = z::vexaiAddC_16u_C1RSfs(
                  reinterpret_cast<uint16_t*>(a.ptr), a.step, static_cast<uint16_t>(value),
                  reinterpret_cast<uint16_t*>(d.ptr), d.step, {width, height}, s);
            }
            // Width 0 is part of the sweep, so error statuses are compared as well as good ones.
            ASSERT_EQ(got, want) << psize << " s " << s << " v " << value << " w " << width;
            ASSERT_TRUE(dst.Equals(expected))
                << psize << " s " << s << " v " << value << " w " << width;
          }
}

TEST_P(AbsDiffLevel, ValuesAndStatusOrder) {
  // Both operand orders are covered, since a plain unsigned subtraction would wrap: 10 - 250 would
  // give 16 instead of 240.
  uint8_t a8[4] = {10, 250, 0, 77}, b8[4] = {250, 10, 255, 77}, d8[4];
  ASSERT_EQ(z::vexaiAbsDiff_8u_C1R(a8, 4, b8, 4, d8, 4, {4, 1}), z::vexaStsNoError);
  EXPECT_EQ(d8[0], 240);
  EXPECT_EQ(d8[1], 240);
  EXPECT_EQ(d8[2], 255);
  EXPECT_EQ(d8[3], 0);
  uint16_t a16[2] = {0, 1000}, b16[2] = {65535, 999}, d16[2];
  ASSERT_EQ(z::vexaiAbsDiff_16u_C1R(a16, 4, b16, 4, d16, 4, {2, 1}), z::vexaStsNoError);
  EXPECT_EQ(d16[0], 65535);
  EXPECT_EQ(d16[1], 1);

  GuardedBuffer buf(4096);
  buf.Fill(6);
  auto before = buf.Snapshot();
  auto* p8 = buf.data();
  auto* p16 = reinterpret_cast<uint16_t*>(buf.data());
  EXPECT_EQ(z::vexaiAbsDiff_8u_C1R(p8, 10, p8, 10, nullptr, 10, {0, 1}), z::vexaStsNullPointer);
  EXPECT_EQ(z::vexaiAbsDiff_8u_C1R(p8, 10, p8, 10, p8, 10, {0, 1}), z::vexaStsBadSize);
  // A row of 10 pixels needs 10 bytes, so a step of 9 is too short; the negative step below gets
  // the same status.
  EXPECT_EQ(z::vexaiAbsDiff_8u_C1R(p8, 10, p8, 9, p8, 10, {10, 2}), z::vexaStsBadStep);
  EXPECT_EQ(z::vexaiAbsDiff_8u_C1R(p8, -10, p8, 10, p8, 10, {10, 2}), z::vexaStsBadStep);
  // 19 is both odd and shorter than the 20-byte row, and the short step is reported. The 21 in the
  // next call is long enough, so only its oddness is left to report.
  EXPECT_EQ(z::vexaiAbsDiff_16u_C1R(p16, 20, p16, 20, p16, 19, {10, 2}),
            z::vexaStsBadStep);  // before -108
  EXPECT_EQ(z::vexaiAbsDiff_16u_C1R(p16, 20, p16, 21, p16, 20, {10, 2}), z::vexaStsOddStep);
  // The null pointer wins over the zero width and the odd step in the same call.
  EXPECT_EQ(z::vexaiAbsDiff_16u_C1R(nullptr, 20, p16, 21, p16, 20, {0, 2}), z::vexaStsNullPointer);
  EXPECT_TRUE(buf.Equals(before));
}

TEST_P(AbsDiffLevel, MatchesReferenceAlsoInPlace) {
  GuardedBuffer a(8192), b(8192), dst(8192);
  for (int psize : {1, 2})
    for (int width = 0; width <= 200; ++width)
      for (int height : {1, 2, 4})
        for (int mis = 0; mis < 16; mis += psize) {
          a.Fill(static_cast<uint32_t>(width + mis));
          b.Fill(static_cast<uint32_t>(width * 3 + 1));
          dst.Fill(9);
          size_t row = static_cast<size_t>(width) * psize;
          auto ra = a.Layout(row, height, mis, mis == 0);
          // The second source gets another offset than the first for most values of mis, rounded
          // to whole pixels.
          auto rb = b.Layout(row, height, (mis * 3) % 16 / psize * psize);
          auto rd = dst.Layout(row, height, (mis + 8) % 16);
          // One offset in each round writes the result over the first source, using that source's
          // own layout.
          bool inPlace = mis == 4;
          auto& out = inPlace ? a : dst;
          auto dr = inPlace ? ra : rd;
          auto expected = out.Snapshot();
          // The reference must run before the tested call: in place, that call overwrites the
          // pixels the reference reads, while the reference writes only to the copy.
          auto want = z::ref::AbsDiff(ra.ptr, ra.step, rb.ptr, rb.step, out.In(expected, dr.ptr),
                                      dr.step, {width, height}, psize);
          z::VexaStatus got =
              psize == 1 ? z::vexaiAbsDiff_8u_C1R(ra.ptr, ra.step, rb.ptr, rb.step, dr.ptr, dr.step,
                                                  {width, height})
                         : z::vexaiAbsDiff_16u_C1R(reinterpret_cast<uint16_t*>(ra.ptr), ra.step,
                                                   reinterpret_cast<uint16_t*>(rb.ptr), rb.step,
                                                   reinterpret_cast<uint16_t*>(dr.ptr), dr.step,
                                                   {width, height});
          ASSERT_EQ(got, want) << psize << " w " << width << " h " << height << " mis " << mis;
          ASSERT_TRUE(out.Equals(expected))
              << psize << " w " << width << " h " << height << " mis " << mis;
        }
}

// The 16-bit streaming kernel of levels 1 to 3, with aligned regions (non-temporal stores) and
// unaligned ones, against a reported cache of 1 MiB.
TEST_P(AbsDiffLevel, StreamingKernel) {
  primstest::ScriptedCpu cpu(true);
  cpu.Set(0, 0, primstest::ScriptedCpu::Vendor("GenuineKolva", 0x10));
  // CPUID leaf 4 holds each size less one: 64-byte lines, 16 ways, 1 partition and 1024 sets
  // multiply to 1,048,576 bytes. The 3 in the first register marks a unified cache.
  cpu.Set(4, 0, {3, (64 - 1) | (15u << 22), 1024 - 1, 0});
  z::testing::SetCpuProvider(&cpu);
  for (int mis : {0, 2}) {
    GuardedBuffer a(1 << 20), b(1 << 20), dst(1 << 20);
    a.Fill(1);
    b.Fill(2);
    dst.Fill(3);
    // At 512 pixels a region takes 512 * 2 * 300 = 307,200 bytes. An offset of 2 also widens the
    // row to 1028 bytes, which is no multiple of 16 and leaves pixels after the last full block.
    const int w = 512 + mis, h = 300;
    auto ra = a.Layout(2 * w, h, mis, true);
    auto rb = b.Layout(2 * w, h, mis, true);
    auto rd = dst.Layout(2 * w, h, mis, true);
    auto expected = dst.Snapshot();
    z::ref::AbsDiff(ra.ptr, ra.step, rb.ptr, rb.step, dst.In(expected, rd.ptr), rd.step, {w, h}, 2);
    ASSERT_EQ(z::vexaiAbsDiff_16u_C1R(reinterpret_cast<uint16_t*>(ra.ptr), ra.step,
                                      reinterpret_cast<uint16_t*>(rb.ptr), rb.step,
                                      reinterpret_cast<uint16_t*>(rd.ptr), rd.step, {w, h}),
              z::vexaStsNoError);
    EXPECT_TRUE(dst.Equals(expected));
  }
  // Takes the provider out while cpu, a local, is still alive.
  z::testing::SetCpuProvider(nullptr);
}

auto LevelName = [](const testing::TestParamInfo<int>& i) { return "L" + std::to_string(i.param); };
// Range excludes its end, so the levels run from 0 to vexaLevelCount - 1. The braces turn the
// count into an int to match the type of the 0.
INSTANTIATE_TEST_SUITE_P(Levels, AddCLevel, testing::Range(0, int{z::vexaLevelCount}), LevelName);
INSTANTIATE_TEST_SUITE_P(Levels, AbsDiffLevel, testing::Range(0, int{z::vexaLevelCount}),
                         LevelName);
// Runs each level with both pixel sizes; the order in Combine must match the std::get indexes in
// the fixture, the test and the name.
INSTANTIATE_TEST_SUITE_P(Levels, AddCSweep,
                         testing::Combine(testing::Range(0, int{z::vexaLevelCount}),
                                          testing::Values(1, 2)),
                         [](const auto& i) {
                           // Level 3 with 16-bit pixels is named 16u_L3.
                           return (std::get<1>(i.param) == 1 ? "8u_L" : "16u_L") +
                                  std::to_string(std::get<0>(i.param));
                         });

}  // namespace
