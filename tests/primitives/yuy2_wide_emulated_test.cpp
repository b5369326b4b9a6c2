// The 512-bit YUY2 blocks on any processor: the very source of the level-6 rows' 32-pixel blocks,
// its AVX-512 intrinsics carried out by SIMDe's portable forms, against the scalar vector forms
// over every (Y, U, V) triple at every place in a block. The rows themselves run those blocks only
// where the processor has the instructions (yuy2_test.cpp); this checks their arithmetic and byte
// placement everywhere else too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/primitives/reference.h"

// SIMDe (libsimde-dev, installed by scripts/setup.sh) is required: without it these cases would
// not run at all on a machine without AVX-512, which is where they matter.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

namespace z = vexa::zanto15;

namespace {

// Not in SIMDe 0.7: the 512-bit unsigned high multiply, from its 256-bit halves.
inline simde__m512i _mm512_mulhi_epu16(simde__m512i a, simde__m512i b) {
  const simde__m256i lo =
      simde_mm256_mulhi_epu16(simde_mm512_castsi512_si256(a), simde_mm512_castsi512_si256(b));
  const simde__m256i hi = simde_mm256_mulhi_epu16(simde_mm512_extracti64x4_epi64(a, 1),
                                                  simde_mm512_extracti64x4_epi64(b, 1));
  return simde_mm512_inserti64x4(simde_mm512_castsi256_si512(lo), hi, 1);
}

#include "primitives/zanto15/yuy2_wide_blocks.h"

struct Order {
  int channels;
  bool bgr;
};

class Yuy2WideBlocks : public testing::TestWithParam<Order> {};

// One row per U of 256 pixels (eight blocks), pair k with lumas 2k and 2k + 1, for every V: each
// triple lands at 128 places across the blocks' lanes.
TEST_P(Yuy2WideBlocks, EveryYuvTripleMatchesTheVectorForms) {
  constexpr int w = 256;
  constexpr uint8_t kAlpha = 0x5A;
  std::vector<uint8_t> src(2 * w), out(4 * w + 64);
  {
    const Order o = GetParam();
    for (int v = 0; v < 256; ++v)
      for (int u = 0; u < 256; ++u) {
        for (int k = 0; k < w / 2; ++k) {
          src[4 * k] = static_cast<uint8_t>(2 * k);
          src[4 * k + 1] = static_cast<uint8_t>(u);
          src[4 * k + 2] = static_cast<uint8_t>(2 * k + 1);
          src[4 * k + 3] = static_cast<uint8_t>(v);
        }
        std::fill(out.begin(), out.end(), uint8_t{0xEE});
        int32_t done = 0;
        if (o.channels == 4)
          done = o.bgr ? WideRowC4<true>(src.data(), out.data(), w, kAlpha)
                       : WideRowC4<false>(src.data(), out.data(), w, kAlpha);
        else
          done = o.bgr ? WideRowC3<true>(src.data(), out.data(), w)
                       : WideRowC3<false>(src.data(), out.data(), w);
        ASSERT_EQ(done, w);
        for (int p = 0; p < w; ++p) {
          const z::ref::Rgb want =
              o.channels == 4 ? z::ref::Q12Vector(p, u, v) : z::ref::Q13Vector(p, u, v);
          const uint8_t* q = &out[o.channels * p];
          const int r = q[o.bgr ? 2 : 0], g = q[1], b = q[o.bgr ? 0 : 2];
          ASSERT_TRUE(r == want.r && g == want.g && b == want.b)
              << "Y " << p << " U " << u << " V " << v << ": " << r << "," << g << "," << b
              << " want " << want.r << "," << want.g << "," << want.b;
          if (o.channels == 4) {
            ASSERT_EQ(q[3], kAlpha) << "pixel " << p;
          }
        }
        // Nothing past the blocks' bytes.
        for (size_t i = o.channels * w; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, Yuy2WideBlocks,
                         testing::Values(Order{4, true}, Order{4, false}, Order{3, false},
                                         Order{3, true}),
                         [](const testing::TestParamInfo<Order>& i) {
                           return std::string(i.param.channels == 4
                                                  ? (i.param.bgr ? "BGRA" : "RGBA")
                                                  : (i.param.bgr ? "BGR" : "RGB"));
                         });

// Rows shorter than a block are left alone; longer ones stop at the last whole block.
TEST(Yuy2WideBlocksRow, ConvertWholeBlocksOnly) {
  std::vector<uint8_t> src(2 * 100, 77), out(4 * 100, 0xEE);
  for (int32_t w : {0, 2, 31, 32, 33, 63, 64, 65, 95, 96, 99}) {
    std::fill(out.begin(), out.end(), uint8_t{0xEE});
    EXPECT_EQ(WideRowC4<false>(src.data(), out.data(), w, 255), w / 32 * 32) << w;
    for (size_t i = 4 * static_cast<size_t>(w / 32 * 32); i < out.size(); ++i)
      ASSERT_EQ(out[i], 0xEE) << "width " << w << " byte " << i;
    std::fill(out.begin(), out.end(), uint8_t{0xEE});
    EXPECT_EQ(WideRowC3<false>(src.data(), out.data(), w), w / 32 * 32) << w;
    for (size_t i = 3 * static_cast<size_t>(w / 32 * 32); i < out.size(); ++i)
      ASSERT_EQ(out[i], 0xEE) << "width " << w << " byte " << i;
  }
}

}  // namespace
