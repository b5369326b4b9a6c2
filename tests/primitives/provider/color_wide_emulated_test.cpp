// Level 7's B,G,R and B,G,R,A to YUY2 rows on any processor: the very header the level object is
// built from, its AVX-512 intrinsics carried out by SIMDe's portable forms (and small forms here of
// those SIMDe lacks), against the level's scalar model over every width that reaches the 512-bit
// blocks, the 16-pixel block, each masked remainder and the odd pixel. Source rows end at a guard
// page and every destination byte past the row is checked, so a masked load or store that
// reached outside the row would show. The level object itself runs only where the processor has
// AVX-512 (color_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/reference_color.h"

#if __has_include(<simde/x86/avx512.h>)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#define VEXA_HAVE_SIMDE 1
#endif

namespace {

#ifdef VEXA_HAVE_SIMDE
// Not in SIMDe 0.7: the 512-bit unsigned high multiply, from its 256-bit halves, and the masked
// byte loads and stores of AVX-512BW/VL, which touch only the bytes their mask selects.
inline simde__m512i _mm512_mulhi_epu16(simde__m512i a, simde__m512i b) {
  const simde__m256i lo =
      simde_mm256_mulhi_epu16(simde_mm512_castsi512_si256(a), simde_mm512_castsi512_si256(b));
  const simde__m256i hi = simde_mm256_mulhi_epu16(simde_mm512_extracti64x4_epi64(a, 1),
                                                  simde_mm512_extracti64x4_epi64(b, 1));
  return simde_mm512_inserti64x4(simde_mm512_castsi256_si512(lo), hi, 1);
}
inline simde__m512i _mm512_zextsi128_si512(simde__m128i a) {
  return simde_mm512_inserti32x4(simde_mm512_setzero_si512(), a, 0);
}
inline simde__m256i _mm256_maskz_loadu_epi8(uint32_t mask, const void* p) {
  uint8_t bytes[32] = {};
  for (int i = 0; i < 32; ++i)
    if ((mask >> i) & 1u) bytes[i] = static_cast<const uint8_t*>(p)[i];
  return simde_mm256_loadu_si256(bytes);
}
inline void _mm256_mask_storeu_epi8(void* p, uint32_t mask, simde__m256i v) {
  uint8_t bytes[32];
  simde_mm256_storeu_si256(bytes, v);
  for (int i = 0; i < 32; ++i)
    if ((mask >> i) & 1u) static_cast<uint8_t*>(p)[i] = bytes[i];
}

#define BGR_YUY2_WIDE_LEVEL7 1
#include "primitives/provider/color/bgr_yuy2_wide.h"

class WideRows : public ::testing::TestWithParam<int> {};

TEST_P(WideRows, EveryWidthEqualsTheLevelModel) {
  const int px = GetParam();
  uint32_t seed = 7;
  for (int w = 2; w <= 140; ++w) {
    const size_t srcBytes = static_cast<size_t>(px) * w;
    primstest::GuardedBuffer src(srcBytes);
    src.Fill(seed++);
    // The row ends where the guard page begins.
    const uint8_t* s = src.end() - srcBytes;
    std::vector<uint8_t> got(2 * static_cast<size_t>(w) + 64, 0xEE), want = got;
    if (px == 3)
      bgr_yuy2_wide::Row<3>(s, got.data(), w);
    else
      bgr_yuy2_wide::Row<4>(s, got.data(), w);
    ASSERT_EQ(provider_ref::BgrToYuy2(7, px, s, static_cast<int32_t>(srcBytes), want.data(), 2 * w,
                                      {w, 1}),
              0);
    ASSERT_EQ(got, want) << px << "-byte pixels, width " << w;
  }
}

INSTANTIATE_TEST_SUITE_P(Pixels, WideRows, ::testing::Values(3, 4),
                         [](const auto& info) { return std::to_string(info.param) + "Bytes"; });
#else
TEST(WideRows, EveryWidthEqualsTheLevelModel) {
  GTEST_SKIP() << "SIMDe (libsimde-dev) is not installed: level 7 is not emulated";
}
#endif

}  // namespace
