// Absolute difference at every table entry (the eighth where the machine runs it) against the
// reference: widths around every block size, unaligned rows, odd steps, in place, each status.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "primitives/zantodll/levels.h"
#include "primitives/zantodll/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/zantodll/level_support.h"
#include "tests/primitives/zantodll/reference.h"

namespace d = vexa::zantodll;
using primstest::GuardedBuffer;

namespace {

using Fn = decltype(&d::vexaiAbsDiff_8u_C1R);

// Entries 0 to 6 go through the public primitive; entry 7 is called directly.
class AbsDiff : public testing::TestWithParam<int> {
 protected:
  // Entry 7 swaps the function pointer and leaves the dispatch index alone; the other entries keep
  // the public function and rely on ForceLevel to set the index it dispatches on. ForceLevel
  // returns false for a level the machine can't run, and the case is then skipped, not failed.
  void SetUp() override {
    if (GetParam() == 7) {
      if (!d::testing::NativeHasAvx512Bw()) GTEST_SKIP() << "no AVX-512BW here";
      fn_ = d::vexaiAbsDiff_8u_C1R_avx512;
    } else if (!d::testing::ForceLevel(GetParam())) {
      GTEST_SKIP() << "level above this machine";
    }
  }
  // The index is shared by the whole process, so a forced level would otherwise carry over into
  // the next test.
  void TearDown() override { d::vexa_own_cpuIndex.store(0); }
  Fn fn_ = d::vexaiAbsDiff_8u_C1R;
};

TEST_P(AbsDiff, MatchesReference) {
  GuardedBuffer a(16384), b(16384), out(16384);
  // These widths cover every remainder of 16-, 32- and 64-byte blocks, with whole blocks before it
  // and, for the short rows, without.
  for (int width = 1; width <= 200; ++width)
    for (int height : {1, 3})
      for (int mis : {0, 5}) {
        a.Fill(static_cast<uint32_t>(width));
        b.Fill(static_cast<uint32_t>(width + 1000));
        out.Fill(3);
        auto ra = a.Layout(width, height, mis, mis == 0);
        // With mis at 5 the second source sits at 5 * 3 % 16 = 15 while the first source and the
        // destination sit at 5, so no single head length aligns all three rows.
        auto rb = b.Layout(width, height, (mis * 3) % 16, mis == 0);
        auto rd = out.Layout(width, height, mis, mis == 0);
        // The snapshot is taken after the fill, and the reference writes its rows into that copy
        // at the place matching rd.ptr. Comparing the whole buffer then checks the pixels and also
        // that the bytes between and around the rows kept their fill.
        auto expected = out.Snapshot();
        auto want = zantodll_ref::AbsDiff(ra.ptr, ra.step, rb.ptr, rb.step,
                                          out.In(expected, rd.ptr), rd.step, {width, height});
        ASSERT_EQ(fn_(ra.ptr, ra.step, rb.ptr, rb.step, rd.ptr, rd.step, {width, height}), want);
        ASSERT_TRUE(out.Equals(expected)) << "width " << width << " misalign " << mis;
      }
}

// The destination is the first source, pointer and step alike, so a kernel that read pixels again
// after storing over them would fail here. The reference also works in place, on a snapshot taken
// before the call. The width of 333 is 5 * 64 + 13, so each row has whole blocks and a tail.
TEST_P(AbsDiff, InPlaceOverTheFirstSource) {
  GuardedBuffer a(16384), b(16384);
  a.Fill(21);
  b.Fill(22);
  auto ra = a.Layout(333, 20, 0, true);
  auto rb = b.Layout(333, 20, 0, true);
  auto expected = a.Snapshot();
  uint8_t* e = a.In(expected, ra.ptr);
  zantodll_ref::AbsDiff(e, ra.step, rb.ptr, rb.step, e, ra.step, {333, 20});
  ASSERT_EQ(fn_(ra.ptr, ra.step, rb.ptr, rb.step, ra.ptr, ra.step, {333, 20}), d::vexaStsNoError);
  EXPECT_TRUE(a.Equals(expected));
}

TEST_P(AbsDiff, ValuesAndStatuses) {
  // The first two pixels are one pair in both orders: 200 - 55 and 55 - 200 must both give 145,
  // where a wrapping byte subtraction would give 111 for the second. The last pair gives the
  // largest difference a byte can hold.
  const uint8_t x[4] = {200, 55, 7, 0}, y[4] = {55, 200, 7, 255};
  uint8_t out[4];
  ASSERT_EQ(fn_(x, 4, y, 4, out, 4, {4, 1}), d::vexaStsNoError);
  EXPECT_EQ(out[0], 145);
  EXPECT_EQ(out[1], 145);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 255);
  std::memset(out, 9, sizeof out);
  // The width of 0 is an error as well, so this fixes the order of the checks: a null pointer is
  // reported before a bad size.
  EXPECT_EQ(fn_(x, 4, nullptr, 4, out, 4, {0, 1}), d::vexaStsNullPointer);
  EXPECT_EQ(fn_(nullptr, 4, y, 4, out, 4, {4, 1}), d::vexaStsNullPointer);
  EXPECT_EQ(fn_(x, 4, y, 4, nullptr, 4, {4, 1}), d::vexaStsNullPointer);
  EXPECT_EQ(fn_(x, 1, y, 1, out, 1, {0, 1}), d::vexaStsBadSize);
  EXPECT_EQ(fn_(x, 4, y, 4, out, 4, {4, -1}), d::vexaStsBadSize);
  // A row of 4 pixels takes 4 bytes, so a step of 3 is refused, even though a height of 1 never
  // uses the step to reach a second row.
  EXPECT_EQ(fn_(x, 4, y, 4, out, 3, {4, 1}), d::vexaStsBadStep);
  EXPECT_EQ(fn_(x, 3, y, 4, out, 4, {4, 1}), d::vexaStsBadStep);
  EXPECT_EQ(fn_(x, -4, y, 4, out, 4, {4, 1}), d::vexaStsBadStep);
  // The fill of 9 has to survive every refused call, so the arguments must be checked before the
  // first pixel is written.
  for (uint8_t v : out) EXPECT_EQ(v, 9);
}

