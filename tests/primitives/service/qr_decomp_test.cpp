// The QR decomposition at every level against the plain reference: every shape the kernels tell
// apart (unit and spread element strides, square and tall, lane tails), the check order with
// nothing written, the singularity bound and the worked examples.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "primitives/service/vexa.h"
#include "tests/primitives/service/qr_support.h"
#include "tests/primitives/service/reference_qr.h"

namespace {

using namespace vexa::service;
using namespace svc_qr_test;

// Rows packed, elements next to each other: the unit-stride kernel.
Strides Unit(int32_t w, int32_t pad = 0) { return {w * 8 + pad, 8}; }
// Elements `k` doubles apart, one spare double per row: the general kernel.
Strides Spread(int32_t w, int32_t k) { return {w * 8 * k + 8, 8 * k}; }
// Columns packed, rows one double apart: the general kernel over column-major storage.
Strides ColumnMajor(int32_t h) { return {8, h * 8}; }

// |level − reference| ≤ kBound · max|reference| over the whole factored matrix, with
// kBound = 4 · √height · 2^-52: the levels' partial sums only reorder roundings.
double Bound(int32_t height) { return 4.0 * std::sqrt(double(height)) * DBL_EPSILON; }

struct DecompCase {
  const char* name;
  int32_t w, h;
  Strides src, dst;
  int misalign;  // kAtGuard, or the first elements' offset from a 32-byte boundary
};

const DecompCase kShapes[] = {
    {"Sq1_Unit", 1, 1, Unit(1), Unit(1), kAtGuard},
    {"Sq2_Unit", 2, 2, Unit(2), Unit(2), kAtGuard},
    {"Sq3_Unit", 3, 3, Unit(3), Unit(3), 8},
    {"Sq4_Unit", 4, 4, Unit(4), Unit(4), kAtGuard},
    {"Sq5_Unit", 5, 5, Unit(5), Unit(5), 16},
    {"Sq6_Unit", 6, 6, Unit(6), Unit(6), kAtGuard},
    {"Sq7_Unit", 7, 7, Unit(7), Unit(7), 24},
    {"Sq9_Spread2", 9, 9, Spread(9, 2), Spread(9, 2), kAtGuard},
    {"Tall3x2_Unit", 2, 3, Unit(2), Unit(2), kAtGuard},
    {"Tall7x3_Unit", 3, 7, Unit(3), Unit(3), 8},
    {"Tall9x4_Unit", 4, 9, Unit(4), Unit(4), kAtGuard},
    {"Tall10x9_Unit", 9, 10, Unit(9), Unit(9), 16},
    {"Tall33x8_PaddedRows", 8, 33, Unit(8, 24), Unit(8, 8), kAtGuard},
    {"Tall512x5_Unit", 5, 512, Unit(5), Unit(5), kAtGuard},
    {"Tall512x5_Spread2", 5, 512, Spread(5, 2), Spread(5, 2), 8},
    {"Tall9x4_Spread2", 4, 9, Spread(4, 2), Spread(4, 2), kAtGuard},
    {"Tall17x5_Spread3", 5, 17, Spread(5, 3), Spread(5, 3), 24},
    {"Tall12x5_ColumnMajor", 5, 12, ColumnMajor(12), ColumnMajor(12), kAtGuard},
    {"Tall11x6_SrcUnitDstSpread", 6, 11, Unit(6), Spread(6, 2), kAtGuard},
    {"Tall11x6_SrcSpreadDstUnit", 6, 11, Spread(6, 2), Unit(6), 8},
    {"Tall6x1_Unit", 1, 6, Unit(1), Unit(1), kAtGuard},
    {"Tall512x5_UnitAligned32", 5, 512, Unit(5), Unit(5), 0},
    {"Tall512x5_UnitMisaligned8", 5, 512, Unit(5), Unit(5), 8},
    {"Sq6_UnitAligned32", 6, 6, Unit(6), Unit(6), 0},
};

class QrDecompShapes : public AtLevel<DecompCase> {};

TEST_P(QrDecompShapes, MatchesTheReferenceAndWritesOnlyTheElements) {
  const DecompCase& c = param();
  const std::vector<double> a = RandomMatrix(c.h, c.w, 100u + c.w * 31u + c.h, 2.0);
  std::vector<double> ref(a.size()), refBuffer(c.h);
  ASSERT_EQ(svc_qr_ref::QRDecomp(a.data(), c.w * 8, 8, refBuffer.data(), ref.data(), c.w * 8, 8,
                                 c.w, c.h),
            vexaStsNoError);

  Placed src(c.h, c.w, c.src, 1, c.misalign), dst(c.h, c.w, c.dst, 2, c.misalign);
  Placed buffer(1, c.h, Unit(c.h), 3, c.misalign);
  src.Set(a);
  ASSERT_EQ(vexamQRDecomp_m_64f(src.data(), c.src.s1, c.src.s2, buffer.data(), dst.data(), c.dst.s1,
                                c.dst.s2, c.w, c.h),
            vexaStsNoError);
  EXPECT_TRUE(src.Untouched());
  EXPECT_TRUE(dst.UntouchedBesides(c.w)) << "a byte outside the matrix changed";
  const Deviation d = Compare(dst.Get(), ref);
  EXPECT_LE(d.diff, Bound(c.h) * d.scale);
}

INSTANTIATE_TEST_SUITE_P(Levels, QrDecompShapes,
                         ::testing::Combine(::testing::ValuesIn(AllLevels()),
                                            ::testing::ValuesIn(kShapes)),
                         CaseName<DecompCase>);

// The unit-stride and the general kernel of one level run the same arithmetic in the same order.
struct KernelPair {
  const char* name;
  int32_t w, h;
};
const KernelPair kPairs[] = {
    {"Sq4", 4, 4}, {"Sq6", 6, 6}, {"Tall9x4", 4, 9}, {"Tall17x7", 7, 17}, {"Tall512x5", 5, 512}};

class QrDecompKernels : public AtLevel<KernelPair> {};

TEST_P(QrDecompKernels, UnitAndGeneralStridesAgreeToTheBit) {
  const KernelPair& c = param();
  const std::vector<double> a = RandomMatrix(c.h, c.w, 7u * c.w + c.h, 2.0);
  Placed uSrc(c.h, c.w, Unit(c.w), 1), uDst(c.h, c.w, Unit(c.w), 2), uBuf(1, c.h, Unit(c.h), 3);
  Placed gSrc(c.h, c.w, Spread(c.w, 2), 4), gDst(c.h, c.w, Spread(c.w, 3), 5);
  Placed gBuf(1, c.h, Unit(c.h), 6);
  uSrc.Set(a);
  gSrc.Set(a);
  ASSERT_EQ(
      vexamQRDecomp_m_64f(uSrc.data(), c.w * 8, 8, uBuf.data(), uDst.data(), c.w * 8, 8, c.w, c.h),
      vexaStsNoError);
  const Strides gs = gSrc.strides(), gd = gDst.strides();
  ASSERT_EQ(vexamQRDecomp_m_64f(gSrc.data(), gs.s1, gs.s2, gBuf.data(), gDst.data(), gd.s1, gd.s2,
                                c.w, c.h),
            vexaStsNoError);
  const std::vector<double> u = uDst.Get(), g = gDst.Get();
  EXPECT_EQ(std::memcmp(u.data(), g.data(), u.size() * sizeof(double)), 0);
}

TEST_P(QrDecompKernels, InPlaceMatchesOutOfPlace) {
  const KernelPair& c = param();
  const std::vector<double> a = RandomMatrix(c.h, c.w, 9u * c.w + c.h, 2.0);
  for (const Strides st : {Unit(c.w), Spread(c.w, 2)}) {
    Placed src(c.h, c.w, st, 1), dst(c.h, c.w, st, 2), inPlace(c.h, c.w, st, 3);
    Placed buffer(1, c.h, Unit(c.h), 4);
    src.Set(a);
    inPlace.Set(a);
    ASSERT_EQ(vexamQRDecomp_m_64f(src.data(), st.s1, st.s2, buffer.data(), dst.data(), st.s1, st.s2,
                                  c.w, c.h),
              vexaStsNoError);
    ASSERT_EQ(vexamQRDecomp_m_64f(inPlace.data(), st.s1, st.s2, buffer.data(), inPlace.data(),
                                  st.s1, st.s2, c.w, c.h),
              vexaStsNoError);
    const std::vector<double> want = dst.Get(), got = inPlace.Get();
    EXPECT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(double)), 0)
        << (st.s2 == 8 ? "unit" : "general") << " stride";
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, QrDecompKernels,
                         ::testing::Combine(::testing::ValuesIn(AllLevels()),
                                            ::testing::ValuesIn(kPairs)),
                         CaseName<KernelPair>);

