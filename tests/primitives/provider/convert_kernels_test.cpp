// The further conversion kernels of levels 1, 2, 4 and 5: each family's edge cases, the caller's
// rounding control and invalid flag kept, level 5 equal to level 4 for every input.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <functional>
#include <random>
#include <tuple>
#include <type_traits>
#include <vector>

#include "primitives/provider/signal/convert_levels.h"
#include "primitives/provider/testing.h"
#include "tests/primitives/prims_support.h"

namespace {

using namespace vexa::provider;

// MXCSR with all six exceptions masked, rounding to nearest even, no sticky flag set and
// subnormals handled normally. With the exceptions masked, a NaN or an out-of-range conversion
// only sets the invalid flag (bit 0) and does not trap, which is what lets the tests look at that
// flag.
constexpr uint32_t kDefaultCsr = 0x1F80;
// Values for the two-bit rounding field (bits 13 and 14) of MXCSR: both bits set is toward zero,
// the upper one alone toward +infinity. They are OR-ed into kDefaultCsr, whose rounding field is
// 0, so one at a time gives exactly the mode it stands for.
constexpr uint32_t kRz = 0x6000, kUp = 0x4000;
const float kInf = std::numeric_limits<float>::infinity();

// Copies the bits and does not convert the number, so the sign and payload of a NaN arrive as
// written: 0x7FC00000 is the positive quiet NaN and 0xFFC00000 the negative one, which several
// kernels treat differently.
float FromBits(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}
// The double counterpart, needed above all to tell a signalling NaN (0x7FF0000000000001) from a
// quiet one (0x7FF8000000000000).
double DFromBits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}

// Runs body with MXCSR set to csr and returns the register as body left it. The result holds the
// flags already set in csr as well as those raised inside, so a test can tell whether a kernel put
// back its caller's state. The test's own register is restored afterwards, so neither the rounding
// mode nor the flags carry over into later checks.
template <typename F>
uint32_t UnderCsr(uint32_t csr, F body) {
  const uint32_t saved = _mm_getcsr();
  _mm_setcsr(csr);
  body();
  // Read before the restore below, or the result would be the test's own register and say nothing
  // about the kernel.
  const uint32_t after = _mm_getcsr();
  _mm_setcsr(saved);
  return after;
}

// Each case asks this before it calls a kernel of a level, so that no instruction set above the
// machine's native level is used.
bool Runs(int level) { return level <= vexa::provider::testing::NativeLevel(); }

// The argument types of a kernel's function pointer.
template <typename F>
struct FnArgs;
// Matches a plain function pointer and lists its parameters. Element 0 is the source pointer and
// element 1 the destination pointer, which the wrappers of the row-shape sweep use to turn void
// pointers back into the kernel's own types. For an 8s row the tuple is const float*, int8_t*,
// int32_t, int32_t, int32_t.
template <typename R, typename... A>
struct FnArgs<R (*)(A...)> {
  using type = std::tuple<A...>;
};

// The float-to-integer rows of one level that take a rounding choice. The arguments after the
// pointers are the element count, rnd (1 rounds to nearest even, 0 cuts toward zero) and a scale
// factor sf that multiplies the value by 2^-sf before rounding: 10 at sf 2 is 2.5, and 3 at sf -1
// is 6. Out-of-range values saturate and a NaN gives 0.
struct FlagRows {
  const char* name;
  // The level the machine must reach before this entry's kernels may run; it is passed to Runs.
  int level;
  void (*s8)(const float*, int8_t*, int32_t, int32_t, int32_t);
  void (*u8)(const float*, uint8_t*, int32_t, int32_t, int32_t);
  void (*u16)(const float*, uint16_t*, int32_t, int32_t, int32_t);
  void (*s32)(const float*, int32_t*, int32_t, int32_t, int32_t);
};
// Level 2's rows are kept out of this table because their NaN results follow the sign bit, while
// the expectations shared by these entries want 0 for both signs.
const FlagRows kFlagRows[] = {
    {"sse3", 1, vexa_own_Convert32f8sRow_sse3, vexa_own_Convert32f8uRow_sse3,
     vexa_own_Convert32f16uRow_sse3, vexa_own_Convert32f32sRow_sse3},
    {"sse41", 4, vexa_own_Convert32f8sRow_sse41, vexa_own_Convert32f8uRow_sse41,
     vexa_own_Convert32f16uRow_sse41, vexa_own_Convert32f32sRow_sse41},
    {"avx", 5, vexa_own_Convert32f8sRow_avx, vexa_own_Convert32f8uRow_avx,
     vexa_own_Convert32f16uRow_avx, vexa_own_Convert32f32sRow_avx},
};

// Converts x under csr and returns as many results as x has elements. T has to be named by the
// caller, since it cannot be deduced from the kernel argument. The register that UnderCsr returns
// is dropped here, so tests of the flags call UnderCsr themselves.
template <typename T, typename K>
std::vector<T> Kernel(K kernel, const std::vector<float>& x, int32_t rnd, int32_t sf,
                      uint32_t csr = kDefaultCsr) {
  std::vector<T> out(x.size());
  UnderCsr(csr, [&] { kernel(x.data(), out.data(), static_cast<int32_t>(x.size()), rnd, sf); });
  return out;
}

TEST(ConvertKernels, FlagRowsEdgeCases) {
  const float nan = FromBits(0x7FC00000), nnan = FromBits(0xFFC00000);
  for (const FlagRows& k : kFlagRows) {
    if (!Runs(k.level)) continue;
    SCOPED_TRACE(k.name);
    // Ties of both parities and signs, fractions near the next integer, values past both 8-bit
    // bounds, both infinities and NaNs of both signs. Twelve elements also put these values in
    // different positions of a four-float vector.
    const std::vector<float> x = {2.5f,    3.5f, -2.5f, 2.9f, -2.9f,  300.0f,
                                  -300.0f, kInf, -kInf, nan,  127.5f, nnan};
    // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. 127.5 rounds to 128 and is then
    // clamped to 127, so rounding must come before saturation or at least act as if it did.
    EXPECT_EQ(Kernel<int8_t>(k.s8, x, 1, 0),
              (std::vector<int8_t>{2, 4, -2, 3, -3, 127, -128, 127, -128, 0, 127, 0}));
    // With rnd 0 the fraction is dropped: 3.5 gives 3, and 2.9 and -2.9 give 2 and -2. Saturation
    // and the NaN result are the same as with rnd 1.
    EXPECT_EQ(Kernel<int8_t>(k.s8, x, 0, 0),
              (std::vector<int8_t>{2, 3, -2, 2, -2, 127, -128, 127, -128, 0, 127, 0}));
    // 10 at sf 2 is 2.5, which gives 2 in both modes: once as a tie to even, once by truncation.
    EXPECT_EQ(Kernel<int8_t>(k.s8, {10.0f, 5.0f}, 1, 2)[0], 2);
    EXPECT_EQ(Kernel<int8_t>(k.s8, {10.0f, 5.0f}, 0, 2)[0], 2);
    // A negative factor scales up before the clamp: 100 becomes 200 and saturates to 127, while 3
    // becomes 6.
    EXPECT_EQ(Kernel<int8_t>(k.s8, {100.0f, 3.0f}, 1, -1), (std::vector<int8_t>{127, 6}));
    EXPECT_EQ(Kernel<int8_t>(k.s8, {5.0f}, 1, 1)[0], 2);
    // Negative values clamp to 0, and 255.6 rounds to 256 before it clamps to 255.
    EXPECT_EQ(Kernel<uint8_t>(k.u8, {-5.0f, 255.6f, nan, 7.0f}, 1, 0),
              (std::vector<uint8_t>{0, 255, 0, 7}));
    // 3.0e9 is beyond int32, where the SSE conversion gives 0x80000000 for every value out of
    // range. Seen as a negative number, that would clamp to 0, so the kernel has to bring large
    // inputs to 65535 by other means.
    EXPECT_EQ(Kernel<uint16_t>(k.u16, {70000.0f, 3.0e9f, -1.0f, nan, 65535.4f}, 1, 0),
              (std::vector<uint16_t>{65535, 65535, 0, 0, 65535}));
    // 2147483648 is 2^31, one past the largest int32, and must give INT32_MAX and not the
    // 0x80000000 of the conversion instruction. 2147483520 is the largest single below 2^31 and
    // must pass unchanged, so the bound may not be set lower.
    EXPECT_EQ(Kernel<int32_t>(
                  k.s32, {2147483648.0f, 2147483520.0f, -3.0e9f, nan, nnan, -2147483648.0f}, 1, 0),
              (std::vector<int32_t>{2147483647, 2147483520, INT32_MIN, 0, 0, INT32_MIN}));
  }
}

