// The provider's image functions (copy, fill, constant arithmetic, conversions, grey display
// conversion) at every level the machine runs, against the scalar references: check order, bytes
// over a sweep of widths, heights, steps and alignments, value rules, streaming decisions with a
// presented processor, and regions past 2 and 4 GiB.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "primitives/provider/image/image_levels.h"
#include "primitives/provider/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/image_kernels_copy_support.h"
#include "tests/primitives/provider/level_support.h"
#include "tests/primitives/provider/presented_cache.h"
#include "tests/primitives/provider/reference_image.h"
#include "tests/primitives/untracked_accesses.h"

namespace vp = vexa::provider;
using image_kernels_test::kAtGuard;
using image_kernels_test::Place;
using primstest::GuardedBuffer;
using vp::VexaiSize;
using vp::VexaStatus;

namespace {

// One image function with fixed operation arguments, on raw bytes; its reference on the same.
struct Fn {
  // Also a lookup key: the streaming test finds functions by exact name and the in-place test
  // skips those starting with "Copy", so changing how a name is built changes what those tests
  // run.
  std::string name;
  int srcElem, dstElem;  // bytes a pixel; srcElem 0: no source (fills)
  bool positiveSteps;    // the function rejects steps that are not positive
  // Returns the status as well as writing; `ref` has no status because it is called just for
  // regions that `run` must accept.
  std::function<VexaStatus(const uint8_t*, int32_t, uint8_t*, int32_t, VexaiSize)> run;
  std::function<void(const uint8_t*, int32_t, uint8_t*, int32_t, VexaiSize)> ref;
};

// Views raw bytes as const elements of T. No alignment is checked, and the sweep asks for odd
// offsets on purpose.
template <typename T>
const T* C(const uint8_t* p) {
  return reinterpret_cast<const T*>(p);
}
// The writable counterpart of C, for destinations.
template <typename T>
T* M(uint8_t* p) {
  return reinterpret_cast<T*>(p);
}

// Builds the table that the sweep, in-place and streaming tests share. Both lambdas of an entry
// must use the same constants, or the comparison is meaningless. Loop values are captured by value
// because the entries outlive the loops that made them.
std::vector<Fn> Functions() {
  std::vector<Fn> f;
  f.push_back({"Copy", 1, 1, false,
               [](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                 return vp::vexaiCopy_8u_C1R(s, ss, d, ds, z);
               },
               [](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                 provider_ref::Copy8u(s, ss, d, ds, z);
               }});
  // All hints share the plain copy's reference: a hint may change how the bytes are moved, not
  // which bytes arrive.
  for (uint32_t hint : {0u, 1u, 2u, 3u, 0xFCu})
    f.push_back({"CopyHint" + std::to_string(hint), 1, 1, false,
                 [hint](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                   return vp::vexaiCopyCacheHint_8u_C1R(s, ss, d, ds, z, hint);
                 },
                 [](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                   provider_ref::Copy8u(s, ss, d, ds, z);
                 }});
  // With srcElem 0 the source arguments are ignored; CheckRegion still builds a source, so that
  // both kinds of function are called alike.
  f.push_back({"Set", 0, 1, false,
               [](auto, int32_t, auto d, int32_t ds, VexaiSize z) {
                 return vp::vexaiSet_8u_C1R(0x5A, d, ds, z);
               },
               [](auto, int32_t, auto d, int32_t ds, VexaiSize z) {
                 provider_ref::Set8u(0x5A, d, ds, z);
               }});
  struct AddCase {
    uint16_t value;
    int32_t scale;
  };
  // The pairs sit at the edges of the scaled sum. The largest sum, 65535 + 65535 = 131070, still
  // rounds to 1 at scale 17 but to 0 at scale 18, whatever the pixel. At scale -16 a sum of 1
  // already becomes 65536 and saturates, so a nonzero constant fills with 65535, while constant 0
  // still depends on the pixel.
  for (AddCase a :
       {AddCase{0, 0}, AddCase{7, 0}, AddCase{0, 1}, AddCase{300, 3}, AddCase{9, 17},
        AddCase{9, 18}, AddCase{1, -2}, AddCase{0, -15}, AddCase{0, -16}, AddCase{5, -16},
        AddCase{65535, 0}, AddCase{65535, 1}, AddCase{40000, 16}, AddCase{123, -1}})
    f.push_back({"AddC" + std::to_string(a.value) + "s" + std::to_string(a.scale), 2, 2, false,
                 [a](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                   return vp::vexaiAddC_16u_C1RSfs(C<uint16_t>(s), ss, a.value, M<uint16_t>(d), ds,
                                                   z, a.scale);
                 },
                 [a](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                   provider_ref::AddC16u(C<uint16_t>(s), ss, a.value, M<uint16_t>(d), ds, z,
                                         a.scale);
                 }});
  // 15 is the last shift that keeps a bit of the pixel. 16 and above must give 0, and 0xFFFFFFFF
  // shows up a count masked to its low four bits, which would shift by 15 instead.
  for (uint32_t sh : {0u, 1u, 4u, 15u, 16u, 0xFFFFFFFFu})
    f.push_back({"LShift" + std::to_string(sh), 2, 2, true,
                 [sh](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                   return vp::vexaiLShiftC_16u_C1R(C<uint16_t>(s), ss, sh, M<uint16_t>(d), ds, z);
                 },
                 [sh](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                   provider_ref::LShiftC16u(C<uint16_t>(s), ss, sh, M<uint16_t>(d), ds, z);
                 }});
  // 3.0e38 makes many products overflow: a pixel of 2.0 gives 6.0e38, beyond the largest float,
  // hence infinity. std::to_string writes six decimals, so -2.5 is named "MulC-2.500000", the
  // spelling the streaming table uses.
  for (float v : {1.0f, 0.0f, -2.5f, 3.0e38f})
    f.push_back({"MulC" + std::to_string(v), 4, 4, false,
                 [v](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                   return vp::vexaiMulC_32f_C1R(C<float>(s), ss, v, M<float>(d), ds, z);
                 },
                 [v](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                   provider_ref::MulC32f(C<float>(s), ss, v, M<float>(d), ds, z);
                 }});
  f.push_back({"Widen", 1, 2, true,
               [](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                 return vp::vexaiConvert_8u16u_C1R(s, ss, M<uint16_t>(d), ds, z);
               },
               [](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                 provider_ref::Widen(s, ss, M<uint16_t>(d), ds, z);
               }});
  f.push_back({"Narrow", 2, 1, true,
               [](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                 return vp::vexaiConvert_16u8u_C1R(C<uint16_t>(s), ss, d, ds, z);
               },
               [](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                 provider_ref::Narrow(C<uint16_t>(s), ss, d, ds, z);
               }});
  f.push_back({"ToFloat", 2, 4, true,
               [](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                 return vp::vexaiConvert_16u32f_C1R(C<uint16_t>(s), ss, M<float>(d), ds, z);
               },
               [](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                 provider_ref::ToFloat(C<uint16_t>(s), ss, M<float>(d), ds, z);
               }});
  // 0 and 0x8000 are the two words that FillSource plants in 16-bit sources, so each of these
  // functions meets pixels equal to its invalid value.
  for (uint16_t inv : {uint16_t{0}, uint16_t{0x8000}})
    f.push_back({"Y16inv" + std::to_string(inv), 2, 4, false,
                 [inv](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                   return vp::vexaiY16ToBGRA_16u8u_C1C4R(C<uint16_t>(s), ss, d, ds, z, inv, 0xA5);
                 },
                 [inv](auto s, int32_t ss, auto d, int32_t ds, VexaiSize z) {
                   provider_ref::Y16ToBgra(C<uint16_t>(s), ss, d, ds, z, inv, 0xA5);
                 }});
  return f;
}

// Source bytes: random, with a share of zeros and 0x8000 words so the grey conversion's invalid
// pixels and the shortcuts' edge values appear, and no NaN floats (operand order of a NaN product
// is the compiler's).
void FillSource(GuardedBuffer& b, uint32_t seed, int elem) {
  // A fixed seed gives the same source for the same region at each level, so a failure can be
  // repeated.
  std::mt19937 rng(seed);
  uint8_t* p = b.data();
  const size_t n = b.size();
  // Works in whole groups of four bytes; up to three bytes at the end keep what the buffer held.
  for (size_t i = 0; i + 4 <= n; i += 4) {
    uint32_t r = rng();
    const uint32_t pick = rng() % 16;
    // One group in sixteen gets a zero in its low word and another one in sixteen gets 0x8000
    // there; the high word stays random, so special and ordinary pixels lie side by side within a
    // vector.
    if (elem == 2 && pick == 0) r &= 0xFFFF0000u;
    if (elem == 2 && pick == 1) r = (r & 0xFFFF0000u) | 0x8000u;
    // An exponent of all ones means infinity or NaN. Clearing bit 30 turns it into 0x7F, a finite
    // value of magnitude 1 to 2: 0x7FA00001 becomes 0x3FA00001, just above 1.25.
    if (elem == 4 && ((r >> 23) & 0xFF) == 0xFF) r &= ~(1u << 30);
    std::memcpy(p + i, &r, 4);
  }
}

struct Layout {
  const char* name;
  int srcExtra, dstExtra;  // bytes beyond the row; srcExtra < 0 walks the source upwards
};
// The gaps are odd, so in the gapped and upwards layouts the alignment changes from row to row,
// for 16-bit and float pixels too. In "upwards" just the source runs backwards; the destination
// still goes down.
constexpr Layout kLayouts[] = {{"packed", 0, 0}, {"gapped", 5, 9}, {"upwards", -3, 11}};

// Runs `f` on one region and compares both whole buffers with the reference's.
void CheckRegion(const Fn& f, int32_t w, int32_t h, const Layout& lay, int misalign,
                 const std::string& where) {
  // A fill has no source pixel size; counting one byte a pixel keeps the source row and buffer
  // from being empty.
  const int64_t srcRow = int64_t{w} * (f.srcElem ? f.srcElem : 1), dstRow = int64_t{w} * f.dstElem;
  // Subtracting the negative extra lengthens the step before it is negated: a 16-byte row with
  // extra -3 gives -(16 + 3) = -19, so neighbouring rows do not overlap.
  const int32_t srcStep =
      static_cast<int32_t>(lay.srcExtra < 0 ? -(srcRow - lay.srcExtra) : srcRow + lay.srcExtra);
  const int32_t dstStep = static_cast<int32_t>(dstRow + lay.dstExtra);
  // Sized by the step's magnitude, since an upward step is negative. The 64 spare bytes leave room
  // to shift the start of the region.
  GuardedBuffer sb(static_cast<size_t>(std::llabs(srcStep) * h + 64));
  GuardedBuffer db(static_cast<size_t>(int64_t{dstStep} * h + 64));
  FillSource(sb, static_cast<uint32_t>(w * 131 + h), f.srcElem);
  db.Fill(static_cast<uint32_t>(w * 7 + h * 3 + 1));
  // Makes the source offset differ from the destination's: 1 gives 10, and 2 gives 1. The
  // difference is 6 x misalign + 3, which is odd, so the two are not aligned together at any
  // offset and a kernel cannot pass by testing just one of them.
  const int srcMis = misalign == kAtGuard ? kAtGuard : (misalign * 7 + 3) % 16;
  const uint8_t* src = Place(sb, srcRow, h, srcStep, srcMis);
  uint8_t* dst = Place(db, dstRow, h, dstStep, misalign);
  // Both copies are taken before anything runs. The expected one starts from the destination's own
  // bytes, gaps and surroundings included, so a write outside the rows shows up as a difference.
  std::vector<uint8_t> srcBefore = sb.Snapshot(), expected = db.Snapshot();
  // The reference writes into the copy, at the place matching `dst`, and leaves the real
  // destination untouched for the run that follows.
  f.ref(src, srcStep, db.In(expected, dst), dstStep, {w, h});
  // A fatal failure leaves just this helper, not the test, so callers check HasFatalFailure after
  // the call.
  ASSERT_EQ(f.run(src, srcStep, dst, dstStep, {w, h}), vp::vexaStsNoError) << where;
  EXPECT_TRUE(db.Equals(expected)) << where;
  EXPECT_TRUE(sb.Equals(srcBefore)) << where << ": source changed";
}

class ImageFunctions : public provider_test::AtLevel {};

// Widths around every block, alignment and threshold the functions name; odd heights.
TEST_P(ImageFunctions, MatchReferenceOverSweep) {
  const int32_t widths[] = {1,   2,   3,   7,   8,    11,   15,   16,   17,   28,  29,  31,
                            32,  33,  63,  64,  65,   127,  128,  129,  216,  217, 511, 512,
                            608, 609, 696, 697, 1023, 1024, 1025, 1184, 1185, 2049};
  // With 34 widths and 3 layouts this makes 408 regions a function, or 272 for one that needs
  // positive steps.
  const int32_t heights[] = {1, 2, 3, 5};
  for (const Fn& f : Functions()) {
    int k = 0;
    for (int32_t w : widths)
      for (int32_t h : heights)
        for (const Layout& lay : kLayouts) {
          // Such a function would refuse the negative step with an error, while CheckRegion
          // requires success. CheckOrder covers the refusals.
          if (f.positiveSteps && lay.srcExtra < 0) continue;
          ++k;
          // Each fifth region is placed at the guard, the others cycle through offsets 0 to 15: k
          // = 17 gives 1, k = 20 the guard. Since 5 and 16 share no factor, all sixteen offsets
          // still come up.
          const int mis = k % 5 == 0 ? kAtGuard : k % 16;
          CheckRegion(f, w, h, lay, mis,
                      f.name + " " + std::to_string(w) + "x" + std::to_string(h) + " " + lay.name +
                          " misalign " + std::to_string(mis));
          if (HasFatalFailure()) return;
        }
  }
}

// The same function in place (source and destination one region with one step) writes what it
// writes out of place.
TEST_P(ImageFunctions, InPlaceEqualsOutOfPlace) {
  for (const Fn& f : Functions()) {
    // Leaves the AddC, LShift and MulC entries. In place needs equal pixel sizes, since otherwise
    // one step could not describe both rows; copying a region onto itself would show nothing.
    if (f.srcElem != f.dstElem || f.name.rfind("Copy", 0) == 0 || f.srcElem == 0) continue;
    for (int32_t w : {1, 9, 33, 200, 1031})
      for (int32_t h : {1, 3}) {
        // Six bytes of gap keep 16-bit rows at a constant parity but move float rows off four-byte
        // alignment: one float gives a step of 10.
        const int32_t step = w * f.srcElem + 6;
        GuardedBuffer a(size_t(step) * h + 64), b(size_t(step) * h + 64);
        FillSource(a, w * 11 + h, f.srcElem);
        // The two buffers are the same size and get the same bytes, so `pb`, at the offset of
        // `pa`, sees the same pixels at the same distance from the start.
        std::memcpy(b.data(), a.data(), a.size());
        uint8_t* pa = Place(a, int64_t{w} * f.srcElem, h, step, 3);
        uint8_t* pb = b.data() + (pa - a.data());
        // Starts 8 bytes in, with spare room after the last row.
        std::vector<uint8_t> out(a.size() + 64, 0);
        ASSERT_EQ(f.run(pa, step, out.data() + 8, step, {w, h}), vp::vexaStsNoError);
        ASSERT_EQ(f.run(pb, step, pb, step, {w, h}), vp::vexaStsNoError) << f.name;
        // Compares row bytes alone: the gaps are zero in `out` but still hold source bytes in the
        // in-place buffer.
        for (int32_t y = 0; y < h; ++y)
          EXPECT_EQ(std::memcmp(out.data() + 8 + int64_t{y} * step, pb + int64_t{y} * step,
                                size_t(w) * f.srcElem),
                    0)
              << f.name << " " << w << "x" << h << " row " << y;
      }
  }
}

// Every family's checks in their order: the first failing one decides, nothing is written.
TEST_P(ImageFunctions, CheckOrder) {
  alignas(16) uint8_t src[256] = {1, 2, 3};
  alignas(16) uint8_t dst[256];
  using Call = std::function<VexaStatus()>;
  // The faulty sizes are combined with other faults below, so that the status returned tells which
  // check came first.
  const VexaiSize ok{4, 2}, zeroW{0, 2}, zeroH{4, 0}, neg{-1, -1};
  const auto* s16 = C<uint16_t>(src);
  auto* d16 = M<uint16_t>(dst);
  auto* f = C<float>(src);
  auto* df = M<float>(dst);
  struct Case {
    const char* what;
    Call call;
    VexaStatus want;
  };
  const VexaStatus kNull = vp::vexaStsNullPointer, kSize = vp::vexaStsBadSize,
                   kStep = vp::vexaStsBadStep;
  // Where a call has two faults, the expected status fixes the order. A null pointer wins over a
  // bad size everywhere. The shift looks at steps before the size (step 0 with size -1 x -1 gives
  // the step error), while the conversions look at the size first (step -8 with width 0 gives the
  // size error). AddC is repeated for its constants 0 with scale 0, 1 with scale 18 and 1 with
  // scale -16, because those shortcuts must make the same checks, refusing a null source even when
  // the result would not depend on it.
  const Case cases[] = {
      {"copy null src, bad size", [&] { return vp::vexaiCopy_8u_C1R(nullptr, 8, dst, 8, neg); },
       kNull},
      {"copy null dst", [&] { return vp::vexaiCopy_8u_C1R(src, 8, nullptr, 8, ok); }, kNull},
      {"copy zero width, any step", [&] { return vp::vexaiCopy_8u_C1R(src, -8, dst, 0, zeroW); },
       kSize},
      {"copy zero height", [&] { return vp::vexaiCopy_8u_C1R(src, 8, dst, 8, zeroH); }, kSize},
      {"hint null src", [&] { return vp::vexaiCopyCacheHint_8u_C1R(nullptr, 8, dst, 8, neg, 3); },
       kNull},
      {"hint null dst", [&] { return vp::vexaiCopyCacheHint_8u_C1R(src, 8, nullptr, 8, ok, 3); },
       kNull},
      {"hint bad size", [&] { return vp::vexaiCopyCacheHint_8u_C1R(src, 8, dst, 8, zeroH, ~0u); },
       kSize},
      {"set null", [&] { return vp::vexaiSet_8u_C1R(1, nullptr, 8, neg); }, kNull},
      {"set bad size", [&] { return vp::vexaiSet_8u_C1R(1, dst, -4, zeroW); }, kSize},
      {"addc null src", [&] { return vp::vexaiAddC_16u_C1RSfs(nullptr, 8, 1, d16, 8, neg, 1); },
       kNull},
      {"addc null dst", [&] { return vp::vexaiAddC_16u_C1RSfs(s16, 8, 1, nullptr, 8, neg, 1); },
       kNull},
      {"addc bad size", [&] { return vp::vexaiAddC_16u_C1RSfs(s16, 8, 1, d16, 8, zeroW, 1); },
       kSize},
      {"addc copy shortcut null src",
       [&] { return vp::vexaiAddC_16u_C1RSfs(nullptr, 8, 0, d16, 8, neg, 0); }, kNull},
      {"addc copy shortcut null dst",
       [&] { return vp::vexaiAddC_16u_C1RSfs(s16, 8, 0, nullptr, 8, neg, 0); }, kNull},
      {"addc copy shortcut bad size",
       [&] { return vp::vexaiAddC_16u_C1RSfs(s16, 8, 0, d16, 8, zeroH, 0); }, kSize},
      {"addc zero fill null src",
       [&] { return vp::vexaiAddC_16u_C1RSfs(nullptr, 8, 1, d16, 8, neg, 18); }, kNull},
      {"addc zero fill null dst",
       [&] { return vp::vexaiAddC_16u_C1RSfs(s16, 8, 1, nullptr, 8, neg, 18); }, kNull},
      {"addc zero fill bad size",
       [&] { return vp::vexaiAddC_16u_C1RSfs(s16, 8, 1, d16, 8, zeroW, 99); }, kSize},
      {"addc full fill null src",
       [&] { return vp::vexaiAddC_16u_C1RSfs(nullptr, 8, 1, d16, 8, neg, -16); }, kNull},
      {"addc full fill null dst",
       [&] { return vp::vexaiAddC_16u_C1RSfs(s16, 8, 1, nullptr, 8, neg, -16); }, kNull},
      {"addc full fill bad size",
       [&] { return vp::vexaiAddC_16u_C1RSfs(s16, 8, 1, d16, 8, zeroH, -16); }, kSize},
      {"shift null src, bad step",
       [&] { return vp::vexaiLShiftC_16u_C1R(nullptr, 0, 2, d16, 8, neg); }, kNull},
      {"shift null dst", [&] { return vp::vexaiLShiftC_16u_C1R(s16, 8, 2, nullptr, -1, neg); },
       kNull},
      {"shift zero src step before size",
       [&] { return vp::vexaiLShiftC_16u_C1R(s16, 0, 2, d16, 8, neg); }, kStep},
      {"shift negative dst step", [&] { return vp::vexaiLShiftC_16u_C1R(s16, 8, 0, d16, -8, ok); },
       kStep},
      {"shift bad size", [&] { return vp::vexaiLShiftC_16u_C1R(s16, 8, 16, d16, 8, zeroW); },
       kSize},
      {"mul null src", [&] { return vp::vexaiMulC_32f_C1R(nullptr, 8, 2, df, 8, neg); }, kNull},
      {"mul null dst", [&] { return vp::vexaiMulC_32f_C1R(f, 8, 2, nullptr, 8, neg); }, kNull},
      {"mul bad size, steps free", [&] { return vp::vexaiMulC_32f_C1R(f, -8, 2, df, 0, zeroH); },
       kSize},
      {"widen null src, zero width",
       [&] { return vp::vexaiConvert_8u16u_C1R(nullptr, 8, d16, 8, zeroW); }, kNull},
      {"widen null dst", [&] { return vp::vexaiConvert_8u16u_C1R(src, 8, nullptr, 8, ok); }, kNull},
      {"widen zero width before bad step",
       [&] { return vp::vexaiConvert_8u16u_C1R(src, -8, d16, 8, zeroW); }, kSize},
      {"widen zero step, one row",
       [&] {
         // With a single row the step is not needed to reach another one, yet zero is still
         // refused.
         return vp::vexaiConvert_8u16u_C1R(src, 0, d16, 8, {4, 1});
       },
       kStep},
      {"narrow negative dst step", [&] { return vp::vexaiConvert_16u8u_C1R(s16, 8, dst, -8, ok); },
       kStep},
      {"narrow null dst", [&] { return vp::vexaiConvert_16u8u_C1R(s16, 8, nullptr, 8, neg); },
       kNull},
      {"narrow bad height", [&] { return vp::vexaiConvert_16u8u_C1R(s16, 0, dst, 8, zeroH); },
       kSize},
      {"float null src", [&] { return vp::vexaiConvert_16u32f_C1R(nullptr, 0, df, 0, neg); },
       kNull},
      {"float zero dst step", [&] { return vp::vexaiConvert_16u32f_C1R(s16, 8, df, 0, ok); },
       kStep},
      {"float bad width",
       [&] {
         // Steps and width are all bad here, and the size error is the one reported.
         return vp::vexaiConvert_16u32f_C1R(s16, -1, df, -1, {-3, 2});
       },
       kSize},
      {"y16 null src",
       [&] { return vp::vexaiY16ToBGRA_16u8u_C1C4R(nullptr, 8, dst, 16, neg, 0, 255); }, kNull},
      {"y16 null dst",
       [&] { return vp::vexaiY16ToBGRA_16u8u_C1C4R(s16, 8, nullptr, 16, neg, 0, 255); }, kNull},
      {"y16 zero width",
       [&] { return vp::vexaiY16ToBGRA_16u8u_C1C4R(s16, 8, dst, 16, zeroW, 0, 255); }, kSize},
      {"y16 zero height",
       [&] { return vp::vexaiY16ToBGRA_16u8u_C1C4R(s16, 8, dst, 16, zeroH, 0, 255); }, kSize},
  };
  for (const Case& c : cases) {
    // Refilled before each call, so a stray write is blamed on the case that made it.
    std::memset(dst, 0xCD, sizeof dst);
    EXPECT_EQ(c.call(), c.want) << c.what;
    size_t changed = 0;
    for (uint8_t b : dst) changed += b != 0xCD;
    EXPECT_EQ(changed, 0u) << c.what;
  }
}

// A row of 37 pixels of one value (vector blocks and tail alike), value by value.
template <typename S, typename D, typename Call>
std::vector<D> OnRow(S value, Call call) {
  // 37 = 2 x 16 + 5, so blocks of 4, 8, 16 or 32 pixels all leave a tail behind them.
  std::vector<S> s(37, value);
  std::vector<D> d(37);
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(call(s.data(), d.data(), VexaiSize{37, 1}), vp::vexaStsNoError);
  return d;
}

TEST_P(ImageFunctions, AddConstantRules) {
  struct Case {
    uint16_t pixel, value;
    int32_t scale;
    uint16_t want;
  };
  // The result is (pixel + value) / 2^scale, rounded to nearest with ties to even and limited to
  // 65535. So 3 / 2 = 1.5 and 5 / 2 = 2.5 both give 2, and 14 / 4 = 3.5 gives 4. The sum needs
  // more than 16 bits: (65535 + 65535) / 2 is 65535. At scale 17, 65537 / 131072 is just above a
  // half and gives 1, but 65536 / 131072 is a tie and gives 0. A zero sum stays 0 even at the
  // lowest scale.
  const Case cases[] = {
      {1, 0, 1, 0},
      {3, 0, 1, 2},
      {5, 0, 1, 2},
      {65535, 0, 1, 32768},
      {65535, 65535, 1, 65535},
      {65535, 2, 17, 1},
      {65534, 2, 17, 0},
      {65535, 65535, 17, 1},
      {65535, 65535, 18, 0},
      {1, 0, 30, 0},
      {40000, 0, -1, 65535},
      {1, 0, -16, 65535},
      {0, 0, -16, 0},
      {0, 1, -16, 65535},
      {0, 7, -1000, 65535},
      {1, 1, 0, 2},
      {65535, 1, 0, 65535},
      {4660, 0, 0, 4660},
      {6, 0, 2, 2},
      {10, 0, 2, 2},
      {14, 0, 2, 4},
      {2, 0, 2, 0},
      {100, 0, -8, 25600},
      {256, 0, -8, 65535},
      {0, 0, std::numeric_limits<int32_t>::min(), 0},
      {3, 0, std::numeric_limits<int32_t>::max(), 0},
  };
  for (const Case& c : cases) {
    // Holds the scalar model to the same table, so that the sweeps, which trust the model, rest on
    // values worked out by hand.
    EXPECT_EQ(provider_ref::AddCPixel(c.pixel, c.value, c.scale), c.want) << "reference";
    const auto d = OnRow<uint16_t, uint16_t>(c.pixel, [&](auto s, auto d, VexaiSize z) {
      return vp::vexaiAddC_16u_C1RSfs(s, 74, c.value, d, 74, z, c.scale);
    });
    for (uint16_t v : d) ASSERT_EQ(v, c.want) << c.pixel << "+" << c.value << " s " << c.scale;
  }
}

TEST_P(ImageFunctions, ShiftAndConversionRules) {
  struct Shift {
    uint32_t shift;
    uint16_t pixel, want;
  };
  // Bits pushed past the top are dropped, not saturated: 0x1234 shifted by 4 is 0x12340 and keeps
  // 0x2340, and 3 shifted by 15 is 0x18000 and keeps 0x8000.
  for (Shift c : {Shift{4, 0x1234, 0x2340}, Shift{0, 0xBEEF, 0xBEEF}, Shift{15, 3, 0x8000},
                  Shift{16, 0xFFFF, 0}, Shift{0xFFFFFFFFu, 0xFFFF, 0}, Shift{1, 0x8001, 2}}) {
    const auto d = OnRow<uint16_t, uint16_t>(c.pixel, [&](auto s, auto d, VexaiSize z) {
      return vp::vexaiLShiftC_16u_C1R(s, 74, c.shift, d, 74, z);
    });
    for (uint16_t v : d) ASSERT_EQ(v, c.want) << "shift " << c.shift;
  }
  struct Narrow {
    uint16_t in;
    uint8_t want;
  };
  // Narrowing saturates: 256 must give 255, where taking the low byte would give 0.
  for (Narrow c :
       {Narrow{0, 0}, Narrow{254, 254}, Narrow{255, 255}, Narrow{256, 255}, Narrow{65535, 255}}) {
    const auto d = OnRow<uint16_t, uint8_t>(c.in, [&](auto s, auto d, VexaiSize z) {
      return vp::vexaiConvert_16u8u_C1R(s, 74, d, 37, z);
    });
    for (uint8_t v : d) ASSERT_EQ(v, c.want) << c.in;
  }
  // 171 and 255 have their top bit set, so widening them as signed bytes would give 0xFFAB and
  // 0xFFFF.
  for (uint8_t in : {uint8_t{0}, uint8_t{171}, uint8_t{255}}) {
    const auto d = OnRow<uint8_t, uint16_t>(in, [&](auto s, auto d, VexaiSize z) {
      return vp::vexaiConvert_8u16u_C1R(s, 37, d, 74, z);
    });
    for (uint16_t v : d) ASSERT_EQ(v, in);
  }
  // 65535 would turn into -1 if read as signed. Each 16-bit integer fits a float's 24-bit
  // significand, so the expected bits are exact and no rounding is involved.
  for (uint16_t in : {uint16_t{0}, uint16_t{1}, uint16_t{65535}}) {
    const auto d = OnRow<uint16_t, float>(in, [&](auto s, auto d, VexaiSize z) {
      return vp::vexaiConvert_16u32f_C1R(s, 74, d, 148, z);
    });
    for (float v : d) ASSERT_EQ(std::bit_cast<uint32_t>(v), std::bit_cast<uint32_t>(float(in)));
  }
}

// The multiply's IEEE bits: one rounding, signed zeros, infinities, quieted signalling NaNs.
TEST_P(ImageFunctions, MultiplyBits) {
  struct Case {
    uint32_t in;
    float value;
    uint32_t want;
  };
  // Results are compared as bits, because NaN differs from itself and -0 equals +0 as floats.
  // Quieting sets bit 22, turning 0x7FA00001 into 0x7FE00001. In the last row the exact product is
  // 3 + 3 x 2^-23, which is 1.5 units above 3 where floats are 2^-22 apart; the tie goes to the
  // even neighbour, 0x40400002.
  const Case cases[] = {
      {0x7FA00001u, 1.0f, 0x7FE00001u},  // signalling NaN quieted, payload kept
      {0xFFC00123u, 1.0f, 0xFFC00123u},  // quiet NaN unchanged
      {0xBF800000u, 0.0f, 0x80000000u},  // -1 x 0 = -0
      {0x3F800000u, -0.0f, 0x80000000u},
      {0x7F800000u, 0.0f, 0xFFC00000u},  // inf x 0: the default NaN
      {0x7F7FFFFFu, 2.0f, 0x7F800000u},  // overflow to inf
      {0x00000001u, 0.5f, 0x00000000u},  // smallest subnormal halves to 0 (tie to even)
      {0x00000003u, 0.5f, 0x00000002u},  // 1.5 ulp to 2 (tie to even)
      {0x3F800001u, 3.0f, 0x40400002u},  // (1 + 2^-23) x 3 rounded once
  };
  for (const Case& c : cases) {
    const auto d =
        OnRow<float, float>(std::bit_cast<float>(c.in), [&](auto s, auto d, VexaiSize z) {
          return vp::vexaiMulC_32f_C1R(s, 148, c.value, d, 148, z);
        });
    for (float v : d) ASSERT_EQ(std::bit_cast<uint32_t>(v), c.want) << std::hex << c.in;
  }
}

// The grey display conversion's small examples, and a uniform VGA frame of large values, whose
// sum of 1.2e10 is beyond a float's whole units: it has no deviation and is mid grey throughout.
TEST_P(ImageFunctions, GreyDisplayExamples) {
  struct Case {
    const char* what;
    int32_t w, h;
    // Takes x and y and gives the source pixel; `grey` below maps that pixel's value to the
    // expected grey.
    std::function<uint16_t(int, int)> pixel;
    uint16_t invalid;
    std::function<uint8_t(uint16_t)> grey;
  };
  // Pixels of 100 and 300 in equal numbers have mean 200 and deviation 100; the lower value comes
  // out white and the higher black. Without deviation a valid pixel is 128 and an invalid one 0.
  // The last case marks 5 as invalid yet also expects 0 for its zero pixels, so zero counts as
  // invalid whatever value is passed; were it valid, a uniform 128 would appear.
  const Case cases[] = {
      {"100 and 300", 6, 3, [](int x, int) { return uint16_t(x % 2 ? 300 : 100); }, 0,
       [](uint16_t v) { return uint8_t(v == 100 ? 255 : 0); }},
      {"100 and 300 with invalid pixels", 9, 4,
       [](int x, int y) {
         // A third of the columns are invalid. Counting their 777 would move the mean away from
         // 200.
         return uint16_t(x % 3 == 2 ? 777 : (x + y) % 2 ? 300 : 100);
       },
       777, [](uint16_t v) { return uint8_t(v == 100 ? 255 : 0); }},
      {"uniform 4x4", 4, 4, [](int, int) { return uint16_t(1000); }, 0,
       [](uint16_t) { return uint8_t(128); }},
      {"uniform VGA of 40000", 640, 480, [](int, int) { return uint16_t(40000); }, 0,
       [](uint16_t) { return uint8_t(128); }},
      {"uniform VGA of 65535 with zeros", 640, 480,
       [](int x, int y) { return uint16_t((x * 7 + y) % 13 ? 65535 : 0); }, 0,
       [](uint16_t v) { return uint8_t(v ? 128 : 0); }},
      {"one valid pixel", 17, 3, [](int x, int y) { return uint16_t(x == 5 && y == 1 ? 9 : 0); }, 0,
       [](uint16_t v) { return uint8_t(v ? 128 : 0); }},
      {"nothing valid", 13, 2, [](int x, int) { return uint16_t(x % 2 ? 5 : 0); }, 5,
       [](uint16_t) { return uint8_t(0); }},
  };
  for (const Case& c : cases)
    for (uint8_t alpha : {uint8_t{255}, uint8_t{0}}) {
      std::vector<uint16_t> src(size_t(c.w) * c.h);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) src[size_t(y) * c.w + x] = c.pixel(x, y);
      // Prefilled with a value that no case expects as grey or alpha, so a pixel left unwritten
      // counts as wrong.
      std::vector<uint8_t> dst(src.size() * 4, 0x11);
      ASSERT_EQ(vp::vexaiY16ToBGRA_16u8u_C1C4R(src.data(), c.w * 2, dst.data(), c.w * 4, {c.w, c.h},
                                               c.invalid, alpha),
                vp::vexaStsNoError);
      size_t wrong = 0;
      for (size_t i = 0; i < src.size(); ++i) {
        const uint8_t g = c.grey(src[i]);
        // Three equal grey bytes, then alpha as given, for invalid pixels too.
        wrong += dst[4 * i] != g || dst[4 * i + 1] != g || dst[4 * i + 2] != g ||
                 dst[4 * i + 3] != alpha;
      }
      EXPECT_EQ(wrong, 0u) << c.what << " alpha " << int(alpha);
    }
}

