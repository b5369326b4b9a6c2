// Grey duplication of every level against a per-pixel loop: widths around every head, block and
// tail, every destination misalignment (C1C4 unaligned when the address is no multiple of 4),
// gapped and negative steps, rows at the guard page, bytes between rows untouched.
#include <gtest/gtest.h>

#include <cstring>

#include "primitives/provider/image_kernels/grey.h"
#include "tests/primitives/provider/image_kernels_support.h"

namespace {

using namespace vexa::provider;
using ik_test::Member;
using ik_test::Shape;

using DupFn = void (*)(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t);
// Ties a kernel to the number of bytes it writes per pixel. The test takes both the destination
// row size and the reference's fill length from channels, so it must agree with the C3 or C4 in
// the kernel's name.
struct Dup {
  Member<DupFn> m;
  int channels;
};

// The second value of each entry is the level that decides whether the kernel is called at all.
// C1C4 starts at level 2, and neither form has a level 3 entry.
const Dup kDups[] = {
    {{"Dup8uC1C3_sse3", 1, vexa_own_Dup8uC1C3_sse3}, 3},
    {{"Dup8uC1C3_ssse3", 2, vexa_own_Dup8uC1C3_ssse3}, 3},
    {{"Dup8uC1C3_sse41", 4, vexa_own_Dup8uC1C3_sse41}, 3},
    {{"Dup8uC1C3_avx", 5, vexa_own_Dup8uC1C3_avx}, 3},
    {{"Dup8uC1C3_avx2", 6, vexa_own_Dup8uC1C3_avx2}, 3},
    {{"Dup8uC1C3_avx512", 7, vexa_own_Dup8uC1C3_avx512}, 3},
    {{"Dup8uC1C4_ssse3", 2, vexa_own_Dup8uC1C4_ssse3}, 4},
    {{"Dup8uC1C4_sse41", 4, vexa_own_Dup8uC1C4_sse41}, 4},
    {{"Dup8uC1C4_avx", 5, vexa_own_Dup8uC1C4_avx}, 4},
    {{"Dup8uC1C4_avx2", 6, vexa_own_Dup8uC1C4_avx2}, 4},
    {{"Dup8uC1C4_avx512", 7, vexa_own_Dup8uC1C4_avx512}, 4},
};

TEST(ImageKernelsGrey, DuplicationMatchesThePixelLoop) {
  for (const Dup& d : kDups) {
    if (!ik_test::Runs(d.m.level)) continue;
    const int ch = d.channels;
    uint32_t seed = 1;
    for (int w : {1, 3, 4, 5, 15, 16, 17, 31, 32, 33, 48, 100})
      for (int h : {1, 2, 5})
        for (int dm = 0; dm < 16; ++dm) {
          // The source misalignment is derived from the destination's instead of adding another
          // loop. As 5 and 16 share no factor, the 16 values of dm still give 16 different source
          // values for each width: w 17 with dm 3 gives 0, dm 4 gives 5.
          const auto dstKinds = ik_test::StepKinds(dm);
          const auto srcKinds = ik_test::StepKinds((dm * 5 + w) % 16);
          for (size_t k = 0; k < dstKinds.size(); ++k) {
            // Shifting the index by two pairs steps from different places in the two lists, and
            // the modulo wraps it at the end of the source list.
            const Shape& ss = srcKinds[(k + 2) % srcKinds.size()];
            const Shape& ds = dstKinds[k];
            ASSERT_TRUE(ik_test::RunPlanes(
                size_t(w), h, ss, size_t(ch) * w, h, ds, ++seed,
                [&](const uint8_t* s, int32_t sst, uint8_t* o, int32_t dst) {
                  d.m.fn(s, sst, o, dst, w, h);
                },
                [&](const uint8_t* s, int32_t sst, uint8_t* o, int32_t dst) {
                  // Each grey byte is repeated ch times, so with four channels the fourth byte is
                  // grey too. With ch 3, pixel 2 fills bytes 6 to 8 of its row.
                  for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                      std::memset(o + int64_t{y} * dst + int64_t{x} * ch, s[int64_t{y} * sst + x],
                                  ch);
                }))
                << ik_test::Describe(d.m.name, w, h, ss, ds);
          }
        }
  }
}

}  // namespace