// Under the caller's rounding toward +infinity, rnd 1 still rounds to nearest even; the caller's
// rounding and invalid flag are back afterwards, with NaNs in the row or not, the flag set or
// clear.
TEST(ConvertKernels, FlagRowsKeepTheCallersEnvironment) {
  for (const FlagRows& k : kFlagRows) {
    if (!Runs(k.level)) continue;
    SCOPED_TRACE(k.name);
    for (uint32_t flag : {0u, 1u})
      for (bool nans : {false, true}) {
        // 21 is no multiple of four, so the row has whole vectors and an element left over; the
        // NaN at index 7 lies well inside the row.
        std::vector<float> x(21, 2.5f);
        if (nans) x[7] = FromBits(0x7FC00000);
        std::vector<int32_t> out(21);
        // Rounding toward +infinity is a mode the kernel does not want for rnd 1, so it has to
        // change the register and then put it back.
        const uint32_t csr = kDefaultCsr | kUp | flag;
        const uint32_t after = UnderCsr(csr, [&] { k.s32(x.data(), out.data(), 21, 1, 0); });
        // 0x6001 picks the rounding field and the invalid flag. With flag 0 and a NaN in the row,
        // the invalid flag raised on the way must be gone again; with flag 1 it must survive. The
        // other flags are left out of the comparison, since rounding 2.5 to an integer is inexact
        // in its own right.
        EXPECT_EQ(after & 0x6001u, csr & 0x6001u);
        // Under the caller's mode 2.5 would become 3, so a 2 shows that the kernel rounded in its
        // own mode.
        EXPECT_EQ(out[0], 2);
        if (nans) {
          EXPECT_EQ(out[7], 0);
        }
      }
  }
}

TEST(ConvertKernels, HalfAwayUnderRoundingTowardZero) {
  // The rounding here is fixed as half away from zero, so these kernels take no rnd: the arguments
  // after the pointers are the count and the scale factor. d32 is the one member that reads
  // doubles.
  struct Rnd2 {
    int level;
    void (*s8)(const float*, int8_t*, int32_t, int32_t);
    void (*u8)(const float*, uint8_t*, int32_t, int32_t);
    void (*u16)(const float*, uint16_t*, int32_t, int32_t);
    void (*s32)(const float*, int32_t*, int32_t, int32_t);
    void (*d32)(const double*, int32_t*, int32_t, int32_t);
  } sets[] = {{1, vexa_own_Convert32f8sRowRnd2_sse3, vexa_own_Convert32f8uRowRnd2_sse3,
               vexa_own_Convert32f16uRowRnd2_sse3, vexa_own_Convert32f32sRowRnd2_sse3,
               vexa_own_Convert64f32sRowRnd2_sse3},
              {2, vexa_own_Convert32f8sRowRnd2_ssse3, vexa_own_Convert32f8uRowRnd2_ssse3,
               vexa_own_Convert32f16uRowRnd2_ssse3, vexa_own_Convert32f32sRowRnd2_ssse3,
               vexa_own_Convert64f32sRowRnd2_ssse3},
              {4, vexa_own_Convert32f8sRowRnd2_sse41, vexa_own_Convert32f8uRowRnd2_sse41,
               vexa_own_Convert32f16uRowRnd2_sse41, vexa_own_Convert32f32sRowRnd2_sse41,
               vexa_own_Convert64f32sRowRnd2_sse41},
              {5, vexa_own_Convert32f8sRowRnd2_avx, vexa_own_Convert32f8uRowRnd2_avx,
               vexa_own_Convert32f16uRowRnd2_avx, vexa_own_Convert32f32sRowRnd2_avx,
               vexa_own_Convert64f32sRowRnd2_avx}};
  const float nan = FromBits(0x7FC00000), nnan = FromBits(0xFFC00000);
  for (const Rnd2& k : sets) {
    if (!Runs(k.level)) continue;
    SCOPED_TRACE(k.level);
    // 0.49999997 is the largest single below 0.5, that is 0.5 - 2^-25. Adding 0.5 gives 1 - 2^-25,
    // which rounding to nearest takes up to 1.0 and so to a wrong 1, while rounding toward zero
    // keeps it below 1 and the truncated result is 0.
    const std::vector<float> x = {2.5f, -2.5f, 0.49999997f, nan, kInf, -kInf};
    std::vector<int8_t> s8(6);
    std::vector<uint8_t> u8(6);
    std::vector<uint16_t> u16(6);
    // Six results for the single-precision rows and three for the double row, the lengths of their
    // inputs.
    std::vector<int32_t> s32(6), d32(3);
    // These three kernels are called with rounding toward zero already in force, the environment
    // in which the sum for 0.49999997 stays below 1.
    const uint32_t after = UnderCsr(kDefaultCsr | kRz, [&] {
      k.s8(x.data(), s8.data(), 6, 0);
      k.u8(x.data(), u8.data(), 6, 0);
      k.u16(x.data(), u16.data(), 6, 0);
    });
    // The row holds a NaN and both infinities, yet the invalid flag must be clear afterwards and
    // the rounding mode still toward zero.
    EXPECT_EQ(after & 0x6001u, kRz);
    // A positive NaN saturates upwards here, to 127 for 8s and 255 for 8u, but gives 0 for 16u.
    // The rows with rnd give 0 for all three, so the two families cannot share one table of
    // expected values.
    EXPECT_EQ(s8, (std::vector<int8_t>{3, -3, 0, 127, 127, -128}));
    EXPECT_EQ(u8, (std::vector<uint8_t>{3, 0, 0, 255, 255, 0}));
    EXPECT_EQ(u16, (std::vector<uint16_t>{3, 0, 0, 0, 65535, 0}));
    // 32s sets rounding toward zero itself, whatever the caller left.
    const std::vector<float> y = {2.5f, -2.5f, 0.49999997f, nan, nnan, 2147483648.0f};
    // Called under rounding to nearest, where a kernel that relied on its caller's mode would give
    // 1 for 0.49999997.
    const uint32_t after32 = UnderCsr(kDefaultCsr, [&] { k.s32(y.data(), s32.data(), 6, 0); });
    EXPECT_EQ(after32 & 0x6001u, 0u);
    // NaNs follow their sign: the positive one gives INT32_MAX and the negative one INT32_MIN.
    EXPECT_EQ(s32, (std::vector<int32_t>{3, -3, 0, INT32_MAX, INT32_MIN, INT32_MAX}));
    // -2147483648.6 rounds away from zero to -2147483649, which no int32 holds, so it must
    // saturate to INT32_MIN.
    const double d[] = {2.5, DFromBits(0x7FF8000000000000ull), -2147483648.6};
    UnderCsr(kDefaultCsr | kRz, [&] { k.d32(d, d32.data(), 3, 0); });
    EXPECT_EQ(d32, (std::vector<int32_t>{3, INT32_MAX, INT32_MIN}));
  }
}

// The half-precision kernels of one level. Halves travel as uint16_t bit patterns, so expected
// values can be compared exactly, NaNs included.
struct HalfSet {
  int level;
  // The trailing arguments differ by member: s16f and s32f take the count and rnd, f16s the count,
  // rnd and scale factor, and f32f the count alone, since every half is exactly a single.
  void (*s16f)(const int16_t*, uint16_t*, int32_t, int32_t);
  void (*f16s)(const uint16_t*, int16_t*, int32_t, int32_t, int32_t);
  void (*f32f)(const uint16_t*, float*, int32_t);
  void (*s32f)(const float*, uint16_t*, int32_t, int32_t);
};
const HalfSet kHalfSets[] = {{1, vexa_own_Convert16s16fRow_sse3, vexa_own_Convert16f16sRow_sse3,
                              vexa_own_Convert16f32fRow_sse3, vexa_own_Convert32f16fRow_sse3},
                             {4, vexa_own_Convert16s16fRow_sse41, vexa_own_Convert16f16sRow_sse41,
                              vexa_own_Convert16f32fRow_sse41, vexa_own_Convert32f16fRow_sse41},
                             {5, vexa_own_Convert16s16fRow_avx, vexa_own_Convert16f16sRow_avx,
                              vexa_own_Convert16f32fRow_avx, vexa_own_Convert32f16fRow_avx}};

// A row in its head, main blocks (of each kernel's size, chosen by the pointers' alignment),
// halving tail and single elements gives each element what a call for that element alone gives,
// writes nothing around the row, at every source and destination element offset from a 16-byte
// boundary and past the prefetching thresholds (2048 and 4096 elements). One level a case: the
// sweep is long under the sanitizers.
class ConvertKernelsRowShape : public ::testing::TestWithParam<int> {};