// The checks in their order: each case breaks one rule, or two to show which one is tested first.
// The buffers are large enough for every case; nothing in them may change.
struct DecompError {
  const char* name;
  bool nullSrc, nullBuffer, nullDst;
  int32_t w, h;
  int32_t ss1, ss2, ds1, ds2;
  VexaStatus expected;
};

constexpr int32_t kS = 64;  // row stride of the error cases' buffers (8 doubles)
const DecompError kErrors[] = {
    {"NullSource", true, false, false, 3, 4, kS, 8, kS, 8, vexaStsNullPointer},
    {"NullBuffer", false, true, false, 3, 4, kS, 8, kS, 8, vexaStsNullPointer},
    {"NullDestination", false, false, true, 3, 4, kS, 8, kS, 8, vexaStsNullPointer},
    {"NullBeforeSize", false, false, true, 0, 4, kS, 8, kS, 8, vexaStsNullPointer},
    {"WidthZero", false, false, false, 0, 4, kS, 8, kS, 8, vexaStsBadSize},
    {"HeightNegative", false, false, false, 3, -1, kS, 8, kS, 8, vexaStsBadSize},
    {"SizeBeforeStride", false, false, false, 0, 4, kS, 4, kS, 8, vexaStsBadSize},
    {"SrcStride1Is4", false, false, false, 3, 4, 4, 8, kS, 8, vexaStsBadStride},
    {"SrcStride1Is12", false, false, false, 3, 4, 12, 8, kS, 8, vexaStsBadStride},
    {"SrcStride1Is0", false, false, false, 3, 4, 0, 8, kS, 8, vexaStsBadStride},
    {"SrcStride1Negative", false, false, false, 3, 4, -kS, 8, kS, 8, vexaStsBadStride},
    {"SrcStride2Is4", false, false, false, 3, 4, kS, 4, kS, 8, vexaStsBadStride},
    {"SrcStride2Is12", false, false, false, 3, 4, kS, 12, kS, 8, vexaStsBadStride},
    {"SrcStride2Negative", false, false, false, 3, 4, kS, -8, kS, 8, vexaStsBadStride},
    {"DstStride1Is12", false, false, false, 3, 4, kS, 8, 12, 8, vexaStsBadStride},
    {"DstStride1Is0", false, false, false, 3, 4, kS, 8, 0, 8, vexaStsBadStride},
    {"DstStride2Is4", false, false, false, 3, 4, kS, 8, kS, 4, vexaStsBadStride},
    {"DstStride2Negative", false, false, false, 3, 4, kS, 8, kS, -16, vexaStsBadStride},
    {"StrideBeforeShape", false, false, false, 6, 5, kS, 8, kS, 12, vexaStsBadStride},
    {"WiderThanTall6x5", false, false, false, 6, 5, kS, 8, kS, 8, vexaStsBadMatrixShape},
    {"WiderThanTall2x1", false, false, false, 2, 1, kS, 8, kS, 8, vexaStsBadMatrixShape},
};

