// UV-map validation at every level against the scalar reference, and the cases its rules name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "primitives/service/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/service/reference_uv_map.h"
#include "tests/primitives/service/uv_map_support.h"

namespace {

using namespace vexa::service;
using primstest::GuardedBuffer;
using svc_uv_test::AtLevel;

// Checks the in-place UV-map validation, which overwrites both halves of a rejected entry with -1,
// in two ways. CompareWithReference lays random maps and depth images before guard pages, runs the
// scalar reference on a snapshot and then the kernel on the live buffer. The table-driven tests
// pass one short row through ValidateRow and read the outcome with Marked. The kernel takes no
// level argument, so the tests rely on the fixture to select it and use level() for the expected
// result.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// One draw in four comes from the table of edge values. The rest are uniform over -0.25 to 1.25,
// so about a third of them (0.5 of 1.5) fall outside 0 to 1 and both outcomes are common.
float RandomCoordinate(std::mt19937& rng) {
  // 0.99999994f is the largest float below 1 and 1e-45f rounds to the smallest subnormal, so these
  // sit directly beside the two limits.
  static const float kSpecial[] = {0.0f, -0.0f, 1.0f,  0.99999994f, -1e-45f, 1e-45f,
                                   kNaN, kInf,  -kInf, -1.0f,       0.5f,    2.0f};
  if (rng() % 4 == 0) return kSpecial[rng() % (sizeof kSpecial / sizeof kSpecial[0])];
  return std::uniform_real_distribution<float>(-0.25f, 1.25f)(rng);
}

struct Shape {
  int width, height, misalign;
  bool packed;
};

// Widths 1 to 18 reach every remainder modulo 8, with offsets of 0, 4, 8 and 12 bytes, multiples
// of a float's size. Width 7, for example, gets offset 12 and unpacked rows.
std::vector<Shape> Shapes() {
  std::vector<Shape> v;
  for (int w = 1; w <= 18; ++w) v.push_back({w, 3, (w % 4) * 4, w % 3 == 0});
  for (int w : {23, 31, 32, 33, 64, 67}) {
    v.push_back({w, 1, 0, true});
    v.push_back({w, 4, 12, false});
  }
  return v;
}

// Map and depth each before a guard page, random contents around the region; the whole buffer
// after the call equals the reference's run on a copy.
void CompareWithReference(int level, const Shape& s, bool withDepth, uint16_t invalid,
                          uint32_t seed) {
  std::mt19937 rng(seed);
  const size_t rowBytes = static_cast<size_t>(s.width) * 8;
  GuardedBuffer mapBuf(rowBytes * s.height + 16 * s.height + 64);
  mapBuf.Fill(seed);
  auto map = mapBuf.Layout(rowBytes, s.height, s.misalign, s.packed);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < 2 * s.width; ++x) {
      const float f = RandomCoordinate(rng);
      std::memcpy(map.ptr + static_cast<size_t>(y) * map.step + x * 4, &f, 4);
    }
  GuardedBuffer depthBuf(static_cast<size_t>(s.width) * 2 * s.height + 16 * s.height + 64);
  depthBuf.Fill(seed + 1);
  // The map's offsets 0, 4, 8 and 12 become 1, 3, 5 and 7 here, so an odd offset is requested for
  // the two-byte samples.
  auto depth =
      depthBuf.Layout(static_cast<size_t>(s.width) * 2, s.height, (s.misalign / 2) | 1, s.packed);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      // Plain random samples would seldom hit 0 or the invalid value, so each gets a quarter of
      // the draws. With invalid equal to 0 the two coincide and about half the samples are 0.
      const uint16_t choices[] = {0, invalid, 40000, static_cast<uint16_t>(rng())};
      const uint16_t d = choices[rng() % 4];
      std::memcpy(depth.ptr + static_cast<size_t>(y) * depth.step + x * 2, &d, 2);
    }
  // The kernel overwrites its input, so the copy for the reference must be taken after the fill
  // and before the kernel runs.
  auto expected = mapBuf.Snapshot();
  const auto depthBefore = depthBuf.Snapshot();
  // A null depth pointer selects validation by range alone; the depth buffer is still filled and
  // compared afterwards.
  const uint16_t* d = withDepth ? reinterpret_cast<const uint16_t*>(depth.ptr) : nullptr;
  const VexaSize size{s.width, s.height};
  // In finds the place in the copy that corresponds to map.ptr. A failed ASSERT leaves only this
  // helper, so the caller's loop continues with its next shape.
  ASSERT_EQ(svc_ref::ValidateUVMap(level, reinterpret_cast<float*>(mapBuf.In(expected, map.ptr)),
                                   map.step, size, d, depth.step, invalid),
            vexaStsNoError);
  ASSERT_EQ(vexaiValidateUVMap_32f_C2IR(reinterpret_cast<float*>(map.ptr), map.step, size, d,
                                        depth.step, invalid),
            vexaStsNoError);
  EXPECT_TRUE(mapBuf.Equals(expected)) << "width " << s.width << " height " << s.height << " depth "
                                       << withDepth << " invalid " << invalid;
  EXPECT_TRUE(depthBuf.Equals(depthBefore)) << "the depth image is only read";
}

