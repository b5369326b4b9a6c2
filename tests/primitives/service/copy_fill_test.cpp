// The service copy's copies and fills at every level the machine runs, against the plain
// reference: random data, widths across every head and tail of the kernels, packed and odd steps,
// misaligned pointers, a guard page after each buffer, and every error status with nothing written.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "primitives/service/copy_fill_levels.h"
#include "primitives/service/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/service/core_support.h"
#include "tests/primitives/service/reference_copy_fill.h"

namespace {

using namespace vexa::service;
using primstest::GuardedBuffer;
using service_test::AtLevel;

// The variants without a dispatch entry, by level (the other areas' variants call their own
// level's).
decltype(&vexaiSet_32f_C1R_generic) const kSet32f[vexaLevelCount] = {
    vexaiSet_32f_C1R_generic, vexaiSet_32f_C1R_sse2, vexaiSet_32f_C1R_ssse3, vexaiSet_32f_C1R_movbe,
    vexaiSet_32f_C1R_sse41,   vexaiSet_32f_C1R_avx,  vexaiSet_32f_C1R_avx2};
decltype(&vexasCopy_32f_generic) const kCopyVector[vexaLevelCount] = {
    vexasCopy_32f_generic, vexasCopy_32f_sse2, vexasCopy_32f_ssse3, vexasCopy_32f_movbe,
    vexasCopy_32f_sse41,   vexasCopy_32f_avx,  vexasCopy_32f_avx2};

// Widths of every head and tail up to a few blocks, and rows long enough for the string paths.
std::vector<int32_t> Widths(int32_t upTo, std::vector<int32_t> more) {
  std::vector<int32_t> w;
  for (int32_t i = 1; i <= upTo; ++i) w.push_back(i);
  w.insert(w.end(), more.begin(), more.end());
  return w;
}

// A run of `bytes` bytes whose start is `mis` bytes past a 16-byte boundary, ending at most 15
// bytes before the guard page.
uint8_t* Place(GuardedBuffer& b, size_t bytes, int mis) {
  uint8_t* p = b.end() - bytes;
  p -= (reinterpret_cast<uintptr_t>(p) - static_cast<uintptr_t>(mis)) & 15;
  return p;
}

class CopyFill : public AtLevel {
 protected:
  int Level() const { return GetParam(); }
};

TEST_P(CopyFill, RegionCopyMatchesReference) {
  uint32_t seed = 1;
  for (int32_t width : Widths(72, {255, 256, 511, 600, 1100}))
    for (int32_t height : {1, 3}) {
      GuardedBuffer src(size_t(width) * 4 * height + 64), dst(size_t(width) * 4 * height + 64);
      for (int mis = 0; mis < 16; ++mis)
        for (bool packed : {true, false}) {
          src.Fill(++seed);
          dst.Fill(~seed);
          const size_t row = size_t(width) * 4;
          auto s = src.Layout(row, height, (mis * 7 + 3) % 16, packed);
          auto d = dst.Layout(row, height, mis, packed && mis % 2 == 0);
          auto expected = dst.Snapshot();
          const auto sourceBefore = src.Snapshot();
          ASSERT_EQ(service_ref::CopyRegion(s.ptr, s.step, dst.In(expected, d.ptr), d.step,
                                            {width, height}, 4),
                    vexaStsNoError);
          ASSERT_EQ(vexaiCopy_32f_C1R(reinterpret_cast<const float*>(s.ptr), s.step,
                                      reinterpret_cast<float*>(d.ptr), d.step, {width, height}),
                    vexaStsNoError);
          ASSERT_TRUE(dst.Equals(expected)) << "width " << width << " height " << height << " mis "
                                            << mis << " steps " << s.step << "/" << d.step;
          ASSERT_TRUE(src.Equals(sourceBefore));
        }
    }
}

// Bottom-up regions (negative steps) are rows like any other.
TEST_P(CopyFill, NegativeStepsGoUpwards) {
  GuardedBuffer src(4096), dst(4096);
  src.Fill(5);
  dst.Fill(6);
  const int32_t step = -200;
  uint8_t* s = src.data() + 3 * 200 + 1;
  uint8_t* d = dst.data() + 3 * 200 + 7;
  auto expected = dst.Snapshot();
  service_ref::CopyRegion(s, step, dst.In(expected, d), step, {37, 4}, 4);
  ASSERT_EQ(vexaiCopy_32f_C1R(reinterpret_cast<float*>(s), step, reinterpret_cast<float*>(d), step,
                              {37, 4}),
            vexaStsNoError);
  EXPECT_TRUE(dst.Equals(expected));
  expected = dst.Snapshot();
  const uint8_t value[4] = {1, 2, 3, 4};
  service_ref::SetRegion(value, 4, dst.In(expected, d), step, {37, 4});
  ASSERT_EQ(vexaiSet_8u_C4R(value, d, step, {37, 4}), vexaStsNoError);
  EXPECT_TRUE(dst.Equals(expected));
}

enum class Fill { C1, C3, C4, F32 };

VexaStatus RunFill(Fill f, int level, const uint8_t* value, uint8_t* dst, int32_t step,
                   VexaSize size) {
  switch (f) {
    case Fill::C1:
      return vexaiSet_8u_C1R(value == nullptr ? 0 : value[0], dst, step, size);
    case Fill::C3:
      return vexaiSet_8u_C3R(value, dst, step, size);
    case Fill::C4:
      return vexaiSet_8u_C4R(value, dst, step, size);
    case Fill::F32: {
      float v;
      std::memcpy(&v, value, 4);
      return kSet32f[level](v, reinterpret_cast<float*>(dst), step, size);
    }
  }
  return -1;
}
int32_t PixelBytes(Fill f) { return f == Fill::C1 ? 1 : f == Fill::C3 ? 3 : 4; }
const char* Name(Fill f) {
  return f == Fill::C1 ? "C1" : f == Fill::C3 ? "C3" : f == Fill::C4 ? "C4" : "32f";
}

TEST_P(CopyFill, FillsMatchReference) {
  std::mt19937 rng(9);
  for (Fill f : {Fill::C1, Fill::C3, Fill::C4, Fill::F32})
    for (int32_t width : Widths(80, {171, 700, 1400}))
      for (int32_t height : {1, 3}) {
        GuardedBuffer dst(size_t(width) * PixelBytes(f) * height + 64);
        for (int mis = 0; mis < 16; ++mis)
          for (bool packed : {true, false}) {
            uint8_t value[4];
            for (uint8_t& b : value) b = static_cast<uint8_t>(rng());
            if (f == Fill::F32 && mis == 0) {
              const float minusOne = -1.0f;  // what the inverse UV map pre-fills with
              std::memcpy(value, &minusOne, 4);
            }
            dst.Fill(rng());
            const int32_t pb = PixelBytes(f);
            auto d = dst.Layout(size_t(width) * pb, height, mis, packed);
            auto expected = dst.Snapshot();
            ASSERT_EQ(
                service_ref::SetRegion(value, pb, dst.In(expected, d.ptr), d.step, {width, height}),
                vexaStsNoError);
            ASSERT_EQ(RunFill(f, Level(), value, d.ptr, d.step, {width, height}), vexaStsNoError);
            ASSERT_TRUE(dst.Equals(expected)) << Name(f) << " width " << width << " height "
                                              << height << " mis " << mis << " step " << d.step;
          }
      }
}

TEST_P(CopyFill, VectorCopyMatchesReference) {
  const std::vector<int32_t> counts =
      Widths(300, {1000, 2047, 4096, 8191, 8192, 8200, 16384, 40000, 60000});
  const int pairs[][2] = {{0, 0},  {4, 0},  {0, 4}, {8, 8}, {2, 6},  {1, 3},  {12, 4},  {5, 5},
                          {15, 1}, {3, 14}, {6, 2}, {9, 0}, {0, 11}, {7, 13}, {10, 10}, {13, 7}};
  uint32_t seed = 100;
  for (int32_t count : counts) {
    // Buffers of the run's size, so each case fills and compares little more than the run.
    GuardedBuffer src(size_t(count) * 4 + 16), dst(size_t(count) * 4 + 16);
    for (const auto& p : pairs) {
      if (count > 1000 && (p[0] + p[1]) % 3 != 0) continue;  // long runs: a third of the pairs
      src.Fill(++seed);
      dst.Fill(~seed);
      const size_t bytes = size_t(count) * 4;
      uint8_t* s = Place(src, bytes, p[0]);
      uint8_t* d = Place(dst, bytes, p[1]);
      auto expected = dst.Snapshot();
      service_ref::CopyVector32(s, dst.In(expected, d), count);
      ASSERT_EQ(kCopyVector[Level()](reinterpret_cast<const float*>(s), reinterpret_cast<float*>(d),
                                     count),
                vexaStsNoError);
      ASSERT_TRUE(dst.Equals(expected)) << "count " << count << " mis " << p[0] << "/" << p[1];
    }
  }
}

// Source and destination both 16-byte aligned, with the low 12 address bits apart by every class
// of the level-4 direction rule (forward within 160 bytes ahead or far behind, backward else).
TEST_P(CopyFill, VectorCopyAtEveryPageDistance) {
  GuardedBuffer src(3 * 4096 + 65536), dst(3 * 4096 + 65536);
  for (int64_t delta : {-4000, -3952, -3936, -2048, -16, 0, 16, 144, 160, 176, 2048, 4064})
    for (int32_t count : {16, 17, 100, 1000, 5000, 16383}) {
      src.Fill(static_cast<uint32_t>(delta + 5000));
      dst.Fill(static_cast<uint32_t>(count));
      // Both buffers start on a page; the destination's offset in its page leaves room for the
      // source to lie `delta` bytes from it within the page.
      const int64_t dOff = delta < 0 ? 4000 : 0;
      uint8_t* d = dst.data() + 4096 + dOff;
      uint8_t* s = src.data() + 4096 + dOff + delta;
      ASSERT_EQ(reinterpret_cast<uintptr_t>(s) % 16, 0u);
      auto expected = dst.Snapshot();
      service_ref::CopyVector32(s, dst.In(expected, d), count);
      ASSERT_EQ(kCopyVector[Level()](reinterpret_cast<const float*>(s), reinterpret_cast<float*>(d),
                                     count),
                vexaStsNoError);
      ASSERT_TRUE(dst.Equals(expected)) << "delta " << delta << " count " << count;
    }
}

// The Part's parameter copies: 16 bytes (the intrinsics) and 20 (the distortion coefficients) at
// every alignment of either pointer.
TEST_P(CopyFill, ParameterCopiesAtEveryAlignment) {
  GuardedBuffer src(4096), dst(4096);
  for (int32_t count : {4, 5})
    for (int sm = 0; sm < 16; ++sm)
      for (int dm = 0; dm < 16; ++dm) {
        src.Fill(static_cast<uint32_t>(sm * 16 + dm));
        dst.Fill(3);
        uint8_t* s = Place(src, size_t(count) * 4, sm);
        uint8_t* d = Place(dst, size_t(count) * 4, dm);
        auto expected = dst.Snapshot();
        service_ref::CopyVector32(s, dst.In(expected, d), count);
        ASSERT_EQ(kCopyVector[Level()](reinterpret_cast<const float*>(s),
                                       reinterpret_cast<float*>(d), count),
                  vexaStsNoError);
        ASSERT_TRUE(dst.Equals(expected)) << count << " " << sm << "/" << dm;
      }
}

// Every error: null pointers first, then sizes (not positive, or more bytes than a signed 32-bit
// count holds); nothing is written.
TEST_P(CopyFill, ErrorsWriteNothing) {
  GuardedBuffer src(4096), dst(4096);
  src.Fill(1);
  dst.Fill(2);
  auto before = dst.Snapshot();
  const auto* s = reinterpret_cast<const float*>(src.data());
  auto* d = reinterpret_cast<float*>(dst.data());
  uint8_t* d8 = dst.data();
  const uint8_t value[4] = {1, 2, 3, 4};
  struct Case {
    const char* what;
    VexaStatus got;
    VexaStatus want;
  };
  const Case cases[] = {
      {"copy null source", vexaiCopy_32f_C1R(nullptr, 64, d, 64, {0, 1}), -8},
      {"copy null destination", vexaiCopy_32f_C1R(s, 64, nullptr, 64, {4, 1}), -8},
      {"copy width 0", vexaiCopy_32f_C1R(s, 64, d, 64, {0, 1}), -6},
      {"copy height -1", vexaiCopy_32f_C1R(s, 64, d, 64, {4, -1}), -6},
      {"copy row of 2^31 bytes", vexaiCopy_32f_C1R(s, 64, d, 64, {0x20000000, 1}), -6},
      {"copy region over 2^31 bytes", vexaiCopy_32f_C1R(s, 0, d, 0, {46341, 11586}), -6},
      {"C3 null value", vexaiSet_8u_C3R(nullptr, d8, 64, {4, 1}), -8},
      {"C3 null destination", vexaiSet_8u_C3R(value, nullptr, 64, {0, 1}), -8},
      {"C3 height 0", vexaiSet_8u_C3R(value, d8, 64, {4, 0}), -6},
      {"C3 over 2^31 bytes", vexaiSet_8u_C3R(value, d8, 0, {0x2AAAAAAB, 1}), -6},
      {"C4 null value", vexaiSet_8u_C4R(nullptr, d8, 64, {4, 1}), -8},
      {"C4 null destination", vexaiSet_8u_C4R(value, nullptr, 64, {4, 1}), -8},
      {"C4 width -3", vexaiSet_8u_C4R(value, d8, 64, {-3, 2}), -6},
      {"C4 over 2^31 bytes", vexaiSet_8u_C4R(value, d8, 0, {65536, 8192}), -6},
      {"C1 null destination", vexaiSet_8u_C1R(7, nullptr, 64, {-1, 1}), -8},
      {"C1 width 0", vexaiSet_8u_C1R(7, d8, 64, {0, 5}), -6},
      {"C1 2^31 bytes", vexaiSet_8u_C1R(7, d8, 0, {65536, 32768}), -6},
      {"32f null destination", kSet32f[Level()](-1.0f, nullptr, 64, {4, 1}), -8},
      {"32f height 0", kSet32f[Level()](-1.0f, d, 64, {4, 0}), -6},
      {"32f over 2^31 bytes", kSet32f[Level()](-1.0f, d, 0, {0x20000000, 1}), -6},
      {"vector null source", kCopyVector[Level()](nullptr, d, 0), -8},
      {"vector null destination", kCopyVector[Level()](s, nullptr, 4), -8},
      {"vector count 0", kCopyVector[Level()](s, d, 0), -6},
      {"vector count -1", kCopyVector[Level()](s, d, -1), -6},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Levels 0 to 4 copy one byte run, whose count must fit a signed 32-bit integer.
  if (Level() < vexaLevelAvx) {
    EXPECT_EQ(kCopyVector[Level()](s, d, 0x20000000), vexaStsBadSize);
  } else {
    // The byte copies under the vector copy of levels 5 and 6.
    const auto copy8u = Level() == vexaLevelAvx ? vexasCopy_8u_avx : vexasCopy_8u_avx2;
    const uint8_t* s8 = src.data();
    EXPECT_EQ(copy8u(nullptr, d8, 4), vexaStsNullPointer);
    EXPECT_EQ(copy8u(s8, nullptr, 0), vexaStsNullPointer);
    EXPECT_EQ(copy8u(s8, d8, 0), vexaStsBadSize);
    EXPECT_EQ(copy8u(s8, d8, INT32_MIN), vexaStsBadSize);
    EXPECT_EQ(copy8u(s8, d8 + 1000, 16), vexaStsNoError);
    std::memcpy(dst.In(before, d8 + 1000), s8, 16);  // the one good call
  }
  EXPECT_TRUE(dst.Equals(before));
}

INSTANTIATE_TEST_SUITE_P(Levels, CopyFill, ::testing::ValuesIn(service_test::AllLevels()),
                         service_test::LevelParamName);

// The truncating conversion of the generic kernels, whatever rounding the caller had set.
TEST(TruncToInt, RoundsTowardZeroAndRestoresTheControlWord) {
  struct Case {
    long double value;
    int32_t want;
  };
  const Case cases[] = {{0.0L, 0},
                        {0.999L, 0},
                        {-0.999L, 0},
                        {1.5L, 1},
                        {-1.5L, -1},
                        {2.5L, 2},
                        {-2.5L, -2},
                        {123456.99L, 123456},
                        {-7.0L, -7},
                        {2147483647.9L, INT32_MAX},
                        {-2147483648.9L, INT32_MIN}};
  uint16_t before = 0;
  __asm__ volatile("fnstcw %0" : "=m"(before));
  for (const Case& c : cases) EXPECT_EQ(vexa_own_TruncToInt(c.value), c.want) << double(c.value);
  uint16_t after = 0;
  __asm__ volatile("fnstcw %0" : "=m"(after));
  EXPECT_EQ(after, before);
}

}  // namespace
