// The QR back-substitution at every level against the plain reference: the unrolled square sizes
// and the general path, unit and spread strides, several vectors, the check order with nothing
// written, and the least-squares examples end to end with the decomposition.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "primitives/service/vexa.h"
#include "tests/primitives/service/qr_support.h"
#include "tests/primitives/service/reference_qr.h"

namespace {

using namespace vexa::service;
using namespace svc_qr_test;

// Checks a back-substitution that takes a factored matrix, right-hand vectors and a scratch buffer
// and writes one solution per vector. The first suites factor their matrix with the reference
// decomposition, so an error in the library's own decomposition cannot reach them; QrSolve at the
// end chains the two library calls instead. Placed arrays hold the operands in the layouts built
// by these stride helpers, in bytes: s1 between rows or vectors, s2 between elements. Results are
// compared with the reference, between strides, or with a known solution, and the arrays are then
// checked for stray writes.
Strides Unit(int32_t n, int32_t pad = 0) { return {n * 8 + pad, 8}; }
// The extra 8 bytes leave a spare double after each row: Spread(3, 2) is {56, 16}, where three
// elements 16 bytes apart take 48 bytes.
Strides Spread(int32_t n, int32_t k) { return {n * 8 * k + 8, 8 * k}; }
// The roles swap: the next row is one double away and the next column a whole column of h doubles
// away, so ColumnMajor(5) is {8, 40}.
Strides ColumnMajor(int32_t h) { return {8, h * 8}; }

// The factored form of a random, well-conditioned height x width matrix, row-major.
std::vector<double> Factored(int32_t w, int32_t h, uint32_t seed) {
  const std::vector<double> a = RandomMatrix(h, w, seed, 2.0);
  std::vector<double> d(a.size()), buffer(h);
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so cannot be
  // used in a function that returns a vector.
  EXPECT_EQ(svc_qr_ref::QRDecomp(a.data(), w * 8, 8, buffer.data(), d.data(), w * 8, 8, w, h),
            vexaStsNoError);
  return d;
}

// |level − reference| ≤ 4 · √height · 2^-52 · max|reference| over every solution: the factored
// matrices are well conditioned, and the levels only reorder the roundings of their sums.
double Bound(int32_t height) { return 4.0 * std::sqrt(double(height)) * DBL_EPSILON; }

// One system layout: the matrix has h rows and w columns with h >= w, so a right-hand vector has h
// elements and its solution w. The three stride pairs are independent, which lets a case mix a
// unit-stride matrix with spread vectors.
struct SolveCase {
  const char* name;
  int32_t w, h, count;
  Strides a;     // the factored matrix
  Strides b;     // right-hand vectors: s1 between vectors, s2 between elements
  Strides x;     // solutions
  int misalign;  // kAtGuard, or the first elements' offset from a 32-byte boundary
};

// Padding shows up as spare slots: Unit(3, 16) is {40, 8}, three solution elements followed by two
// doubles that must keep their bytes. A new case must give x an s1 that spans a whole solution,
// since the test derives the slot count from it; ColumnMajor would give a count of one.
const SolveCase kShapes[] = {
    {"Sq1_Unit", 1, 1, 1, Unit(1), Unit(1), Unit(1), kAtGuard},
    {"Sq2_Unit", 2, 2, 2, Unit(2), Unit(2), Unit(2), kAtGuard},
    {"Sq3_Unit", 3, 3, 1, Unit(3), Unit(3), Unit(3), kAtGuard},
    {"Sq3_UnitThreeVectors", 3, 3, 3, Unit(3), Unit(3, 8), Unit(3, 16), 8},
    {"Sq4_Unit", 4, 4, 2, Unit(4), Unit(4), Unit(4), 16},
    {"Sq5_Unit", 5, 5, 1, Unit(5), Unit(5), Unit(5), kAtGuard},
    {"Sq6_Unit", 6, 6, 3, Unit(6), Unit(6), Unit(6), 24},
    {"Sq7_Unit", 7, 7, 2, Unit(7), Unit(7), Unit(7), kAtGuard},
    {"Sq8_Unit", 8, 8, 1, Unit(8), Unit(8), Unit(8), 8},
    {"Sq3_Spread", 3, 3, 2, Spread(3, 2), Spread(3, 3), Spread(3, 2), kAtGuard},
    {"Sq4_Spread", 4, 4, 1, Spread(4, 3), Spread(4, 2), Spread(4, 2), 8},
    {"Sq5_ColumnMajor", 5, 5, 2, ColumnMajor(5), Spread(5, 2), Spread(5, 2), kAtGuard},
    {"Sq6_Spread", 6, 6, 2, Spread(6, 2), Spread(6, 2), Spread(6, 3), 16},
    {"Sq7_Spread", 7, 7, 3, Spread(7, 2), Spread(7, 2), Spread(7, 2), kAtGuard},
    {"Sq5_UnitMatrixSpreadVectors", 5, 5, 2, Unit(5), Spread(5, 2), Unit(5), kAtGuard},
    {"Tall3x2_Unit", 2, 3, 1, Unit(2), Unit(3), Unit(2), kAtGuard},
    {"Tall7x3_Unit", 3, 7, 2, Unit(3), Unit(7), Unit(3, 8), 8},
    {"Tall9x4_Unit", 4, 9, 1, Unit(4), Unit(9), Unit(4), kAtGuard},
    {"Tall10x9_Unit", 9, 10, 2, Unit(9, 8), Unit(10), Unit(9), 16},
    {"Tall512x5_Unit", 5, 512, 1, Unit(5), Unit(512), Unit(5), kAtGuard},
    {"Tall512x5_Spread", 5, 512, 2, Spread(5, 2), Spread(512, 2), Spread(5, 2), 8},
    {"Tall17x5_ColumnMajor", 5, 17, 2, ColumnMajor(17), Unit(17), Unit(5), kAtGuard},
    {"Tall6x1_Unit", 1, 6, 2, Unit(1), Unit(6), Unit(1), kAtGuard},
    {"Tall512x5_UnitAligned32", 5, 512, 1, Unit(5), Unit(512), Unit(5), 0},
    {"Tall512x5_UnitMisaligned24", 5, 512, 1, Unit(5), Unit(512), Unit(5), 24},
    {"Sq6_UnitAligned32", 6, 6, 2, Unit(6), Unit(6), Unit(6), 0},
    // Solutions one double apart with a spare one after each (the Part's two-vector layout).
    {"Tall9x4_SpareAfterEachSolution", 4, 9, 2, Unit(4), Unit(9), Unit(5), kAtGuard},
};

class QrBackSubstShapes : public AtLevel<SolveCase> {};

TEST_P(QrBackSubstShapes, MatchesTheReferenceAndWritesOnlyTheSolutions) {
  const SolveCase& c = param();
  // The seeds depend on the size alone, so cases of one size solve the same system in different
  // layouts: the 6 x 6 matrix comes from seed 200 + 78 + 6 = 284 whatever its strides.
  const std::vector<double> d = Factored(c.w, c.h, 200u + 13u * c.w + c.h);
  const std::vector<double> b = RandomMatrix(c.count, c.h, 300u + c.h, 0.0);
  std::vector<double> ref(static_cast<size_t>(c.count) * c.w), refBuffer(c.h);
  ASSERT_EQ(svc_qr_ref::QRBackSubst(d.data(), c.w * 8, 8, refBuffer.data(), b.data(), c.h * 8, 8,
                                    ref.data(), c.w * 8, 8, c.w, c.h, c.count),
            vexaStsNoError);

  // The solution array has x.s1 / x.s2 element slots per vector; only the first w are written.
  const int32_t xSlots = (c.x.s1 - 8) / c.x.s2 + 1;
  Placed a(c.h, c.w, c.a, 1, c.misalign), rhs(c.count, c.h, c.b, 2, c.misalign);
  // Tall9x4_SpareAfterEachSolution has x strides {40, 8}, so (40 - 8) / 8 + 1 = 5 slots for 4
  // unknowns, and the fifth is watched for writes. Spread(3, 2) likewise gives (56 - 8) / 16 + 1 =
  // 4 slots for 3.
  Placed x(c.count, xSlots, c.x, 3, c.misalign), buffer(1, c.h, Unit(c.h), 4, c.misalign);
  a.Set(d);
  rhs.Set(b);
  ASSERT_EQ(vexamQRBackSubst_mva_64f(a.data(), c.a.s1, c.a.s2, buffer.data(), rhs.data(), c.b.s1,
                                     c.b.s2, x.data(), c.x.s1, c.x.s2, c.w, c.h, c.count),
            vexaStsNoError);
  // The matrix and the right-hand vectors are inputs only: intermediate values belong in the
  // scratch buffer, whose contents this test leaves unchecked.
  EXPECT_TRUE(a.Untouched());
  EXPECT_TRUE(rhs.Untouched()) << "a right-hand vector changed";
  EXPECT_TRUE(x.UntouchedBesides(c.w)) << "a byte outside the solutions changed";
  const Deviation dev = Compare(x.Get(c.w), ref);
  // The limit is relative to the scale that Compare reports. For 512 rows the factor is 4 * 22.6 *
  // 2^-52, about 2e-14; for 4 rows it is 8 * 2^-52, about 1.8e-15.
  EXPECT_LE(dev.diff, Bound(c.h) * dev.scale);
}

INSTANTIATE_TEST_SUITE_P(Levels, QrBackSubstShapes,
                         ::testing::Combine(::testing::ValuesIn(AllLevels()),
                                            ::testing::ValuesIn(kShapes)),
                         CaseName<SolveCase>);

// The square sizes 3 to 6 are solved in registers: the scratch buffer is not touched.
struct Size {
  const char* name;
  // Rows and columns alike in kUnrolled; in kPairs it is the width, and the test takes the height
  // from the name.
  int32_t n;
};
const Size kUnrolled[] = {{"Sq3", 3}, {"Sq4", 4}, {"Sq5", 5}, {"Sq6", 6}};

class QrBackSubstUnrolled : public AtLevel<Size> {};

TEST_P(QrBackSubstUnrolled, LeavesTheBufferAlone) {
  const int32_t n = param().n;
  // The matrix, vectors and solutions share one stride pair here, so both the unit-stride and the
  // general code are run for each size.
  for (const Strides st : {Unit(n), Spread(n, 2)}) {
    Placed a(n, n, st, 1), rhs(2, n, st, 2), x(2, n, st, 3), buffer(1, n, Unit(n), 4);
    a.Set(Factored(n, n, 40u + n));
    rhs.Set(RandomMatrix(2, n, 41u));
    ASSERT_EQ(vexamQRBackSubst_mva_64f(a.data(), st.s1, st.s2, buffer.data(), rhs.data(), st.s1,
                                       st.s2, x.data(), st.s1, st.s2, n, n, 2),
              vexaStsNoError);
    EXPECT_TRUE(buffer.Untouched()) << (st.s2 == 8 ? "unit" : "general") << " stride";
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, QrBackSubstUnrolled,
                         ::testing::Combine(::testing::ValuesIn(AllLevels()),
                                            ::testing::ValuesIn(kUnrolled)),
                         CaseName<Size>);

// The unit-stride and the general kernel of one level agree to the bit, unrolled or not.
const Size kPairs[] = {{"Sq2", 2}, {"Sq3", 3}, {"Sq4", 4},      {"Sq5", 5},
                       {"Sq6", 6}, {"Sq7", 7}, {"Tall512x5", 5}};

class QrBackSubstKernels : public AtLevel<Size> {};

TEST_P(QrBackSubstKernels, UnitAndGeneralStridesAgreeToTheBit) {
  const int32_t w = param().n;
  // rfind with position 0 tests for the prefix, so a name starting with "Tall" means 512 rows and
  // other names mean a square matrix. A tall entry of another height would need a change here, as
  // the number in its name is not read.
  const int32_t h = std::string(param().name).rfind("Tall", 0) == 0 ? 512 : w;
  const std::vector<double> d = Factored(w, h, 50u + w);
  const std::vector<double> b = RandomMatrix(3, h, 51u);
  Placed ua(h, w, Unit(w), 1), ub(3, h, Unit(h), 2), ux(3, w, Unit(w), 3), ubuf(1, h, Unit(h), 4);
  // The right-hand vectors are spread by 3 and the matrix and solutions by 2, so a kernel that
  // used one array's element stride for another would pick up wrong elements. For Tall512x5 the
  // matrix strides are {88, 16} and the vector strides {12296, 24}.
  Placed ga(h, w, Spread(w, 2), 5), gb(3, h, Spread(h, 3), 6), gx(3, w, Spread(w, 2), 7);
  Placed gbuf(1, h, Unit(h), 8);
  ua.Set(d);
  ga.Set(d);
  ub.Set(b);
  gb.Set(b);
  ASSERT_EQ(vexamQRBackSubst_mva_64f(ua.data(), w * 8, 8, ubuf.data(), ub.data(), h * 8, 8,
                                     ux.data(), w * 8, 8, w, h, 3),
            vexaStsNoError);
  const Strides sa = ga.strides(), sb = gb.strides(), sx = gx.strides();
  ASSERT_EQ(vexamQRBackSubst_mva_64f(ga.data(), sa.s1, sa.s2, gbuf.data(), gb.data(), sb.s1, sb.s2,
                                     gx.data(), sx.s1, sx.s2, w, h, 3),
            vexaStsNoError);
  // Get without an argument returns the elements without their spacing, so the two layouts can be
  // compared directly. memcmp is stricter than ==: it also tells 0.0 from -0.0.
  const std::vector<double> u = ux.Get(), g = gx.Get();
  EXPECT_EQ(std::memcmp(u.data(), g.data(), u.size() * sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(Levels, QrBackSubstKernels,
                         ::testing::Combine(::testing::ValuesIn(AllLevels()),
                                            ::testing::ValuesIn(kPairs)),
                         CaseName<Size>);

// The checks in their order, nothing written. Baseline: a 3-column, 4-row system, two vectors.
struct SolveError {
  const char* name;
  bool nullA, nullBuffer, nullB, nullX;
  int32_t w, h, count;
  // Byte strides: as1 and as2 step through the matrix rows and elements, bs0 and xs0 from one
  // vector to the next, bs2 and xs2 from one element to the next.
  int32_t as1, as2, bs0, bs2, xs0, xs2;
  VexaStatus expected;
};

constexpr int32_t kS = 64;  // strides of the error cases' buffers (8 doubles)
// The expected order is null pointer, vector count, size, stride, shape. A "Before" case breaks
// two rules and expects the earlier one: StrideBeforeShape is 6 wide and 5 high with a solution
// stride of 4, and must report the stride. The stride cases refuse zero, negative values and
// values that are not a multiple of 8.
const SolveError kErrors[] = {
    {"NullMatrix", true, false, false, false, 3, 4, 2, kS, 8, kS, 8, kS, 8, vexaStsNullPointer},
    {"NullBuffer", false, true, false, false, 3, 4, 2, kS, 8, kS, 8, kS, 8, vexaStsNullPointer},
    {"NullRightHand", false, false, true, false, 3, 4, 2, kS, 8, kS, 8, kS, 8, vexaStsNullPointer},
    {"NullSolution", false, false, false, true, 3, 4, 2, kS, 8, kS, 8, kS, 8, vexaStsNullPointer},
    {"NullBeforeCount", false, false, false, true, 3, 4, 0, kS, 8, kS, 8, kS, 8,
     vexaStsNullPointer},
    {"CountZero", false, false, false, false, 3, 4, 0, kS, 8, kS, 8, kS, 8, vexaStsBadVectorCount},
    {"CountNegative", false, false, false, false, 3, 4, -1, kS, 8, kS, 8, kS, 8,
     vexaStsBadVectorCount},
    {"CountBeforeSize", false, false, false, false, 0, 4, 0, kS, 8, kS, 8, kS, 8,
     vexaStsBadVectorCount},
    {"WidthZero", false, false, false, false, 0, 4, 2, kS, 8, kS, 8, kS, 8, vexaStsBadSize},
    {"HeightNegative", false, false, false, false, 3, -4, 2, kS, 8, kS, 8, kS, 8, vexaStsBadSize},
    {"SizeBeforeStride", false, false, false, false, 3, 0, 2, 4, 8, kS, 8, kS, 8, vexaStsBadSize},
    {"MatrixStride1Is4", false, false, false, false, 3, 4, 2, 4, 8, kS, 8, kS, 8, vexaStsBadStride},
    {"MatrixStride2Is12", false, false, false, false, 3, 4, 2, kS, 12, kS, 8, kS, 8,
     vexaStsBadStride},
    {"MatrixStride2Is0", false, false, false, false, 3, 4, 2, kS, 0, kS, 8, kS, 8,
     vexaStsBadStride},
    {"RightHandStride0Negative", false, false, false, false, 3, 4, 2, kS, 8, -kS, 8, kS, 8,
     vexaStsBadStride},
    {"RightHandStride2Is4", false, false, false, false, 3, 4, 2, kS, 8, kS, 4, kS, 8,
     vexaStsBadStride},
    {"SolutionStride0Is12", false, false, false, false, 3, 4, 2, kS, 8, kS, 8, 12, 8,
     vexaStsBadStride},
    {"SolutionStride0Is0", false, false, false, false, 3, 4, 2, kS, 8, kS, 8, 0, 8,
     vexaStsBadStride},
    {"SolutionStride2Negative", false, false, false, false, 3, 4, 2, kS, 8, kS, 8, kS, -8,
     vexaStsBadStride},
    {"StrideBeforeShape", false, false, false, false, 6, 5, 2, kS, 8, kS, 8, kS, 4,
     vexaStsBadStride},
    {"WiderThanTall6x5", false, false, false, false, 6, 5, 2, kS, 8, kS, 8, kS, 8,
     vexaStsBadMatrixShape},
};

class QrBackSubstErrors : public AtLevel<SolveError> {};

TEST_P(QrBackSubstErrors, StatusInOrderWithNothingWritten) {
  const SolveError& c = param();
  // Eight rows of eight doubles exceed the largest case, 6 x 5, and stay the same while the
  // strides passed to the call vary, so the arrays' own layout does not depend on the broken
  // argument.
  Placed a(8, 8, {kS, 8}, 1), b(8, 8, {kS, 8}, 2), x(8, 8, {kS, 8}, 3), buffer(1, 8, Unit(8), 4);
  EXPECT_EQ(vexamQRBackSubst_mva_64f(c.nullA ? nullptr : a.data(), c.as1, c.as2,
                                     c.nullBuffer ? nullptr : buffer.data(),
                                     c.nullB ? nullptr : b.data(), c.bs0, c.bs2,
                                     c.nullX ? nullptr : x.data(), c.xs0, c.xs2, c.w, c.h, c.count),
            c.expected);
  EXPECT_TRUE(a.Untouched());
  EXPECT_TRUE(b.Untouched());
  EXPECT_TRUE(x.Untouched());
  EXPECT_TRUE(buffer.Untouched());
}

INSTANTIATE_TEST_SUITE_P(Levels, QrBackSubstErrors,
                         ::testing::Combine(::testing::ValuesIn(AllLevels()),
                                            ::testing::ValuesIn(kErrors)),
                         CaseName<SolveError>);

// Decomposition then back-substitution at one level, as the projection's distortion fit uses
// them.
class QrSolve : public ::testing::TestWithParam<int> {
 protected:
  // Skipping here keeps the test body from running, but gtest still calls TearDown, so the stored
  // level goes back to 0 on that path too.
  void SetUp() override {
    if (!vexa::service::testing::ForceLevel(GetParam()))
      GTEST_SKIP() << LevelName(GetParam()) << " is above this machine";
  }
  // The level is shared by the whole process; without this store a forced level would carry over
  // into the next test.
  void TearDown() override { vexa_own_cpuIndex.store(0); }

  // Solves the row-major h x w system a for `count` right-hand vectors of b (packed).
  std::vector<double> Solve(const std::vector<double>& a, const std::vector<double>& b, int32_t w,
                            int32_t h, int32_t count, VexaStatus* decompStatus = nullptr) {
    // One buffer of h doubles serves both calls. It need not carry anything between them: the
    // tests above give the back-substitution a separate buffer that no decomposition has used.
    std::vector<double> d(a.size()), buffer(h), x(static_cast<size_t>(count) * w);
    const VexaStatus s =
        vexamQRDecomp_m_64f(a.data(), w * 8, 8, buffer.data(), d.data(), w * 8, 8, w, h);
    // The decomposition's status goes only to a caller that asks for it, and the back-substitution
    // runs whatever it was.
    if (decompStatus) *decompStatus = s;
    EXPECT_EQ(vexamQRBackSubst_mva_64f(d.data(), w * 8, 8, buffer.data(), b.data(), h * 8, 8,
                                       x.data(), w * 8, 8, w, h, count),
              vexaStsNoError);
    return x;
  }
};

TEST_P(QrSolve, LeastSquaresExample) {
  // A = [[1, 0], [0, 1], [1, 1]], b = (1, 1, 3): the normal equations give x = (4/3, 4/3).
  const std::vector<double> x = Solve({1, 0, 0, 1, 1, 1}, {1, 1, 3}, 2, 3, 1);
  // AᵀA is [[2, 1], [1, 2]] and Aᵀb is (4, 4), so by symmetry 3x = 4. The residual A·x - b is
  // (1/3, 1/3, -1/3), not zero, so this answer cannot come from solving the equations exactly.
  EXPECT_NEAR(x[0], 4.0 / 3, 8 * DBL_EPSILON);
  EXPECT_NEAR(x[1], 4.0 / 3, 8 * DBL_EPSILON);
}

TEST_P(QrSolve, ResidualOfTheDistortionFitShapeIsOrthogonalToTheColumns) {
  // 512 x 5 with one vector: Aᵀ(A·x − b) vanishes at the least-squares solution; bound
  // 512 · 64 · 2^-52 · |A|·|b| per column.
  const int32_t w = 5, h = 512;
  const std::vector<double> a = RandomMatrix(h, w, 60u), b = RandomMatrix(1, h, 61u);
  const std::vector<double> x = Solve(a, b, w, h, 1);
  // A squared norm, like normC below; the root is taken once, of their product, where the bound is
  // formed.
  double normB = 0;
  for (double v : b) normB += v * v;
  for (int32_t c = 0; c < w; ++c) {
    double g = 0, normC = 0;
    for (int32_t r = 0; r < h; ++r) {
      // Row r of A·x - b, starting from -b and adding the five products. It is worked out from the
      // original matrix, not the factored one, so errors in either library call show up in it.
      double res = -b[r];
      for (int32_t k = 0; k < w; ++k) res += a[r * w + k] * x[k];
      g += a[r * w + c] * res;
      normC += a[r * w + c] * a[r * w + c];
    }
    // 512 * 64 * 2^-52 is 2^-37, about 7.3e-12. Multiplying by the two norms makes the limit
    // independent of the scale of the random data.
    EXPECT_LE(std::fabs(g), h * 64 * DBL_EPSILON * std::sqrt(normC * normB)) << "column " << c;
  }
}

TEST_P(QrSolve, SquareSystemsAreSolvedExactly) {
  // x0 known, b = A·x0 for every size through the unrolled and the general paths.
  for (int32_t n = 1; n <= 9; ++n) {
    // Sizes 3 to 6 take the unrolled path; 1, 2 and 7 to 9 take the general one.
    const std::vector<double> a = RandomMatrix(n, n, 70u + n, 3.0);
    std::vector<double> x0(2 * n), b(2 * n, 0.0);
    // The values are quarters, -0.75, -0.5, -0.25, 0 and so on up to 3.5 for size 9, which binary
    // doubles hold exactly, so the known solution adds no rounding of its own.
    for (int32_t i = 0; i < 2 * n; ++i) x0[i] = 0.25 * (i + 1) - 1;
    // Both vectors are packed one after the other, so vector k begins at element k * n in b and in
    // x0.
    for (int32_t k = 0; k < 2; ++k)
      for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) b[k * n + r] += a[r * n + c] * x0[k * n + c];
    const std::vector<double> x = Solve(a, b, n, n, 2);
    // The tolerance is absolute and grows with the size, from 64 * 2^-52 for one unknown to 576 *
    // 2^-52, about 1.3e-13, for nine.
    for (int32_t i = 0; i < 2 * n; ++i)
      EXPECT_NEAR(x[i], x0[i], 64 * n * DBL_EPSILON) << "size " << n << " element " << i;
  }
}

TEST_P(QrSolve, ZeroLastPivotGivesNonFiniteSolutionsWithStatusZero) {
  // Unrolled (3) and general (7) path: the decomposition does not test the last column, and the
  // back-substitution divides by the zero.
  for (int32_t n : {3, 7}) {
    std::vector<double> a(static_cast<size_t>(n) * n, 0.0), b(n, 1.0);
    // For n = 3 this is diag(1, 1, 0) with b = (1, 1, 1). The last unknown becomes 1 / 0, an
    // infinity; the rows above multiply it by their zero entries, which gives NaN, so no element
    // of the solution stays finite.
    for (int32_t i = 0; i < n - 1; ++i) a[i * n + i] = 1;
    VexaStatus decomp = -1;
    const std::vector<double> x = Solve(a, b, n, n, 1, &decomp);
    EXPECT_EQ(decomp, vexaStsNoError);
    for (double v : x) EXPECT_FALSE(std::isfinite(v)) << "size " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, QrSolve, ::testing::ValuesIn(AllLevels()),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // gtest uses the returned text as the test's suffix, so level names
                           // must be unique and hold only letters, digits and underscores.
                           return std::string(LevelName(info.param));
                         });

}  // namespace
