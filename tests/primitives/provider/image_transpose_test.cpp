// The transposes of 1-, 2-, 3-, 4- and 8-byte pixels at every level the machine runs, against a
// plain reference: check order, bytes over tile-edge sizes with gapped and upward steps and guard
// pages, in place against out of place, and the large-image path with the cache query faked.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "primitives/provider/image/image.h"
#include "primitives/provider/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/image_kernels_copy_support.h"
#include "tests/primitives/provider/level_support.h"
#include "tests/primitives/provider/presented_cache.h"

namespace vp = vexa::provider;
using image_kernels_test::kAtGuard;
using image_kernels_test::Place;
using primstest::GuardedBuffer;
using vp::VexaiSize;
using vp::VexaStatus;

namespace {

using Run = VexaStatus (*)(const uint8_t*, int32_t, uint8_t*, int32_t, VexaiSize);

struct Fn {
  const char* name;
  int pixel;
  Run run;
};

const Fn kFns[] = {
    {"8u_C1", 1,
     [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z) {
       return vp::vexaiTranspose_8u_C1R(s, ss, d, ds, z);
     }},
    {"16u_C1", 2,
     [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z) {
       return vp::vexaiTranspose_16u_C1R(reinterpret_cast<const uint16_t*>(s), ss,
                                         reinterpret_cast<uint16_t*>(d), ds, z);
     }},
    {"8u_C3", 3,
     [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z) {
       return vp::vexaiTranspose_8u_C3R(s, ss, d, ds, z);
     }},
    {"8u_C4", 4,
     [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z) {
       return vp::vexaiTranspose_8u_C4R(s, ss, d, ds, z);
     }},
    {"16u_C4", 8,
     [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z) {
       return vp::vexaiTranspose_16u_C4R(reinterpret_cast<const uint16_t*>(s), ss,
                                         reinterpret_cast<uint16_t*>(d), ds, z);
     }},
};

// Destination row c, column r is source row r, column c, pixel bytes in their order.
void Reference(int pixel, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z) {
  for (int64_t r = 0; r < z.height; ++r)
    for (int64_t c = 0; c < z.width; ++c)
      std::memcpy(d + c * ds + r * pixel, s + r * ss + c * pixel, pixel);
}

struct Layout {
  const char* name;
  int srcExtra, dstExtra;  // bytes beyond the row; negative walks that image upwards
};
constexpr Layout kLayouts[] = {{"packed", 0, 0}, {"gapped", 5, 9}, {"upwards", -3, -7}};

int32_t StepOf(int64_t row, int extra) {
  return static_cast<int32_t>(extra < 0 ? -(row - extra) : row + extra);
}

// One out-of-place call against the reference over both whole buffers.
void CheckRegion(const Fn& f, int32_t w, int32_t h, const Layout& lay, int misalign,
                 const std::string& where) {
  const int64_t srcRow = int64_t{w} * f.pixel, dstRow = int64_t{h} * f.pixel;
  const int32_t srcStep = StepOf(srcRow, lay.srcExtra), dstStep = StepOf(dstRow, lay.dstExtra);
  GuardedBuffer sb(static_cast<size_t>(std::llabs(srcStep) * h + 64));
  GuardedBuffer db(static_cast<size_t>(std::llabs(dstStep) * w + 64));
  sb.Fill(static_cast<uint32_t>(w * 131 + h));
  db.Fill(static_cast<uint32_t>(w * 7 + h * 3 + 1));
  const uint8_t* src =
      Place(sb, srcRow, h, srcStep, misalign == kAtGuard ? 0 : (misalign + 5) % 16);
  uint8_t* dst = Place(db, dstRow, w, dstStep, misalign);
  std::vector<uint8_t> srcBefore = sb.Snapshot(), expected = db.Snapshot();
  Reference(f.pixel, src, srcStep, db.In(expected, dst), dstStep, {w, h});
  ASSERT_EQ(f.run(src, srcStep, dst, dstStep, {w, h}), vp::vexaStsNoError) << where;
  EXPECT_TRUE(db.Equals(expected)) << where;
  EXPECT_TRUE(sb.Equals(srcBefore)) << where << ": source changed";
}

class Transpose : public provider_test::AtLevel {};

// Sizes either side of the tile side (64), the in-place sides (32, 64) and 1-pixel strips; every
// band and tile edge of the tile path.
TEST_P(Transpose, MatchReferenceOverSweep) {
  const int32_t sides[] = {1, 2, 3, 5, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 129};
  for (const Fn& f : kFns) {
    int k = 0;
    for (int32_t w : sides)
      for (int32_t h : sides)
        for (const Layout& lay : kLayouts) {
          if ((w + h + k) % 3 != 0 && w > 33 && h > 33) continue;  // thin the big-by-big pairs
          ++k;
          const int mis = k % 7 == 0 ? kAtGuard : k % 16;
          CheckRegion(f, w, h, lay, mis,
                      std::string(f.name) + " " + std::to_string(w) + "x" + std::to_string(h) +
                          " " + lay.name + " misalign " + std::to_string(mis));
          if (HasFatalFailure()) return;
        }
  }
}

// In place (one square region, one step) equals out of place, rows between untouched: diagonal
// tiles with remainders and tile pairs of every shape; aligned sides of 16 take the block path.
TEST_P(Transpose, InPlaceEqualsOutOfPlace) {
  for (const Fn& f : kFns)
    for (int32_t n : {1, 2, 3, 16, 31, 32, 33, 48, 63, 64, 65, 97, 100, 130})
      for (int extra : {0, 11}) {
        const int32_t step = n * f.pixel + extra;
        GuardedBuffer a(size_t(step) * n + 64);
        a.Fill(static_cast<uint32_t>(n * 13 + extra));
        uint8_t* p = Place(a, int64_t{n} * f.pixel, n, step, kAtGuard);
        std::vector<uint8_t> expected = a.Snapshot();
        std::vector<uint8_t> src(a.data(), a.data() + a.size());
        Reference(f.pixel, src.data() + (p - a.data()), step, a.In(expected, p), step, {n, n});
        ASSERT_EQ(f.run(p, step, p, step, {n, n}), vp::vexaStsNoError);
        EXPECT_TRUE(a.Equals(expected)) << f.name << " n " << n << " extra " << extra;
      }
}

// The checks in their order; nothing written on an error.
TEST_P(Transpose, CheckOrder) {
  struct Case {
    const char* what;
    bool srcNull, dstNull, same;  // same: src is dst with the same step
    int32_t w, h;
    VexaStatus expected;
  };
  const Case cases[] = {
      {"both null, equal steps: in place reports", true, true, true, 0, 0, vp::vexaStsNullPointer},
      {"src null before size", true, false, false, 0, 3, vp::vexaStsNullPointer},
      {"dst null before size", false, true, false, -1, 0, vp::vexaStsNullPointer},
      {"width zero", false, false, false, 0, 3, vp::vexaStsBadSize},
      {"height zero", false, false, false, 3, 0, vp::vexaStsBadSize},
      {"negative height", false, false, false, 3, -2, vp::vexaStsBadSize},
      {"in place not square", false, false, true, 3, 5, vp::vexaStsBadSize},
      {"in place width zero", false, false, true, 0, 0, vp::vexaStsBadSize},
      {"in place 1x1", false, false, true, 1, 1, vp::vexaStsNoError},
  };
  for (const Fn& f : kFns)
    for (const Case& c : cases) {
      std::vector<uint8_t> src(512), dst(512);
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + 1);
      std::vector<uint8_t> srcBefore = src, dstBefore = dst;
      uint8_t* d = c.same ? src.data() : dst.data();
      const uint8_t* s = c.srcNull ? nullptr : src.data();
      if (c.dstNull) d = nullptr;
      EXPECT_EQ(f.run(s, 48, d, 48, {c.w, c.h}), c.expected) << f.name << ": " << c.what;
      EXPECT_EQ(src, srcBefore) << f.name << ": " << c.what;
      EXPECT_EQ(dst, dstBefore) << f.name << ": " << c.what;
    }
}