// The end of Range is excluded, so this runs levels 0 to 7.
INSTANTIATE_TEST_SUITE_P(Levels, ImageFunctions, ::testing::Range(0, 8),
                         provider_test::LevelParamName);

// Slot 3 has no Y16 variant of its own and runs the SSSE3 one (slot 2's); level 0, where the
// process starts before any level is chosen, runs the generic one. The variants' results are
// alike by design, so the test looks at what each slot runs.
TEST(ImageDispatch, SlotsTwoAndThreeAndLevelZero) {
  EXPECT_EQ(vp::testing::Y16ToBgraAt(0), &vp::vexaiY16ToBGRA_16u8u_C1C4R_generic);
  EXPECT_EQ(vp::testing::Y16ToBgraAt(2), &vp::vexaiY16ToBGRA_16u8u_C1C4R_ssse3);
  EXPECT_EQ(vp::testing::Y16ToBgraAt(3), &vp::vexaiY16ToBGRA_16u8u_C1C4R_ssse3);
  EXPECT_EQ(vp::testing::Y16ToBgraAt(6), &vp::vexaiY16ToBGRA_16u8u_C1C4R_avx2);
  // One past the last level has no slot and must give null, not a read beyond the table.
  EXPECT_EQ(vp::testing::Y16ToBgraAt(vp::vexaLevelCount), nullptr);
}