TEST_P(ConvertKernelsRowShape, KeepsEveryElement) {
  if (!Runs(GetParam())) GTEST_SKIP() << "level " << GetParam() << " is above this machine's";
  // One kernel with its types erased, so that a single loop can sweep them all. srcSize and
  // dstSize are element sizes in bytes; they decide which offsets are allowed, how the source is
  // filled and how far apart single elements lie. csr is the environment in force for both the
  // whole row and the single calls.
  struct K {
    const char* name;
    int level;
    size_t srcSize, dstSize;
    uint32_t csr;
    std::function<void(const void*, void*, int32_t)> run;
    // Without this mark an 8-byte source would be filled with doubles, whose bit patterns are poor
    // test data for an integer shift.
    bool s64 = false;  // 64-bit integer source
  };
  const uint32_t rz = kDefaultCsr | kRz;
  // Wraps a kernel that takes rnd and sf, fixing both by value and casting the pointers back to
  // the types FnArgs finds. The copies keep the wrapper valid after the loop that made it has
  // moved on.
  auto row = [](auto kernel, int32_t rnd, int32_t sf) {
    return [=](const void* s, void* d, int32_t n) {
      using Args = typename FnArgs<decltype(kernel)>::type;
      using S = std::tuple_element_t<0, Args>;
      using T = std::remove_pointer_t<std::tuple_element_t<1, Args>>;
      kernel(static_cast<S>(s), static_cast<T*>(d), n, rnd, sf);
    };
  };
  // The same for kernels with one extra argument after the count, the scale factor or shift.
  auto rnd2 = [](auto kernel, int32_t sf) {
    return [=](const void* s, void* d, int32_t n) {
      using Args = typename FnArgs<decltype(kernel)>::type;
      using S = std::tuple_element_t<0, Args>;
      using T = std::remove_pointer_t<std::tuple_element_t<1, Args>>;
      kernel(static_cast<S>(s), static_cast<T*>(d), n, sf);
    };
  };
  std::vector<K> ks;
  // sf 0 leaves the values as they are and sf 3 divides them by 8, so both the unscaled and the
  // scaled form of each row are swept.
  for (const FlagRows& f : kFlagRows)
    for (int32_t rnd : {0, 1})
      for (int32_t sf : {0, 3}) {
        ks.push_back({"row 8s", f.level, 4, 1, kDefaultCsr, row(f.s8, rnd, sf)});
        ks.push_back({"row 8u", f.level, 4, 1, kDefaultCsr, row(f.u8, rnd, sf)});
        ks.push_back({"row 16u", f.level, 4, 2, kDefaultCsr, row(f.u16, rnd, sf)});
        ks.push_back({"row 32s", f.level, 4, 4, kDefaultCsr, row(f.s32, rnd, sf)});
      }
  // The same families as in the half-away test above, here only compared with themselves: no
  // expected values are written out, so the sweep can take any input.
  struct Rnd2Set {
    int level;
    void (*s8)(const float*, int8_t*, int32_t, int32_t);
    void (*u8)(const float*, uint8_t*, int32_t, int32_t);
    void (*u16)(const float*, uint16_t*, int32_t, int32_t);
    void (*s32)(const float*, int32_t*, int32_t, int32_t);
    void (*d32)(const double*, int32_t*, int32_t, int32_t);
  } rnd2Sets[] = {{1, vexa_own_Convert32f8sRowRnd2_sse3, vexa_own_Convert32f8uRowRnd2_sse3,
                   vexa_own_Convert32f16uRowRnd2_sse3, vexa_own_Convert32f32sRowRnd2_sse3,
                   vexa_own_Convert64f32sRowRnd2_sse3},
                  {2, vexa_own_Convert32f8sRowRnd2_ssse3, vexa_own_Convert32f8uRowRnd2_ssse3,
                   vexa_own_Convert32f16uRowRnd2_ssse3, vexa_own_Convert32f32sRowRnd2_ssse3,
                   vexa_own_Convert64f32sRowRnd2_ssse3},
                  {4, vexa_own_Convert32f8sRowRnd2_sse41, vexa_own_Convert32f8uRowRnd2_sse41,
                   vexa_own_Convert32f16uRowRnd2_sse41, vexa_own_Convert32f32sRowRnd2_sse41,
                   vexa_own_Convert64f32sRowRnd2_sse41},
                  {5, vexa_own_Convert32f8sRowRnd2_avx, vexa_own_Convert32f8uRowRnd2_avx,
                   vexa_own_Convert32f16uRowRnd2_avx, vexa_own_Convert32f32sRowRnd2_avx,
                   vexa_own_Convert64f32sRowRnd2_avx}};
  for (const Rnd2Set& r : rnd2Sets)
    for (int32_t sf : {0, -2}) {
      ks.push_back({"rnd2 8s", r.level, 4, 1, rz, rnd2(r.s8, sf)});
      ks.push_back({"rnd2 8u", r.level, 4, 1, rz, rnd2(r.u8, sf)});
      ks.push_back({"rnd2 16u", r.level, 4, 2, rz, rnd2(r.u16, sf)});
      // The 32s rows run under the default register because they set rounding toward zero
      // themselves; their neighbours get it from the caller.
      ks.push_back({"rnd2 32s", r.level, 4, 4, kDefaultCsr, rnd2(r.s32, sf)});
      ks.push_back({"rnd2 64f", r.level, 8, 4, rz, rnd2(r.d32, sf)});
    }
  // Level 2's 64f row is added further down with the rest of its unit.
  for (auto [level, kernel] : {std::pair{1, &vexa_own_Convert64f32sRow_sse3},
                               std::pair{4, &vexa_own_Convert64f32sRow_sse41}})
    for (int32_t rnd : {0, 1})
      for (int32_t sf : {0, 3})
        ks.push_back({"row 64f", level, 8, 4, kDefaultCsr, row(kernel, rnd, sf)});

  // The third unit: widening to double (non-temporal stores lie beyond these lengths) and back.
  auto plain = [](auto kernel) {
    // For conversions whose only argument after the pointers is the count.
    return [=](const void* s, void* d, int32_t n) {
      using Args = typename FnArgs<decltype(kernel)>::type;
      using S = std::tuple_element_t<0, Args>;
      using T = std::remove_pointer_t<std::tuple_element_t<1, Args>>;
      kernel(static_cast<S>(s), static_cast<T*>(d), n);
    };
  };
  // Static, so the wrapper below can use its address without capturing it and the address stays
  // valid for as long as the wrappers are called.
  static const double kFactor = 0.3;
  auto scaled = [](auto kernel) {
    return [=](const void* s, void* d, int32_t n) {
      kernel(static_cast<const int16_t*>(s), static_cast<double*>(d), n, &kFactor);
    };
  };
  // The double-precision conversions of one level. s64k takes its factor by pointer, unlike the
  // scale factors elsewhere, and multiplies each integer by it.
  struct Third {
    int level;
    void (*f64)(const float*, double*, int32_t);
    void (*f32)(const double*, float*, int32_t);
    void (*s64)(const int16_t*, double*, int32_t);
    void (*s64k)(const int16_t*, double*, int32_t, const double*);
  } thirds[] = {{1, vexa_own_Convert32f64f_sse3, vexa_own_Convert64f32f_sse3,
                 vexa_own_Convert16s64f_sse3, vexa_own_Convert16s64fScaled_sse3},
                {2, vexa_own_Convert32f64f_ssse3, vexa_own_Convert64f32f_ssse3,
                 vexa_own_Convert16s64f_ssse3, vexa_own_Convert16s64fScaled_ssse3},
                {4, vexa_own_Convert32f64f_sse41, vexa_own_Convert64f32f_sse41,
                 vexa_own_Convert16s64f_sse41, vexa_own_Convert16s64fScaled_sse41}};
  for (const Third& t : thirds) {
    ks.push_back({"32f to 64f", t.level, 4, 8, kDefaultCsr, plain(t.f64)});
    ks.push_back({"64f to 32f", t.level, 8, 4, kDefaultCsr, plain(t.f32)});
    // Narrowing can be inexact, so it is run in a second rounding mode as well; the blocks and the
    // single calls have to agree in both.
    ks.push_back({"64f to 32f toward zero", t.level, 8, 4, rz, plain(t.f32)});
    ks.push_back({"16s to 64f", t.level, 2, 8, kDefaultCsr, plain(t.s64)});
    ks.push_back({"16s to 64f scaled", t.level, 2, 8, kDefaultCsr, scaled(t.s64k)});
  }

  // Half precision (levels 1, 4 and 5), 16f to 16s at scale factors that keep, grow, shrink and
  // drop the finite values.
  for (const HalfSet& h : kHalfSets) {
    for (int32_t rnd : {0, 1}) {
      ks.push_back(
          {"16s to 16f", h.level, 2, 2, kDefaultCsr, [=](const void* s, void* d, int32_t n) {
             h.s16f(static_cast<const int16_t*>(s), static_cast<uint16_t*>(d), n, rnd);
           }});
      ks.push_back(
          {"32f to 16f", h.level, 4, 2, kDefaultCsr, [=](const void* s, void* d, int32_t n) {
             h.s32f(static_cast<const float*>(s), static_cast<uint16_t*>(d), n, rnd);
           }});
      // Worked on the finite halves: sf 3 takes the largest, 65504, to 8188; -14 takes 1 to 16384;
      // -70 takes even the smallest, 2^-24, to 2^46 and so to saturation; 20 takes 65504 to about
      // 0.06 and so to 0.
      for (int32_t sf : {0, 3, -14, -70, 20})
        ks.push_back({"16f to 16s", h.level, 2, 2, kDefaultCsr, row(h.f16s, rnd, sf)});
    }
    ks.push_back(
        {"32f to 16f toward zero", h.level, 4, 2, rz, [=](const void* s, void* d, int32_t n) {
           h.s32f(static_cast<const float*>(s), static_cast<uint16_t*>(d), n, 1);
         }});
    ks.push_back({"16f to 32f", h.level, 2, 4, kDefaultCsr, plain(h.f32f)});
  }
  // The 64s to 32s rounding shift (levels 1, 2, 4 and 5).
  for (auto [level, kernel] : {std::pair{1, &vexa_own_Convert64s32sRowRnd2_sse3},
                               std::pair{2, &vexa_own_Convert64s32sRowRnd2_ssse3},
                               std::pair{4, &vexa_own_Convert64s32sRowRnd2_sse41},
                               std::pair{5, &vexa_own_Convert64s32sRowRnd2_avx}})
    for (int32_t sf : {1, 7, 31, 32})
      ks.push_back({"64s to 32s", level, 8, 4, kDefaultCsr, rnd2(kernel, sf), true});
  // Level 2's first unit: blocks of 16, 32 when scaling to 8s, 8u or 32s, prefetching past 2048.
  for (int32_t rnd : {0, 1})
    for (int32_t sf : {0, 3}) {
      ks.push_back(
          {"ssse3 8s", 2, 4, 1, kDefaultCsr, row(vexa_own_Convert32f8sRow_ssse3, rnd, sf)});
      ks.push_back(
          {"ssse3 8u", 2, 4, 1, kDefaultCsr, row(vexa_own_Convert32f8uRow_ssse3, rnd, sf)});
      ks.push_back(
          {"ssse3 16u", 2, 4, 2, kDefaultCsr, row(vexa_own_Convert32f16uRow_ssse3, rnd, sf)});
      ks.push_back(
          {"ssse3 32s", 2, 4, 4, kDefaultCsr, row(vexa_own_Convert32f32sRow_ssse3, rnd, sf)});
      ks.push_back(
          {"ssse3 64f", 2, 8, 4, kDefaultCsr, row(vexa_own_Convert64f32sRow_ssse3, rnd, sf)});
    }

  // Integers to floats (32s to single rounds in force).
  struct ToFloat {
    // Level 1 appears twice in the table below, for the Row and the RowAlt kernels, which go
    // through the same sweep.
    int level;
    void (*s8)(const int8_t*, float*, int32_t);
    void (*u8)(const uint8_t*, float*, int32_t);
    void (*s16)(const int16_t*, float*, int32_t);
    void (*u16)(const uint16_t*, float*, int32_t);
    void (*d)(const int32_t*, double*, int32_t);
    void (*f)(const int32_t*, float*, int32_t);
  } toFloats[] = {{1, vexa_own_Convert8s32fRow_sse3, vexa_own_Convert8u32fRow_sse3,
                   vexa_own_Convert16s32fRow_sse3, vexa_own_Convert16u32fRow_sse3,
                   vexa_own_Convert32s64fRow_sse3, vexa_own_Convert32s32fRow_sse3},
                  {1, vexa_own_Convert8s32fRowAlt_sse3, vexa_own_Convert8u32fRowAlt_sse3,
                   vexa_own_Convert16s32fRowAlt_sse3, vexa_own_Convert16u32fRowAlt_sse3,
                   vexa_own_Convert32s64fRowAlt_sse3, vexa_own_Convert32s32fRowAlt_sse3},
                  {2, vexa_own_Convert8s32fRow_ssse3, vexa_own_Convert8u32fRow_ssse3,
                   vexa_own_Convert16s32fRow_ssse3, vexa_own_Convert16u32fRow_ssse3,
                   vexa_own_Convert32s64fRow_ssse3, vexa_own_Convert32s32fRow_ssse3}};
  for (const ToFloat& t : toFloats) {
    ks.push_back({"8s to 32f", t.level, 1, 4, kDefaultCsr, plain(t.s8)});
    ks.push_back({"8u to 32f", t.level, 1, 4, kDefaultCsr, plain(t.u8)});
    ks.push_back({"16s to 32f", t.level, 2, 4, kDefaultCsr, plain(t.s16)});
    ks.push_back({"16u to 32f", t.level, 2, 4, kDefaultCsr, plain(t.u16)});
    ks.push_back({"32s to 64f", t.level, 4, 8, kDefaultCsr, plain(t.d)});
    ks.push_back({"32s to 32f", t.level, 4, 4, kDefaultCsr, plain(t.f)});
    // An int32 can have more bits than a single holds, so this conversion rounds and is repeated
    // in a second mode. The 8- and 16-bit sources fit exactly and need one mode only.
    ks.push_back({"32s to 32f toward zero", t.level, 4, 4, rz, plain(t.f)});
  }

  // Values that reach every bound, NaN of both signs, ties and overflow, in no pattern.
  const float pool[] = {2.5f,
                        -2.5f,
                        0.49999997f,
                        127.5f,
                        255.5f,
                        -0.0f,
                        1.0e10f,
                        -1.0e10f,
                        kInf,
                        -kInf,
                        65535.5f,
                        3.5f,
                        -128.5f,
                        40000.0f,
                        FromBits(0x7FC00000),
                        FromBits(0xFFC00001),
                        2147483648.0f,
                        7.25f,
                        65520.0f,
                        65504.0f,
                        4.4703484e-8f,  // 3 times 2^-26
                        2.9802322e-8f,  // 2^-25
                        6.0e-5f};
  // Number of singles. The fill below draws from both tables with one index, so this is also where
  // the indices of the doubles begin.
  constexpr int kPool = sizeof(pool) / sizeof(pool[0]);
  // Doubles add the 32-bit edges that no float holds.
  const double poolD[] = {2147483647.4, 2147483647.5, -2147483648.5,          -2147483648.6,
                          1e300,        -1e300,       3.4028235677973366e+38, 1e-310};
  constexpr int kPoolD = sizeof(poolD) / sizeof(poolD[0]);
  // Lengths at and around multiples of 4, 8, 16, 32 and 64, so that each block size meets an exact
  // fit, a remainder and a row shorter than a block. 3001 and 4200 lie past the two prefetching
  // thresholds.
  const int32_t lens[] = {1,  2,  3,  4,  5,  7,  8,  9,  12, 15, 16,   17,  23,
                          24, 31, 32, 33, 40, 47, 63, 64, 65, 95, 3001, 4200};
  // kMaxLen has to be at least the largest entry of lens. The pad must cover the alignment step (1
  // to 64 bytes) and the offset (at most 14): with 8-byte elements the longest row ends by byte
  // 33600 + 78 of 33728, which leaves at least 50 bytes behind it to watch.
  constexpr size_t kMaxLen = 4200, kPad = 64;
  std::vector<uint8_t> srcBytes(kMaxLen * 8 + kPad * 2), got(kMaxLen * 8 + kPad * 2),
      want(kMaxLen * 8 + kPad * 2);
  // A fixed start makes each run the same. The seed is carried on from case to case, so successive
  // rows get different values.
  uint32_t seed = 7;
  for (const K& k : ks) {
    // Each instance of the test builds the full list and runs only the entries of its own level.
    if (k.level != GetParam() || !Runs(k.level)) continue;
    // The offsets serve all element sizes and are thinned out inside: source offset 2 is used only
    // by 1- and 2-byte sources, destination offset 1 only by 1-byte results.
    for (size_t srcOff : {size_t{0}, size_t{4}, size_t{8}, size_t{12}, size_t{2}})
      for (size_t dstOff : {size_t{0}, size_t{1}, size_t{2}, size_t{4}, size_t{6}, size_t{8},
                            size_t{12}, size_t{14}})
        for (int32_t len : lens) {
          // Element-aligned pointers (the types ask for it); 8 is past every 16-byte boundary.
          if (srcOff % k.srcSize != 0 || dstOff % k.dstSize != 0) continue;
          // The prefetching rows: each pointer aligned to 16 bytes or not.
          if (len > 95 && (srcOff % 8 != 0 || dstOff % 8 != 0)) continue;
          SCOPED_TRACE(::testing::Message() << k.name << " level " << k.level << " src+" << srcOff
                                            << " dst+" << dstOff << " len " << len);
          // 64-byte aligned bases, so the offsets are the pointers' alignment.
          uint8_t* sBase =
              srcBytes.data() + (64 - reinterpret_cast<uintptr_t>(srcBytes.data()) % 64);
          uint8_t* src = sBase + srcOff;
          for (int32_t i = 0; i < len; ++i) {
            // A linear congruential step; the unsigned product wraps modulo 2^32 by definition.
            seed = seed * 1103515245u + 12345u;
            // Taken from the upper half, because the low bits of such a generator repeat after
            // short periods.
            const uint32_t pick = (seed >> 16) % (kPool + kPoolD);
            // An index that falls in the table of doubles gives a single-precision source 0.0,
            // which keeps one draw per element for both kinds.
            const float v = pick < kPool ? pool[pick] : 0.0f;
            const double dv = pick < kPool ? static_cast<double>(v) : poolD[pick - kPool];
            if (k.s64) {  // every size, from in range to saturating
              // Joins two 32-bit words into a 64-bit pattern and shifts it right by 0 to 39 places
              // with its sign kept. Small shifts leave values that saturate, large ones values
              // that fit after the kernel's own shift.
              const int64_t x = static_cast<int64_t>((static_cast<uint64_t>(seed) << 32) |
                                                     (seed * 2654435761u)) >>
                                (seed % 40);
              // The buffer is bytes, so values are copied in and not stored through a pointer of
              // another type.
              std::memcpy(src + 8 * i, &x, 8);
            } else if (k.srcSize == 1)
              src[i] = static_cast<uint8_t>(seed >> 8);
            else if (k.srcSize == 2)
              std::memcpy(src + 2 * i, &seed, 2);
            else if (k.srcSize == 4)
              std::memcpy(src + 4 * i, &v, 4);
            else
              std::memcpy(src + 8 * i, &dv, 8);
          }
          const size_t dstLen = static_cast<size_t>(len) * k.dstSize;
          uint8_t* gBase = got.data() + (64 - reinterpret_cast<uintptr_t>(got.data()) % 64);
          uint8_t* wBase = want.data() + (64 - reinterpret_cast<uintptr_t>(want.data()) % 64);
          // Both buffers are refilled in full for each case, so bytes left by an earlier, longer
          // row cannot pass for output of this one.
          std::memset(got.data(), 0xA5, got.size());
          std::memset(want.data(), 0xA5, want.size());
          UnderCsr(k.csr, [&] {
            // First the whole row in one call, then each element in a call of its own at the same
            // place in the second buffer. A call of length 1 cannot use a block, so it stands as
            // the reference for them all.
            k.run(src, gBase + dstOff, len);
            for (int32_t i = 0; i < len; ++i)
              k.run(src + k.srcSize * i, wBase + dstOff + k.dstSize * i, 1);
          });
          // Compares bits and not numbers: equal NaNs would differ as numbers, and -0.0 and 0.0
          // would be taken as equal.
          ASSERT_EQ(0, std::memcmp(gBase + dstOff, wBase + dstOff, dstLen));
          // Nothing written around the row (one search a side: the sweep is long).
          const uint8_t* rowBegin = gBase + dstOff;
          const uint8_t* rowEnd = rowBegin + dstLen;
          const uint8_t* end = got.data() + got.size();
          auto stray = [](uint8_t b) { return b != 0xA5; };
          // Searches from the start of the buffer, not of the aligned base, so a store well before
          // the row is found too. A result equal to rowBegin means that no byte changed.
          const uint8_t* before =
              std::find_if(static_cast<const uint8_t*>(got.data()), rowBegin, stray);
          ASSERT_EQ(before, rowBegin) << "byte " << (before - got.data());
          const uint8_t* after = std::find_if(rowEnd, end, stray);
          ASSERT_EQ(after, end) << "byte " << (after - got.data());
        }
  }
}

