// vexaiDepthToPoints_16u32f_C1R at every level against the double reference: vertex and map
// modes with and without the rigid transform and the lens, widths hitting every remainder of
// eight, packed and odd row steps, buffers ending at guard pages; the samples of 0 and 40000,
// the near-zero depths and the level differences; the errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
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

constexpr VexaCameraIntrinsics kColour = {0.95f, 0.48f, 1.27f, 0.52f};  // UV coordinates

// A depth image and its ray buffer.
struct Scene {
  VexaSize size;
  VexaCameraIntrinsics rayIn;
  VexaLensDistortion rayLens;
  bool withRayLens;
  std::vector<uint8_t> rays;

  Scene(VexaSize s, std::mt19937& rng, bool lens) : size(s), withRayLens(lens) {
    rayIn = DepthIntrinsics(rng);
    rayIn.cx = s.width / 2.0f + 0.25f;
    rayIn.cy = s.height / 2.0f - 0.25f;
    rayIn.fx = rayIn.fy = std::max(s.width, s.height) * 0.9f + 2;
    rayLens = RandomLens(rng);
    int32_t bytes = 0;
    EXPECT_EQ(vexaiPixelRaysGetSize_32f_C2(s, &bytes), vexaStsNoError);
    rays.assign(size_t(bytes), 0);
    EXPECT_EQ(vexaiPixelRaysInit_32f_C2(s, &rayIn, lens ? &rayLens : nullptr, rays.data()),
              vexaStsNoError);
  }
  const VexaLensDistortion* lens() const { return withRayLens ? &rayLens : nullptr; }
};

// Random samples: a tenth none, some beyond 32767, the rest camera-like.
void FillDepth(GuardedBuffer::Region r, VexaSize s, std::mt19937& rng) {
  std::uniform_int_distribution<int> pick(0, 19), near(300, 8000), far(32768, 65535);
  for (int32_t j = 0; j < s.height; ++j)
    for (int32_t k = 0; k < s.width; ++k) {
      const int p = pick(rng);
      const uint16_t v = static_cast<uint16_t>(p < 2 ? 0 : p == 2 ? far(rng) : near(rng));
      std::memcpy(r.ptr + int64_t{j} * r.step + 2 * k, &v, 2);
    }
}

// The destination floats of a region, rows packed.
std::vector<float> ReadRows(GuardedBuffer::Region r, VexaSize s, int floatsPerPixel) {
  std::vector<float> v;
  for (int32_t j = 0; j < s.height; ++j) {
    const auto row = ReadFloats(r.ptr + int64_t{j} * r.step, size_t(s.width) * floatsPerPixel);
    v.insert(v.end(), row.begin(), row.end());
  }
  return v;
}

// The bytes of the destination buffer outside the rows are as they were.
bool OnlyRowsWritten(GuardedBuffer& b, const std::vector<uint8_t>& before, GuardedBuffer::Region r,
                     VexaSize s, size_t rowBytes) {
  std::vector<uint8_t> now = b.Snapshot(), want = before;
  for (int32_t j = 0; j < s.height; ++j) {
    const size_t at = size_t(r.ptr - b.data()) + size_t(j) * r.step;
    std::memcpy(want.data() + at, now.data() + at, rowBytes);
  }
  return now == want;
}

using DepthToPoints = AtLevel;

