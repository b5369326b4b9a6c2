// Channel swaps of 3- and 4-byte pixels at every level against a per-pixel loop: level 1's row
// kernels and the image kernels of levels 2 to 7, out of place and in place, merged and unmerged
// rows, every destination misalignment, negative steps, rows at the guard page, byte 3 of 4-byte
// pixels kept.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "primitives/provider/image_kernels/channel_swap.h"
#include "tests/primitives/provider/image_kernels_support.h"

namespace {

using namespace vexa::provider;
using ik_test::Member;
using ik_test::Shape;

using ImageFn = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t,
                         const int32_t*);
using InPlaceFn = void (*)(uint8_t*, int32_t, int32_t, int32_t, const int32_t*);
using RowFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint32_t);

// Out-of-place 3-byte kernels are listed for levels 2 to 5, while the in-place table below goes on
// to level 7.
const Member<ImageFn> kC3[] = {
    {"SwapChannels8uC3_ssse3", 2, vexa_own_SwapChannels8uC3_ssse3},
    {"SwapChannels8uC3_movbe", 3, vexa_own_SwapChannels8uC3_movbe},
    {"SwapChannels8uC3_sse41", 4, vexa_own_SwapChannels8uC3_sse41},
    {"SwapChannels8uC3_avx", 5, vexa_own_SwapChannels8uC3_avx},
};
const Member<InPlaceFn> kC3I[] = {
    {"SwapChannels8uC3I_ssse3", 2, vexa_own_SwapChannels8uC3I_ssse3},
    {"SwapChannels8uC3I_movbe", 3, vexa_own_SwapChannels8uC3I_movbe},
    {"SwapChannels8uC3I_sse41", 4, vexa_own_SwapChannels8uC3I_sse41},
    {"SwapChannels8uC3I_avx", 5, vexa_own_SwapChannels8uC3I_avx},
    {"SwapChannels8uC3I_avx2", 6, vexa_own_SwapChannels8uC3I_avx2},
    {"SwapChannels8uC3I_avx512", 7, vexa_own_SwapChannels8uC3I_avx512},
};
// These take separate source and destination pointers. The in-place test uses the same table by
// passing one address for both.
const Member<ImageFn> kAC4[] = {
    {"SwapChannels8uAC4_ssse3", 2, vexa_own_SwapChannels8uAC4_ssse3},
    {"SwapChannels8uAC4_movbe", 3, vexa_own_SwapChannels8uAC4_movbe},
};

using Order = std::array<int32_t, 3>;
// Identity, reversal, both rotations, one channel repeated three times and one repeated twice.
// Repeated entries are not permutations, so a kernel can't rely on swapping bytes.
const Order kOrders[] = {{0, 1, 2}, {2, 1, 0}, {1, 2, 0}, {2, 0, 1}, {0, 0, 0}, {2, 2, 1}};
const int kWidths[] = {1, 3, 4, 7, 8, 15, 16, 17, 33, 100};

// Destination channel c of each pixel = source channel order[c]; with pixel 4 byte 3 stays.
void RefRow(const uint8_t* s, uint8_t* d, uint64_t n, int pixel, const Order& o) {
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* p = s + i * pixel;
    // All three channels are read before any is written, which lets the same loop serve in place.
    // With order {2, 1, 0} and bytes 10 20 30 the result is 30 20 10. Written one by one, byte 0
    // would already be 30 when byte 2 read it, giving 30 20 30.
    const uint8_t px[3] = {p[o[0]], p[o[1]], p[o[2]]};
    // Three bytes even for 4-byte pixels, so byte 3 keeps what the destination held.
    std::memcpy(d + i * pixel, px, 3);
  }
}
void RefPlane(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int w, int h, int pixel,
              const Order& o) {
  // The product is 64-bit and signed, so with a negative step the rows follow each other downwards
  // in memory from the address of row 0.
  for (int y = 0; y < h; ++y) RefRow(s + int64_t{y} * ss, d + int64_t{y} * ds, w, pixel, o);
}