// The sweep runs only kernels whose level equals the parameter, so a kernel added with a level
// outside this list would be passed over without a failure.
INSTANTIATE_TEST_SUITE_P(Levels, ConvertKernelsRowShape, ::testing::Values(1, 2, 4, 5),
                         [](const auto& info) { return "L" + std::to_string(info.param); });

TEST(ConvertKernels, DoubleToIntegerWithFlag) {
  for (auto [level, kernel] : {std::pair{1, &vexa_own_Convert64f32sRow_sse3},
                               std::pair{4, &vexa_own_Convert64f32sRow_sse41}}) {
    if (!Runs(level)) continue;
    // 2147483647.4 must not saturate early, and -2147483648.6 gives INT32_MIN in both modes:
    // rounded to -2147483649 it saturates, cut to -2147483648 it just fits. 1e300 has to reach
    // INT32_MAX although the SSE conversion gives 0x80000000 for it.
    const double x[] = {2147483647.4, -2147483648.6, DFromBits(0x7FF8000000000000ull), 2.5, 1e300};
    for (int32_t rnd : {0, 1}) {
      int32_t out[5];
      kernel(x, out, 5, rnd, 0);
      EXPECT_EQ(out[0], 2147483647);
      EXPECT_EQ(out[1], INT32_MIN);
      EXPECT_EQ(out[2], 0);
      EXPECT_EQ(out[3], 2);
      EXPECT_EQ(out[4], 2147483647);
    }
  }
}

