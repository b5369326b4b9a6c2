// The three mirror families at every level against the reference: out of place and in place, every
// tail of the vector blocks, misaligned rows and odd steps, the streaming sizes and each status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "primitives/zantodll/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/zantodll/level_support.h"
#include "tests/primitives/zantodll/reference.h"

namespace d = vexa::zantodll;
using primstest::GuardedBuffer;

namespace {

// Picks the primitive by element size in bytes, so one test body covers all three families. Any
// psize other than 1 or 2 takes the 32-bit path, so callers must pass 1, 2 or 4. Steps go through
// unchanged for every type, and a null pointer stays null through the casts, which the status test
// relies on.
d::VexaStatus Mirror(int psize, const void* s, int32_t ss, void* dst, int32_t ds, d::VexaiSize size,
                     int32_t axis) {
  if (psize == 1)
    return d::vexaiMirror_8u_C1R(static_cast<const uint8_t*>(s), ss, static_cast<uint8_t*>(dst), ds,
                                 size, axis);
  if (psize == 2)
    return d::vexaiMirror_16u_C1R(static_cast<const uint16_t*>(s), ss, static_cast<uint16_t*>(dst),
                                  ds, size, axis);
  return d::vexaiMirror_32s_C1R(static_cast<const int32_t*>(s), ss, static_cast<int32_t*>(dst), ds,
                                size, axis);
}

struct Param {
  int level;
  int psize;
};

// The parameter is a level paired with an element size, so the shared fixture, whose parameter is
// a bare level, does not fit. Its force, skip and restore steps are repeated here.
class MirrorLevel : public testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    if (!d::testing::ForceLevel(GetParam().level)) GTEST_SKIP() << "level above this machine";
  }
  // The forced level lives outside the fixture and outlasts a test. GoogleTest also calls this
  // after a skip in SetUp, so the next test starts from level 0 either way.
  void TearDown() override { d::vexa_own_cpuIndex.store(0); }
};

TEST_P(MirrorLevel, OutOfPlaceMatchesReference) {
  const int ps = GetParam().psize;
  GuardedBuffer src(16384), dst(16384);
  // Past 256 bytes for every element size: the row loop's 128-byte steps and each tail after them.
  for (int width = 0; width <= 300; ++width)
    for (int height : {1, 2, 3})
      for (int mis : {0, 4, 7})
        for (int axis = 0; axis < 3; ++axis) {
          src.Fill(static_cast<uint32_t>(width * 7 + mis));
          dst.Fill(3);
          const size_t row = static_cast<size_t>(width) * ps;
          // The offset is rounded down to a whole number of elements. For mis 7 the source gets 9,
          // 8 or 8 bytes for element sizes 1, 2 and 4, while the destination gets 7, 6 or 4, so
          // the two sides usually sit at different offsets.
          auto s = src.Layout(row, height, (16 - mis) % 16 / ps * ps, mis == 0);
          auto t = dst.Layout(row, height, mis / ps * ps, mis == 0);
          // The snapshot must be taken after Fill and before the tested call. The reference writes
          // its result into this copy, so the comparison covers the bytes around the rows as well
          // as the rows themselves.
          auto expected = dst.Snapshot();
          auto want = zantodll_ref::Mirror(s.ptr, s.step, dst.In(expected, t.ptr), t.step,
                                           {width, height}, axis, ps);
          // Width 0 and single rows or columns are not filtered out. The reference then returns an
          // error status and leaves the snapshot alone, so the primitive must return the same
          // status and write nothing.
          ASSERT_EQ(Mirror(ps, s.ptr, s.step, t.ptr, t.step, {width, height}, axis), want);
          ASSERT_TRUE(dst.Equals(expected))
              << "width " << width << " height " << height << " axis " << axis << " mis " << mis;
        }
}

