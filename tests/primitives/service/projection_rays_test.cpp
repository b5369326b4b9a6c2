// The pixel-ray buffer at every level: its size, its header and the table's arrangement (pairs at
// levels 0 to 4, groups of eight at 5 and 6), the rays against the double reference, when the
// header lets a table stand, sizes too large for a signed 32-bit byte count, and the errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "primitives/service/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/service/projection_support.h"
#include "tests/primitives/service/reference_projection.h"

namespace {

using namespace svc_projection_test;
namespace ref = svc_projection_ref;
using primstest::GuardedBuffer;

int32_t SizeOf(VexaSize size) {
  int32_t bytes = -1;
  EXPECT_EQ(vexaiPixelRaysGetSize_32f_C2(size, &bytes), vexaStsNoError);
  return bytes;
}

// The size query at each level: (w, h, bytes at levels 0 to 4, bytes at levels 5 and 6).
struct SizeCase {
  int32_t w, h;
  int64_t pairs, groups;  // -1: refused with -6
};

const SizeCase kSizes[] = {
    {640, 480, 64 + 8 * 640 * 480, 64 + 8 * 640 * 480},
    {3, 2, 112, 192},
    {50, 10, 64 + 8 * 50 * 10, 64 + 8 * 56 * 10},
    {1, 1, 72, 128},
    {8, 1, 128, 128},
    {9, 3, 64 + 8 * 27, 64 + 8 * 16 * 3},
    {1, 100000, 64 + 8 * 100000, 64 + 64 * 100000},
    // The largest byte counts: 2^31 - 8 with pairs, 2^31 once rounded up to a group.
    {268435447, 1, 2147483640, -1},
    {268435440, 1, 2147483584, 2147483584},
    {268435448, 1, -1, -1},
    {16384, 16384, -1, -1},
    {65536, 65536, -1, -1},  // the pixel count alone overflows 32 bits
    {INT32_MAX, INT32_MAX, -1, -1},
};

using PixelRaysSize = AtLevel;

TEST_P(PixelRaysSize, BytesPerLevelAndTooLargeRefused) {
  for (const SizeCase& c : kSizes) {
    const int64_t want = grouped() ? c.groups : c.pairs;
    ASSERT_EQ(want, want < 0 ? -1 : ref::RaysBytes({c.w, c.h}, level()));
    int32_t bytes = 12345;
    EXPECT_EQ(vexaiPixelRaysGetSize_32f_C2({c.w, c.h}, &bytes),
              want < 0 ? vexaStsBadSize : vexaStsNoError)
        << c.w << "x" << c.h;
    EXPECT_EQ(bytes, want < 0 ? 12345 : want) << c.w << "x" << c.h;
  }
}

TEST_P(PixelRaysSize, ErrorsWriteNothing) {
  int32_t bytes = 12345;
  EXPECT_EQ(vexaiPixelRaysGetSize_32f_C2({4, 4}, nullptr), vexaStsNullPointer);
  EXPECT_EQ(vexaiPixelRaysGetSize_32f_C2({0, 4}, nullptr), vexaStsNullPointer);
  for (VexaSize s : {VexaSize{0, 4}, VexaSize{4, 0}, VexaSize{-1, 4}, VexaSize{4, INT32_MIN}})
    EXPECT_EQ(vexaiPixelRaysGetSize_32f_C2(s, &bytes), vexaStsBadSize);
  EXPECT_EQ(bytes, 12345);
}

INSTANTIATE_TEST_SUITE_P(Levels, PixelRaysSize, ::testing::ValuesIn(AllLevels()), LevelParamName);

// A ray buffer of exactly the queried size, its last byte meeting a guard page, or with `slack`
// bytes after it (to start it at an odd address; the sizes are multiples of 8).
struct RayBuffer {
  explicit RayBuffer(VexaSize size, int32_t slack = 0)
      : bytes(SizeOf(size)), guarded(size_t(bytes) + 3) {
    guarded.Fill(size.width * 31 + size.height);
    data = guarded.end() - bytes - slack;
  }
  int32_t bytes;
  GuardedBuffer guarded;
  uint8_t* data;
  std::vector<float> Table() const { return ReadFloats(data + 64, size_t(bytes - 64) / 4); }
};

using PixelRaysInit = AtLevel;

// Widths hitting every remainder of eight, with and without distortion: the header, the rays in
// the level's arrangement, zero padding at levels 5 and 6, and nothing before the buffer or in
// the reserved bytes touched.
TEST_P(PixelRaysInit, TableMatchesReferenceInLevelArrangement) {
  std::mt19937 rng(21 + level());
  for (int32_t w : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 24, 33, 64, 100}) {
    for (int32_t h : {1, 2, 7}) {
      for (bool lens : {false, true}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h << (lens ? " with lens" : ""));
        VexaCameraIntrinsics in = DepthIntrinsics(rng);
        in.cx = w / 2.0f + 0.3f;
        in.cy = h / 2.0f - 0.2f;
        in.fx = w * 0.9f + 1;
        in.fy = h * 0.9f + 1;
        const VexaLensDistortion d = RandomLens(rng);
        RayBuffer rb({w, h}, (w + h) % 2 == 0 ? 0 : 3);
        const auto before = rb.guarded.Snapshot();
        ASSERT_EQ(vexaiPixelRaysInit_32f_C2({w, h}, &in, lens ? &d : nullptr, rb.data),
                  vexaStsNoError);
        int32_t hw, hh;
        std::memcpy(&hw, rb.data, 4);
        std::memcpy(&hh, rb.data + 4, 4);
        EXPECT_EQ(hw, w);
        EXPECT_EQ(hh, h);
        EXPECT_EQ(std::memcmp(rb.data + 8, &in, 16), 0);
        const uint8_t* old = before.data() + (rb.data - rb.guarded.data());
        EXPECT_EQ(std::memcmp(rb.data + 24, lens ? static_cast<const void*>(&d) : old + 24, 20), 0)
            << "distortion bytes";
        EXPECT_EQ(std::memcmp(rb.data + 44, old + 44, 20), 0) << "reserved bytes";
        EXPECT_EQ(std::memcmp(rb.guarded.data(), before.data(), rb.data - rb.guarded.data()), 0);
        EXPECT_EQ(
            std::memcmp(rb.data + rb.bytes, old + rb.bytes, rb.guarded.end() - rb.data - rb.bytes),
            0)
            << "bytes after the buffer";
        const std::vector<double> want = ref::RayTable({w, h}, in, lens ? &d : nullptr, level());
        const std::vector<float> got = rb.Table();
        EXPECT_TRUE(NearReference(got, want));
        if (grouped()) {
          const size_t groups = size_t(w + 7) / 8;
          for (int32_t j = 0; j < h; ++j)
            for (int32_t k = w; k % 8 != 0; ++k) {
              const size_t at = j * groups * 16 + size_t(k / 8) * 16 + k % 8;
              const float zero = 0.0f;
              EXPECT_EQ(std::memcmp(&got[at], &zero, 4), 0) << "padding x " << k << "," << j;
              EXPECT_EQ(std::memcmp(&got[at + 8], &zero, 4), 0) << "padding y " << k << "," << j;
            }
        }
      }
    }
  }
}

