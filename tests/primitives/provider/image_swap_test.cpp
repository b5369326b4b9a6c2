// The provider's channel reorders at every level the machine runs, against plain loops: check
// order, bytes over widths around the 16-pixel step with every destination alignment, packed,
// gapped and upward steps, guard pages, bytes between rows untouched, in place, the order tables'
// value rules and the red-blue kernel's size bound.
#include <gtest/gtest.h>

#include <cstdlib>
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

// Runs four channel-reorder entry points, told apart by source and destination pixel size, and
// compares their output with a scalar model. The sweep and the in-place and size-bound tests share
// one path: fill guarded buffers, snapshot them, let Reference write its result into the snapshot,
// call the entry point, then compare the whole buffer. RunSwap gives the four signatures one
// shape, so tables of cases can drive them. The status and value tests use small plain arrays with
// expectations written out by hand instead.
enum Kind { kC3, kAC4, kC3C4, kC4C3 };

struct Fn {
  const char* name;
  Kind kind;
  int srcPx, dstPx;  // bytes per pixel
};
// Drives the sweep only. Reference works out its own pixel sizes from the kind, so the sizes here
// must agree with it, and a new kind must also be added to RunSwap and OrdersOf, whose default
// branches treat it as C4C3.
const Fn kFns[] = {
    {"C3", kC3, 3, 3}, {"AC4", kAC4, 4, 4}, {"C3C4", kC3C4, 3, 4}, {"C4C3", kC4C3, 4, 3}};

// The fill reaches only the C3C4 call; for the other kinds callers may pass any value.
VexaStatus RunSwap(Kind k, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z,
                   const int32_t* o, uint8_t fill) {
  switch (k) {
    case kC3:
      return vp::vexaiSwapChannels_8u_C3R(s, ss, d, ds, z, o);
    case kAC4:
      return vp::vexaiSwapChannels_8u_AC4R(s, ss, d, ds, z, o);
    case kC3C4:
      return vp::vexaiSwapChannels_8u_C3C4R(s, ss, d, ds, z, o, fill);
    default:
      return vp::vexaiSwapChannels_8u_C4C3R(s, ss, d, ds, z, o);
  }
}

// The rule, pixel by pixel: channel k of a destination pixel from source channel o[k]; for C3C4
// entry 3 is the fill and 4 or more keeps the byte; AC4 keeps byte 3.
void Reference(Kind k, const uint8_t* s, int64_t ss, uint8_t* d, int64_t ds, VexaiSize z,
               const int32_t* o, uint8_t fill) {
  const int sp = k == kC3 || k == kC3C4 ? 3 : 4, dp = k == kC3 || k == kC4C3 ? 3 : 4;
  // AC4 has 4-byte destination pixels but only 3 channels here, so the loops below never reach its
  // byte 3.
  const int channels = k == kC3C4 ? 4 : 3;
  for (int64_t y = 0; y < z.height; ++y)
    for (int64_t x = 0; x < z.width; ++x) {
      const uint8_t* p = s + y * ss + x * sp;
      uint8_t px[4];
      // All channels are read before the first one is stored, so a pixel's result doesn't depend
      // on its own writes. The bound keeps the read inside the source pixel: with 3-byte sources
      // an entry of 3 or more yields a placeholder 0, which the C3C4 branches below replace with
      // the fill or skip. Negative entries aren't caught, so orders passed here must be
      // non-negative.
      for (int c = 0; c < channels; ++c) px[c] = o[c] <= 3 && o[c] < sp ? p[o[c]] : 0;
      uint8_t* q = d + y * ds + x * dp;
      for (int c = 0; c < channels; ++c) {
        if (k == kC3C4 && o[c] == 3)
          q[c] = fill;
        else if (k == kC3C4 && o[c] >= 4)
          continue;
        else
          q[c] = px[c];
      }
    }
}