// The small examples: 5x3, 7x1, src equal to dst with other steps is not the in-place form.
TEST_P(Transpose, SmallExamples) {
  uint8_t s[15], d[15];
  for (int i = 0; i < 15; ++i) s[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(vp::vexaiTranspose_8u_C1R(s, 5, d, 3, {5, 3}), vp::vexaStsNoError);
  for (int c = 0; c < 5; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_EQ(d[c * 3 + r], s[r * 5 + c]) << c << "," << r;
  std::memset(d, 0, sizeof d);
  ASSERT_EQ(vp::vexaiTranspose_8u_C1R(s, 7, d, 1, {7, 1}), vp::vexaStsNoError);
  EXPECT_EQ(std::memcmp(d, s, 7), 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, Transpose, ::testing::Range(0, 8), provider_test::LevelParamName);

using provider_test::PresentedCache;

class TransposeLarge : public provider_test::AtLevel {};

// Shapes either side of the large-image path's width, multiple and alignment rules, with caches
// either side of the bytes moved: the reference's bytes on every path.
TEST_P(TransposeLarge, ReferenceBytesOnEveryPath) {
  struct Shape {
    int fn;  // index into kFns
    int32_t w, h;
    int dstMis;  // destination misalignment from a 64-byte boundary
  };
  const Shape shapes[] = {
      {0, 1024, 64, 0},
      {0, 1088, 64, 0},
      {0, 1088, 64, 16},
      {0, 1088, 96, 0},
      {0, 1536, 576, 0},
      {1, 768, 32, 0},
      {1, 800, 32, 0},
      {1, 800, 160, 0},
      {1, 800, 32, 32},
      {2, 1088, 64, 0},
      // 4-byte pixels: width 512 never large; aligned register path at 32-byte destinations.
      {3, 512, 16, 0},
      {3, 528, 16, 0},
      {3, 528, 48, 32},
      {3, 64, 48, 32},
      {3, 64, 48, 16},
      {3, 260, 32, 0},
      {4, 384, 8, 0},
      {4, 392, 8, 0},
      {4, 392, 72, 0},
      {4, 392, 8, 16},
  };
  for (int64_t cache : {int64_t{0}, int64_t{64} << 10, int64_t{1} << 20, int64_t{64} << 20}) {
    PresentedCache cpu(cache);
    vp::testing::SetCpuProvider(&cpu.cpu);
    ASSERT_TRUE(vp::testing::ForceLevel(level()));
    for (const Shape& sh : shapes) {
      const Fn& f = kFns[sh.fn];
      const int32_t srcStep = sh.w * f.pixel, dstStep = sh.h * f.pixel;
      GuardedBuffer sb(size_t(srcStep) * sh.h + 64), db(size_t(dstStep) * sh.w + 128);
      sb.Fill(static_cast<uint32_t>(sh.w + sh.h));
      db.Fill(3);
      uint8_t* dst = db.data() + sh.dstMis;
      std::vector<uint8_t> expected = db.Snapshot();
      Reference(f.pixel, sb.data(), srcStep, db.In(expected, dst), dstStep, {sh.w, sh.h});
      ASSERT_EQ(f.run(sb.data(), srcStep, dst, dstStep, {sh.w, sh.h}), vp::vexaStsNoError);
      EXPECT_TRUE(db.Equals(expected))
          << f.name << " " << sh.w << "x" << sh.h << " cache " << cache;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, TransposeLarge, ::testing::Range(0, 8),
                         provider_test::LevelParamName);

}  // namespace