// The pixel on an integer principal point has the ray (0, 0), with or without distortion.
TEST_P(PixelRaysInit, PrincipalPointRayIsZero) {
  const VexaCameraIntrinsics in = {300.0f, 5.0f, 310.0f, 2.0f};
  const VexaLensDistortion d = {0.1f, -0.05f, 0.01f, -0.02f, 0.003f};
  for (bool lens : {false, true}) {
    RayBuffer rb({13, 4});
    ASSERT_EQ(vexaiPixelRaysInit_32f_C2({13, 4}, &in, lens ? &d : nullptr, rb.data),
              vexaStsNoError);
    const std::vector<float> t = rb.Table();
    const size_t x = grouped() ? 2 * 32 + 5 : (2 * 13 + 5) * 2;
    const size_t y = grouped() ? x + 8 : x + 1;
    EXPECT_EQ(t[x], 0.0f);
    EXPECT_EQ(t[y], 0.0f);
  }
}

// Level 6 fuses the lens polynomial's products with their sums; level 0 keeps extended
// intermediates; levels 1 to 5 round each step. Pixel (0, 0) has x = 1 + 2^-12 and y = 2^-12, so
// r = x^2 + y^2 is 1 + 2^-11 + 2^-23 kept whole and 1 + 2^-11 rounded first, and with k1 = -1 the
// ray's x is -(2^-11 + 2^-22) or -(2^-11 + 2^-23).
TEST_P(PixelRaysInit, LensSumsRoundPerLevel) {
  const VexaCameraIntrinsics in = {1.0f, -(1.0f + 0x1p-12f), 1.0f, -0x1p-12f};
  const VexaLensDistortion lens = {-1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  RayBuffer rb({1, 1});
  ASSERT_EQ(vexaiPixelRaysInit_32f_C2({1, 1}, &in, &lens, rb.data), vexaStsNoError);
  const float want = level() >= 1 && level() <= 5 ? -(0x1p-11f + 0x1p-23f) : -(0x1p-11f + 0x1p-22f);
  EXPECT_EQ(rb.Table()[0], want);
}

// When the header lets a table stand: a first call builds it, the table is then overwritten with
// a marker, and a second call either leaves the marker (current) or builds the table again.
struct ReuseCase {
  const char* name;
  VexaSize size2;
  bool intrinsicsChanged;
  bool negativeZero;  // the second call's cy is -0.0 where the first's was +0.0
  int lens1, lens2;   // 0: none, 1: the first lens, 2: another lens
  bool rebuilt;
};

const ReuseCase kReuse[] = {
    {"SameEverything", {9, 3}, false, false, 1, 1, false},
    {"SameWithoutLens", {9, 3}, false, false, 0, 0, false},
    {"LaterCallWithoutLensKeepsLensTable", {9, 3}, false, false, 1, 0, false},
    {"OtherLens", {9, 3}, false, false, 1, 2, true},
    {"LensAfterNone", {9, 3}, false, false, 0, 1, true},
    {"OtherIntrinsics", {9, 3}, true, false, 1, 1, true},
    {"NegativeZeroIntrinsics", {9, 3}, false, true, 1, 1, true},
    {"OtherWidth", {8, 3}, false, false, 1, 1, true},
    {"OtherHeight", {9, 2}, false, false, 1, 1, true},
};

class PixelRaysReuse : public ::testing::TestWithParam<std::tuple<int, ReuseCase>> {};

TEST_P(PixelRaysReuse, HeaderDecidesRebuild) {
  const auto [level, c] = GetParam();
  LevelGuard guard(level);
  if (!guard.ok()) GTEST_SKIP() << LevelName(level) << " is above this machine";
  const VexaCameraIntrinsics in1 = {7.0f, 4.0f, 3.0f, 0.0f};
  VexaCameraIntrinsics in2 = in1;
  if (c.intrinsicsChanged) in2.fx = 7.5f;
  if (c.negativeZero) in2.cy = -0.0f;
  const VexaLensDistortion lenses[3] = {
      {}, {0.1f, 0.01f, 0.0f, 0.02f, 0.0f}, {0.1f, 0.01f, 0.0f, 0.03f, 0.0f}};
  const auto lens = [&](int i) { return i == 0 ? nullptr : &lenses[i]; };
  std::vector<uint8_t> buf(size_t(SizeOf({9, 3})), 0);  // cleared: the first call always builds
  ASSERT_EQ(vexaiPixelRaysInit_32f_C2({9, 3}, &in1, lens(c.lens1), buf.data()), vexaStsNoError);
  std::vector<uint8_t> marked = buf;
  ASSERT_GT(marked.size(), 64u);
  std::fill(marked.begin() + 64, marked.end(), uint8_t{0x5a});
  buf = marked;
  ASSERT_EQ(vexaiPixelRaysInit_32f_C2(c.size2, &in2, lens(c.lens2), buf.data()), vexaStsNoError);
  if (!c.rebuilt) {
    EXPECT_EQ(buf, marked) << "a current table was touched";
    return;
  }
  // Rebuilt for the second call's parameters; a call without a lens leaves the header's lens.
  const std::vector<double> want = ref::RayTable(c.size2, in2, lens(c.lens2), level);
  EXPECT_TRUE(NearReference(ReadFloats(buf.data() + 64, want.size()), want));
  EXPECT_EQ(std::memcmp(buf.data() + 8, &in2, 16), 0);
  const VexaLensDistortion* header = c.lens2 ? lens(c.lens2) : c.lens1 ? lens(c.lens1) : lenses;
  EXPECT_EQ(std::memcmp(buf.data() + 24, header, 20), 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, PixelRaysReuse,
                         ::testing::Combine(::testing::ValuesIn(AllLevels()),
                                            ::testing::ValuesIn(kReuse)),
                         [](const auto& info) {
                           return std::string(LevelName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// Checks in order: null intrinsics or buffer (-8), then the size (-6, a byte count beyond 32 bits
// included); nothing written.
TEST_P(PixelRaysInit, ErrorsWriteNothing) {
  const VexaCameraIntrinsics in = {100, 2, 100, 2};
  GuardedBuffer gb(256);
  gb.Fill(5);
  const auto before = gb.Snapshot();
  uint8_t* buf = gb.data();
  struct Case {
    bool inNull, bufNull;
    VexaSize size;
    VexaStatus status;
  } cases[] = {{true, false, {4, 4}, vexaStsNullPointer},
               {false, true, {4, 4}, vexaStsNullPointer},
               {true, true, {0, 0}, vexaStsNullPointer},
               {false, true, {-1, 4}, vexaStsNullPointer},
               {false, false, {0, 4}, vexaStsBadSize},
               {false, false, {4, 0}, vexaStsBadSize},
               {false, false, {-3, -3}, vexaStsBadSize},
               {false, false, {16384, 16384}, vexaStsBadSize},
               {false, false, {268435448, 1}, vexaStsBadSize},
               {false, false, {INT32_MAX, 2}, vexaStsBadSize}};
  for (const auto& c : cases) {
    EXPECT_EQ(vexaiPixelRaysInit_32f_C2(c.size, c.inNull ? nullptr : &in, nullptr,
                                        c.bufNull ? nullptr : buf),
              c.status)
        << c.size.width << "x" << c.size.height;
    EXPECT_TRUE(gb.Equals(before));
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, PixelRaysInit, ::testing::ValuesIn(AllLevels()), LevelParamName);

}  // namespace