class QrDecompErrors : public AtLevel<DecompError> {};

TEST_P(QrDecompErrors, StatusInOrderWithNothingWritten) {
  const DecompError& c = param();
  Placed src(8, 8, {kS, 8}, 1), dst(8, 8, {kS, 8}, 2), buffer(1, 8, Unit(8), 3);
  EXPECT_EQ(vexamQRDecomp_m_64f(c.nullSrc ? nullptr : src.data(), c.ss1, c.ss2,
                                c.nullBuffer ? nullptr : buffer.data(),
                                c.nullDst ? nullptr : dst.data(), c.ds1, c.ds2, c.w, c.h),
            c.expected);
  EXPECT_TRUE(src.Untouched());
  EXPECT_TRUE(dst.Untouched());
  EXPECT_TRUE(buffer.Untouched());
}

INSTANTIATE_TEST_SUITE_P(Levels, QrDecompErrors,
                         ::testing::Combine(::testing::ValuesIn(AllLevels()),
                                            ::testing::ValuesIn(kErrors)),
                         CaseName<DecompError>);

// Worked cases: the status and the whole factored matrix (NaN matches NaN).
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kRoot = std::ldexp(1.0, -26);  // its square is the singularity bound

struct DecompExample {
  const char* name;
  int32_t w, h;
  std::vector<double> a;
  VexaStatus status;
  std::vector<double> expected;
};