class ValidateUV : public AtLevel {};

TEST_P(ValidateUV, MatchesTheReferenceOnRandomMapsOfEveryTail) {
  uint32_t seed = 100;
  // Each shape runs without depth and with three invalid values: 0, which coincides with the
  // sample that is rejected anyway, 65535, which is -1 when read as signed 16 bits, and 1234. The
  // growing seed gives each run its own repeatable data.
  for (const Shape& s : Shapes()) {
    CompareWithReference(level(), s, false, 0, ++seed);
    CompareWithReference(level(), s, true, 0, ++seed);
    CompareWithReference(level(), s, true, 65535, ++seed);
    CompareWithReference(level(), s, true, 1234, ++seed);
  }
}

// One row of entries, checked entry by entry after the call.
struct Entry {
  float u, v;
  uint16_t depth;
};

// Interleaves the entries into a map of height 1 with no padding and returns it as the call left
// it. The row must not be empty, since width 0 is an error. The status is tested with EXPECT
// because ASSERT cannot be used in a function that returns a value.
std::vector<float> ValidateRow(const std::vector<Entry>& row, bool withDepth, uint16_t invalid) {
  std::vector<float> uv;
  std::vector<uint16_t> d;
  for (const Entry& e : row) {
    uv.push_back(e.u);
    uv.push_back(e.v);
    d.push_back(e.depth);
  }
  const int w = static_cast<int>(row.size());
  EXPECT_EQ(vexaiValidateUVMap_32f_C2IR(uv.data(), w * 8, {w, 1}, withDepth ? d.data() : nullptr,
                                        w * 2, invalid),
            vexaStsNoError);
  return uv;
}

// Both halves must be -1, so a half-written entry counts as not marked. Test rows must not contain
// (-1, -1) as input, which would look marked without any write.
bool Marked(const std::vector<float>& uv, int x) {
  return uv[2 * x] == -1.0f && uv[2 * x + 1] == -1.0f;
}

struct RangeCase {
  const char* name;
  float u, v;
  bool markedBelowL6;  // levels 0 to 5
  bool markedAtL6;     // level 6, in a block of eight without depth
};

// The accepted range includes 0 and excludes 1, and -0.0 passes because it compares equal to 0.
// The two expectations differ only for NaN, which is marked below level 6 and kept at level 6;
// infinity is marked at both.
const RangeCase kRangeCases[] = {
    {"v_of_one", 0.5f, 1.0f, true, true},
    {"negative_u", -0.1f, 0.5f, true, true},
    {"u_of_one", 1.0f, 0.5f, true, true},
    {"nan_v", 0.5f, kNaN, true, false},
    {"nan_u", kNaN, 0.5f, true, false},
    {"origin", 0.0f, 0.0f, false, false},
    {"negative_zero", -0.0f, -0.0f, false, false},
    {"just_below_one", 0.999f, 0.999f, false, false},
    {"infinite_v", 0.5f, kInf, true, true},
};

TEST_P(ValidateUV, RangeTestWithoutDepth) {
  for (const RangeCase& c : kRangeCases) {
    // Entry 3 of a row of 8 (a block at level 6) and the last of a row of 9 (its tail).
    for (int w : {8, 9}) {
      // The neighbours are in range, so a mark on any of them means the result for one entry
      // leaked into another.
      std::vector<Entry> row(w, Entry{0.25f, 0.25f, 1});
      const int at = w == 8 ? 3 : 8;
      row[at] = {c.u, c.v, 1};
      const auto uv = ValidateRow(row, false, 0);
      EXPECT_EQ(Marked(uv, at), level() == 6 ? c.markedAtL6 : c.markedBelowL6)
          << c.name << " width " << w;
      for (int x = 0; x < w; ++x) {
        if (x != at) {
          EXPECT_FALSE(Marked(uv, x)) << c.name;
        }
      }
    }
  }
}

// The level-6 row: a coordinate that is not a number passes the range test except in the last
// width mod 8 columns when depth and a nonzero invalid value are given.
struct NanCase {
  const char* name;
  int width, column;
  bool withDepth;
  uint16_t invalid;
  bool markedAtL6;
};

// The tail starts at width / 8 * 8. Width 17 has blocks in columns 0 to 15 and its tail in column
// 16, hence the different results for columns 15 and 16; width 5 is all tail.
const NanCase kNanCases[] = {
    {"block_with_depth_and_invalid", 9, 0, true, 500, false},
    {"tail_with_depth_and_invalid", 9, 8, true, 500, true},
    {"tail_with_depth_invalid_zero", 9, 8, true, 0, false},
    {"tail_without_depth", 9, 8, false, 500, false},
    {"short_row_with_depth_and_invalid", 5, 2, true, 7, true},
    {"short_row_without_depth", 5, 2, false, 7, false},
    {"second_block", 17, 15, true, 9, false},
    {"tail_after_two_blocks", 17, 16, true, 9, true},
};