struct Layout {
  const char* name;
  int srcExtra, dstExtra;  // bytes beyond the row; negative walks that image upwards
};
constexpr Layout kLayouts[] = {
    {"packed", 0, 0}, {"gapped", 3, 13}, {"src-upwards", -5, 2}, {"both-upwards", -1, -7}};

// Turns a row length and its extra bytes into a signed step at least as long as the row, so rows
// can't overlap. A 12-byte row with extra 3 gives 15; with extra -5 it gives -(12 + 5) = -17.
int32_t StepOf(int64_t row, int extra) {
  return static_cast<int32_t>(extra < 0 ? -(row - extra) : row + extra);
}

// Holds only orders the entry points accept, since the callers assert success; rejected entries
// belong in CheckOrder. Besides permutations there are repeated channels, and for C3C4 the fill
// and keep entries in different positions.
std::vector<std::vector<int32_t>> OrdersOf(Kind k) {
  switch (k) {
    case kC3:
    case kAC4:
      return {{2, 1, 0}, {0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 0, 0}, {2, 2, 1}, {1, 0, 1}};
    case kC3C4:
      return {{0, 1, 2, 3}, {2, 1, 0, 3}, {3, 0, 1, 2}, {4, 0, 1, 2}, {9, 9, 9, 9},
              {0, 0, 0, 3}, {0, 1, 2, 2}, {3, 3, 1, 0}, {0, 1, 4, 4}, {2, 1, 7, 0}};
    default:
      return {{0, 1, 2}, {1, 2, 3}, {3, 3, 3}, {2, 1, 0}, {3, 0, 2}};
  }
}

// Formats an order for failure messages, for example (2,1,0).
std::string OrderName(const std::vector<int32_t>& o) {
  std::string s = "(";
  for (size_t i = 0; i < o.size(); ++i) s += (i ? "," : "") + std::to_string(o[i]);
  return s + ")";
}

class Swap : public provider_test::AtLevel {};

TEST_P(Swap, MatchReferenceOverSweep) {
  const int32_t widths[] = {1, 2, 3, 4, 7, 8, 15, 16, 17, 19, 31, 32, 33, 35, 47, 48, 49, 100};
  for (const Fn& f : kFns) {
    // One pair of buffers serves every combination and is refilled each time. The largest image,
    // 100 pixels of 4 bytes with 13 extra over 3 rows, needs at most 413 * 3 = 1239 bytes, so
    // there is ample room; larger widths or heights must still fit.
    GuardedBuffer sb(8192), db(8192);
    for (const std::vector<int32_t>& order : OrdersOf(f.kind))
      for (int32_t w : widths)
        for (int32_t h : {1, 2, 3})
          for (const Layout& lay : kLayouts)
            for (int mis = -1; mis < 16; ++mis) {
              const int64_t sRow = int64_t{w} * f.srcPx, dRow = int64_t{w} * f.dstPx;
              const int32_t ss = StepOf(sRow, lay.srcExtra), ds = StepOf(dRow, lay.dstExtra);
              sb.Fill(static_cast<uint32_t>(w * 31 + h + mis));
              db.Fill(static_cast<uint32_t>(w * 3 + 1 + mis));
              // The source offset runs 7 ahead of the destination's, modulo 16, so the two differ
              // in every round from mis 0 up: mis 0 gives 7 and mis 9 gives 0. Round -1 puts the
              // destination at the guard instead.
              const uint8_t* src = Place(sb, sRow, h, ss, mis < 0 ? 0 : (mis + 7) % 16);
              uint8_t* dst = Place(db, dRow, h, ds, mis < 0 ? kAtGuard : mis);
              const std::vector<uint8_t> srcBefore = sb.Snapshot();
              // The expectation starts as a copy of the whole destination buffer and Reference
              // changes only the image's bytes in it. The later comparison therefore also catches
              // a stray write in a gap, before the first row or after the last. It must be taken
              // before the call under test.
              std::vector<uint8_t> expected = db.Snapshot();
              Reference(f.kind, src, ss, db.In(expected, dst), ds, {w, h}, order.data(), 0xA7);
              const std::string where = std::string(f.name) + " " + OrderName(order) + " " +
                                        std::to_string(w) + "x" + std::to_string(h) + " " +
                                        lay.name + " mis " + std::to_string(mis);
              ASSERT_EQ(RunSwap(f.kind, src, ss, dst, ds, {w, h}, order.data(), 0xA7),
                        vp::vexaStsNoError)
                  << where;
              ASSERT_TRUE(db.Equals(expected)) << where;
              ASSERT_TRUE(sb.Equals(srcBefore)) << where << ": source changed";
            }
  }
}