const DecompExample kExamples[] = {
    // s = 25, d = 3: w = 8, v = (1, 0.5, 0), β = −1.6; the second column has d = 0 and takes −α.
    {"ThreeByTwo", 2, 3, {3, 0, 4, 0, 0, 1}, vexaStsNoError, {-5, 0, 0.5, 1, 0, -1}},
    // Every column but the last of a square matrix is reflected, which flips its diagonal sign.
    {"SquareLastColumnUnreflected",
     5,
     5,
     {1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 5},
     vexaStsNoError,
     {-1, 0, 0, 0, 0, 0, -2, 0, 0, 0, 0, 0, -3, 0, 0, 0, 0, 0, -4, 0, 0, 0, 0, 0, 5}},
    {"TallEveryColumnReflected",
     5,
     6,
     {1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0},
     vexaStsNoError,
     {-1, 0, 0, 0,  0, 0, -2, 0, 0, 0,  0, 0, -3, 0, 0,
      0,  0, 0, -4, 0, 0, 0,  0, 0, -5, 0, 0, 0,  0, 0}},
    // A squared length equal to the bound passes; one rounding below it is singular.
    {"LengthAtTheBound", 1, 2, {kRoot, 0}, vexaStsNoError, {-kRoot, 0}},
    {"LengthAtTheBoundBelowTheDiagonal", 1, 2, {0, kRoot}, vexaStsNoError, {kRoot, -1}},
    {"LengthJustBelowTheBound",
     1,
     2,
     {kRoot * (1 - DBL_EPSILON / 2), 0},
     vexaStsSingularMatrix,
     {kRoot * (1 - DBL_EPSILON / 2), 0}},
    // Nothing reflected yet: the destination is the copy.
    {"ZeroFirstColumn", 2, 3, {0, 1, 0, 2, 0, 3}, vexaStsSingularMatrix, {0, 1, 0, 2, 0, 3}},
    // The second column vanishes below the diagonal once the first is reflected; the destination
    // holds that first reflection.
    {"DependentSecondColumn",
     2,
     3,
     {1, 2, 2, 4, 2, 4},
     vexaStsSingularMatrix,
     {-3, -6, 0.5, 0, 0.5, 0}},
    // A square matrix's last column is not tested.
    {"SquareZeroLastPivot",
     3,
     3,
     {1, 0, 0, 0, 1, 0, 0, 0, 0},
     vexaStsNoError,
     {-1, 0, 0, 0, -1, 0, 0, 0, 0}},
    {"SquareZeroTwoByTwo", 2, 2, {1, 0, 0, 0}, vexaStsNoError, {-1, 0, 0, 0}},
    {"TallZeroLastColumn", 2, 3, {1, 0, 0, 0, 0, 0}, vexaStsSingularMatrix, {-1, 0, 0, 0, 0, 0}},
    {"OneByOneZero", 1, 1, {0}, vexaStsNoError, {0}},
    // A NaN squared length does not stop the loop.
    {"NaNGoesOn",
     2,
     3,
     {kNaN, 1, 1, 2, 1, 3},
     vexaStsNoError,
     {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}},
};

class QrDecompExamples : public AtLevel<DecompExample> {};

TEST_P(QrDecompExamples, StatusAndFactoredMatrix) {
  const DecompExample& c = param();
  for (const Strides st : {Unit(c.w), Spread(c.w, 2)}) {
    SCOPED_TRACE(st.s2 == 8 ? "unit stride" : "general stride");
    Placed src(c.h, c.w, st, 1), dst(c.h, c.w, st, 2), buffer(1, c.h, Unit(c.h), 3);
    src.Set(c.a);
    EXPECT_EQ(vexamQRDecomp_m_64f(src.data(), st.s1, st.s2, buffer.data(), dst.data(), st.s1, st.s2,
                                  c.w, c.h),
              c.status);
    const std::vector<double> got = dst.Get();
    for (size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(c.expected[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << "element " << i << ": " << got[i];
      } else {
        EXPECT_NEAR(got[i], c.expected[i], 4 * DBL_EPSILON * (1 + std::fabs(c.expected[i])))
            << "element " << i;
      }
    }
    EXPECT_TRUE(dst.UntouchedBesides(c.w));
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, QrDecompExamples,
                         ::testing::Combine(::testing::ValuesIn(AllLevels()),
                                            ::testing::ValuesIn(kExamples)),
                         CaseName<DecompExample>);

}  // namespace