// Vertex and map modes, with and without rotation, translation, the lens of the map and the lens
// of the rays; widths hitting every remainder of eight; packed rows, and odd row steps that put
// the rows (and so their samples and floats) at every byte offset.
TEST_P(DepthToPoints, MatchesReferenceOverWidthsAndSteps) {
  std::mt19937 rng(41 + level());
  const std::vector<float> rot = RandomRotation(rng), trans = RandomTranslation(rng);
  const VexaLensDistortion mapLens = RandomLens(rng);
  for (int32_t w : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 16, 17, 23, 31, 33, 64, 77}) {
    for (int32_t h : {1, 3}) {
      for (int combo = 0; combo < 32; ++combo) {
        const bool map = combo & 1, rotate = combo & 2, translate = combo & 4, lens = combo & 8,
                   rayLens = combo & 16;
        if (!map && lens) continue;  // the lens is used in map mode only
        const bool packed = (w + combo) % 2 == 0;
        SCOPED_TRACE(::testing::Message()
                     << w << "x" << h << " case " << combo << (packed ? " packed" : " odd steps"));
        Scene sc({w, h}, rng, rayLens);
        const int fpp = map ? 2 : 3;
        GuardedBuffer db(size_t(w) * 2 * h + 16 * h), ob(size_t(w) * fpp * 4 * h + 16 * h);
        const auto dr = db.Layout(size_t(w) * 2, h, (w + combo) % 16, packed);
        const auto orr = ob.Layout(size_t(w) * fpp * 4, h, (w * 3 + combo) % 16, packed);
        FillDepth(dr, sc.size, rng);
        ob.Fill(combo);
        const auto before = ob.Snapshot();
        const float* R = rotate ? rot.data() : nullptr;
        const float* T = translate ? trans.data() : nullptr;
        const VexaLensDistortion* L = lens ? &mapLens : nullptr;
        const VexaCameraIntrinsics* I = map ? &kColour : nullptr;
        std::vector<double> want;
        const auto* depth = reinterpret_cast<const uint16_t*>(dr.ptr);
        const VexaStatus ws = ref::DepthToPoints(depth, sc.size, dr.step, R, T, L, I, sc.rayIn,
                                                 sc.lens(), level(), &want);
        ASSERT_EQ(vexaiDepthToPoints_16u32f_C1R(depth, sc.size, dr.step,
                                                reinterpret_cast<float*>(orr.ptr), orr.step, R, T,
                                                L, I, sc.rays.data()),
                  ws);
        EXPECT_TRUE(NearReference(ReadRows(orr, sc.size, fpp), want, map ? 0 : 3));
        EXPECT_TRUE(OnlyRowsWritten(ob, before, orr, sc.size, size_t(w) * fpp * 4));
      }
    }
  }
}

// A 640x480 frame, both modes, with every record.
TEST_P(DepthToPoints, FullFrameMatchesReference) {
  std::mt19937 rng(5);
  const std::vector<float> rot = RandomRotation(rng), trans = RandomTranslation(rng);
  const VexaLensDistortion mapLens = RandomLens(rng);
  Scene sc({640, 480}, rng, true);
  GuardedBuffer db(640 * 2 * 480);
  const auto dr = db.Layout(640 * 2, 480, 0, true);
  FillDepth(dr, sc.size, rng);
  const auto* depth = reinterpret_cast<const uint16_t*>(dr.ptr);
  for (bool map : {false, true}) {
    const int fpp = map ? 2 : 3;
    std::vector<float> out(size_t(640) * 480 * fpp);
    std::vector<double> want;
    const VexaCameraIntrinsics* I = map ? &kColour : nullptr;
    const VexaStatus ws = ref::DepthToPoints(depth, sc.size, dr.step, rot.data(), trans.data(),
                                             &mapLens, I, sc.rayIn, sc.lens(), level(), &want);
    ASSERT_EQ(vexaiDepthToPoints_16u32f_C1R(depth, sc.size, dr.step, out.data(), 640 * fpp * 4,
                                            rot.data(), trans.data(), &mapLens, I, sc.rays.data()),
              ws);
    EXPECT_TRUE(NearReference(out, want, map ? 0 : 3)) << (map ? "map" : "vertices");
  }
}