// src == dst: C3 walks the rows by dstStep alone (srcStep only tested for zero); AC4 with equal
// steps reorders in place. Both give the out-of-place result of the image as it was.
TEST_P(Swap, InPlace) {
  struct Case {
    Kind kind;
    int32_t w, h, extra;
    int32_t srcStep;  // 0: the destination's step
  };
  // The source steps 7 and -9 don't match the real row distances of 301 and 48 bytes, so a C3
  // kernel that used srcStep in place would fail these cases. The AC4 cases all leave it 0, which
  // keeps their two steps equal.
  const Case cases[] = {
      {kC3, 1, 1, 0, 0},   {kC3, 19, 3, 0, 0},  {kC3, 33, 4, 5, 0},  {kC3, 100, 3, 1, 7},
      {kC3, 16, 2, 0, -9}, {kAC4, 1, 1, 0, 0},  {kAC4, 19, 3, 0, 0}, {kAC4, 35, 3, 12, 0},
      {kAC4, 64, 2, 4, 0}, {kAC4, 17, 5, 3, 0},
  };
  for (const Case& c : cases)
    for (const std::vector<int32_t>& order : OrdersOf(c.kind))
      for (int mis : {0, 1, 4, 13}) {
        const int px = c.kind == kC3 ? 3 : 4;
        const int32_t step = c.w * px + c.extra;
        // The 64 spare bytes leave room for the largest offset, 13.
        GuardedBuffer b(size_t(step) * c.h + 64);
        b.Fill(static_cast<uint32_t>(c.w + mis));
        uint8_t* p = Place(b, int64_t{c.w} * px, c.h, step, mis);
        // Two copies are needed: Reference reads the untouched one and writes the other, so the
        // expected result can't be affected by overlap between source and destination.
        std::vector<uint8_t> before = b.Snapshot(), expected = b.Snapshot();
        Reference(c.kind, b.In(before, p), step, b.In(expected, p), step, {c.w, c.h}, order.data(),
                  0);
        const int32_t ss = c.srcStep ? c.srcStep : step;
        const std::string where = std::string(c.kind == kC3 ? "C3 " : "AC4 ") + OrderName(order) +
                                  " " + std::to_string(c.w) + "x" + std::to_string(c.h) +
                                  " srcStep " + std::to_string(ss) + " mis " + std::to_string(mis);
        ASSERT_EQ(RunSwap(c.kind, p, ss, p, step, {c.w, c.h}, order.data(), 0), vp::vexaStsNoError)
            << where;
        ASSERT_TRUE(b.Equals(expected)) << where;
      }
  // (2, 1, 0) twice in place restores the image.
  GuardedBuffer b(4096);
  // 100 pixels of 3 bytes make a packed step of 300, and 13 rows take 3900 of the 4096 bytes; the
  // comparison covers the remaining 196 too.
  b.Fill(5);
  const std::vector<uint8_t> before = b.Snapshot();
  const int32_t rb[3] = {2, 1, 0};
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(vp::vexaiSwapChannels_8u_C3R(b.data(), 300, b.data(), 300, {100, 13}, rb),
              vp::vexaStsNoError);
  EXPECT_TRUE(b.Equals(before));
}