TEST(ConvertKernels, RoundingShiftOf64BitValues) {
  // Paired with levels by position, so the two arrays must keep the same order and the loop bound
  // their length.
  void (*kernels[])(const int64_t*, int32_t*, int32_t, int32_t) = {
      vexa_own_Convert64s32sRowRnd2_sse3, vexa_own_Convert64s32sRowRnd2_ssse3,
      vexa_own_Convert64s32sRowRnd2_sse41, vexa_own_Convert64s32sRowRnd2_avx};
  const int levels[] = {1, 2, 4, 5};
  for (int k = 0; k < 4; ++k) {
    if (!Runs(levels[k])) continue;
    // With a shift of 1, odd values are ties and go away from zero: 3 gives 2, -3 gives -2 and 1
    // gives 1. 4294967295 is 2147483647.5 after the shift and rounds past the bound, so saturation
    // must take the rounding into account. INT64_MAX would overflow if a rounding term were added
    // to it in 64 bits.
    const int64_t x[] = {3, -3, 5, -5, 1, -1, 4294967295LL, INT64_MIN, INT64_MAX};
    int32_t out[9];
    kernels[k](x, out, 9, 1);
    EXPECT_EQ(std::vector<int32_t>(out, out + 9),
              (std::vector<int32_t>{2, -2, 3, -3, 1, -1, INT32_MAX, INT32_MIN, INT32_MAX}));
    // 34359738360 over 16 is 2147483647.5 again, now at a shift of 4. -24 is -1.5 and gives -2; 40
    // is 2.5 and gives 3.
    const int64_t y[] = {34359738360LL, 16, -24, 40};
    kernels[k](y, out, 4, 4);
    EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{INT32_MAX, 1, -2, 3}));
    // At 32 the divisor no longer fits 32 bits. INT64_MAX comes to just under 2^31, rounds up to
    // it and saturates; the small values vanish, the negative one to 0 and not to -1 as a bare
    // arithmetic shift would give.
    const int64_t z[] = {INT64_MAX, -7, 7, 9};
    kernels[k](z, out, 4, 32);
    EXPECT_EQ(std::vector<int32_t>(out, out + 4), (std::vector<int32_t>{INT32_MAX, 0, 0, 0}));
  }
}

TEST(ConvertKernels, DoublePrecisionUnit) {
  if (!Runs(4)) GTEST_SKIP() << "needs SSE4.1";
  // Values beyond single precision saturate to the largest finite single and do not become
  // infinite, even when the source is infinite. The NaN gives the positive maximum, and 0.1 shows
  // the ordinary rounding to the nearest single.
  const double x[] = {1.0e300, -std::numeric_limits<double>::infinity(),
                      DFromBits(0x7FF8000000000000ull), 0.1};
  float out[4];
  vexa_own_Convert64f32f_sse41(x, out, 4);
  EXPECT_EQ(out[0], 3.4028235e+38f);
  EXPECT_EQ(out[1], -3.4028235e+38f);
  EXPECT_EQ(out[2], 3.4028235e+38f);
  EXPECT_EQ(out[3], 0.1f);
  const int16_t s[] = {-3, 32767};
  // The factor is a power of two, so the products -1.5 and 16383.5 are exact and can be compared
  // with plain equality.
  const double half = 0.5;
  double d[2];
  vexa_own_Convert16s64fScaled_sse41(s, d, 2, &half);
  EXPECT_EQ(d[0], -1.5);
  EXPECT_EQ(d[1], 16383.5);
}

// Rows on both sides of each non-temporal threshold give exact widenings everywhere.
TEST(ConvertKernels, WideningAcrossTheNonTemporalThresholds) {
  // Each len is the row without its head element; the call below passes len + 1, so the part that
  // starts at the 16-byte boundary is exactly len long. The pairs 174770 and 174771, and 349533
  // and 349534, differ by that one element.
  struct Case {
    int level;
    void (*f)(const float*, double*, int32_t);
    int32_t len;
  } cases[] = {{1, vexa_own_Convert32f64f_sse3, 174770},
               {1, vexa_own_Convert32f64f_sse3, 174771},
               {2, vexa_own_Convert32f64f_ssse3, 349533},
               {2, vexa_own_Convert32f64f_ssse3, 349534},
               {4, vexa_own_Convert32f64f_sse41, 349534}};
  for (const Case& c : cases) {
    if (!Runs(c.level)) continue;
    std::vector<float> x(c.len + 1);
    // Mostly not whole numbers, so the singles have full mantissas. Every single is exactly a
    // double, which makes equality the right check.
    for (int32_t i = 0; i <= c.len; ++i) x[i] = static_cast<float>(i) * 0.37f;
    // One place more than the row needs, because dst may start at the second element.
    std::vector<double> y(c.len + 2, -1.0);
    // One element of head: the destination is 8 past a 16-byte boundary.
    double* dst = reinterpret_cast<uintptr_t>(y.data()) % 16 ? y.data() : y.data() + 1;
    c.f(x.data(), dst, c.len + 1);
    for (int32_t i = 0; i <= c.len; ++i) ASSERT_EQ(dst[i], static_cast<double>(x[i])) << i;
  }
  for (auto [level, f] :
       {std::pair{1, &vexa_own_Convert16s64f_sse3}, std::pair{2, &vexa_own_Convert16s64f_ssse3}}) {
    if (!Runs(level)) continue;
    const int32_t len = 419440;
    std::vector<int16_t> x(len);
    // The product stays within int (at most about 2.9 million) and the cast wraps it, so values of
    // both signs recur throughout the row.
    for (int32_t i = 0; i < len; ++i) x[i] = static_cast<int16_t>(i * 7);
    std::vector<double> y(len);
    f(x.data(), y.data(), len);
    for (int32_t i = 0; i < len; ++i) ASSERT_EQ(y[i], static_cast<double>(x[i])) << i;
  }
}

