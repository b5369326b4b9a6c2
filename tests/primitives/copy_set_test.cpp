// Copy and fill of 8-bit and 16-bit regions: every level's build against the reference, the
// streaming paths on a processor that reports its caches, and regions of more than 2^31 bytes.
#include <gtest/gtest.h>

#include <string>

#include "primitives/zanto15/levels.h"
#include "tests/primitives/reference.h"
#include "primitives/zanto15/testing.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/untracked_accesses.h"

namespace z = vexa::zanto15;
using primstest::GuardedBuffer;
using primstest::ScriptedCpu;

namespace {

// The types are taken from the sse2 functions, so a build whose signature differs from theirs
// cannot be put in the table below.
struct Builds {
  decltype(&z::vexaiCopy_8u_C1R_sse2) copy8;
  decltype(&z::vexaiSet_8u_C1R_sse2) set8;
  decltype(&z::vexaiCopy_16u_C1R_sse2) copy16;
  decltype(&z::vexaiSet_16u_C1R_sse2) set16;
};

// The builds that run at each level.
const Builds kBuilds[z::vexaLevelCount] = {
    {z::vexaiCopy_8u_C1R_sse2, z::vexaiSet_8u_C1R_sse2, z::vexaiCopy_16u_C1R_sse2,
     z::vexaiSet_16u_C1R_sse2},
    {z::vexaiCopy_8u_C1R_sse2, z::vexaiSet_8u_C1R_sse2, z::vexaiCopy_16u_C1R_sse2,
     z::vexaiSet_16u_C1R_sse2},
    {z::vexaiCopy_8u_C1R_ssse3, z::vexaiSet_8u_C1R_ssse3, z::vexaiCopy_16u_C1R_ssse3,
     z::vexaiSet_16u_C1R_ssse3},
    {z::vexaiCopy_8u_C1R_movbe, z::vexaiSet_8u_C1R_movbe, z::vexaiCopy_16u_C1R_ssse3,
     z::vexaiSet_16u_C1R_ssse3},
    {z::vexaiCopy_8u_C1R_sse41, z::vexaiSet_8u_C1R_sse41, z::vexaiCopy_16u_C1R_sse41,
     z::vexaiSet_16u_C1R_sse41},
    {z::vexaiCopy_8u_C1R_avx, z::vexaiSet_8u_C1R_avx, z::vexaiCopy_16u_C1R_avx,
     z::vexaiSet_16u_C1R_avx},
    {z::vexaiCopy_8u_C1R_avx2, z::vexaiSet_8u_C1R_avx2, z::vexaiCopy_16u_C1R_avx2,
     z::vexaiSet_16u_C1R_avx2},
};

// ForceLevel returns false for a level above the machine's. The shared index goes back to 0 at
// once because these tests reach a build through kBuilds and not through the chosen level.
bool LevelRuns(int level) {
  bool ok = z::testing::ForceLevel(level);
  z::vexa_own_cpuIndex.store(0);
  return ok;
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so in a helper it
// would leave only the helper and the test body would run on.
#define REQUIRE_LEVEL(level) \
  if (!LevelRuns(level)) GTEST_SKIP() << "level " << (level) << " is above this machine"

// Steps count bytes for both pixel sizes while size counts pixels: a packed 16-bit row of 200
// pixels has a step of 400.
z::VexaStatus Copy(int level, int psize, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds,
                   z::VexaiSize size) {
  if (psize == 1) return kBuilds[level].copy8(s, ss, d, ds, size);
  return kBuilds[level].copy16(reinterpret_cast<const uint16_t*>(s), ss,
                               reinterpret_cast<uint16_t*>(d), ds, size);
}
z::VexaStatus Set(int level, int psize, uint32_t value, uint8_t* d, int32_t ds, z::VexaiSize size) {
  if (psize == 1) return kBuilds[level].set8(static_cast<uint8_t>(value), d, ds, size);
  return kBuilds[level].set16(value, reinterpret_cast<uint16_t*>(d), ds, size);
}

struct Param {
  int level;
  int psize;
};
std::vector<Param> AllParams() {
  std::vector<Param> v;
  for (int l = 0; l < z::vexaLevelCount; ++l)
    for (int p : {1, 2}) v.push_back({l, p});
  return v;
}
// {3, 2} becomes 16u_L3. gtest needs these names to be unique within the suite and made of
// letters, digits and underscores.
std::string ParamName(const testing::TestParamInfo<Param>& i) {
  return (i.param.psize == 1 ? "8u_L" : "16u_L") + std::to_string(i.param.level);
}

class CopySet : public testing::TestWithParam<Param> {
 protected:
  // A scripted processor is a local of the test body, so its pointer must not stay installed for
  // the next test. Doing this here also covers a body that a failed ASSERT leaves early.
  void TearDown() override { z::testing::SetCpuProvider(nullptr); }
};

TEST_P(CopySet, CopyMatchesReference) {
  const Param p = GetParam();
  REQUIRE_LEVEL(p.level);
  GuardedBuffer src(8192), dst(8192);
  // Width 0 runs too: it is an error, and both its status and the destination are compared like
  // those of the other widths.
  for (int width = 0; width <= 200; ++width)
    for (int height : {1, 2, 4})
      for (int mis = 0; mis < 16; ++mis)
        for (bool packed : {false, true}) {
          src.Fill(static_cast<uint32_t>(width * 17 + mis));
          dst.Fill(7);
          size_t row = static_cast<size_t>(width) * p.psize;
          // Since 5 is odd, the source offset takes all 16 values as mis runs from 0 to 15. It
          // never equals the destination's, because the two differ by 4 * mis + 1, which is no
          // multiple of 16: mis 3 pairs source 0 with destination 3.
          auto s = src.Layout(row, height, (mis * 5 + 1) % 16, packed);
          auto d = dst.Layout(row, height, mis, packed);
          // The reference writes into this copy, at the place In finds for d.ptr, and the build
          // writes into the buffer itself. Comparing the two afterwards catches a stray write
          // between rows as well as a wrong pixel.
          auto expected = dst.Snapshot();
          auto want = z::ref::Copy(s.ptr, s.step, dst.In(expected, d.ptr), d.step, {width, height},
                                   p.psize);
          ASSERT_EQ(Copy(p.level, p.psize, s.ptr, s.step, d.ptr, d.step, {width, height}), want);
          ASSERT_TRUE(dst.Equals(expected))
              << "width " << width << " height " << height << " mis " << mis;
          if (packed) break;
        }
}

TEST_P(CopySet, SetMatchesReference) {
  const Param p = GetParam();
  REQUIRE_LEVEL(p.level);
  GuardedBuffer dst(8192);
  for (int width = 0; width <= 200; ++width)
    for (int height : {1, 2, 4})
      for (int mis = 0; mis < 16; ++mis) {
        dst.Fill(3);
        size_t row = static_cast<size_t>(width) * p.psize;
        auto d = dst.Layout(row, height, mis, mis == 0);
        auto expected = dst.Snapshot();
        // The bits above the pixel are set and must be dropped. Adding up to 200 takes the low
        // byte from 0x34 to 0xFC without a carry, so the two low bytes always differ and a 16-bit
        // fill that swapped them would fail.
        uint32_t value = 0xABC1234u + static_cast<uint32_t>(width);
        auto want = z::ref::Set(value, dst.In(expected, d.ptr), d.step, {width, height}, p.psize);
        ASSERT_EQ(Set(p.level, p.psize, value, d.ptr, d.step, {width, height}), want);
        ASSERT_TRUE(dst.Equals(expected))
            << "width " << width << " height " << height << " mis " << mis;
      }
}

TEST_P(CopySet, Statuses) {
  const Param p = GetParam();
  REQUIRE_LEVEL(p.level);
  GuardedBuffer src(4096), dst(4096);
  dst.Fill(1);
  auto before = dst.Snapshot();
  // The width is bad as well, so this fixes the order of the checks: a null pointer is reported
  // before a bad size. The first Set call below does the same with width -1.
  EXPECT_EQ(Copy(p.level, p.psize, nullptr, 64, dst.data(), 64, {0, 1}), z::vexaStsNullPointer);
  EXPECT_EQ(Copy(p.level, p.psize, src.data(), 64, nullptr, 64, {4, 1}), z::vexaStsNullPointer);
  EXPECT_EQ(Copy(p.level, p.psize, src.data(), 64, dst.data(), 64, {0, 1}), z::vexaStsBadSize);
  EXPECT_EQ(Copy(p.level, p.psize, src.data(), 64, dst.data(), 64, {4, -1}), z::vexaStsBadSize);
  EXPECT_EQ(Set(p.level, p.psize, 9, nullptr, 64, {-1, 1}), z::vexaStsNullPointer);
  EXPECT_EQ(Set(p.level, p.psize, 9, dst.data(), 64, {4, 0}), z::vexaStsBadSize);
  EXPECT_TRUE(dst.Equals(before));
}

// Regions large enough for the streaming paths, on a processor of the maker's kind that reports a
// 1 MiB cache (by the deterministic leaf) and 2 MiB by descriptors (the plane copy streams from
// half of that): every path writes the same bytes.
TEST_P(CopySet, StreamingPathsOnReportedCaches) {
  const Param p = GetParam();
  REQUIRE_LEVEL(p.level);
  ScriptedCpu cpu(true);
  cpu.Set(0, 0, ScriptedCpu::Vendor("GenuineKolva", 0x10));
  // Leaf 4 stores each factor less one, hence the subtractions; the partitions field is left at 0,
  // which means one.
  cpu.Set(4, 0, {3, (64 - 1) | (15u << 22), 1024 - 1, 0});  // 64 x 16 x 1024 = 1 MiB
  cpu.Set(2, 0, {0x00007D01, 0, 0, 0});
  z::testing::SetCpuProvider(&cpu);
  // Neither row length is a multiple of 16 (the remainders are 3 and 6), so each row has a tail
  // after its last whole block.
  const int width = 1024 / p.psize * 2 + 3;  // rows of 2051 or 2054 bytes
  // With rows of 2051 bytes, 1100 rows make 2256100 bytes, above both reported caches, and 600
  // rows make 1230600, above 1 MiB but below 2 MiB.
  for (int height : {1100, 600}) {
    for (int mis : {0, 5}) {
      GuardedBuffer src(4 << 20), dst(4 << 20);
      src.Fill(static_cast<uint32_t>(height + mis));
      dst.Fill(11);
      size_t row = static_cast<size_t>(width) * p.psize;
      auto s = src.Layout(row, height, mis, mis == 0);
      auto d = dst.Layout(row, height, (mis * 3) % 16, mis == 0);
      auto expected = dst.Snapshot();
      z::ref::Copy(s.ptr, s.step, dst.In(expected, d.ptr), d.step, {width, height}, p.psize);
      ASSERT_EQ(Copy(p.level, p.psize, s.ptr, s.step, d.ptr, d.step, {width, height}),
                z::vexaStsNoError);
      ASSERT_TRUE(dst.Equals(expected)) << height << " " << mis;

      // The copy left its pixels in dst, so the fill needs new contents and a new snapshot before
      // the reference runs.
      dst.Fill(12);
      expected = dst.Snapshot();
      z::ref::Set(0x5A17, dst.In(expected, d.ptr), d.step, {width, height}, p.psize);
      ASSERT_EQ(Set(p.level, p.psize, 0x5A17, d.ptr, d.step, {width, height}), z::vexaStsNoError);
      ASSERT_TRUE(dst.Equals(expected)) << height << " " << mis;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, CopySet, testing::ValuesIn(AllParams()), ParamName);

TEST(CopySet16u, FillOfOddAddressAndRowGaps) {
  for (int level = 0; level < z::vexaLevelCount; ++level) {
    if (!LevelRuns(level)) continue;
    GuardedBuffer dst(8192);
    dst.Fill(4);
    uint8_t* odd = dst.data() + 1;
    // The step is even, so the rows start at offsets 1, 101 and 201 and every pixel of the region
    // lies on an odd address. A row takes 74 of the 100 bytes.
    ASSERT_EQ(kBuilds[level].set16(0x1234, reinterpret_cast<uint16_t*>(odd), 100, {37, 3}),
              z::vexaStsNoError);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 37; ++x) {
        // Reading single bytes avoids a 16-bit access at an odd address; x86 stores the low byte
        // first.
        ASSERT_EQ(odd[y * 100 + 2 * x], 0x34);
        ASSERT_EQ(odd[y * 100 + 2 * x + 1], 0x12);
      }
  }
}

// 2 x 32768 x 32768 bytes is 2^31: as a 32-bit count it is negative. Such a packed region must be
// filled and copied whole: every pixel is checked, through a destination whose 64 MiB of memory
// repeat over the whole region. The calls run with UntrackedAccesses (ThreadSanitizer's bookkeeping
// would not fit in memory).
class HugeRegion : public testing::TestWithParam<int> {
 protected:
  static constexpr int32_t kSide = 32768;
  // The product starts with a size_t so that it is computed in 64 bits; in int32_t it would
  // overflow.
  static constexpr size_t kBytes = size_t{2} * kSide * kSide;
  // 2^31 / 2^26 gives 32 repeats, each holding 1024 rows of 65536 bytes.
  static constexpr size_t kPeriod = size_t{64} << 20;
  // The row-kernel builds (level 1) and the plane-kernel builds (the machine's level).
  int Level() const { return GetParam() == 0 ? int{z::vexaLevelSse2} : z::testing::NativeLevel(); }
  // The count is in pixels, not bytes, which is why the callers pass kPeriod / 2.
  static bool AllEqual(const uint16_t* p, size_t count, uint16_t v) {
    for (size_t i = 0; i < count; ++i)
      if (p[i] != v) return false;
    return true;
  }
};

TEST_P(HugeRegion, FillOfMoreThan2GiB) {
  UntrackedAccesses untracked;
  primstest::AliasedBuffer dst(kBytes, kPeriod);
  auto* d = reinterpret_cast<uint16_t*>(dst.data());
  ASSERT_EQ(kBuilds[Level()].set16(0xBEEF, d, 2 * kSide, {kSide, kSide}), z::vexaStsNoError);
  EXPECT_TRUE(AllEqual(d, kPeriod / 2, 0xBEEF));
}

TEST_P(HugeRegion, CopyOfMoreThan2GiB) {
  UntrackedAccesses untracked;
  primstest::AliasedBuffer src(kBytes, kPeriod);  // zeros
  primstest::AliasedBuffer dst(kBytes, kPeriod);
  auto* d = reinterpret_cast<uint16_t*>(dst.data());
  // The source is all zeros, so the destination must start as something else for the zeros at the
  // end to prove that the copy wrote them. Writing one period is enough, as the memory repeats.
  for (size_t i = 0; i < kPeriod / 2; ++i) d[i] = 0x7777;
  ASSERT_EQ(kBuilds[Level()].copy16(reinterpret_cast<const uint16_t*>(src.data()), 2 * kSide, d,
                                    2 * kSide, {kSide, kSide}),
            z::vexaStsNoError);
  EXPECT_TRUE(AllEqual(d, kPeriod / 2, 0));
}

// 0 and 1 are choices that Level() translates, not level numbers.
INSTANTIATE_TEST_SUITE_P(Builds, HugeRegion, testing::Values(0, 1), [](const auto& i) {
  return i.param == 0 ? std::string("RowKernel") : std::string("PlaneKernel");
});

}  // namespace