// Vertex frames of a megabyte and more go out around the cache where a row starts at a multiple of
// 16 bytes and through plain stores elsewhere: both give the reference's values and leave the
// bytes between rows alone. Without a transform the values are exact.
TEST_P(DepthToPoints, LargeVertexFramesAtEveryRowAlignment) {
  std::mt19937 rng(17);
  const std::vector<float> rot = RandomRotation(rng), trans = RandomTranslation(rng);
  struct Case {
    const char* name;
    VexaSize size;
    int misalign;
    bool packed, transform;
  } cases[] = {
      {"PackedAligned", {640, 480}, 0, true, false},
      {"PackedShifted", {640, 480}, 4, true, true},
      {"OddStepsExact", {320, 280}, 3, false, false},
      {"OddStepsTransformed", {641, 137}, 8, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(int64_t{c.size.width} * c.size.height * 12, int64_t{1} << 20);
    Scene sc(c.size, rng, true);
    const size_t rowBytes = size_t(c.size.width) * 12;
    GuardedBuffer db(size_t(c.size.width) * 2 * c.size.height);
    GuardedBuffer ob((rowBytes + 16) * c.size.height + 16);
    const auto dr = db.Layout(size_t(c.size.width) * 2, c.size.height, 0, true);
    const auto orr = ob.Layout(rowBytes, c.size.height, c.misalign, c.packed);
    FillDepth(dr, sc.size, rng);
    ob.Fill(3);
    const auto before = ob.Snapshot();
    const float* R = c.transform ? rot.data() : nullptr;
    const float* T = c.transform ? trans.data() : nullptr;
    const auto* depth = reinterpret_cast<const uint16_t*>(dr.ptr);
    std::vector<double> want;
    const VexaStatus ws = ref::DepthToPoints(depth, sc.size, dr.step, R, T, nullptr, nullptr,
                                             sc.rayIn, sc.lens(), level(), &want);
    ASSERT_EQ(
        vexaiDepthToPoints_16u32f_C1R(depth, sc.size, dr.step, reinterpret_cast<float*>(orr.ptr),
                                      orr.step, R, T, nullptr, nullptr, sc.rays.data()),
        ws);
    EXPECT_TRUE(NearReference(ReadRows(orr, sc.size, 3), want, c.transform ? 3 : 0));
    EXPECT_TRUE(OnlyRowsWritten(ob, before, orr, sc.size, rowBytes));
  }
}

// Without rotation and translation a vertex is (rx * d, ry * d, d), one rounding each: exact at
// every level, for samples of 0 (all zero), 1, 40000 and 65535, in the vector columns and the
// tail. In map mode a sample of 0 is (-1, -1), also with a translation that would move it.
TEST_P(DepthToPoints, SamplesZeroAndLargeAtEveryColumn) {
  std::mt19937 rng(9);
  Scene sc({11, 2}, rng, true);
  const uint16_t samples[] = {0, 1, 40000, 65535};
  std::vector<uint16_t> depth(22);
  for (size_t i = 0; i < depth.size(); ++i) depth[i] = samples[(i * 3) % 4];
  std::vector<float> v(66), m(44);
  ASSERT_EQ(vexaiDepthToPoints_16u32f_C1R(depth.data(), sc.size, 22, v.data(), 11 * 12, nullptr,
                                          nullptr, nullptr, nullptr, sc.rays.data()),
            vexaStsNoError);
  const float trans[3] = {5, -5, 100};
  ASSERT_EQ(vexaiDepthToPoints_16u32f_C1R(depth.data(), sc.size, 22, m.data(), 11 * 8, nullptr,
                                          trans, nullptr, &kColour, sc.rays.data()),
            vexaStsNoError);
  const std::vector<float> table = ReadFloats(sc.rays.data() + 64, (sc.rays.size() - 64) / 4);
  for (int32_t j = 0; j < 2; ++j)
    for (int32_t k = 0; k < 11; ++k) {
      SCOPED_TRACE(::testing::Message() << "pixel " << k << "," << j);
      const size_t i = size_t(j) * 11 + k;
      const float d = depth[i];
      const size_t at = grouped() ? j * 32 + (k / 8) * 16 + k % 8 : i * 2;
      const float rx = table[at], ry = table[at + (grouped() ? 8 : 1)];
      EXPECT_EQ(v[3 * i], d == 0 ? 0.0f : rx * d);
      EXPECT_EQ(v[3 * i + 1], d == 0 ? 0.0f : ry * d);
      EXPECT_EQ(v[3 * i + 2], d);
      if (d == 0) {
        EXPECT_EQ(m[2 * i], -1.0f);
        EXPECT_EQ(m[2 * i + 1], -1.0f);
      } else {
        EXPECT_NE(m[2 * i], -1.0f);
      }
    }
}

// A transformed depth that cannot be divided by, in map mode. Levels 0 to 4 give (0, 0) and the
// warning; levels 5 and 6 give (-1, -1) without the warning in the columns they convert eight at
// a time (NaN included), and follow the one-at-a-time rule in the last w mod 8 columns, where NaN
// is divided by. Samples are 100, the principal point sits on pixel (0, 0), and the depth is
// moved by the translation's z or scaled by the rotation's last entry.
struct MapNearZeroCase {
  const char* name;
  int32_t width;
  float tz;   // translation z
  float r22;  // rotation's last entry (1: no rotation)
  enum { kDivided, kNotDivided, kNaN } kind;
};

class DepthToPointsNearZero : public ::testing::TestWithParam<std::tuple<int, MapNearZeroCase>> {};

TEST_P(DepthToPointsNearZero, LevelsTreatUndividableDepth) {
  const auto [level, c] = GetParam();
  LevelGuard guard(level);
  if (!guard.ok()) GTEST_SKIP() << LevelName(level) << " is above this machine";
  const VexaSize size{c.width, 1};
  const VexaCameraIntrinsics rayIn = {100.0f, 0.0f, 100.0f, 0.0f};
  int32_t bytes = 0;
  ASSERT_EQ(vexaiPixelRaysGetSize_32f_C2(size, &bytes), vexaStsNoError);
  std::vector<uint8_t> rays(static_cast<size_t>(bytes));
  ASSERT_EQ(vexaiPixelRaysInit_32f_C2(size, &rayIn, nullptr, rays.data()), vexaStsNoError);
  std::vector<uint16_t> depth(size_t(c.width), 100);
  if (c.width > 1) depth[1] = 0;
  const float rot[9] = {1, 0, 0, 0, 1, 0, 0, 0, c.r22};
  const float trans[3] = {0, 0, c.tz};
  std::vector<float> out(size_t(c.width) * 2, 42.0f);
  const VexaStatus st =
      vexaiDepthToPoints_16u32f_C1R(depth.data(), size, c.width * 2, out.data(), c.width * 8, rot,
                                    trans, nullptr, &kColour, rays.data());
  const int32_t byEight = level >= 5 ? c.width / 8 * 8 : 0;
  const bool tailTouched = c.width > byEight;  // a pixel with depth after the last group
  const bool warns = c.kind == MapNearZeroCase::kNotDivided && tailTouched;
  EXPECT_EQ(st, warns ? VexaStatus{vexaStsZeroDepthPoints} : VexaStatus{vexaStsNoError});
  for (int32_t k = 0; k < c.width; ++k) {
    SCOPED_TRACE(::testing::Message() << "column " << k);
    const float u = out[2 * k], v = out[2 * k + 1];
    if (k == 1) {
      EXPECT_EQ(u, -1.0f);
      EXPECT_EQ(v, -1.0f);
    } else if (c.kind == MapNearZeroCase::kDivided) {
      if (k == 0) {
        EXPECT_EQ(u, kColour.cx);
        EXPECT_EQ(v, kColour.cy);
      }
      EXPECT_TRUE(u != -1.0f && u != 0.0f);
    } else if (k < byEight) {
      EXPECT_EQ(u, -1.0f);
      EXPECT_EQ(v, -1.0f);
    } else if (c.kind == MapNearZeroCase::kNaN) {
      EXPECT_TRUE(std::isnan(u) && std::isnan(v));
    } else {
      EXPECT_EQ(u, 0.0f);
      EXPECT_EQ(v, 0.0f);
    }
  }
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const MapNearZeroCase kMapNearZero[] = {
    {"ZeroDepth_Width1", 1, -100, 1, MapNearZeroCase::kNotDivided},
    {"ZeroDepth_Width3", 3, -100, 1, MapNearZeroCase::kNotDivided},
    {"ZeroDepth_Width8", 8, -100, 1, MapNearZeroCase::kNotDivided},
    {"ZeroDepth_Width11", 11, -100, 1, MapNearZeroCase::kNotDivided},
    {"ZeroDepth_Width16", 16, -100, 1, MapNearZeroCase::kNotDivided},
    {"Denormal_Width8", 8, 0, 1e-41f, MapNearZeroCase::kNotDivided},
    {"Denormal_Width9", 9, 0, 1e-41f, MapNearZeroCase::kNotDivided},
    {"JustNormal_Width9", 9, 0, 1.2e-40f, MapNearZeroCase::kDivided},
    {"NaN_Width8", 8, kNaN, 1, MapNearZeroCase::kNaN},
    {"NaN_Width13", 13, kNaN, 1, MapNearZeroCase::kNaN},
    {"NaN_Width5", 5, kNaN, 1, MapNearZeroCase::kNaN},
};

INSTANTIATE_TEST_SUITE_P(Levels, DepthToPointsNearZero,
                         ::testing::Combine(::testing::ValuesIn(AllLevels()),
                                            ::testing::ValuesIn(kMapNearZero)),
                         [](const auto& info) {
                           return std::string(LevelName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// Level 6 fuses the rotation's products with their sums; level 0 keeps extended intermediates;
// levels 1 to 5 round each step. The ray of pixel 0 is 1 + 2^-12, the sample 1, r00 = 1 + 2^-12
// and r02 = -(1 + 2^-11): the rotated x is 2^-24 kept whole and 0 rounded first. Width 8 takes
// the vector path at levels 5 and 6, width 1 the one-at-a-time path.
TEST_P(DepthToPoints, RotationSumsRoundPerLevel) {
  const float a = 1.0f + 0x1p-12f;
  const float rot[9] = {a, 0, -(1.0f + 0x1p-11f), 0, 1, 0, 0, 0, 1};
  const VexaCameraIntrinsics rayIn = {1.0f, -a, 1.0f, 0.0f};
  const float fused = level() >= 1 && level() <= 5 ? 0.0f : 0x1p-24f;
  for (int32_t w : {1, 8}) {
    const VexaSize size{w, 1};
    int32_t bytes = 0;
    ASSERT_EQ(vexaiPixelRaysGetSize_32f_C2(size, &bytes), vexaStsNoError);
    std::vector<uint8_t> rays(static_cast<size_t>(bytes));
    ASSERT_EQ(vexaiPixelRaysInit_32f_C2(size, &rayIn, nullptr, rays.data()), vexaStsNoError);
    float rx;
    std::memcpy(&rx, rays.data() + 64, 4);
    ASSERT_EQ(rx, a);
    std::vector<uint16_t> depth(size_t(w), 1);
    std::vector<float> out(size_t(w) * 3);
    ASSERT_EQ(vexaiDepthToPoints_16u32f_C1R(depth.data(), size, w * 2, out.data(), w * 12, rot,
                                            nullptr, nullptr, nullptr, rays.data()),
              vexaStsNoError);
    EXPECT_EQ(out[0], fused) << "width " << w;
  }
}

// Checks in order: null depth, destination or rays (-8); then a width or height not positive or
// not the header's (-6), a header too large for a 32-bit byte count included; nothing written.
TEST_P(DepthToPoints, ErrorsWriteNothing) {
  std::mt19937 rng(1);
  Scene sc({5, 3}, rng, false);
  std::vector<uint16_t> depth(15, 700);
  GuardedBuffer ob(15 * 12);
  ob.Fill(3);
  const auto before = ob.Snapshot();
  float* dst = reinterpret_cast<float*>(ob.data());
  std::vector<uint8_t> huge = sc.rays;
  const int32_t hugeSize[2] = {268435448, 1};
  std::memcpy(huge.data(), hugeSize, 8);
  struct Case {
    const char* name;
    bool depthNull, dstNull, raysNull, hugeHeader;
    VexaSize size;
    VexaStatus status;
  } cases[] = {
      {"DepthNull", true, false, false, false, {5, 3}, vexaStsNullPointer},
      {"DstNull", false, true, false, false, {5, 3}, vexaStsNullPointer},
      {"RaysNull", false, false, true, false, {5, 3}, vexaStsNullPointer},
      {"NullBeforeSize", false, false, true, false, {0, 3}, vexaStsNullPointer},
      {"WidthZero", false, false, false, false, {0, 3}, vexaStsBadSize},
      {"HeightNegative", false, false, false, false, {5, -3}, vexaStsBadSize},
      {"OtherWidth", false, false, false, false, {4, 3}, vexaStsBadSize},
      {"OtherHeight", false, false, false, false, {5, 2}, vexaStsBadSize},
      {"TooLarge", false, false, false, true, {268435448, 1}, vexaStsBadSize},
  };
  for (const auto& c : cases) {
    for (bool map : {false, true})
      EXPECT_EQ(vexaiDepthToPoints_16u32f_C1R(c.depthNull ? nullptr : depth.data(), c.size, 10,
                                              c.dstNull ? nullptr : dst, 60, nullptr, nullptr,
                                              nullptr, map ? &kColour : nullptr,
                                              c.raysNull     ? nullptr
                                              : c.hugeHeader ? huge.data()
                                                             : sc.rays.data()),
                c.status)
          << c.name;
    EXPECT_TRUE(ob.Equals(before)) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, DepthToPoints, ::testing::ValuesIn(AllLevels()), LevelParamName);

}  // namespace