TEST(ConvertKernels, HalfPrecisionEdgeCases) {
  for (const HalfSet& k : kHalfSets) {
    if (!Runs(k.level)) continue;
    SCOPED_TRACE(k.level);
    // A half has 11 significant bits, so from 2048 to 4096 it holds even integers only. 2049 is a
    // tie that goes to 2048 (0x6800), 2051 a tie that goes to 2052 (0x6802), and 32767 rounds up
    // to 32768 (0x7800).
    const int16_t ints[] = {2049, 2051, 32767, -32768, 0, 1, -1, 2050};
    uint16_t h[8];
    k.s16f(ints, h, 8, 1);
    EXPECT_EQ(
        std::vector<uint16_t>(h, h + 8),
        (std::vector<uint16_t>{0x6800, 0x6802, 0x7800, 0xF800, 0x0000, 0x3C00, 0xBC00, 0x6801}));
    // Toward zero 2051 falls to 2050 (0x6801) and 32767 to 32752 (0x77FF). The last four inputs
    // are exact halves in any mode, so only the first four are compared.
    k.s16f(ints, h, 8, 0);
    EXPECT_EQ(std::vector<uint16_t>(h, h + 4),
              (std::vector<uint16_t>{0x6800, 0x6801, 0x77FF, 0xF800}));

    // Infinities saturate by sign and NaNs give 0, whatever the factor. 0x3E00 is 1.5 and gives 2
    // or 1 by rnd. 0x0001 is 2^-24: sf -23 makes it 0.5, a tie that goes to 0, and -24 makes it 1.
    // 65504 at sf 17 is just under 0.5 and gives 0. INT32_MIN cannot be negated in 32 bits, yet
    // has to act as a huge upward scale.
    struct F16s {
      uint16_t h;
      int32_t rnd, sf;
      int16_t want;
    } f16s[] = {{0x7C00, 1, 0, 32767},  {0x7C00, 1, 20, 32767},    {0x7C00, 0, -5, 32767},
                {0xFC00, 1, 0, -32768}, {0xFC00, 0, 20, -32768},   {0xFC00, 1, -5, -32768},
                {0x7E00, 1, 0, 0},      {0xFE01, 0, -5, 0},        {0x7C01, 1, 20, 0},
                {0x3E00, 1, 0, 2},      {0x3E00, 0, 0, 1},         {0x3C00, 1, -14, 16384},
                {0x3C00, 1, 0, 1},      {0x7BFF, 1, 0, 32767},     {0x7BFF, 1, 17, 0},
                {0x0000, 1, -30, 0},    {0x0000, 1, 100, 0},       {0x0001, 1, -23, 0},
                {0x0001, 1, -24, 1},    {0xFBFF, 1, -100, -32768}, {0x3C00, 1, INT32_MIN, 32767}};
    for (const F16s& c : f16s) {
      // 0x55 is none of the wanted values, so a kernel that wrote nothing would fail.
      int16_t out = 0x55;
      k.f16s(&c.h, &out, 1, c.rnd, c.sf);
      EXPECT_EQ(out, c.want) << std::hex << c.h << std::dec << " rnd " << c.rnd << " sf " << c.sf;
    }

    const uint16_t halves[] = {0x3C00, 0x7C00, 0x0001, 0x7E00, 0xFC00, 0x8000, 0x7D00};
    float f[7];
    k.f32f(halves, f, 7);
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], kInf);
    EXPECT_EQ(f[2], std::ldexp(1.0f, -24));
    // A NaN never compares equal, so it is checked through its bits.
    uint32_t bits;
    std::memcpy(&bits, &f[3], 4);
    EXPECT_EQ(bits, 0x7FC00000u);
    EXPECT_EQ(f[4], -kInf);
    // -0.0 equals 0.0 as a number, so the sign bit is checked as well.
    EXPECT_TRUE(std::signbit(f[5]) && f[5] == 0.0f);
    std::memcpy(&bits, &f[6], 4);
    EXPECT_EQ(bits, 0x7FE00000u);  // the signalling NaN comes out quiet
    // 0x40 is the denormals-are-zero bit of MXCSR. The smallest subnormal half, which gave 2^-24
    // above, has to come out as 0 with it set.
    UnderCsr(kDefaultCsr | 0x40u, [&] { k.f32f(halves + 2, f, 1); });
    EXPECT_EQ(f[0], 0.0f);

    // 65520 lies midway between the largest half, 65504, and 65536. Values just below it round to
    // 65504, and the tie itself goes to infinity. At the other end 2^-25 is midway between 0 and
    // 2^-24 and goes to 0, while 3 * 2^-26 is three quarters of the way and goes up.
    const float singles[] = {65519.0f,
                             65520.0f,
                             std::ldexp(1.0f, -25),
                             3 * std::ldexp(1.0f, -26),
                             -0.0f,
                             FromBits(0x7FC00000),
                             std::ldexp(1.0f, -24),
                             kInf,
                             65519.99f,
                             1e10f};
    uint16_t n[10], z[10];
    k.s32f(singles, n, 10, 1);
    k.s32f(singles, z, 10, 0);
    EXPECT_EQ(std::vector<uint16_t>(n, n + 10),
              (std::vector<uint16_t>{0x7BFF, 0x7C00, 0x0000, 0x0001, 0x8000, 0x7FFF, 0x0001, 0x7C00,
                                     0x7BFF, 0x7C00}));
    // Toward zero a finite value never becomes infinite: 65520 and 1e10 stop at 0x7BFF, while a
    // true infinity stays 0x7C00. The NaN pattern depends on rnd too, 0x7FFF with 1 and 0x7E00
    // with 0.
    EXPECT_EQ(std::vector<uint16_t>(z, z + 10),
              (std::vector<uint16_t>{0x7BFF, 0x7BFF, 0x0000, 0x0000, 0x8000, 0x7E00, 0x0001, 0x7C00,
                                     0x7BFF, 0x7BFF}));
  }
}

// Every half and every 16-bit integer: level 5 as level 4, rows as single elements, and halves
// round-trip through single.
TEST(ConvertKernels, HalfKernelsOverAllInputs) {
  if (!Runs(5)) GTEST_SKIP() << "needs AVX";
  std::vector<uint16_t> all(65536);
  for (int i = 0; i < 65536; ++i) all[i] = static_cast<uint16_t>(i);
  std::vector<float> f4(65536), f5(65536);
  vexa_own_Convert16f32fRow_sse41(all.data(), f4.data(), 65536);
  vexa_own_Convert16f32fRow_avx(all.data(), f5.data(), 65536);
  // Compared as bytes, since the NaN inputs would never compare equal as floats.
  EXPECT_EQ(std::memcmp(f4.data(), f5.data(), f4.size() * 4), 0);
  std::vector<uint16_t> back(65536);
  vexa_own_Convert32f16fRow_sse41(f4.data(), back.data(), 65536, 1);
  for (int i = 0; i < 65536; ++i) {
    // An exponent of all ones with a nonzero fraction. These are left out because the way back
    // gives NaNs a pattern of its own choosing, so their payloads do not return.
    const bool nan = (i & 0x7C00) == 0x7C00 && (i & 0x3FF) != 0;
    if (!nan) {
      ASSERT_EQ(back[i], all[i]) << std::hex << i;
    }
  }
  for (int32_t rnd : {0, 1})
    for (int32_t sf : {0, 1, 5, -5, 16, 17, -24}) {
      std::vector<int16_t> a(65536), b(65536);
      vexa_own_Convert16f16sRow_sse41(all.data(), a.data(), 65536, rnd, sf);
      vexa_own_Convert16f16sRow_avx(all.data(), b.data(), 65536, rnd, sf);
      ASSERT_EQ(a, b) << rnd << " " << sf;
      std::vector<uint16_t> c(65536), d(65536);
      // The same 65536 patterns read as signed cover every int16. This conversion takes no scale
      // factor, so its result depends on rnd alone.
      vexa_own_Convert16s16fRow_sse41(reinterpret_cast<const int16_t*>(all.data()), c.data(), 65536,
                                      rnd);
      vexa_own_Convert16s16fRow_avx(reinterpret_cast<const int16_t*>(all.data()), d.data(), 65536,
                                    rnd);
      ASSERT_EQ(c, d);
      // The blocks give what single elements give, for every input.
      std::vector<int16_t> one(65536);
      std::vector<uint16_t> oneHalf(65536);
      for (int i = 0; i < 65536; ++i) {
        // One element per call, at each address in turn, so no block is ever used.
        vexa_own_Convert16f16sRow_sse41(&all[i], &one[i], 1, rnd, sf);
        vexa_own_Convert16s16fRow_sse41(reinterpret_cast<const int16_t*>(&all[i]), &oneHalf[i], 1,
                                        rnd);
      }
      ASSERT_EQ(a, one) << rnd << " " << sf;
      ASSERT_EQ(c, oneHalf);
    }
  std::vector<float> oneSingle(65536);
  for (int i = 0; i < 65536; ++i) vexa_own_Convert16f32fRow_sse41(&all[i], &oneSingle[i], 1);
  EXPECT_EQ(std::memcmp(f4.data(), oneSingle.data(), f4.size() * 4), 0);
}

