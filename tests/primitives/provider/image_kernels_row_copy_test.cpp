// The row copy and row fill kernels at every level the machine runs, against plain references:
// lengths through every head, block and tail, source and destination misaligned by 0 to 15 bytes,
// rows and patterns ending at a guard page, bytes outside the row unchanged, with and without the
// non-temporal flag.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "primitives/provider/image_kernels/row_copy.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/image_kernels_copy_support.h"

namespace {

namespace vp = vexa::provider;
using image_kernels_test::kAtGuard;
using image_kernels_test::Place;
using image_kernels_test::Runs;
using primstest::GuardedBuffer;

using CopyFn = void (*)(const uint8_t*, uint8_t*, uint32_t, int32_t);
using FillFn = CopyFn;

// Indexed by level. Entry 0 stays null because the suite is instantiated from level 1, so a new
// level needs an entry here, in each fill table and in LevelName, plus a higher Range bound.
const CopyFn kCopyRow[8] = {nullptr,
                            vp::vexa_own_CopyRow8u_sse3,
                            vp::vexa_own_CopyRow8u_ssse3,
                            vp::vexa_own_CopyRow8u_movbe,
                            vp::vexa_own_CopyRow8u_sse41,
                            vp::vexa_own_CopyRow8u_avx,
                            vp::vexa_own_CopyRow8u_avx2,
                            vp::vexa_own_CopyRow8u_avx512};

// Pastes the member name and a level suffix for levels 1 to 5. Levels 6 and 7 are null, which the
// fill test skips and MembersOfTheLevel expects.
#define FILL_LOW(name)                                                                             \
  {                                                                                                \
    nullptr, vp::vexa_own_##name##_sse3, vp::vexa_own_##name##_ssse3, vp::vexa_own_##name##_movbe, \
        vp::vexa_own_##name##_sse41, vp::vexa_own_##name##_avx, nullptr, nullptr                   \
  }
struct Fill {
  const char* name;
  int elem;
  // PatternAtGuard places exactly this many bytes before the guard page: too small a value makes a
  // correct member fault, too large a one hides an over-read. It must lie between 16 and 64, and
  // need not be a multiple of elem: 31 bytes of a 2-byte element stop halfway through one.
  int patternBytes;  // what the member may read of its pattern
  FillFn fn[8];
};
const Fill kFills[] = {
    {"SetRow8u", 1, 16, FILL_LOW(SetRow8u)},
    {"SetRowPattern", 2, 31, FILL_LOW(SetRowPattern)},
    {"SetRow24", 3, 63, FILL_LOW(SetRow24)},
    {"SetRow32", 4, 31, FILL_LOW(SetRow32)},
    {"SetRow48", 6, 63, FILL_LOW(SetRow48)},
    {"SetRow64", 8, 31, FILL_LOW(SetRow64)},
    {"SetRow96", 12, 63, FILL_LOW(SetRow96)},
    {"SetRow128",
     16,
     31,
     {nullptr, vp::vexa_own_SetRow128_sse3, vp::vexa_own_SetRow128_ssse3,
      vp::vexa_own_SetRow128_movbe, vp::vexa_own_SetRow128_sse41, vp::vexa_own_SetRow128_avx,
      vp::vexa_own_SetRow128_avx2, vp::vexa_own_SetRow128_avx512}},
};
#undef FILL_LOW

std::string LevelName(const ::testing::TestParamInfo<int>& i) {
  static const char* const kNames[] = {"L0",       "L1_Sse3", "L2_Ssse3", "L3_Movbe",
                                       "L4_Sse41", "L5_Avx",  "L6_Avx2",  "L7_Avx512"};
  return kNames[i.param];
}

class RowKernels : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!Runs(GetParam())) GTEST_SKIP() << "level above this machine";
  }
  int level() const { return GetParam(); }
};

// One copy into a buffer of random bytes; everything but the row must keep its byte.
void ExpectCopy(CopyFn fn, GuardedBuffer& src, GuardedBuffer& dst, uint32_t len, int srcMis,
                int dstMis, int32_t nt) {
  const uint8_t* s = Place(src, len, 1, len, srcMis);
  uint8_t* d = Place(dst, len, 1, len, dstMis);
  // Refilled on every call. Otherwise the second flag value would find the row already correct
  // from the first, and a kernel that wrote nothing would pass.
  dst.Fill(len * 31 + srcMis * 7 + dstMis);
  std::vector<uint8_t> expect = dst.Snapshot();
  // In finds the place in the snapshot that corresponds to d. Only len bytes change there, so the
  // comparison below also catches writes before or after the row.
  if (len) std::memcpy(dst.In(expect, d), s, len);
  fn(s, d, len, nt);
  // A fatal assertion returns from this helper only; the loops of the calling test go on to the
  // next case.
  ASSERT_TRUE(dst.Equals(expect)) << "len " << len << " src+" << srcMis << " dst+" << dstMis
                                  << " nt " << nt;
}