// --- Streaming decisions with a presented processor. ---

using provider_test::PresentedCache;

// The decisions' thresholds, either side of each.
TEST(ImageRules, StreamingThresholds) {
  namespace r = vp::image_rules;
  constexpr int64_t MiB = 1 << 20;
  // Exactly 1 MiB does not stream; one byte more does.
  EXPECT_FALSE(r::CopyStreamsSse3(MiB));
  EXPECT_TRUE(r::CopyStreamsSse3(MiB + 1));
  EXPECT_TRUE(r::CopyStreamsSse3(int64_t{1} << 32));  // counted in 64 bits: no wrap to small
  EXPECT_FALSE(r::CopyNtAsksCache(4096, 2 * MiB));    // 2 x T = 4 MiB is not above
  // Twice 2 MiB + 1 is above 4 MiB, so the cache is asked about. The next line shows that 127 in
  // the first argument rules this out whatever the size, so 128 is the lowest that passes.
  EXPECT_TRUE(r::CopyNtAsksCache(128, 2 * MiB + 1));
  EXPECT_FALSE(r::CopyNtAsksCache(127, 64 * MiB));
  // Streams while the cache is smaller than twice the 4 MiB; at exactly 8 MiB it no longer does. A
  // nonzero first argument rules streaming out even with a cache of 0.
  EXPECT_TRUE(r::CopyNtStreams(0, 8 * MiB - 1, 4 * MiB));
  EXPECT_FALSE(r::CopyNtStreams(0, 8 * MiB, 4 * MiB));
  EXPECT_FALSE(r::CopyNtStreams(37, 0, 4 * MiB));
  // The comparison is strict here, but StreamsAtLeast below includes its threshold: 1 MiB against
  // 1 MiB streams, one byte less does not.
  EXPECT_FALSE(r::AsksCache(r::kSetThreshold, r::kSetThreshold));
  EXPECT_TRUE(r::AsksCache(r::kSetThreshold + 1, r::kSetThreshold));
  EXPECT_TRUE(r::StreamsAtLeast(MiB, 0, MiB));
  EXPECT_FALSE(r::StreamsAtLeast(MiB - 1, 0, MiB));
  EXPECT_FALSE(r::StreamsAtLeast(MiB, 36, 0));
  // A multiple of 64 keeps the position within a 64-byte line when a long run is cut into pieces
  // of this size, and each piece's length fits an unsigned 32-bit count.
  EXPECT_EQ(r::kMaxKernelRun % 64, 0);
  EXPECT_LE(r::kMaxKernelRun, int64_t{UINT32_MAX});
}

