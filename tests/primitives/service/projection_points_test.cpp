// vexasProjectPoints_32f at every level against the double reference: every combination of the
// optional records, counts around the groups of eight, buffers ending at a guard page, in place,
// the near-zero depths and the level differences, the tangential gates and the error statuses.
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

constexpr VexaCameraIntrinsics kColour = {610.5f, 318.25f, 612.0f, 241.5f};

// The optional records of one call.
struct Records {
  const VexaCameraIntrinsics* srcIntrinsics = nullptr;
  const VexaLensDistortion* srcDistortion = nullptr;
  const float* rotation = nullptr;
  const float* translation = nullptr;
  const VexaLensDistortion* dstDistortion = nullptr;
  const VexaCameraIntrinsics* dstIntrinsics = nullptr;
};

VexaStatus Project(const float* src, float* dst, int32_t count, const Records& r) {
  return vexasProjectPoints_32f(src, dst, count, r.srcIntrinsics, r.srcDistortion, r.rotation,
                                r.translation, r.dstDistortion, r.dstIntrinsics);
}

VexaStatus Expect(const float* src, int32_t count, const Records& r, int level,
                  std::vector<double>* out) {
  return ref::ProjectPoints(src, count, r.srcIntrinsics, r.srcDistortion, r.rotation, r.translation,
                            r.dstDistortion, r.dstIntrinsics, level, out);
}

// Random points: pixels with depth when the source has intrinsics, else camera-space points in
// front of the camera.
std::vector<float> RandomPoints(std::mt19937& rng, int32_t count, bool pixels) {
  std::uniform_real_distribution<float> px(0, 640), py(0, 480), xy(-1500, 1500), z(250, 6000);
  std::vector<float> p;
  for (int32_t i = 0; i < count; ++i) {
    if (pixels)
      p.insert(p.end(), {px(rng), py(rng), z(rng)});
    else
      p.insert(p.end(), {xy(rng), xy(rng), z(rng)});
  }
  return p;
}

using ProjectPoints = AtLevel;

// Every combination of the six optional records (bit i of the case number gives record i), each
// at counts that hit every remainder of eight; source and destination end at guard pages, so
// their starts fall at every 4-byte offset from a 32-byte boundary.
TEST_P(ProjectPoints, EveryRecordCombinationMatchesReference) {
  std::mt19937 rng(7 + level());
  const VexaCameraIntrinsics depthIn = DepthIntrinsics(rng);
  const VexaLensDistortion srcLens = RandomLens(rng), dstLens = RandomLens(rng);
  const std::vector<float> rot = RandomRotation(rng), trans = RandomTranslation(rng);
  for (int combo = 0; combo < 64; ++combo) {
    Records r;
    if (combo & 1) r.srcIntrinsics = &depthIn;
    if (combo & 2) r.srcDistortion = &srcLens;
    if (combo & 4) r.rotation = rot.data();
    if (combo & 8) r.translation = trans.data();
    if (combo & 16) r.dstDistortion = &dstLens;
    if (combo & 32) r.dstIntrinsics = &kColour;
    const int outFloats = r.dstIntrinsics != nullptr ? 2 : 3;
    for (int32_t count : {1, 2, 3, 5, 7, 8, 9, 12, 15, 16, 17, 23, 24, 31, 64, 101}) {
      SCOPED_TRACE(::testing::Message() << "records " << combo << ", count " << count);
      const std::vector<float> pts = RandomPoints(rng, count, r.srcIntrinsics != nullptr);
      const size_t srcBytes = pts.size() * 4, dstBytes = size_t(count) * outFloats * 4;
      GuardedBuffer sb(srcBytes + 4), db(dstBytes + 8);
      float* src = reinterpret_cast<float*>(sb.end() - srcBytes);
      std::memcpy(src, pts.data(), srcBytes);
      db.Fill(combo);
      const auto before = db.Snapshot();
      float* dst = reinterpret_cast<float*>(db.end() - dstBytes);
      std::vector<double> want;
      const VexaStatus ws = Expect(pts.data(), count, r, level(), &want);
      ASSERT_EQ(Project(src, dst, count, r), ws);
      EXPECT_TRUE(NearReference(ReadFloats(dst, want.size()), want, outFloats == 3 ? 3 : 0));
      EXPECT_EQ(std::memcmp(before.data(), db.data(), db.size() - dstBytes), 0)
          << "bytes before the destination changed";
      EXPECT_EQ(std::memcmp(src, pts.data(), srcBytes), 0) << "source changed";
    }
  }
}