// Each family's checks in its own order; the first failing decides and nothing is written.
TEST_P(Swap, CheckOrder) {
  // Names the single pointer to pass as null; the other two stay valid.
  enum Bad { kNone, kSrcNull, kDstNull, kOrderNull };
  struct Case {
    const char* what;
    Kind kind;
    Bad null;
    int32_t w, h, ss, ds;
    std::vector<int32_t> order;
    VexaStatus expected;
  };
  const VexaStatus kNull = vp::vexaStsNullPointer, kSize = vp::vexaStsBadSize,
                   kStep = vp::vexaStsBadStep, kOrder = vp::vexaStsBadChannelOrder;
  // Many cases carry two faults at once, so the status shows which check ran first. Width 0 with
  // srcStep 0 gives the size error for C3 but the step error for AC4, and a null order with width
  // 0 gives the null error for C3 but the size error for AC4.
  const Case cases[] = {
      // C3: pointers (order too), size, steps, entries.
      {"src null, width 0", kC3, kSrcNull, 0, 1, 0, 9, {2, 1, 0}, kNull},
      {"dst null", kC3, kDstNull, 2, 2, 9, 9, {2, 1, 0}, kNull},
      {"order null, width 0", kC3, kOrderNull, 0, 2, 9, 9, {}, kNull},
      {"order null, srcStep 0", kC3, kOrderNull, 2, 2, 0, 9, {}, kNull},
      {"width 0, srcStep 0", kC3, kNone, 0, 2, 0, 9, {2, 1, 0}, kSize},
      {"height -1, bad entry", kC3, kNone, 2, -1, 9, 9, {3, 1, 0}, kSize},
      {"dstStep 0, bad entry", kC3, kNone, 2, 2, 9, 0, {0, -1, 0}, kStep},
      {"entry 3 first", kC3, kNone, 2, 2, 9, 9, {3, 1, 0}, kOrder},
      {"entry -1 last", kC3, kNone, 2, 2, 9, 9, {0, 1, -1}, kOrder},
      {"entry 3 middle", kC3, kNone, 2, 2, 9, 9, {0, 3, 2}, kOrder},
      {"negative step fine", kC3, kNone, 1, 1, -9, -9, {2, 1, 0}, vp::vexaStsNoError},
      // AC4: src/dst, steps, size, then order null, entries.
      {"src null, order null", kAC4, kSrcNull, 2, 2, 9, 9, {2, 1, 0}, kNull},
      {"order null, width 0", kAC4, kOrderNull, 0, 2, 9, 9, {}, kSize},
      {"order null, srcStep 0", kAC4, kOrderNull, 2, 2, 0, 9, {}, kStep},
      {"width 0, srcStep 0", kAC4, kNone, 0, 2, 0, 9, {2, 1, 0}, kStep},
      {"width 0, bad entry", kAC4, kNone, 0, 2, 9, 9, {3, 1, 0}, kSize},
      {"order null", kAC4, kOrderNull, 2, 2, 9, 9, {}, kNull},
      {"entry 3", kAC4, kNone, 2, 2, 9, 9, {2, 1, 3}, kOrder},
      {"entry -1", kAC4, kNone, 2, 2, 9, 9, {-1, 1, 0}, kOrder},
      // C3C4: pointers, size, steps, negative entries (4 and more keep).
      {"C3C4 order null, width 0", kC3C4, kOrderNull, 0, 2, 9, 9, {}, kNull},
      {"C3C4 dst null", kC3C4, kDstNull, 2, 2, 9, 9, {0, 1, 2, 3}, kNull},
      {"C3C4 height 0, srcStep 0", kC3C4, kNone, 2, 0, 0, 9, {0, 1, 2, 3}, kSize},
      {"C3C4 dstStep 0, entry -1", kC3C4, kNone, 1, 1, 9, 0, {-1, 1, 2, 3}, kStep},
      {"C3C4 entry -1 last", kC3C4, kNone, 1, 1, 9, 9, {0, 1, 2, -1}, kOrder},
      {"C3C4 large entries fine", kC3C4, kNone, 1, 1, 9, 9, {99, 4, 1000, 5}, vp::vexaStsNoError},
      // C4C3: pointers, size, steps, entries outside 0 to 3.
      {"C4C3 src null, height 0", kC4C3, kSrcNull, 2, 0, 9, 9, {0, 1, 2}, kNull},
      {"C4C3 width -3, step 0", kC4C3, kNone, -3, 1, 0, 0, {0, 1, 2}, kSize},
      {"C4C3 srcStep 0, entry 4", kC4C3, kNone, 1, 1, 0, 9, {0, 4, 2}, kStep},
      {"C4C3 entry 4", kC4C3, kNone, 1, 1, 9, 9, {0, 1, 4}, kOrder},
      {"C4C3 entry -1", kC4C3, kNone, 1, 1, 9, 9, {-1, 1, 2}, kOrder},
  };
  for (const Case& c : cases) {
    // The largest image that passes every check is a single pixel, so 128 bytes are plenty. A
    // negative step starts at byte 64, which leaves room below it for rows that go upwards.
    uint8_t src[128], dst[128];
    std::memset(src, 0x37, sizeof src);
    std::memset(dst, 0xC5, sizeof dst);
    const bool up = c.ss < 0;
    const uint8_t* s = c.null == kSrcNull ? nullptr : src + (up ? 64 : 0);
    uint8_t* d = c.null == kDstNull ? nullptr : dst + (c.ds < 0 ? 64 : 0);
    // An empty vector's data() need not be null, so the null order is passed explicitly.
    const int32_t* o = c.null == kOrderNull ? nullptr : c.order.data();
    EXPECT_EQ(RunSwap(c.kind, s, c.ss, d, c.ds, {c.w, c.h}, o, 0x11), c.expected) << c.what;
    if (c.expected != vp::vexaStsNoError) {
      // Neither the source byte 0x37 nor the fill 0x11 equals 0xC5, so any pixel written before
      // the error was returned would show.
      for (uint8_t b : dst) ASSERT_EQ(b, 0xC5) << c.what;
    }
  }
}