class ImageStreaming : public provider_test::AtLevel {};

// Each function on regions either side of its thresholds, with the cache query failing and
// reporting sizes either side of the regions: the reference's bytes every time.
TEST_P(ImageStreaming, ReferenceBytesEitherSideOfThresholds) {
  struct Region {
    // Must match a name from Functions() exactly.
    const char* fn;
    int32_t w, h;
  };
  // Neighbouring rows straddle a size. Copy 1024 x 1024 is exactly 1 MiB and 1024 x 1025 is above
  // it; Set does the same around 512 KiB. Counting source and destination together, Widen takes 3
  // bytes a pixel, so 512 x 341 is 523776 bytes and 512 x 342 is 525312, either side of 512 KiB;
  // ToFloat takes 6 and crosses the same line between 170 and 171 rows.
  const Region regions[] = {
      {"Copy", 1024, 1024},         {"Copy", 1024, 1025},     {"Copy", 4096, 1024},
      {"Copy", 1023, 4100},         {"CopyHint1", 4096, 300}, {"CopyHint3", 4096, 300},
      {"Set", 1024, 512},           {"Set", 1024, 513},       {"Set", 4096, 1537},
      {"AddC0s0", 512, 2048},       {"AddC0s0", 511, 4097},   {"AddC9s18", 1024, 257},
      {"AddC5s-16", 2048, 1537},    {"LShift16", 2048, 1536}, {"Widen", 512, 342},
      {"Widen", 512, 341},          {"ToFloat", 512, 171},    {"ToFloat", 512, 170},
      {"MulC-2.500000", 140000, 2}, {"Narrow", 1024, 600},
  };
  const std::vector<Fn> fns = Functions();
  for (int64_t cache : {int64_t{0}, int64_t{512} << 10, int64_t{2} << 20, int64_t{64} << 20}) {
    // Lives for one pass of the loop, so it outlasts all the runs that use it.
    PresentedCache cpu(cache);
    vp::testing::SetCpuProvider(&cpu.cpu);
    // Forced after the processor is swapped, so the runs below use this test's level with the
    // presented cache in place.
    ASSERT_TRUE(vp::testing::ForceLevel(level()));
    for (const Region& r : regions) {
      const Fn* f = nullptr;
      for (const Fn& g : fns)
        if (g.name == r.fn) f = &g;
      // A misspelt name fails here instead of quietly dropping its region.
      ASSERT_NE(f, nullptr) << r.fn;
      // The upwards layout is left out because LShift, Widen, Narrow and ToFloat refuse negative
      // steps.
      for (const Layout& lay : {kLayouts[0], kLayouts[1]}) {
        // 16-bit destinations at an even address take the aligned paths.
        CheckRegion(*f, r.w, r.h, lay, f->dstElem == 1 ? 5 : 6,
                    std::string(r.fn) + " " + std::to_string(r.w) + "x" + std::to_string(r.h) +
                        " " + lay.name + " cache " + std::to_string(cache));
        if (HasFatalFailure()) return;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, ImageStreaming, ::testing::Range(0, 8),
                         provider_test::LevelParamName);

// --- Regions past 2 GiB and packed runs past 4 GiB, through aliased memory. ---

struct Huge {
  const char* name;
  // Also the bytes a pixel, used to turn the width into row bytes.
  int elem;  // 1: the 8-bit copy and fill, 2: the 16-bit ones (add-constant shortcuts)
  bool fill;
  int32_t width, height;  // pixels
  int32_t step;           // both steps; the row's bytes for a packed region
};

// Takes a level and a region together, so it forces the level itself and has to restore the
// machine in TearDown.
class ImageHuge : public ::testing::TestWithParam<std::tuple<int, Huge>> {
 protected:
  void TearDown() override { provider_test::RestoreMachine(); }
};

// Source zeros, destination 0x77 in a 64 MiB period that repeats: afterwards every row byte of
// the period holds the result and every gap byte still 0x77 (rows sit at whole multiples of the
// step, which divides the period).
TEST_P(ImageHuge, DoneWhole) {
  const auto [level, c] = GetParam();
  if (!vp::testing::ForceLevel(level)) GTEST_SKIP() << "level above this machine";
  constexpr size_t kPeriod = size_t{64} << 20;
  // Widened before multiplying: 65536 x 65537 is 4295032832, which does not fit an int.
  const size_t bytes = size_t(c.step) * c.height;
  UntrackedAccesses untracked;
  primstest::AliasedBuffer src(bytes, kPeriod), dst(bytes, kPeriod);
  // Filling one period is enough, since the rest of the buffer shows the same memory again.
  std::memset(dst.data(), 0x77, kPeriod);
  const VexaiSize size{c.width, c.height};
  VexaStatus st;
  uint8_t want;
  if (c.elem == 1 && !c.fill) {
    st = vp::vexaiCopy_8u_C1R(src.data(), c.step, dst.data(), c.step, size);
    want = 0;
  } else if (c.elem == 1) {
    st = vp::vexaiSet_8u_C1R(0x5A, dst.data(), c.step, size);
    want = 0x5A;
  } else if (!c.fill) {
    // Constant 0 with scale 0 leaves each pixel unchanged, so this is a copy of the zero source.
    st = vp::vexaiAddC_16u_C1RSfs(C<uint16_t>(src.data()), c.step, 0, M<uint16_t>(dst.data()),
                                  c.step, size, 0);
    want = 0;
  } else {
    // The zero source plus 1 at scale -16 is 65536, which saturates to 0xFFFF, so both bytes of
    // each pixel become 0xFF.
    st = vp::vexaiAddC_16u_C1RSfs(C<uint16_t>(src.data()), c.step, 1, M<uint16_t>(dst.data()),
                                  c.step, size, -16);
    want = 0xFF;
  }
  ASSERT_EQ(st, vp::vexaStsNoError);
  const size_t rowBytes = size_t(c.width) * c.elem;
  size_t wrongRow = 0, wrongGap = 0;
  for (size_t i = 0; i < kPeriod; ++i) {
    // Row and gap can be told from the offset in the period alone: 64 MiB holds a whole number of
    // rows at steps of 32768 and 65536, so each repeat lines up with the last.
    if (i % size_t(c.step) < rowBytes)
      wrongRow += dst.data()[i] != want;
    else
      wrongGap += dst.data()[i] != 0x77;
  }
  EXPECT_EQ(wrongRow, 0u);
  EXPECT_EQ(wrongGap, 0u);
}

// 65537 rows put each size just past a limit. 32768 x 65537 is 2^31 + 32768, negative as a signed
// 32-bit count; 65536 x 65537 is 2^32 + 65536, which cut to 32 bits leaves 65536, so just the
// first 64 KiB would be done and the rest of the period would still hold 0x77. The "Rows" entries
// have a step twice the row, so a run cannot join them into one block. The 16-bit entries halve
// the width to keep the same row bytes.
const Huge kHuge[] = {
    {"Copy_Packed_Over2GiB", 1, false, 32768, 65537, 32768},
    {"Copy_Packed_Over4GiB", 1, false, 65536, 65537, 65536},
    {"Copy_Rows_Over2GiB", 1, false, 32768, 65537, 65536},
    {"Set_Packed_Over2GiB", 1, true, 32768, 65537, 32768},
    {"Set_Packed_Over4GiB", 1, true, 65536, 65537, 65536},
    {"Set_Rows_Over2GiB", 1, true, 32768, 65537, 65536},
    {"Copy16_Packed_Over2GiB", 2, false, 16384, 65537, 32768},
    {"Copy16_Packed_Over4GiB", 2, false, 32768, 65537, 65536},
    {"Set16_Packed_Over2GiB", 2, true, 16384, 65537, 32768},
    {"Set16_Packed_Over4GiB", 2, true, 32768, 65537, 65536},
    {"Set16_Rows_Over2GiB", 2, true, 16384, 65537, 65536},
};

// 8 levels by 11 regions makes 88 tests; those above the machine's level are skipped.
INSTANTIATE_TEST_SUITE_P(Regions, ImageHuge,
                         ::testing::Combine(::testing::Range(0, 8), ::testing::ValuesIn(kHuge)),
                         [](const auto& i) {
                           // The level comes first in the name, since the region's name alone
                           // would repeat at each level and test names must be unique.
                           return std::string(provider_test::LevelName(std::get<0>(i.param))) +
                                  "_" + std::get<1>(i.param).name;
                         });

}  // namespace