// A point is read whole before its result goes out, so the destination may be the source.
TEST_P(ProjectPoints, InPlaceMatchesReference) {
  std::mt19937 rng(11);
  const VexaCameraIntrinsics depthIn = DepthIntrinsics(rng);
  const VexaLensDistortion lens = RandomLens(rng);
  const std::vector<float> rot = RandomRotation(rng), trans = RandomTranslation(rng);
  for (bool toPixels : {false, true}) {
    Records r{&depthIn, &lens, rot.data(), trans.data(), &lens, toPixels ? &kColour : nullptr};
    for (int32_t count : {7, 8, 19, 40}) {
      std::vector<float> pts = RandomPoints(rng, count, true);
      std::vector<double> want;
      const VexaStatus ws = Expect(pts.data(), count, r, level(), &want);
      ASSERT_EQ(Project(pts.data(), pts.data(), count, r), ws);
      EXPECT_TRUE(NearReference(std::vector<float>(pts.begin(), pts.begin() + want.size()), want,
                                toPixels ? 0 : 3))
          << "count " << count << (toPixels ? ", to pixels" : ", to points");
    }
  }
}

// With every record null the triples come out unchanged, bit for bit, NaN and zeros included.
TEST_P(ProjectPoints, AllRecordsNullCopiesTriples) {
  std::mt19937 rng(3);
  std::vector<float> pts = RandomPoints(rng, 21, false);
  pts[4] = std::numeric_limits<float>::quiet_NaN();
  pts[8] = 0.0f;
  pts[30] = -0.0f;
  pts[50] = 1e-39f;
  std::vector<float> out(pts.size(), 7.0f);
  ASSERT_EQ(Project(pts.data(), out.data(), 21, Records{}), vexaStsNoError);
  EXPECT_EQ(std::memcmp(out.data(), pts.data(), pts.size() * 4), 0);
}

// The transformed depth decides whether a point is divided by it. Point (0, 0, z) straight to
// the colour camera: divided gives the principal point, not divided (0, 0). `count` copies of the
// point: at level 6 the first 8 * (count / 8) go eight at a time, where NaN is not divided by
// either and no point warns.
struct NearZeroCase {
  const char* name;
  float z;
  int32_t count;
  bool divided;       // at levels 0 to 5, and at level 6 past the last group
  VexaStatus status;  // at levels 0 to 5
  VexaStatus status6;
};

class ProjectPointsNearZero : public ::testing::TestWithParam<std::tuple<int, NearZeroCase>> {};

TEST_P(ProjectPointsNearZero, DepthDecidesDivisionAndWarning) {
  const auto [level, c] = GetParam();
  LevelGuard guard(level);
  if (!guard.ok()) GTEST_SKIP() << LevelName(level) << " is above this machine";
  std::vector<float> pts;
  for (int32_t i = 0; i < c.count; ++i) pts.insert(pts.end(), {0.0f, 0.0f, c.z});
  std::vector<float> out(size_t(c.count) * 2, 99.0f);
  Records r;
  r.dstIntrinsics = &kColour;
  const VexaStatus st = Project(pts.data(), out.data(), c.count, r);
  EXPECT_EQ(st, level == 6 ? c.status6 : c.status);
  const int32_t byEight = level == 6 ? c.count / 8 * 8 : 0;
  for (int32_t i = 0; i < c.count; ++i) {
    SCOPED_TRACE(::testing::Message() << "point " << i);
    const float u = out[2 * i], v = out[2 * i + 1];
    if (i < byEight && std::isnan(c.z)) {
      EXPECT_EQ(u, 0.0f);
      EXPECT_EQ(v, 0.0f);
    } else if (std::isnan(c.z)) {
      EXPECT_TRUE(std::isnan(u) && std::isnan(v));
    } else if (c.divided) {
      EXPECT_EQ(u, kColour.cx);
      EXPECT_EQ(v, kColour.cy);
    } else {
      EXPECT_EQ(u, 0.0f);
      EXPECT_EQ(v, 0.0f);
    }
  }
}

