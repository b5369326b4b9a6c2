// Level 7's B,G,R and B,G,R,A to YUY2 rows and its YUY2 splits (NV12 and grey rows) on any
// processor: the very headers the level object is built from, its AVX-512 intrinsics carried out by
// SIMDe's portable forms (and small forms here of those SIMDe lacks), against the level's scalar
// model over every width that reaches the 512-bit blocks, the 16-pixel block, each masked remainder
// and the odd pixel (and every split's 16-pixel steps, masked group and last pair). Source rows end
// at a guard page and every destination byte past the row is checked, so a masked load or store
// that reached outside the row would show. The level object itself runs only where the processor
// has AVX-512 (color_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/reference_color.h"

// SIMDe (libsimde-dev, installed by scripts/setup.sh) is required: without it these cases would
// not run at all on a machine without AVX-512, which is where they matter.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

namespace {

// Not in SIMDe 0.7: the 512-bit unsigned high multiply, from its 256-bit halves, and the masked
// byte loads and stores of AVX-512BW/VL, which touch only the bytes their mask selects.
inline simde__m512i _mm512_mulhi_epu16(simde__m512i a, simde__m512i b) {
  const simde__m256i lo =
      simde_mm256_mulhi_epu16(simde_mm512_castsi512_si256(a), simde_mm512_castsi512_si256(b));
  const simde__m256i hi = simde_mm256_mulhi_epu16(simde_mm512_extracti64x4_epi64(a, 1),
                                                  simde_mm512_extracti64x4_epi64(b, 1));
  return simde_mm512_inserti64x4(simde_mm512_castsi256_si512(lo), hi, 1);
}
// SIMDe's portable 512-bit 16-bit add adds signed lanes in C, which wraps by undefined overflow
// where the instruction wraps by definition (the doubled chroma sums pass 32767): added here in
// 256-bit halves, whose form runs on the native 128-bit adds.
#undef _mm512_add_epi16
inline simde__m512i _mm512_add_epi16(simde__m512i a, simde__m512i b) {
  const simde__m256i lo =
      simde_mm256_add_epi16(simde_mm512_castsi512_si256(a), simde_mm512_castsi512_si256(b));
  const simde__m256i hi = simde_mm256_add_epi16(simde_mm512_extracti64x4_epi64(a, 1),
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

inline simde__m256i _mm256_maskz_loadu_epi32(uint8_t mask, const void* p) {
  int32_t words[8] = {};
  for (int i = 0; i < 8; ++i)
    if ((mask >> i) & 1u) std::memcpy(&words[i], static_cast<const uint8_t*>(p) + 4 * i, 4);
  return simde_mm256_loadu_si256(words);
}
inline void _mm_mask_storeu_epi32(void* p, uint8_t mask, simde__m128i v) {
  int32_t words[4];
  simde_mm_storeu_si128(words, v);
  for (int i = 0; i < 4; ++i)
    if ((mask >> i) & 1u) std::memcpy(static_cast<uint8_t*>(p) + 4 * i, &words[i], 4);
}
using __mmask8 = uint8_t;

#define BGR_YUY2_WIDE_LEVEL7 1
#include "primitives/provider/color/bgr_yuy2_wide.h"
#define YUY2_SPLIT_WIDE_LEVEL7 1
#include "primitives/provider/color/yuy2_split_wide.h"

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

// Every even count of pixels of an NV12 row (with and without its U, V bytes) and every multiple of
// 4 of a grey row: the source's bytes split, nothing written past the counts.
TEST(WideSplits, EveryCountMovesExactlyItsBytes) {
  uint32_t seed = 3;
  for (int n = 0; n <= 72; ++n) {
    primstest::GuardedBuffer src(2 * static_cast<size_t>(n) + 1);
    src.Fill(seed++);
    const uint8_t* s = src.end() - 2 * n;
    std::vector<uint8_t> wantY(n + 32, 0xEE), wantUV(n + 32, 0xEE);
    for (int k = 0; k < n; ++k) {
      wantY[k] = s[2 * k];
      wantUV[k] = s[2 * k + 1];
    }
    if (n % 2 == 0) {
      std::vector<uint8_t> y(n + 32, 0xEE), uv(n + 32, 0xEE);
      yuy2_split_wide::SplitRow(s, y.data(), uv.data(), n);
      ASSERT_EQ(y, wantY) << "NV12 row of " << n;
      ASSERT_EQ(uv, wantUV) << "NV12 row of " << n;
      std::vector<uint8_t> lower(n + 32, 0xEE);
      yuy2_split_wide::SplitRow(s, lower.data(), nullptr, n);
      ASSERT_EQ(lower, wantY) << "second NV12 row of " << n;
    }
    if (n % 4 == 0) {
      std::vector<uint8_t> grey(n + 32, 0xEE);
      yuy2_split_wide::GrayRow(s, grey.data(), n);
      ASSERT_EQ(grey, wantY) << "grey row of " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Pixels, WideRows, ::testing::Values(3, 4),
                         [](const auto& info) { return std::to_string(info.param) + "Bytes"; });

}  // namespace