// Level 2's first unit gives level 1's results for every value that is not a NaN, for scale
// factors from -127 to 126; its NaNs follow the sign bit.
TEST(ConvertKernels, Ssse3RowsMatchSse3ButForNans) {
  if (!Runs(2)) GTEST_SKIP() << "needs SSSE3";
  std::mt19937 rng(11);
  std::vector<float> x(3000);
  // Half of the values are random bit patterns, reaching all exponents, and half are integers
  // shifted right by 0 to 23 places, which land in or near the ranges of the integer results far
  // more often.
  for (auto& v : x) {
    do {
      v = rng() % 2 ? FromBits(rng())
                    : static_cast<float>(static_cast<int32_t>(rng()) >> (rng() % 24));
    } while (std::isnan(v));
  }
  // Written over the random values so that both infinities and both int32 edges are present in
  // each run, and within the first eight elements that the flag check below converts.
  x[0] = kInf;
  x[1] = -kInf;
  x[2] = 2147483648.0f;
  x[3] = -2147483648.0f;
  for (int32_t sf : {0, 1, -1, 7, -20, 31, 100, 126, -127})
    for (int32_t rnd : {0, 1})
      for (uint32_t csr : {kDefaultCsr, kDefaultCsr | kUp | 1u}) {
        SCOPED_TRACE(::testing::Message() << "sf " << sf << " rnd " << rnd << " csr " << csr);
        EXPECT_EQ(Kernel<int8_t>(vexa_own_Convert32f8sRow_ssse3, x, rnd, sf, csr),
                  Kernel<int8_t>(vexa_own_Convert32f8sRow_sse3, x, rnd, sf, csr));
        EXPECT_EQ(Kernel<uint8_t>(vexa_own_Convert32f8uRow_ssse3, x, rnd, sf, csr),
                  Kernel<uint8_t>(vexa_own_Convert32f8uRow_sse3, x, rnd, sf, csr));
        EXPECT_EQ(Kernel<uint16_t>(vexa_own_Convert32f16uRow_ssse3, x, rnd, sf, csr),
                  Kernel<uint16_t>(vexa_own_Convert32f16uRow_sse3, x, rnd, sf, csr));
        EXPECT_EQ(Kernel<int32_t>(vexa_own_Convert32f32sRow_ssse3, x, rnd, sf, csr),
                  Kernel<int32_t>(vexa_own_Convert32f32sRow_sse3, x, rnd, sf, csr));
        // A separate short call, because Kernel does not hand back the register.
        std::vector<int32_t> out(8);
        const uint32_t after = UnderCsr(
            csr, [&] { vexa_own_Convert32f32sRow_ssse3(x.data(), out.data(), 8, rnd, sf); });
        EXPECT_EQ(after & 0x6001u, csr & 0x6001u);
      }
  // 1.0 follows the NaNs to show that its neighbours in the vector do not disturb it.
  const std::vector<float> nans = {FromBits(0x7FC00000), FromBits(0xFFC00000), 1.0f};
  // The positive NaN gives 0 and the negative one the lower bound, here -128. For the unsigned
  // types the lower bound is 0, so both signs look alike there.
  EXPECT_EQ(Kernel<int8_t>(vexa_own_Convert32f8sRow_ssse3, nans, 1, 0),
            (std::vector<int8_t>{0, -128, 1}));
  EXPECT_EQ(Kernel<uint8_t>(vexa_own_Convert32f8uRow_ssse3, nans, 1, 0),
            (std::vector<uint8_t>{0, 0, 1}));
  EXPECT_EQ(Kernel<uint16_t>(vexa_own_Convert32f16uRow_ssse3, nans, 0, 0),
            (std::vector<uint16_t>{0, 0, 1}));
  EXPECT_EQ(Kernel<int32_t>(vexa_own_Convert32f32sRow_ssse3, nans, 1, 0),
            (std::vector<int32_t>{0, INT32_MIN, 1}));
  // In doubles the signalling NaN goes its own way: it gives INT32_MAX, where the quiet ones give
  // 0 or INT32_MIN by sign.
  const double d[] = {DFromBits(0x7FF0000000000001ull),
                      DFromBits(0x7FF8000000000000ull),
                      DFromBits(0xFFF8000000000000ull),
                      3e9,
                      -3e9,
                      2.5};
  int32_t out[6];
  vexa_own_Convert64f32sRow_ssse3(d, out, 6, 1, 0);
  EXPECT_EQ(std::vector<int32_t>(out, out + 6),
            (std::vector<int32_t>{INT32_MAX, 0, INT32_MIN, INT32_MAX, INT32_MIN, 2}));
}

TEST(ConvertKernels, IntegersToFloats) {
  struct Set {
    int level;
    void (*s8)(const int8_t*, float*, int32_t);
    void (*u8)(const uint8_t*, float*, int32_t);
    void (*s16)(const int16_t*, float*, int32_t);
    void (*u16)(const uint16_t*, float*, int32_t);
    void (*d32)(const int32_t*, double*, int32_t);
    void (*f32)(const int32_t*, float*, int32_t);
  } sets[] = {{1, vexa_own_Convert8s32fRow_sse3, vexa_own_Convert8u32fRow_sse3,
               vexa_own_Convert16s32fRow_sse3, vexa_own_Convert16u32fRow_sse3,
               vexa_own_Convert32s64fRow_sse3, vexa_own_Convert32s32fRow_sse3},
              {1, vexa_own_Convert8s32fRowAlt_sse3, vexa_own_Convert8u32fRowAlt_sse3,
               vexa_own_Convert16s32fRowAlt_sse3, vexa_own_Convert16u32fRowAlt_sse3,
               vexa_own_Convert32s64fRowAlt_sse3, vexa_own_Convert32s32fRowAlt_sse3},
              {2, vexa_own_Convert8s32fRow_ssse3, vexa_own_Convert8u32fRow_ssse3,
               vexa_own_Convert16s32fRow_ssse3, vexa_own_Convert16u32fRow_ssse3,
               vexa_own_Convert32s64fRow_ssse3, vexa_own_Convert32s32fRow_ssse3}};
  std::vector<uint16_t> all(65536);
  for (int i = 0; i < 65536; ++i) all[i] = static_cast<uint16_t>(i);
  std::vector<float> f(65536);
  for (const Set& k : sets) {
    if (!Runs(k.level)) continue;
    // The table's first 256 bytes serve as the 8-bit source, and the expected value is read back
    // through the same pointer type.
    k.s8(reinterpret_cast<const int8_t*>(all.data()), f.data(), 256);
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(f[i], static_cast<float>(reinterpret_cast<const int8_t*>(all.data())[i]));
    k.u8(reinterpret_cast<const uint8_t*>(all.data()), f.data(), 256);
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(f[i], static_cast<float>(reinterpret_cast<const uint8_t*>(all.data())[i]));
    k.s16(reinterpret_cast<const int16_t*>(all.data()), f.data(), 65536);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(f[i], static_cast<float>(static_cast<int16_t>(i)));
    k.u16(all.data(), f.data(), 65536);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(f[i], static_cast<float>(i));
    // 16777217 is 2^24 + 1, the first positive integer a single cannot hold. A double holds each
    // of these exactly, so only the single conversion rounds.
    const int32_t big[] = {16777217, -16777217, INT32_MAX, INT32_MIN, 3};
    double d[5];
    k.d32(big, d, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d[i], static_cast<double>(big[i]));
    float s[5];
    k.f32(big, s, 5);
    // To nearest, the tie between 16777216 and 16777218 goes to the even mantissa, 16777216.
    EXPECT_EQ(s[0], 16777216.0f);
    // These rows follow the rounding in force: upwards, 16777217 becomes 16777218, and -16777217
    // becomes -16777216, which is up for a negative number.
    UnderCsr(kDefaultCsr | kUp, [&] { k.f32(big, s, 5); });
    EXPECT_EQ(s[0], 16777218.0f);
    EXPECT_EQ(s[1], -16777216.0f);
  }
}