const NearZeroCase kNearZero[] = {
    {"Zero_One", 0.0f, 1, false, vexaStsZeroDepthPoints, vexaStsZeroDepthPoints},
    {"NegativeZero_One", -0.0f, 1, false, vexaStsZeroDepthPoints, vexaStsZeroDepthPoints},
    {"Denormal_One", 1e-39f, 1, false, vexaStsZeroDepthPoints, vexaStsZeroDepthPoints},
    {"NegativeDenormal_One", -1e-39f, 1, false, vexaStsZeroDepthPoints, vexaStsZeroDepthPoints},
    {"JustNormal_One", 1.2e-38f, 1, true, vexaStsNoError, vexaStsNoError},
    {"NaN_One", std::numeric_limits<float>::quiet_NaN(), 1, true, vexaStsNoError, vexaStsNoError},
    {"Zero_Eight", 0.0f, 8, false, vexaStsZeroDepthPoints, vexaStsNoError},
    {"Denormal_Sixteen", 1e-39f, 16, false, vexaStsZeroDepthPoints, vexaStsNoError},
    {"Zero_Nine", 0.0f, 9, false, vexaStsZeroDepthPoints, vexaStsZeroDepthPoints},
    {"JustNormal_Eight", 1.2e-38f, 8, true, vexaStsNoError, vexaStsNoError},
    {"NaN_Eight", std::numeric_limits<float>::quiet_NaN(), 8, true, vexaStsNoError, vexaStsNoError},
    {"NaN_Ten", std::numeric_limits<float>::quiet_NaN(), 10, true, vexaStsNoError, vexaStsNoError},
};

