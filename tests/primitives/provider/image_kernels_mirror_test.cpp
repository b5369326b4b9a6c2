// Row swaps, row reversals (into another row and in place) and the wide row copy of every level
// against plain loops: counts that leave every block and single path, every misalignment of source
// and destination, with and without non-temporal stores, rows ending at the guard page.
#include <gtest/gtest.h>

#include <cstring>

#include "primitives/provider/image_kernels/mirror.h"
#include "tests/primitives/provider/image_kernels_support.h"

namespace {

using namespace vexa::provider;
using ik_test::Member;
using ik_test::Shape;

using SwapFn = void (*)(void*, void*, uint32_t);
using ReverseFn = void (*)(const void*, void*, uint32_t, uint32_t);
using ReverseIFn = void (*)(void*, void*, uint32_t);

// The kernels count elements while the buffers are sized in bytes, and elem is the element size
// that converts between them.
struct Reverse {
  Member<ReverseFn> m;
  int elem;
};
// Kept apart from Reverse because the in-place kernels take two writable pointers and no nt
// argument.
struct ReverseI {
  Member<ReverseIFn> m;
  int elem;
};

// Has no type name before the braces because kSwaps is an array of Member itself, without an
// element size.
#define MEMBERS(sfx, lv) \
  { "SwapRows_" #sfx, lv, vexa_own_SwapRows_##sfx }
// One use expands to three comma-separated entries for 4, 8 and 16 byte elements, so the seven
// levels fill kReverses with 21 entries. The element size must match the bit width in the kernel's
// name, or the reference would reverse in other units.
#define REVERSE(sfx, lv)                                                             \
  Reverse{{"ReverseRow32_" #sfx, lv, vexa_own_ReverseRow32_##sfx}, 4},               \
      Reverse{{"ReverseRow64_" #sfx, lv, vexa_own_ReverseRow64_##sfx}, 8}, Reverse { \
    {"ReverseRow128_" #sfx, lv, vexa_own_ReverseRow128_##sfx}, 16                    \
  }
#define REVERSEI(sfx, lv)                                                                \
  ReverseI{{"ReverseRow32I_" #sfx, lv, vexa_own_ReverseRow32I_##sfx}, 4},                \
      ReverseI{{"ReverseRow64I_" #sfx, lv, vexa_own_ReverseRow64I_##sfx}, 8}, ReverseI { \
    {"ReverseRow128I_" #sfx, lv, vexa_own_ReverseRow128I_##sfx}, 16                      \
  }
// Applies a macro to each suffix and its level number. The number decides whether the tests run
// the kernel, so a wrong one would skip it or call it on a machine that lacks its instructions.
#define ALL_LEVELS(X) \
  X(sse3, 1), X(ssse3, 2), X(movbe, 3), X(sse41, 4), X(avx, 5), X(avx2, 6), X(avx512, 7)

const Member<SwapFn> kSwaps[] = {ALL_LEVELS(MEMBERS)};
const Reverse kReverses[] = {ALL_LEVELS(REVERSE)};
const ReverseI kReversesI[] = {ALL_LEVELS(REVERSEI)};

// Counts are elements, not bytes: 17 is 68 bytes for the 4-byte kernels and 272 for the 16-byte
// ones.
const uint32_t kCounts[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 64, 100};

::testing::AssertionResult ReverseCase(const Reverse& r, uint32_t n, uint32_t nt, const Shape& ss,
                                       const Shape& ds, uint32_t seed) {
  const int e = r.elem;
  const size_t bytes = size_t{n} * e;
  // The kernel is handed the end of the destination row, one past its last byte, and fills it
  // downwards from there. The reference gets the row start and computes the same places itself.
  auto res = ik_test::RunPlanes(
      bytes, 1, ss, bytes, 1, ds, seed,
      [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) { r.m.fn(s, d + bytes, n, nt); },
      [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) {
        // Element k lands k + 1 elements before the row end. With n 3 and e 4, element 0 goes to
        // offset 8 and element 2 to offset 0; the bytes inside an element keep their order.
        for (uint32_t k = 0; k < n; ++k)
          std::memcpy(d + bytes - size_t{k + 1} * e, s + size_t{k} * e, e);
      });
  if (!res)
    res << " in " << r.m.name << " nt " << nt << " "
        << ik_test::Describe("", static_cast<int>(n), 1, ss, ds);
  return res;
}

TEST(ImageKernelsMirror, ReversalsMatchThePlainReversal) {
  for (const Reverse& r : kReverses) {
    if (!ik_test::Runs(r.m.level)) continue;
    uint32_t seed = 1;
    for (uint32_t nt : {0u, 1u})
      for (uint32_t n : kCounts) {
        // Every source misalignment is tried, but the destination takes only 0, 5, 10 and 15
        // except at counts 17 and 33, which go through all 16 to keep the number of cases down.
        for (int sm = 0; sm < 16; ++sm)
          for (int dm = 0; dm < 16; dm += (n == 17 || n == 33) ? 1 : 5)
            ASSERT_TRUE(ReverseCase(r, n, nt, Shape{0, false, sm, false},
                                    Shape{0, false, dm, false}, ++seed));
        ASSERT_TRUE(
            ReverseCase(r, n, nt, Shape{0, false, 0, true}, Shape{0, false, 0, true}, ++seed));
      }
  }
}

// Front range at the row start, back range ending at the row end, `mid` pixels between them.
::testing::AssertionResult ReverseICase(const ReverseI& r, uint32_t n, uint32_t mid, const Shape& s,
                                        uint32_t seed) {
  const int e = r.elem;
  // The row holds both ranges and the untouched middle. With n 0 it is only the middle, which must
  // come back unchanged.
  const size_t bytes = size_t{2 * n + mid} * e;
  auto res = ik_test::RunInPlace(
      bytes, 1, s, seed, [&](uint8_t* p, int32_t) { r.m.fn(p, p + bytes, n); },
      [&](uint8_t* p, int32_t) {
        uint8_t t[16];
        // Pairs move inwards from both ends. With n 2, mid 1 and e 4 the row is 20 bytes: offsets
        // 0 and 16 change places, then 4 and 12, and the element at 8 stays.
        for (uint32_t k = 0; k < n; ++k) {
          uint8_t* a = p + size_t{k} * e;
          uint8_t* b = p + bytes - size_t{k + 1} * e;
          std::memcpy(t, a, e);
          std::memcpy(a, b, e);
          std::memcpy(b, t, e);
        }
      });
  if (!res) res << " in " << r.m.name << " n " << n << " mid " << mid << " mis " << s.mis;
  return res;
}

TEST(ImageKernelsMirror, InPlaceReversalsExchangeFrontAndBack) {
  for (const ReverseI& r : kReversesI) {
    if (!ik_test::Runs(r.m.level)) continue;
    uint32_t seed = 3;
    for (uint32_t n : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 50u})
      for (uint32_t mid : {0u, 1u, 2u, 3u})
        for (int mis = 0; mis < 16; ++mis)
          ASSERT_TRUE(ReverseICase(r, n, mid, Shape{0, false, mis, mis == 15}, ++seed));
  }
}

// The both-axes form: the front is row 0's start, the back end row 1's end, count a whole row.
TEST(ImageKernelsMirror, InPlaceReversalsExchangeTwoRowsReversed) {
  for (const ReverseI& r : kReversesI) {
    if (!ik_test::Runs(r.m.level)) continue;
    uint32_t seed = 5;
    for (uint32_t w : {1u, 5u, 8u, 17u, 40u})
      for (const Shape& s : ik_test::StepKinds(static_cast<int>(w % 16)))
        for (size_t gap : {size_t{0}, size_t{4}, size_t{8}}) {
          // The shape from the list is const, so a copy takes the wider gap, which varies the
          // distance between the two rows beyond what the list offers.
          Shape g = s;
          g.gap = s.gap + gap;
          const int e = r.elem;
          const size_t bytes = size_t{w} * e;
          ASSERT_TRUE(ik_test::RunInPlace(
              bytes, 2, g, ++seed,
              [&](uint8_t* p, int32_t step) { r.m.fn(p, p + step + bytes, w); },
              [&](uint8_t* p, int32_t step) {
                // Holds one element during the exchange, so it must be at least as large as the
                // biggest elem, 16.
                uint8_t t[16];
                // The ranges lie in different rows, so all w elements are exchanged rather than
                // half of them, and each row ends up with the other's elements in reverse. With w
                // 5 and e 4, element 0 of the first row trades with offset step + 16.
                for (uint32_t k = 0; k < w; ++k) {
                  uint8_t* a = p + size_t{k} * e;
                  uint8_t* b = p + step + bytes - size_t{k + 1} * e;
                  std::memcpy(t, a, e);
                  std::memcpy(a, b, e);
                  std::memcpy(b, t, e);
                }
              }))
              << r.m.name << " w " << w << " gap " << g.gap << (g.negative ? " neg" : "");
        }
  }
}

TEST(ImageKernelsMirror, RowSwapsExchangeEveryByteOnce) {
  for (const auto& m : kSwaps) {
    if (!ik_test::Runs(m.level)) continue;
    uint32_t seed = 9;
    // Unlike the reversals, the swap kernels take their length in bytes, so odd lengths are valid.
    for (uint32_t len : {1u, 2u, 3u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 100u, 257u})
      for (size_t gap = 0; gap < 16; ++gap)
        for (int mis : {0, 1, 4, 8, 13})
          for (bool neg : {false, true})
            ASSERT_TRUE(ik_test::RunInPlace(
                len, 2, Shape{gap, neg, mis, gap == 15 && mis == 0}, ++seed,
                [&](uint8_t* p, int32_t step) { m.fn(p, p + step, len); },
                [&](uint8_t* p, int32_t step) {
                  // Widening step keeps the index signed. A 32-bit step of -20 added to the
                  // unsigned i would wrap to a huge positive offset instead of reaching the row
                  // below.
                  for (uint32_t i = 0; i < len; ++i) std::swap(p[i], p[int64_t{step} + i]);
                }))
                << m.name << " len " << len << " gap " << gap << " mis " << mis;
  }
}

TEST(ImageKernelsMirror, WideRowCopyCopiesEveryLength) {
  // There is a single kernel here, so the whole test is skipped instead of moving on to the next
  // table entry.
  if (!ik_test::Runs(3)) GTEST_SKIP() << "no movbe level";
  uint32_t seed = 13;
  for (uint32_t nt : {0u, 1u})
    for (uint32_t len :
         {0u, 1u, 3u, 4u, 7u, 8u, 15u, 16u, 17u, 63u, 64u, 127u, 128u, 129u, 200u, 255u, 1000u})
      for (int sm = 0; sm < 16; ++sm)
        for (int dm = 0; dm < 16; ++dm)
          ASSERT_TRUE(ik_test::RunPlanes(
              len == 0 ? 1 : len, 1, Shape{0, false, sm, sm == dm}, len == 0 ? 1 : len, 1,
              Shape{0, false, dm, false}, ++seed,
              [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) {
                // The kernel gets len itself, not the plane width. For len 0 the planes are one
                // byte wide, and that destination byte must keep its value.
                vexa_own_CopyRowWide8u_movbe(s, d, len, nt);
              },
              [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) { std::memcpy(d, s, len); }))
              << "len " << len << " nt " << nt << " src mis " << sm << " dst mis " << dm;
}

}  // namespace