TEST_P(MirrorLevel, InPlaceMatchesReference) {
  const int ps = GetParam().psize;
  GuardedBuffer buf(16384);
  // Odd heights matter in place because they leave a middle row with no partner. About axis 0 it
  // stays as it is, and about axis 2 it is reversed within itself.
  for (int width = 0; width <= 100; ++width)
    for (int height : {1, 2, 3, 5})
      for (int mis : {0, 8})
        for (int axis = 0; axis < 3; ++axis) {
          buf.Fill(static_cast<uint32_t>(width + 100 * height + mis));
          auto r = buf.Layout(static_cast<size_t>(width) * ps, height, mis);
          auto expected = buf.Snapshot();
          // The reference gets the same pointer as source and destination inside the snapshot,
          // which works because it copies the image before writing.
          uint8_t* e = buf.In(expected, r.ptr);
          auto want = zantodll_ref::Mirror(e, r.step, e, r.step, {width, height}, axis, ps);
          ASSERT_EQ(Mirror(ps, r.ptr, r.step, r.ptr, r.step, {width, height}, axis), want);
          ASSERT_TRUE(buf.Equals(expected))
              << "width " << width << " height " << height << " axis " << axis;
        }
}

// Aligned frames large enough for the streaming stores and the streaming row copy, and the same
// frames one element off alignment.
TEST_P(MirrorLevel, LargeFrames) {
  const int ps = GetParam().psize;
  const int w = 640, h = 480;
  const size_t row = static_cast<size_t>(w) * ps;
  // The 64 spare bytes leave room for the shifted destination, which starts at most 4 bytes in.
  GuardedBuffer src(row * h + 64), dst(row * h + 64);
  src.Fill(11);
  for (int off : {0, 1})
    for (int axis = 0; axis < 3; ++axis) {
      // Refilling for each axis keeps the output of the previous pass from hiding a store that was
      // missed.
      dst.Fill(12);
      uint8_t* s = src.data();
      uint8_t* t = dst.data() + off * ps;
      auto expected = dst.Snapshot();
      zantodll_ref::Mirror(s, static_cast<int32_t>(row), dst.In(expected, t),
                           static_cast<int32_t>(row), {w, h}, axis, ps);
      ASSERT_EQ(
          Mirror(ps, s, static_cast<int32_t>(row), t, static_cast<int32_t>(row), {w, h}, axis),
          d::vexaStsNoError);
      ASSERT_TRUE(dst.Equals(expected)) << "axis " << axis << " offset " << off;
    }
}

// One call with its expected status. The name appears only in the failure message.
struct StatusCase {
  const char* name;
  bool nullSrc, nullDst;
  d::VexaiSize size;
  int32_t axis;
  d::VexaStatus want;
};

TEST_P(MirrorLevel, StatusesWriteNothing) {
  const int ps = GetParam().psize;
  GuardedBuffer src(4096), dst(4096);
  src.Fill(1);
  dst.Fill(2);
  const auto before = dst.Snapshot();
  // Several rows carry two faults at once to fix the order of the checks: null pointers come
  // first, then empty sizes, then the axis. The requirement for two rows or two columns depends on
  // the axis, so {4, 1} fails about axes 0 and 2 only.
  const StatusCase cases[] = {
      {"NullSource", true, false, {4, 4}, 1, d::vexaStsNullPointer},
      {"NullDestination", false, true, {4, 4}, 1, d::vexaStsNullPointer},
      {"NullBeforeAxis", true, false, {4, 4}, 3, d::vexaStsNullPointer},
      {"ZeroWidthBeforeAxis", false, false, {0, 4}, 3, d::vexaStsBadSize},
      {"NegativeHeight", false, false, {4, -1}, 0, d::vexaStsBadSize},
      {"Axis3", false, false, {4, 4}, 3, d::vexaStsBadMirrorAxis},
      {"Axis4", false, false, {4, 4}, 4, d::vexaStsBadMirrorAxis},
      {"AxisMinus1", false, false, {4, 4}, -1, d::vexaStsBadMirrorAxis},
      {"OneRowAxis0", false, false, {4, 1}, 0, d::vexaStsBadSize},
      {"OneRowAxis2", false, false, {4, 1}, 2, d::vexaStsBadSize},
      {"OneColumnAxis1", false, false, {1, 4}, 1, d::vexaStsBadSize},
      {"OneColumnAxis2", false, false, {1, 4}, 2, d::vexaStsBadSize},
      {"OneByOneAxis0", false, false, {1, 1}, 0, d::vexaStsBadSize},
      {"OneByOneAxis1", false, false, {1, 1}, 1, d::vexaStsBadSize},
  };
  for (const StatusCase& c : cases) {
    EXPECT_EQ(Mirror(ps, c.nullSrc ? nullptr : src.data(), 64, c.nullDst ? nullptr : dst.data(), 64,
                     c.size, c.axis),
              c.want)
        << c.name;
    // The same checks in place.
    if (!c.nullSrc && !c.nullDst) {
      EXPECT_EQ(Mirror(ps, dst.data(), 64, dst.data(), 64, c.size, c.axis), c.want) << c.name;
    }
  }
  // Two null pointers are also equal pointers, so this checks that an in-place call still reports
  // the null before the bad axis 9.
  EXPECT_EQ(Mirror(ps, nullptr, 64, nullptr, 64, {4, 4}, 9), d::vexaStsNullPointer);
  // Every case above expects an error, so one comparison at the end shows that none of them wrote
  // to the destination.
  EXPECT_TRUE(dst.Equals(before));
}