INSTANTIATE_TEST_SUITE_P(Levels, ProjectPointsNearZero,
                         ::testing::Combine(::testing::ValuesIn(AllLevels()),
                                            ::testing::ValuesIn(kNearZero)),
                         [](const auto& info) {
                           return std::string(LevelName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// Without destination intrinsics no depth warns, however small.
TEST_P(ProjectPoints, NoWarningWithoutDestinationIntrinsics) {
  std::vector<float> pts;
  for (int i = 0; i < 11; ++i) pts.insert(pts.end(), {1.0f, 2.0f, i % 2 ? 0.0f : 1e-39f});
  std::vector<float> out(pts.size());
  EXPECT_EQ(Project(pts.data(), out.data(), 11, Records{}), vexaStsNoError);
  EXPECT_EQ(out, pts);
}

// The tangential gates: the source takes the tangential terms when p1 or p2 is nonzero (NaN
// counts), the destination only when p1 is. Each case projects a point through one distortion and
// compares with the same distortion without its tangential terms.
struct GateCase {
  const char* name;
  bool source;  // the distortion is the source's (else the destination's)
  float p1, p2;
  bool tangential;  // the result differs from the one without p1 and p2
};

class ProjectPointsGate : public ::testing::TestWithParam<std::tuple<int, GateCase>> {};

TEST_P(ProjectPointsGate, TangentialTermsFollowTheGate) {
  const auto [level, c] = GetParam();
  LevelGuard guard(level);
  if (!guard.ok()) GTEST_SKIP() << LevelName(level) << " is above this machine";
  const VexaCameraIntrinsics depthIn = {580.0f, 321.0f, 577.0f, 243.0f};
  const VexaLensDistortion with = {0.05f, -0.02f, c.p1, c.p2, 0.01f};
  const VexaLensDistortion without = {0.05f, -0.02f, 0.0f, 0.0f, 0.01f};
  // Eleven points away from the axes, so one group of eight and a tail at level 6.
  std::vector<float> pts;
  for (int i = 0; i < 11; ++i) pts.insert(pts.end(), {40.0f + 50 * i, 400.0f - 30 * i, 1500.0f});
  std::vector<float> a(22), b(22);
  Records ra, rb;
  ra.dstIntrinsics = rb.dstIntrinsics = &kColour;
  ra.srcIntrinsics = rb.srcIntrinsics = &depthIn;
  (c.source ? ra.srcDistortion : ra.dstDistortion) = &with;
  (c.source ? rb.srcDistortion : rb.dstDistortion) = &without;
  ASSERT_EQ(Project(pts.data(), a.data(), 11, ra), vexaStsNoError);
  ASSERT_EQ(Project(pts.data(), b.data(), 11, rb), vexaStsNoError);
  std::vector<double> want;
  Expect(pts.data(), 11, ra, level, &want);
  if (!std::isnan(c.p1) && !std::isnan(c.p2)) {
    EXPECT_TRUE(NearReference(a, want));
  }
  for (int i = 0; i < 22; ++i) {
    if (!c.tangential)
      EXPECT_EQ(a[i], b[i]) << "value " << i;
    else if (std::isnan(c.p1) || std::isnan(c.p2))
      EXPECT_TRUE(std::isnan(a[i])) << "value " << i;
    else
      EXPECT_GT(std::fabs(a[i] - b[i]), 1e-3f) << "value " << i;
  }
}

const GateCase kGates[] = {
    {"Source_P1", true, 0.01f, 0.0f, true},
    {"Source_P2Only", true, 0.0f, 0.01f, true},
    {"Source_NaNP2", true, 0.0f, std::numeric_limits<float>::quiet_NaN(), true},
    {"Source_Neither", true, 0.0f, -0.0f, false},
    {"Destination_P1", false, 0.01f, 0.0f, true},
    {"Destination_P2Only", false, 0.0f, 0.01f, false},
    {"Destination_NaNP2Only", false, 0.0f, std::numeric_limits<float>::quiet_NaN(), false},
    {"Destination_NaNP1", false, std::numeric_limits<float>::quiet_NaN(), 0.0f, true},
};

INSTANTIATE_TEST_SUITE_P(Levels, ProjectPointsGate,
                         ::testing::Combine(::testing::ValuesIn(AllLevels()),
                                            ::testing::ValuesIn(kGates)),
                         [](const auto& info) {
                           return std::string(LevelName(std::get<0>(info.param))) + "_" +
                                  std::get<1>(info.param).name;
                         });

// Level 6 fuses products with the sums they feed; level 0 keeps extended intermediates; levels
// 1 to 5 round each step. With x = r00 = 1 + 2^-12 and r02 * z = -(1 + 2^-11) the rotated x is
// 2^-24 exactly when the product is kept whole, and 0 when it is rounded first. Count 1 takes the
// one-at-a-time path, 8 the vector path of level 6.
TEST_P(ProjectPoints, RotationSumsRoundPerLevel) {
  const float a = 1.0f + 0x1p-12f;
  const float rot[9] = {a, 0, -(1.0f + 0x1p-11f), 0, 1, 0, 0, 0, 1};
  const float fused = level() == 1 || level() == 2 || level() == 3 || level() == 4 || level() == 5
                          ? 0.0f
                          : 0x1p-24f;
  for (int32_t count : {1, 8}) {
    std::vector<float> pts, out(size_t(count) * 3);
    for (int32_t i = 0; i < count; ++i) pts.insert(pts.end(), {a, 0.0f, 1.0f});
    Records r;
    r.rotation = rot;
    ASSERT_EQ(Project(pts.data(), out.data(), count, r), vexaStsNoError);
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(out[3 * i], fused) << "count " << count;
  }
}

// Checks in order: null pointers (-8), then the count (-6); nothing written on failure; a count
// of 0 returns 0 and writes nothing.
TEST_P(ProjectPoints, ErrorsWriteNothing) {
  const float src[6] = {1, 2, 3, 4, 5, 6};
  struct Case {
    bool srcNull, dstNull;
    int32_t count;
    VexaStatus status;
  } cases[] = {{true, false, 2, vexaStsNullPointer}, {false, true, 2, vexaStsNullPointer},
               {true, true, -1, vexaStsNullPointer}, {false, true, -1, vexaStsNullPointer},
               {false, false, -1, vexaStsBadSize},   {false, false, INT32_MIN, vexaStsBadSize},
               {false, false, 0, vexaStsNoError}};
  for (const auto& c : cases) {
    float dst[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(vexasProjectPoints_32f(c.srcNull ? nullptr : src, c.dstNull ? nullptr : dst, c.count,
                                     &kColour, nullptr, nullptr, nullptr, nullptr, &kColour),
              c.status)
        << c.srcNull << c.dstNull << " " << c.count;
    for (float v : dst) EXPECT_EQ(v, 9.0f);
  }
  // Count 0 with every record null.
  float dst[3] = {9, 9, 9};
  EXPECT_EQ(
      vexasProjectPoints_32f(src, dst, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      vexaStsNoError);
  for (float v : dst) EXPECT_EQ(v, 9.0f);
}

INSTANTIATE_TEST_SUITE_P(Levels, ProjectPoints, ::testing::ValuesIn(AllLevels()), LevelParamName);

}  // namespace