// The value rules on one pixel, destination bytes 0xD0.. before the call.
TEST_P(Swap, ValueExamples) {
  struct Case {
    Kind kind;
    std::vector<int32_t> order;
    uint8_t fill;
    std::vector<uint8_t> want;
  };
  // Source channels hold 10, 20, 30 and, for 4-byte pixels, 40. With order (3, 3, 1, 0) and fill 7
  // the first two bytes take the fill and the others take channels 1 and 0, giving 7, 7, 20, 10.
  const Case cases[] = {
      {kC3C4, {0, 1, 2, 3}, 255, {10, 20, 30, 255}},
      {kC3C4, {2, 1, 0, 3}, 0, {30, 20, 10, 0}},
      {kC3C4, {3, 0, 1, 2}, 7, {7, 10, 20, 30}},
      {kC3C4, {4, 0, 1, 2}, 7, {0xD0, 10, 20, 30}},
      {kC3C4, {9, 9, 9, 9}, 7, {0xD0, 0xD1, 0xD2, 0xD3}},
      {kC3C4, {0, 0, 0, 3}, 1, {10, 10, 10, 1}},
      {kC3C4, {0, 1, 2, 2}, 1, {10, 20, 30, 30}},
      {kC3C4, {3, 3, 1, 0}, 7, {7, 7, 20, 10}},
      {kC3C4, {0, 1, 4, 4}, 7, {10, 20, 0xD2, 0xD3}},
      {kC4C3, {0, 1, 2}, 0, {10, 20, 30}},
      {kC4C3, {1, 2, 3}, 0, {20, 30, 40}},
      {kC4C3, {3, 3, 3}, 0, {40, 40, 40}},
      {kC3, {0, 0, 0}, 0, {10, 10, 10}},
      {kC3, {2, 1, 0}, 0, {30, 20, 10}},
      {kAC4, {2, 1, 0}, 0, {30, 20, 10, 0xD3}},
      {kAC4, {1, 1, 1}, 0, {20, 20, 20, 0xD3}},
  };
  // 17 pixels, so the vector loops and the tails both see the example.
  for (const Case& c : cases) {
    const int sp = c.kind == kC3 || c.kind == kC3C4 ? 3 : 4;
    // The length of the expected pixel doubles as the destination pixel size, so an AC4 case must
    // list its kept fourth byte as well.
    const int dp = static_cast<int>(c.want.size());
    std::vector<uint8_t> src(17 * 4), dst(17 * 4);
    for (int x = 0; x < 17; ++x) {
      for (int k = 0; k < sp; ++k) src[x * sp + k] = static_cast<uint8_t>(10 * (k + 1));
      // Each destination channel starts with its own value, so a kept byte also shows that it
      // stayed in its position.
      for (int k = 0; k < dp; ++k) dst[x * dp + k] = static_cast<uint8_t>(0xD0 + k);
    }
    ASSERT_EQ(
        RunSwap(c.kind, src.data(), 17 * sp, dst.data(), 17 * dp, {17, 1}, c.order.data(), c.fill),
        vp::vexaStsNoError)
        << OrderName(c.order);
    for (int x = 0; x < 17; ++x)
      for (int k = 0; k < dp; ++k)
        ASSERT_EQ(dst[x * dp + k], c.want[k]) << OrderName(c.order) << " pixel " << x;
  }
}