// Source and destination shapes of one case: packed (merged rows) or each kind of step.
std::vector<std::pair<Shape, Shape>> Shapes(int dstMis) {
  std::vector<std::pair<Shape, Shape>> v;
  const auto kinds = ik_test::StepKinds(dstMis);
  for (size_t k = 0; k < kinds.size(); ++k) {
    // Shifts the source by one step kind against the destination, so a kernel can't get by with a
    // single step for both.
    Shape s = kinds[(k + 1) % kinds.size()];
    // 7 is odd, so the 16 destination misalignments map to 16 different source ones: 0 gives 3, 4
    // gives 15, 8 gives 11.
    s.mis = (dstMis * 7 + 3) % 16;
    v.push_back({s, kinds[k]});
  }
  return v;
}

TEST(ImageKernelsChannelSwap, ImageKernelsMatchThePixelLoop) {
  // The two tables are arrays of different length and so of different type, which a conditional
  // expression can't join. Copying them into vectors gives both branches one type, and the
  // temporary lives until the loop ends.
  for (int pixel : {3, 4})
    for (const auto& m : pixel == 3
                             ? std::vector<Member<ImageFn>>(std::begin(kC3), std::end(kC3))
                             : std::vector<Member<ImageFn>>(std::begin(kAC4), std::end(kAC4))) {
      if (!ik_test::Runs(m.level)) continue;
      uint32_t seed = 1;
      for (const Order& o : kOrders)
        for (int w : kWidths)
          for (int h : {1, 2, 3})
            for (int dm = 0; dm < 16; dm += (w == 17 || w == 33) ? 1 : 4)
              for (const auto& [ss, ds] : Shapes(dm))
                ASSERT_TRUE(ik_test::RunPlanes(
                    size_t(pixel) * w, h, ss, size_t(pixel) * w, h, ds, ++seed,
                    [&](const uint8_t* s, int32_t sst, uint8_t* d, int32_t dst) {
                      m.fn(s, sst, d, dst, w, h, o.data());
                    },
                    [&](const uint8_t* s, int32_t sst, uint8_t* d, int32_t dst) {
                      RefPlane(s, sst, d, dst, w, h, pixel, o);
                    }))
                    << ik_test::Describe(m.name, w, h, ss, ds) << " order " << o[0] << o[1] << o[2];
    }
}

// In place: the 3-byte kernel and the 4-byte kernel with source = destination; every order,
// repeated entries included, reads a pixel before it writes it.
TEST(ImageKernelsChannelSwap, InPlaceKernelsMatchThePixelLoop) {
  std::vector<std::pair<Member<InPlaceFn>, int>> members;
  for (const auto& m : kC3I) members.push_back({m, 3});
  // A 4-byte kernel does not have the in-place signature, so its pointer can't be stored here. The
  // null must never be called: the loop below fetches the real function from `kAC4`.
  for (const auto& m : kAC4) members.push_back({{m.name, m.level, nullptr}, 4});
  for (size_t i = 0; i < members.size(); ++i) {
    const auto& [m, pixel] = members[i];
    if (!ik_test::Runs(m.level)) continue;
    // Maps the position back to the table, which works only because all of `kC3I` is pushed before
    // `kAC4`, each in table order. With six in-place entries, index 6 gives `kAC4[0]` and index 7
    // gives `kAC4[1]`.
    const ImageFn ac4 = pixel == 4 ? kAC4[i - std::size(kC3I)].fn : nullptr;
    uint32_t seed = 2;
    for (const Order& o : kOrders)
      for (int w : kWidths)
        for (int h : {1, 3})
          for (int mis = 0; mis < 16; ++mis)
            for (const Shape& s : ik_test::StepKinds(mis))
              ASSERT_TRUE(ik_test::RunInPlace(
                  size_t(pixel) * w, h, s, ++seed,
                  [&](uint8_t* p, int32_t step) {
                    // `ac4` is set exactly for 4-byte pixels, the same entries whose `m.fn` is
                    // null.
                    if (ac4)
                      ac4(p, step, p, step, w, h, o.data());
                    else
                      m.fn(p, step, w, h, o.data());
                  },
                  [&](uint8_t* p, int32_t step) { RefPlane(p, step, p, step, w, h, pixel, o); }))
                  << ik_test::Describe(m.name, w, h, s, s) << " order " << o[0] << o[1] << o[2];
  }
}