// Every kernel reads and writes only its rows: both end at a guard page, rows of every short
// length at every element offset from a 16-byte boundary, and the bytes before the destination
// are untouched.
TEST(ConvertKernels, RowsStayInsideTheirArrays) {
  // A smaller form of the sweep's entry. It needs no environment of its own, since all entries run
  // in one, and has no name: failures are reported by position in the list.
  struct K {
    int level;
    size_t srcSize, dstSize;
    std::function<void(const void*, void*, int32_t)> run;
  };
  // A sample of the conversions spread over the levels, with the extra arguments fixed in each
  // wrapper. The sizes must match the casts beside them, since the buffers are laid out from the
  // sizes alone.
  std::vector<K> ks = {
      {1, 4, 1,
       [](const void* s, void* d, int32_t n) {
         vexa_own_Convert32f8sRow_sse3(static_cast<const float*>(s), static_cast<int8_t*>(d), n, 1,
                                       2);
       }},
      {4, 4, 1,
       [](const void* s, void* d, int32_t n) {
         vexa_own_Convert32f8uRow_sse41(static_cast<const float*>(s), static_cast<uint8_t*>(d), n,
                                        0, -1);
       }},
      {5, 4, 2,
       [](const void* s, void* d, int32_t n) {
         vexa_own_Convert32f16uRow_avx(static_cast<const float*>(s), static_cast<uint16_t*>(d), n,
                                       1, 0);
       }},
      {2, 4, 4,
       [](const void* s, void* d, int32_t n) {
         vexa_own_Convert32f32sRow_ssse3(static_cast<const float*>(s), static_cast<int32_t*>(d), n,
                                         1, 3);
       }},
      {2, 8, 4,
       [](const void* s, void* d, int32_t n) {
         vexa_own_Convert64f32sRow_ssse3(static_cast<const double*>(s), static_cast<int32_t*>(d), n,
                                         0, 0);
       }},
      {4, 8, 4,
       [](const void* s, void* d, int32_t n) {
         vexa_own_Convert64f32sRowRnd2_sse41(static_cast<const double*>(s),
                                             static_cast<int32_t*>(d), n, 1);
       }},
      {1, 4, 1,
       [](const void* s, void* d, int32_t n) {
         vexa_own_Convert32f8sRowRnd2_sse3(static_cast<const float*>(s), static_cast<int8_t*>(d), n,
                                           0);
       }},
      {5, 8, 4,
       [](const void* s, void* d, int32_t n) {
         vexa_own_Convert64s32sRowRnd2_avx(static_cast<const int64_t*>(s), static_cast<int32_t*>(d),
                                           n, 3);
       }},
      {1, 2, 2,
       [](const void* s, void* d, int32_t n) {
         vexa_own_Convert16s16fRow_sse3(static_cast<const int16_t*>(s), static_cast<uint16_t*>(d),
                                        n, 1);
       }},
      {4, 2, 2,
       [](const void* s, void* d, int32_t n) {
         vexa_own_Convert16f16sRow_sse41(static_cast<const uint16_t*>(s), static_cast<int16_t*>(d),
                                         n, 1, 0);
       }},
      {5, 2, 4,
       [](const void* s, void* d, int32_t n) {
         vexa_own_Convert16f32fRow_avx(static_cast<const uint16_t*>(s), static_cast<float*>(d), n);
       }},
      {1, 4, 2,
       [](const void* s, void* d, int32_t n) {
         vexa_own_Convert32f16fRow_sse3(static_cast<const float*>(s), static_cast<uint16_t*>(d), n,
                                        0);
       }},
      {2, 4, 8,
       [](const void* s, void* d, int32_t n) {
         vexa_own_Convert32f64f_ssse3(static_cast<const float*>(s), static_cast<double*>(d), n);
       }},
      {4, 8, 4,
       [](const void* s, void* d, int32_t n) {
         vexa_own_Convert64f32f_sse41(static_cast<const double*>(s), static_cast<float*>(d), n);
       }},
      {5, 2, 8,
       [](const void* s, void* d, int32_t n) {
         // The factor is passed by address and lives until the call returns.
         const double k = 0.25;
         vexa_own_Convert16s64fScaled_avx(static_cast<const int16_t*>(s), static_cast<double*>(d),
                                          n, &k);
       }},
      {1, 1, 4,
       [](const void* s, void* d, int32_t n) {
         vexa_own_Convert8s32fRowAlt_sse3(static_cast<const int8_t*>(s), static_cast<float*>(d), n);
       }},
      {2, 4, 4,
       [](const void* s, void* d, int32_t n) {
         vexa_own_Convert32s32fRow_ssse3(static_cast<const int32_t*>(s), static_cast<float*>(d), n);
       }},
  };
  for (size_t ki = 0; ki < ks.size(); ++ki) {
    const K& k = ks[ki];
    if (!Runs(k.level)) continue;
    // From a single element to a row long enough for several vectors with and without a remainder.
    for (int32_t len : {1, 2, 3, 5, 8, 17, 40})
      for (size_t off = 0; off < 16; off += k.dstSize) {
        // The 64 spare bytes lie before the row. The offset is below 16, so the destination starts
        // at least 49 bytes into its buffer and there is always a stretch before it to check.
        primstest::GuardedBuffer sb(len * k.srcSize + 64), db(len * k.dstSize + 64);
        // Random bytes are enough, as this test looks at where the kernels read and write and not
        // at what they compute.
        sb.Fill(static_cast<uint32_t>(len + off));
        std::memset(db.data(), 0xA5, db.size());
        // The source row ends exactly at the guard page, so reading even one byte past it faults.
        const uint8_t* src = sb.end() - len * k.srcSize;
        // The destination ends `off` bytes before its guard page, which moves its start.
        uint8_t* dst = db.end() - len * k.dstSize - off;
        // Rounding toward zero is what some of the half-away kernels expect from their caller; for
        // the others it is just one more mode.
        UnderCsr(kDefaultCsr | kRz, [&] { k.run(src, dst, len); });
        for (const uint8_t* p = db.data(); p < dst; ++p) ASSERT_EQ(*p, 0xA5) << ki << " " << len;
        // With a nonzero offset a store just past the row would still hit ordinary memory, so
        // those bytes are checked by value. At offset 0 the guard page itself does the work.
        for (const uint8_t* p = dst + len * k.dstSize; p < db.end(); ++p)
          ASSERT_EQ(*p, 0xA5) << ki << " " << len;
      }
  }
}

// An element's result does not depend on the phase of the row that computes it: a whole row
// equals the same elements converted one call at a time.
TEST(ConvertKernels, RowResultsDoNotDependOnThePhase) {
  std::mt19937 rng(5);
  // An odd length, so a row of whole vectors always leaves something over.
  std::vector<float> x(203);
  for (auto& v : x)
    v = rng() % 2 ? FromBits(rng())
                  : static_cast<float>(static_cast<int32_t>(rng()) >> (rng() % 28));
  // Generic over the kernel and its extra arguments, which are passed on after a count of 1. It
  // converts the shared x, so out must have room for all of it.
  auto oneByOne = [&](auto kernel, auto* out, auto... args) {
    for (size_t i = 0; i < x.size(); ++i) kernel(&x[i], out + i, 1, args...);
  };
  // No scaling, division by 8 and multiplication by 512, which pushes many more values into
  // saturation.
  for (int32_t sf : {0, 3, -9}) {
    for (const FlagRows& k : kFlagRows) {
      if (!Runs(k.level)) continue;
      for (int32_t rnd : {0, 1}) {
        std::vector<int8_t> a8(x.size()), b8(x.size());
        std::vector<uint8_t> au(x.size()), bu(x.size());
        std::vector<uint16_t> a16(x.size()), b16(x.size());
        std::vector<int32_t> a32(x.size()), b32(x.size());
        k.s8(x.data(), a8.data(), 203, rnd, sf);
        oneByOne(k.s8, b8.data(), rnd, sf);
        k.u8(x.data(), au.data(), 203, rnd, sf);
        oneByOne(k.u8, bu.data(), rnd, sf);
        k.u16(x.data(), a16.data(), 203, rnd, sf);
        oneByOne(k.u16, b16.data(), rnd, sf);
        k.s32(x.data(), a32.data(), 203, rnd, sf);
        oneByOne(k.s32, b32.data(), rnd, sf);
        EXPECT_EQ(a8, b8);
        EXPECT_EQ(au, bu);
        EXPECT_EQ(a16, b16);
        EXPECT_EQ(a32, b32);
      }
    }
    // Skips only the half-away part below; the flag rows above have run for this factor by then,
    // and the next factor still gets its turn.
    if (!Runs(4)) continue;
    std::vector<int8_t> a8(x.size()), b8(x.size());
    std::vector<uint8_t> au(x.size()), bu(x.size());
    std::vector<uint16_t> a16(x.size()), b16(x.size());
    std::vector<int32_t> a32(x.size()), b32(x.size());
    // Rows and single calls share one environment, so a difference can come only from the way the
    // row is divided up.
    UnderCsr(kDefaultCsr | kRz, [&] {
      vexa_own_Convert32f8sRowRnd2_sse41(x.data(), a8.data(), 203, sf);
      oneByOne(vexa_own_Convert32f8sRowRnd2_sse41, b8.data(), sf);
      vexa_own_Convert32f8uRowRnd2_sse41(x.data(), au.data(), 203, sf);
      oneByOne(vexa_own_Convert32f8uRowRnd2_sse41, bu.data(), sf);
      vexa_own_Convert32f16uRowRnd2_sse41(x.data(), a16.data(), 203, sf);
      oneByOne(vexa_own_Convert32f16uRowRnd2_sse41, b16.data(), sf);
      vexa_own_Convert32f32sRowRnd2_sse41(x.data(), a32.data(), 203, sf);
      oneByOne(vexa_own_Convert32f32sRowRnd2_sse41, b32.data(), sf);
    });
    EXPECT_EQ(a8, b8);
    EXPECT_EQ(au, bu);
    EXPECT_EQ(a16, b16);
    EXPECT_EQ(a32, b32);
  }
}

// Level 5 gives its level-4 namesake's result for every input, in every mode and scale.
TEST(ConvertKernels, LevelFiveEqualsLevelFour) {
  if (!Runs(5)) GTEST_SKIP() << "needs AVX";
  std::mt19937 rng(7);
  std::vector<float> x(4096);
  // Two values in three are raw bit patterns, NaNs and subnormals among them. The rest are
  // integers cut to 24 bits with their sign, which a single holds exactly.
  for (auto& v : x) v = rng() % 3 ? FromBits(rng()) : static_cast<float>(int32_t(rng()) >> 8);
  // 140 and -140 lie outside the exponent range of a normal single (2^-126 to 2^127), so neither
  // factor can be formed as one ordinary multiplier, and the levels must agree there too.
  for (int32_t sf : {0, 1, -3, 20, 140, -140})
    for (int32_t rnd : {0, 1}) {
      EXPECT_EQ(Kernel<int8_t>(vexa_own_Convert32f8sRow_avx, x, rnd, sf),
                Kernel<int8_t>(vexa_own_Convert32f8sRow_sse41, x, rnd, sf));
      EXPECT_EQ(Kernel<uint8_t>(vexa_own_Convert32f8uRow_avx, x, rnd, sf),
                Kernel<uint8_t>(vexa_own_Convert32f8uRow_sse41, x, rnd, sf));
      EXPECT_EQ(Kernel<uint16_t>(vexa_own_Convert32f16uRow_avx, x, rnd, sf),
                Kernel<uint16_t>(vexa_own_Convert32f16uRow_sse41, x, rnd, sf));
      EXPECT_EQ(Kernel<int32_t>(vexa_own_Convert32f32sRow_avx, x, rnd, sf),
                Kernel<int32_t>(vexa_own_Convert32f32sRow_sse41, x, rnd, sf));
    }
}

}  // namespace