// The red-blue swap of 4-byte pixels takes a dedicated kernel at level 1 only under 160000
// bytes with pointers and steps multiples of 4; either side of it, packed or not, the same bytes.
TEST_P(Swap, RedBlueSizeBound) {
  const int32_t rb[3] = {2, 1, 0};
  struct Case {
    int32_t w, h, gap;
  };
  // At 4 bytes a pixel, 39999x1 is 159996 bytes, just under the bound, while 40000x1 and 200x200
  // are exactly 160000. 199x201 has 159996 bytes of pixels, but its 800-byte step spans 160800
  // with the gaps counted.
  for (const Case& c : {Case{39999, 1, 0}, Case{40000, 1, 0}, Case{200, 200, 0}, Case{199, 201, 4},
                        Case{200, 199, 0}, Case{10000, 5, 16}})
    for (int mis : {0, 4, 1}) {
      // The gaps are multiples of 4, so each step is too; only the destination offset of 1 breaks
      // the multiple-of-4 condition.
      const int32_t step = 4 * c.w + c.gap;
      GuardedBuffer sb(size_t(step) * c.h + 64), db(size_t(step) * c.h + 64);
      sb.Fill(uint32_t(c.w));
      db.Fill(uint32_t(c.h));
      const uint8_t* src = Place(sb, 4 * int64_t{c.w}, c.h, step, 0);
      uint8_t* dst = Place(db, 4 * int64_t{c.w}, c.h, step, mis);
      std::vector<uint8_t> expected = db.Snapshot();
      Reference(kAC4, src, step, db.In(expected, dst), step, {c.w, c.h}, rb, 0);
      ASSERT_EQ(vp::vexaiSwapChannels_8u_AC4R(src, step, dst, step, {c.w, c.h}, rb),
                vp::vexaStsNoError);
      ASSERT_TRUE(db.Equals(expected)) << c.w << "x" << c.h << " gap " << c.gap << " mis " << mis;
    }
}

// Range excludes its end, so each test is instantiated with the parameters 0 to 7.
INSTANTIATE_TEST_SUITE_P(Levels, Swap, ::testing::Range(0, 8), provider_test::LevelParamName);

}  // namespace