// Level 1: one row per call through the three channel addresses, as the operation makes them.
TEST(ImageKernelsChannelSwap, LevelOneRowKernelsMatchThePixelLoop) {
  if (!ik_test::Runs(1)) GTEST_SKIP();
  uint32_t seed = 3;
  for (const Order& o : kOrders)
    for (int w : kWidths)
      for (int sm = 0; sm < 16; sm += 3)
        for (int dm = 0; dm < 16; ++dm) {
          // Steps of 3 from 0 do reach 15, so the last flag gets set for the source as well as for
          // the destination.
          const Shape ss{0, false, sm, sm == 15}, ds{0, false, dm, dm == 15};
          for (int pixel : {3, 4}) {
            const RowFn fn =
                pixel == 3 ? vexa_own_SwapChannels8uC3_sse3 : vexa_own_SwapChannels8uAC4_sse3;
            // The row kernels count bytes, not pixels: 17 pixels pass 51 or 68.
            const uint32_t len = uint32_t(pixel) * w;
            ASSERT_TRUE(ik_test::RunPlanes(
                len, 1, ss, len, 1, ds, ++seed,
                [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) {
                  // These kernels take no order table. The order lies in the three start
                  // addresses, so {2, 1, 0} passes s + 2, s + 1 and s, and each pointer then
                  // advances by whole pixels.
                  fn(s + o[0], s + o[1], s + o[2], d, len);
                },
                [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) { RefRow(s, d, w, pixel, o); }))
                << "pixel " << pixel << " w " << w << " src mis " << sm << " dst mis " << dm;
            // Only the 3-byte kernel has an in-place form here. It does not depend on sm, so each
            // round of that loop repeats the case with a new seed.
            if (pixel == 3) {
              ASSERT_TRUE(ik_test::RunInPlace(
                  len, 1, ds, ++seed,
                  [&](uint8_t* p, int32_t) {
                    // The three read addresses point into the row that is being written, so each
                    // pixel's bytes must be loaded before the store that covers them.
                    vexa_own_SwapChannels8uC3I_sse3(p + o[0], p + o[1], p + o[2], p, len);
                  },
                  [&](uint8_t* p, int32_t) { RefRow(p, p, w, 3, o); }))
                  << "in place w " << w << " mis " << dm;
            }
          }
          // The two kernels below have the exchange of bytes 0 and 2 built in and take no order,
          // so they can be compared with the reference only when o is {2, 1, 0}.
          if (o != Order{2, 1, 0}) continue;
          ASSERT_TRUE(ik_test::RunInPlace(
              3u * w, 1, ds, ++seed,
              [&](uint8_t* p, int32_t) { vexa_own_SwapRB8uC3I_sse3(p, 3u * w); },
              [&](uint8_t* p, int32_t) { RefRow(p, p, w, 3, o); }))
              << "RB in place w " << w << " mis " << dm;
          ASSERT_TRUE(ik_test::RunPlanes(
              4u * w, 1, ss, 4u * w, 1, ds, ++seed,
              [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) {
                vexa_own_SwapRB8uAC4_sse3(s, d, 4u * w);
              },
              [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) { RefRow(s, d, w, 4, o); }))
              << "RB AC4 w " << w << " src mis " << sm << " dst mis " << dm;
        }
}

}  // namespace