// Lengths through the pieces, the 64-byte blocks after the head, and a few long rows.
std::vector<uint32_t> AllShortLengths() {
  std::vector<uint32_t> v;
  for (uint32_t n = 0; n <= 300; ++n) v.push_back(n);
  for (uint32_t n : {511u, 512u, 513u, 1000u, 4095u, 4096u, 4097u, 65543u}) v.push_back(n);
  return v;
}

TEST_P(RowKernels, CopyRowEndingAtTheGuardPage) {
  for (uint32_t len : AllShortLengths()) {
    // A fresh pair per length, with 64 bytes to spare, so there are bytes in front of the row to
    // compare even when len is 0.
    GuardedBuffer src(len + 64), dst(len + 64);
    src.Fill(len);
    for (int32_t nt : {0, 1}) ExpectCopy(kCopyRow[level()], src, dst, len, kAtGuard, kAtGuard, nt);
  }
}

TEST_P(RowKernels, CopyRowAtEveryMisalignment) {
  GuardedBuffer src(4096), dst(4096);
  src.Fill(2);
  // 15 lengths, 256 pairs of misalignment and two flag values make 7680 copies per level. The
  // longest row plus an offset of 15 is 1015 bytes, well inside the 4096 of the shared buffers.
  for (uint32_t len :
       {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 79u, 80u, 127u, 128u, 129u, 200u, 1000u})
    for (int sm = 0; sm < 16; ++sm)
      for (int dm = 0; dm < 16; ++dm)
        for (int32_t nt : {0, 1}) ExpectCopy(kCopyRow[level()], src, dst, len, sm, dm, nt);
}

// A pattern of exactly the bytes the member may read, ending at a guard page.
struct PatternAtGuard {
  GuardedBuffer buf{64};
  const uint8_t* bytes;
  uint8_t elem[16];
  PatternAtGuard(int elemSize, int patternBytes, uint32_t seed) {
    buf.Fill(seed);
    uint8_t* p = buf.end() - patternBytes;
    // Saves the element before the loop overwrites the bytes it came from. All 16 bytes are copied
    // whatever the element size, so patternBytes below 16 would read into the guard page here.
    std::memcpy(elem, p, 16);
    for (int i = 0; i < patternBytes; ++i) p[i] = elem[i % elemSize];
    bytes = p;
  }
};

void ExpectFill(const Fill& f, FillFn fn, const PatternAtGuard& pattern, GuardedBuffer& dst,
                uint32_t len, int dstMis, int32_t nt) {
  uint8_t* d = Place(dst, len, 1, len, dstMis);
  dst.Fill(len + 977u * dstMis);
  std::vector<uint8_t> expect = dst.Snapshot();
  uint8_t* e = dst.In(expect, d);
  // The expected row repeats the element from its first byte: with a 3-byte element, byte 7 of the
  // row is elem[1].
  for (uint32_t i = 0; i < len; ++i) e[i] = pattern.elem[i % f.elem];
  fn(pattern.bytes, d, len, nt);
  ASSERT_TRUE(dst.Equals(expect)) << f.name << " len " << len << " dst+" << dstMis << " nt " << nt;
}

TEST_P(RowKernels, FillsOfEveryElementSize) {
  for (const Fill& f : kFills) {
    const FillFn fn = f.fn[level()];
    // A null entry is passed over quietly here; MembersOfTheLevel is what fails if a member is
    // missing from the table.
    if (!fn) continue;
    SCOPED_TRACE(f.name);
    PatternAtGuard pattern(f.elem, f.patternBytes, 10 + f.elem);
    std::vector<uint32_t> lengths;
    for (uint32_t k = 0; k * f.elem <= 400; ++k) lengths.push_back(k * f.elem);
    // k counts elements, so no row ends inside an element. For the 12-byte fill, 5461 gives 65532
    // bytes.
    for (uint32_t k : {1000u, 4096u, 5461u}) lengths.push_back(k * f.elem);
    for (uint32_t len : lengths) {
      GuardedBuffer dst(len + 64);
      for (int32_t nt : {0, 1}) {
        ExpectFill(f, fn, pattern, dst, len, kAtGuard, nt);
        for (int dm = 0; dm < 16; ++dm) ExpectFill(f, fn, pattern, dst, len, dm, nt);
      }
    }
  }
}

// Each level has exactly the members its objects list.
TEST_P(RowKernels, MembersOfTheLevel) {
  EXPECT_NE(kCopyRow[level()], nullptr);
  for (const Fill& f : kFills) {
    const bool present = std::string(f.name) == "SetRow128" || level() <= vp::vexaLevelAvx;
    EXPECT_EQ(f.fn[level()] != nullptr, present) << f.name;
  }
}

// Range excludes its upper bound, so this runs levels 1 to 7.
INSTANTIATE_TEST_SUITE_P(Levels, RowKernels, ::testing::Range(1, 8), LevelName);

}  // namespace