// A source given by its last row and the negated step, mirrored about axis 0: a plain copy.
TEST_P(MirrorLevel, NegativeSourceStepFlipsBack) {
  const int ps = GetParam().psize;
  const int w = 77, h = 9;
  GuardedBuffer src(8192), dst(8192);
  src.Fill(8);
  auto s = src.Layout(static_cast<size_t>(w) * ps, h, 0);
  auto t = dst.Layout(static_cast<size_t>(w) * ps, h, 4);
  // The start is row 8 and the step is negated, so the row that axis 0 sends to destination row 0
  // lies 8 steps back, at the first row in memory.
  ASSERT_EQ(Mirror(ps, s.ptr + (h - 1) * s.step, -s.step, t.ptr, t.step, {w, h}, 0),
            d::vexaStsNoError);
  for (int y = 0; y < h; ++y)
    ASSERT_EQ(std::memcmp(t.ptr + y * t.step, s.ptr + y * s.step, w * ps), 0);
}

// Crosses every level with the three element sizes, in the order the instantiation below runs
// them.
std::vector<Param> AllParams() {
  std::vector<Param> v;
  for (int l = 0; l < d::vexaLevelCount; ++l)
    for (int p : {1, 2, 4}) v.push_back({l, p});
  return v;
}

// Level and type together make each name unique, as GoogleTest requires, for example L1_Sse3_16u.
INSTANTIATE_TEST_SUITE_P(Levels, MirrorLevel, testing::ValuesIn(AllParams()), [](const auto& i) {
  return std::string(zantodll_test::LevelName(i.param.level)) + "_" +
         (i.param.psize == 1   ? "8u"
          : i.param.psize == 2 ? "16u"
                               : "32s");
});

// Uses no fixture, so it runs at whatever level the index holds. The results are written out by
// hand and do not depend on the reference.
TEST(MirrorExamples, ThreeByTwoAndThreeByThree) {
  const uint8_t img[6] = {1, 2, 3, 4, 5, 6};
  const uint8_t want[3][6] = {{4, 5, 6, 1, 2, 3}, {3, 2, 1, 6, 5, 4}, {6, 5, 4, 3, 2, 1}};
  for (int axis = 0; axis < 3; ++axis) {
    uint8_t out[6];
    ASSERT_EQ(d::vexaiMirror_8u_C1R(img, 3, out, 3, {3, 2}, axis), d::vexaStsNoError);
    EXPECT_EQ(std::memcmp(out, want[axis], 6), 0) << axis;
  }
  // Both in-place squares have an odd side. The half turn must leave the centre 5 in place, and
  // the row flip below must leave the row 4, 5, 6 untouched.
  uint8_t sq[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const uint8_t half[9] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  ASSERT_EQ(d::vexaiMirror_8u_C1R(sq, 3, sq, 3, {3, 3}, 2), d::vexaStsNoError);
  EXPECT_EQ(std::memcmp(sq, half, 9), 0);
  uint8_t rows[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const uint8_t flipped[9] = {7, 8, 9, 4, 5, 6, 1, 2, 3};
  ASSERT_EQ(d::vexaiMirror_8u_C1R(rows, 3, rows, 3, {3, 3}, 0), d::vexaStsNoError);
  EXPECT_EQ(std::memcmp(rows, flipped, 9), 0);
}

}  // namespace