TEST_P(ValidateUV, NotANumberPerLevelAndColumn) {
  for (const NanCase& c : kNanCases) {
    // Depth 1000 is neither 0 nor an invalid value from the table, so only the range test can mark
    // an entry.
    std::vector<Entry> row(c.width, Entry{0.25f, 0.75f, 1000});
    row[c.column] = {0.5f, kNaN, 1000};
    const auto uv = ValidateRow(row, c.withDepth, c.invalid);
    EXPECT_EQ(Marked(uv, c.column), level() == 6 ? c.markedAtL6 : true) << c.name;
    for (int x = 0; x < c.width; ++x) {
      if (x != c.column) {
        EXPECT_FALSE(Marked(uv, x)) << c.name << " column " << x;
      }
    }
  }
}

TEST_P(ValidateUV, DepthDecidesFirst) {
  // Sample 0 and the invalid value mark even an in-range entry; 40000 (above the signed 16-bit
  // range) keeps one also when every neighbour in the row is 0; the range test still applies.
  for (int w : {1, 3, 8, 9, 16, 21}) {
    for (int at = 0; at < w; ++at) {
      std::vector<Entry> row(w, Entry{0.5f, 0.5f, 0});
      // Read as signed 16 bits, 40000 would be -25536, so a signed greater-than-zero test would
      // wrongly reject this entry.
      row[at] = {0.5f, 0.5f, 40000};
      auto uv = ValidateRow(row, true, 65535);
      for (int x = 0; x < w; ++x) EXPECT_EQ(Marked(uv, x), x != at) << "w " << w << " x " << x;
      row.assign(w, Entry{0.5f, 0.5f, 40000});
      // Now the roles are reversed: only the entry whose sample equals the invalid value may be
      // marked.
      row[at].depth = 321;
      uv = ValidateRow(row, true, 321);
      for (int x = 0; x < w; ++x) EXPECT_EQ(Marked(uv, x), x == at) << "w " << w << " x " << x;
      row.assign(w, Entry{0.5f, 0.5f, 40000});
      // Every depth is acceptable here, so the mark must come from u = 1.5 alone.
      row[at].u = 1.5f;
      uv = ValidateRow(row, true, 321);
      for (int x = 0; x < w; ++x) EXPECT_EQ(Marked(uv, x), x == at) << "w " << w << " x " << x;
    }
  }
}

TEST_P(ValidateUV, EntriesThatPassKeepTheirBits) {
  std::vector<Entry> row;
  // u runs from 0 to 18/19 and v from 0.95 down to 0.05, all in range, and depth 5 is neither 0
  // nor the invalid value 6. The 19 entries make two blocks of eight and a tail of three.
  for (int i = 0; i < 19; ++i) row.push_back({i / 19.0f, 1.0f - (i + 1) / 20.0f, 5});
  const auto uv = ValidateRow(row, true, 6);
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(uv[2 * i], row[i].u);
    EXPECT_EQ(uv[2 * i + 1], row[i].v);
  }
}

struct ErrorCase {
  const char* name;
  bool nullMap;
  VexaSize size;
  VexaStatus status;
};

// The second case breaks both rules at once and expects the null-pointer status, which fixes the
// order of the checks.
const ErrorCase kErrorCases[] = {
    {"null_map", true, {4, 4}, vexaStsNullPointer},
    {"null_map_before_size", true, {0, 4}, vexaStsNullPointer},
    {"zero_width", false, {0, 4}, vexaStsBadSize},
    {"negative_height", false, {4, -1}, vexaStsBadSize},
    {"zero_height", false, {4, 0}, vexaStsBadSize},
};

TEST_P(ValidateUV, ErrorsWriteNothing) {
  for (const ErrorCase& c : kErrorCases) {
    GuardedBuffer buf(4096);
    for (size_t i = 0; i < 4096; i += 4) {
      const float f = 2.0f;  // out of range: any write would show
      std::memcpy(buf.data() + i, &f, 4);
    }
    const auto before = buf.Snapshot();
    // Zero depth would mark every entry, so a call that went on despite a bad size would change
    // the map.
    std::vector<uint16_t> depth(64, 0);
    float* map = c.nullMap ? nullptr : reinterpret_cast<float*>(buf.data());
    EXPECT_EQ(vexaiValidateUVMap_32f_C2IR(map, 32, c.size, depth.data(), 8, 1), c.status) << c.name;
    EXPECT_TRUE(buf.Equals(before)) << c.name;
  }
}

// Range leaves out its end value, so the levels are 0 to 6.
SVC_UV_AT_EVERY_LEVEL(ValidateUV);

}  // namespace
