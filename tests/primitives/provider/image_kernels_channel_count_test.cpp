// Channel count conversion of 8-, 16- and 32-bit channels at levels 2 to 7 against a per-pixel
// loop: order tables with the special entry at every position, fill and keep, widths around the
// block sizes, every destination misalignment, merged and unmerged rows, negative steps, rows at
// the guard page.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "primitives/provider/image_kernels/channel_count.h"
#include "tests/primitives/provider/image_kernels_support.h"

namespace {

using namespace vexa::provider;
using ik_test::Member;
using ik_test::Shape;

using C4C3Fn = void (*)(const void*, int32_t, void*, int32_t, int32_t, int32_t, const int32_t*);
using C3C4Fn = void (*)(const void*, int32_t, void*, int32_t, int32_t, int32_t, int32_t, int32_t,
                        const int32_t*);
// Both directions for one channel size at one level. `c3c4` has no name or level of its own, so
// its test borrows them from `c4c3`, and the two must be of the same level.
struct Family {
  Member<C4C3Fn> c4c3;
  C3C4Fn c3c4;
  int channelBytes;
};

// Gives the 1-, 2- and 4-byte families of a level in one comma-separated run. The last number of
// each entry must match the kernel's channel size, since the reference loops compute every offset
// from it.
#define FAMILIES(sfx, lv)                                                       \
  Family{{"SwapChannels8u_" #sfx, lv, vexa_own_SwapChannels8uC4C3_##sfx},       \
         vexa_own_SwapChannels8uC3C4_##sfx,                                     \
         1},                                                                    \
      Family{{"SwapChannels16u_" #sfx, lv, vexa_own_SwapChannels16uC4C3_##sfx}, \
             vexa_own_SwapChannels16uC3C4_##sfx,                                \
             2},                                                                \
      Family {                                                                  \
    {"SwapChannels32s_" #sfx, lv, vexa_own_SwapChannels32sC4C3_##sfx},          \
        vexa_own_SwapChannels32sC3C4_##sfx, 4                                   \
  }
const Family kFamilies[] = {FAMILIES(ssse3, 2), FAMILIES(movbe, 3), FAMILIES(sse41, 4),
                            FAMILIES(avx, 5),   FAMILIES(avx2, 6),  FAMILIES(avx512, 7)};

const int kWidths[] = {1, 7, 8, 9, 12, 13, 25, 100};

// Pairs each destination step kind with a different position in the same list for the source, so
// that each kind occurs once on either side.
std::vector<std::pair<Shape, Shape>> Shapes(int dstMis) {
  std::vector<std::pair<Shape, Shape>> v;
  const auto kinds = ik_test::StepKinds(dstMis);
  for (size_t k = 0; k < kinds.size(); ++k) {
    // Takes the source kind three places further on, wrapping at the end of the list.
    Shape s = kinds[(k + 3) % kinds.size()];
    // Multiplying by 3, which is odd, maps the 16 destination misalignments to 16 different source
    // ones: 0 gives 1, 4 gives 13, 5 gives 0.
    s.mis = (dstMis * 3 + 1) % 16;
    v.push_back({s, kinds[k]});
  }
  // Added separately because the rotation above does not by itself promise a pair in which both
  // sides are packed.
  v.push_back({Shape{0, false, 5, false}, Shape{0, false, dstMis, false}});  // merged rows
  return v;
}

TEST(ImageKernelsChannelCount, FourToThreeMatchesThePixelLoop) {
  // Entries are source channels 0 to 3. The list holds a reversal, orders that read the fourth
  // channel, repeated entries and the identity.
  const std::array<int32_t, 3> orders[] = {{2, 1, 0}, {3, 2, 1}, {0, 0, 0}, {1, 3, 3}, {0, 1, 2}};
  for (const Family& f : kFamilies) {
    if (!ik_test::Runs(f.c4c3.level)) continue;
    const int cb = f.channelBytes;
    uint32_t seed = 1;
    // Widths 9 and 13 go through all 16 destination misalignments, the other widths through 0, 4,
    // 8 and 12. The seed grows with each case, so the data differs from case to case.
    for (const auto& o : orders)
      for (int w : kWidths)
        for (int h : {1, 3})
          for (int dm = 0; dm < 16; dm += (w == 9 || w == 13) ? 1 : 4)
            for (const auto& [ss, ds] : Shapes(dm)) {
              // The merged case needs packed steps on both sides.
              ASSERT_TRUE(ik_test::RunPlanes(
                  size_t(4 * cb) * w, h, ss, size_t(3 * cb) * w, h, ds, ++seed,
                  [&](const uint8_t* s, int32_t sst, uint8_t* d, int32_t dst) {
                    f.c4c3.fn(s, sst, d, dst, w, h, o.data());
                  },
                  [&](const uint8_t* s, int32_t sst, uint8_t* d, int32_t dst) {
                    // Offsets are formed in 64 bits, and a negative step simply walks to lower
                    // addresses from row 0. For order {3, 2, 1} with 2-byte channels, pixel 1
                    // channel 0 is read at (4 + 3) * 2 = 14 and written at 3 * 2 = 6.
                    for (int y = 0; y < h; ++y)
                      for (int x = 0; x < w; ++x)
                        for (int c = 0; c < 3; ++c)
                          std::memcpy(d + int64_t{y} * dst + int64_t{3 * x + c} * cb,
                                      s + int64_t{y} * sst + int64_t{4 * x + o[c]} * cb, cb);
                  }))
                  << ik_test::Describe(f.c4c3.name, w, h, ss, ds) << " order " << o[0] << o[1]
                  << o[2];
            }
  }
}

// One conversion order with exactly one entry above 2. The other entries name source channels 0 to
// 2, and `fill` must agree with the special entry, because the reference loop goes by the flag
// while the kernel gets the order.
struct ThreeToFour {
  std::array<int32_t, 4> order;
  bool fill;  // the special entry is 3 (fill), else above 3 (keep)
};

TEST(ImageKernelsChannelCount, ThreeToFourMatchesThePixelLoop) {
  const ThreeToFour cases[] = {{{2, 1, 0, 3}, true},  {{0, 1, 2, 4}, false}, {{3, 0, 1, 2}, true},
                               {{1, 7, 2, 0}, false}, {{0, 3, 0, 2}, true},  {{2, 2, 9, 1}, false}};
  for (const Family& f : kFamilies) {
    if (!ik_test::Runs(f.c4c3.level)) continue;
    const int cb = f.channelBytes;
    uint32_t seed = 2;
    for (const auto& tc : cases) {
      // Finds the destination channel that has no source: {2, 1, 0, 3} gives 3 and {3, 0, 1, 2}
      // gives 0. There is no bound on k, so an order without a special entry would run off the
      // array.
      int k = 0;
      while (tc.order[k] <= 2) ++k;
      const uint32_t fillValue = cb == 1 ? 0xA5u : cb == 2 ? 0xBEEFu : 0xDEADBEEFu;
      int32_t arg;
      // For 1- and 2-byte channels a keep case passes 256 or 65536, one past the largest channel
      // value, so it can't be taken for a fill. Every 32-bit pattern is a possible 4-byte channel
      // value, so there the argument is the same for both cases and only the special entry in the
      // order (3, or above 3) tells them apart.
      if (cb == 4)
        arg = static_cast<int32_t>(fillValue);
      else
        arg = tc.fill ? static_cast<int32_t>(fillValue) : (cb == 1 ? 256 : 65536);
      for (int w : kWidths)
        for (int h : {1, 3})
          for (int dm = 0; dm < 16; dm += (w == 9 || w == 13) ? 1 : 4)
            for (const auto& [ss, ds] : Shapes(dm))
              ASSERT_TRUE(ik_test::RunPlanes(
                  size_t(3 * cb) * w, h, ss, size_t(4 * cb) * w, h, ds, ++seed,
                  [&](const uint8_t* s, int32_t sst, uint8_t* d, int32_t dst) {
                    f.c3c4(s, sst, d, dst, w, h, k, arg, tc.order.data());
                  },
                  [&](const uint8_t* s, int32_t sst, uint8_t* d, int32_t dst) {
                    for (int y = 0; y < h; ++y)
                      for (int x = 0; x < w; ++x)
                        for (int c = 0; c < 4; ++c) {
                          uint8_t* out = d + int64_t{y} * dst + int64_t{4 * x + c} * cb;
                          // Channel k must not reach this copy, since its entry is no source
                          // channel and would read from the next pixel or beyond. When it is kept,
                          // neither branch writes, so the old destination bytes are expected. A
                          // fill copies the first cb bytes of `fillValue`, which are its low bytes
                          // on little-endian x86.
                          if (c != k)
                            std::memcpy(
                                out, s + int64_t{y} * sst + int64_t{3 * x + tc.order[c]} * cb, cb);
                          else if (tc.fill)
                            std::memcpy(out, &fillValue, cb);
                        }
                  }))
                  << ik_test::Describe(f.c4c3.name, w, h, ss, ds) << " C3C4 order " << tc.order[0]
                  << tc.order[1] << tc.order[2] << tc.order[3];
    }
  }
}

}  // namespace