// Range leaves out its end, so the parameters are 0 to 7.
INSTANTIATE_TEST_SUITE_P(Entries, AbsDiff, testing::Range(0, 8), [](const auto& info) {
  return info.param == 7 ? std::string("Entry7_Avx512") : zantodll_test::LevelName(info.param);
});

// --- The kernels no primitive calls (SSE3 and SSSE3 levels), against a plain loop: every width
// around the 16-byte block, rows off the 16-byte grid (the streaming forms' head), each pixel
// type's extremes, and nothing written outside the destination.

enum class Pixel { U8, U16, F32 };

size_t SizeOf(Pixel p) { return p == Pixel::U8 ? 1 : p == Pixel::U16 ? 2 : 4; }

// One kernel as the test calls it: `b` null for the constant forms, the constant as 32 bits.
using Run = void (*)(const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, uint32_t value,
                     uint8_t* d, int32_t ds, int32_t height, int32_t width);

// One row of the kernel table. The kernels are called directly, so level is the least the machine
// must have, and constant says whether run takes its second operand from value instead of b.
struct KernelCase {
  const char* name;
  int level;
  Pixel pixel;
  bool constant;
  Run run;
};

// Takes the first bytes of the 32 bits, which on little-endian x86 are the low ones: 255u gives
// the byte 255, and 0xC2F60000 read as a float gives -123.0f.
template <class T>
T As(uint32_t bits) {
  T v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// Both kernel macros make lambdas without captures, which convert to the plain Run pointer. Each
// drops the arguments its kernel doesn't take, so the tests can call every kernel the same way.
#define PAIR_KERNEL(fn, T)                                                                         \
  [](const uint8_t* a, int32_t as, const uint8_t* b, int32_t bs, uint32_t, uint8_t* d, int32_t ds, \
     int32_t h, int32_t w) {                                                                       \
    d::fn(reinterpret_cast<const T*>(a), as, reinterpret_cast<const T*>(b), bs,                    \
          reinterpret_cast<T*>(d), ds, h, w);                                                      \
  }
#define CONST_KERNEL(fn, T)                                                                     \
  [](const uint8_t* a, int32_t as, const uint8_t*, int32_t, uint32_t v, uint8_t* d, int32_t ds, \
     int32_t h, int32_t w) {                                                                    \
    d::fn(reinterpret_cast<const T*>(a), as, As<T>(v), reinterpret_cast<T*>(d), ds, h, w);      \
  }
// The suffix is pasted into both the kernel's name and the test's name, so the two can't drift
// apart. The last row has no comma after it, because the table puts one between two uses of the
// macro.
#define LEVEL_KERNELS(sfx, level)                              \
  {"AbsDiff16u_" #sfx, level, Pixel::U16, false,               \
   PAIR_KERNEL(vexa_own_AbsDiff16u_##sfx, uint16_t)},          \
      {"AbsDiff16u_nt_" #sfx, level, Pixel::U16, false,        \
       PAIR_KERNEL(vexa_own_AbsDiff16u_nt_##sfx, uint16_t)},   \
      {"AbsDiffC8u_" #sfx, level, Pixel::U8, true,             \
       CONST_KERNEL(vexa_own_AbsDiffC8u_##sfx, uint8_t)},      \
      {"AbsDiffC16u_" #sfx, level, Pixel::U16, true,           \
       CONST_KERNEL(vexa_own_AbsDiffC16u_##sfx, uint16_t)},    \
      {"AbsDiffC16u_nt_" #sfx, level, Pixel::U16, true,        \
       CONST_KERNEL(vexa_own_AbsDiffC16u_nt_##sfx, uint16_t)}, \
      {"AbsDiff32f_" #sfx, level, Pixel::F32, false,           \
       PAIR_KERNEL(vexa_own_AbsDiff32f_##sfx, float)},         \
      {"AbsDiff32f_nt_" #sfx, level, Pixel::F32, false,        \
       PAIR_KERNEL(vexa_own_AbsDiff32f_nt_##sfx, float)},      \
      {"AbsDiffC32f_" #sfx, level, Pixel::F32, true,           \
       CONST_KERNEL(vexa_own_AbsDiffC32f_##sfx, float)},       \
  {                                                            \
    "AbsDiffC32f_nt_" #sfx, level, Pixel::F32, true,           \
        CONST_KERNEL(vexa_own_AbsDiffC32f_nt_##sfx, float)     \
  }

const KernelCase kKernels[] = {LEVEL_KERNELS(sse3, 1), LEVEL_KERNELS(ssse3, 2)};

#undef LEVEL_KERNELS
#undef CONST_KERNEL
#undef PAIR_KERNEL

// |a - b| of one pixel at `a` and `b`, written at `d`.
void OnePixel(Pixel pixel, const uint8_t* a, const uint8_t* b, uint8_t* d) {
  switch (pixel) {
    case Pixel::U8:
      *d = static_cast<uint8_t>(*a > *b ? *a - *b : *b - *a);
      break;
    // The wider pixels go through memcpy because packed rows and shifted destinations give no
    // alignment for a direct load. Both operands are read before the store, so d may be the same
    // address as a.
    case Pixel::U16: {
      uint16_t x, y;
      std::memcpy(&x, a, 2);
      std::memcpy(&y, b, 2);
      const uint16_t r = static_cast<uint16_t>(x > y ? x - y : y - x);
      std::memcpy(d, &r, 2);
      break;
    }
    case Pixel::F32: {
      float x, y;
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      // Results are compared as bytes, so the sign of zero counts: -0.0f - 0.0f is -0.0f, and fabs
      // makes it +0.0f. Sources of 3.0e38f and -3.0e38f overflow to infinity, which the kernels
      // must match.
      const float r = std::fabs(x - y);
      std::memcpy(d, &r, 4);
      break;
    }
  }
}

// Floats that are numbers, some of them signed zeros and large values.
void FillFloats(GuardedBuffer& buffer, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> spread(-1000.0f, 1000.0f);
  // 1.0e-40f is below the smallest normal float, so a kernel run with denormals flushed to zero
  // would differ from the plain loop.
  const float specials[] = {0.0f, -0.0f, 3.0e38f, -3.0e38f, 1.0e-40f};
  for (size_t i = 0; i + 4 <= buffer.size(); i += 4) {
    // Five picks in sixteen take a special value and the rest a number within a thousand of zero.
    // Plain random bytes would include NaNs, whose bits are no fair basis for a byte comparison.
    const uint32_t pick = rng() % 16;
    const float v = pick < 5 ? specials[pick] : spread(rng);
    std::memcpy(buffer.data() + i, &v, 4);
  }
}

class UncalledKernels : public testing::TestWithParam<KernelCase> {
 protected:
  void SetUp() override {
    if (d::testing::NativeLevel() < GetParam().level) GTEST_SKIP() << "level above this machine";
  }
  void Fill(GuardedBuffer& buffer, uint32_t seed) {
    if (GetParam().pixel == Pixel::F32)
      FillFloats(buffer, seed);
    else
      buffer.Fill(seed);
  }
};

TEST_P(UncalledKernels, MatchPixelByPixel) {
  const KernelCase& k = GetParam();
  const size_t px = SizeOf(k.pixel);
  GuardedBuffer a(65536), b(65536), out(65536);
  // The constants: each type's extremes and one value between.
  const uint32_t constants[] = {0u,
                                k.pixel == Pixel::U8    ? 255u
                                : k.pixel == Pixel::U16 ? 65535u
                                                        : 0xC2F60000u /* -123.0f */,
                                k.pixel == Pixel::F32 ? 0x3F000000u /* 0.5f */ : 77u};
  for (int width = 1; width <= 70; ++width)
    for (int height : {1, 3})
      for (size_t pad : {size_t{0}, px, 3 * px})  // rows on and off the 16-byte grid
        for (uint32_t value : constants) {
          // Pair kernels ignore the constant, so they run once per layout, with the value 0,
          // instead of three times.
          if (!k.constant && value != constants[0]) continue;
          Fill(a, static_cast<uint32_t>(width * 7 + height));
          Fill(b, static_cast<uint32_t>(width * 11 + 5));
          out.Fill(3);
          const size_t row = width * px;
          auto ra = a.Layout(row, height, 0, true);
          auto rb = b.Layout(row, height, 0, true);
          // Packed sources; the destination's step and start move it off the grid.
          const int32_t ds = static_cast<int32_t>(row + pad);
          // Places the last row so that it ends pad bytes before the end of the buffer. For 5
          // pixels of 16 bits, height 3 and pad 2, row is 10 and ds is 12, so dst is 2 * 12 + 10 +
          // 2 = 36 bytes before the end. With pad 0 the last pixel touches the end.
          uint8_t* dst = out.end() - ((height - 1) * size_t(ds) + row) - pad;
          auto expected = out.Snapshot();
          uint8_t* e = out.In(expected, dst);
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
              const uint8_t* pa = ra.ptr + y * ra.step + x * px;
              // The constant's own bytes serve as the second pixel: in little-endian order 77u
              // starts with the byte 77 and also with the 16-bit value 77.
              const uint8_t* pb = k.constant ? reinterpret_cast<const uint8_t*>(&value)
                                             : rb.ptr + y * rb.step + x * px;
              OnePixel(k.pixel, pa, pb, e + y * ds + x * px);
            }
          k.run(ra.ptr, ra.step, k.constant ? nullptr : rb.ptr, rb.step, value, dst, ds, height,
                width);
          ASSERT_TRUE(out.Equals(expected))
              << "width " << width << " height " << height << " pad " << pad << " value " << value;
        }
}

// The destination may be the source: each block is read before it is written.
TEST_P(UncalledKernels, InPlaceOverTheFirstSource) {
  const KernelCase& k = GetParam();
  const size_t px = SizeOf(k.pixel);
  GuardedBuffer a(16384), b(16384);
  Fill(a, 31);
  Fill(b, 32);
  // 37 pixels take 37, 74 or 148 bytes, none a multiple of 16, so each pixel type has both whole
  // blocks and a tail.
  const int width = 37, height = 5;
  auto ra = a.Layout(width * px, height, 0, true);
  auto rb = b.Layout(width * px, height, 0, true);
  const uint32_t value = k.pixel == Pixel::F32 ? 0x41200000u /* 10.0f */ : 9u;
  auto expected = a.Snapshot();
  uint8_t* e = a.In(expected, ra.ptr);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = e + y * ra.step + x * px;
      const uint8_t* q =
          k.constant ? reinterpret_cast<const uint8_t*>(&value) : rb.ptr + y * rb.step + x * px;
      // The expected pixel is computed over itself in the snapshot, while the kernel's own source
      // in a stays untouched until the call below.
      OnePixel(k.pixel, p, q, p);
    }
  k.run(ra.ptr, ra.step, k.constant ? nullptr : rb.ptr, rb.step, value, ra.ptr, ra.step, height,
        width);
  EXPECT_TRUE(a.Equals(expected));
}

INSTANTIATE_TEST_SUITE_P(Kernels, UncalledKernels, testing::ValuesIn(kKernels),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
