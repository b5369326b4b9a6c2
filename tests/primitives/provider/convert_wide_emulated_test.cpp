// Level 7's 16-bit-to-float row on any processor: the very header the level object is built
// from, its AVX-512 intrinsics carried out by SIMDe's portable forms (and small forms here of
// those SIMDe lacks), against the level's model at every count around its masked head, its 64-
// and 32-element steps and its masked tail, with the destination at every 4-byte offset in a
// 64-byte line and the source ending at a guard page. No byte past the row may change.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/reference_convert.h"

// SIMDe (libsimde-dev, installed by scripts/setup.sh) is required: without it these cases would
// not run at all on a machine without AVX-512, which is where they matter.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

namespace {

using __mmask16 = uint16_t;
inline simde__m256i _mm256_maskz_loadu_epi16(uint16_t mask, const void* p) {
  int16_t v[16] = {};
  for (int i = 0; i < 16; ++i)
    if ((mask >> i) & 1u) std::memcpy(&v[i], static_cast<const uint8_t*>(p) + 2 * i, 2);
  return simde_mm256_loadu_si256(v);
}
inline simde__m512i _mm512_maskz_cvtepi16_epi32(uint16_t mask, simde__m256i a) {
  const simde__m256i lo = simde_mm256_cvtepi16_epi32(simde_mm256_castsi256_si128(a));
  const simde__m256i hi = simde_mm256_cvtepi16_epi32(simde_mm256_extracti128_si256(a, 1));
  return simde_mm512_maskz_mov_epi32(
      mask, simde_mm512_inserti64x4(simde_mm512_castsi256_si512(lo), hi, 1));
}
inline simde__m512 _mm512_maskz_cvtepi32_ps(uint16_t mask, simde__m512i a) {
  const simde__m256 lo = simde_mm256_cvtepi32_ps(simde_mm512_castsi512_si256(a));
  const simde__m256 hi = simde_mm256_cvtepi32_ps(simde_mm512_extracti64x4_epi64(a, 1));
  return simde_mm512_maskz_mov_ps(mask,
                                  simde_mm512_insertf32x8(simde_mm512_castps256_ps512(lo), hi, 1));
}
inline void _mm512_mask_storeu_ps(void* p, uint16_t mask, simde__m512 v) {
  float f[16];
  simde_mm512_storeu_ps(f, v);
  for (int i = 0; i < 16; ++i)
    if ((mask >> i) & 1u) std::memcpy(static_cast<uint8_t*>(p) + 4 * i, &f[i], 4);
}

#include "primitives/provider/signal/convert_wide16s32f.h"

TEST(ConvertWide16s32f, EveryCountAndOffsetEqualsTheLevelModel) {
  for (int32_t sf : {0, 15, -3, 200}) {
    const bool scaled = sf != 0;
    // The halving scale of levels 6 and 7.
    float k = 1.0f;
    for (int32_t n = 0; n < sf; ++n) k *= 0.5f;
    for (int32_t n = 0; n > sf; --n) k *= 2.0f;
    std::vector<int32_t> counts;
    for (int32_t len = 1; len <= 80; ++len) counts.push_back(len);
    for (int32_t len : {248, 249, 250, 263, 1184, 1185, 1186, 1250}) counts.push_back(len);
    for (int32_t len : counts)
      for (int off = 0; off < 64; off += 4) {
        primstest::GuardedBuffer sb(static_cast<size_t>(len) * 2),
            db(static_cast<size_t>(len) * 4 + 128);
        sb.Fill(static_cast<uint32_t>(len * 7 + off + sf));
        const auto* src = reinterpret_cast<const int16_t*>(sb.end() - 2 * len);
        auto* dst = reinterpret_cast<float*>(db.data() + off);
        std::memset(db.data(), 0xA5, db.size());
        convert_wide16s32f::Row(src, dst, len, scaled, k);
        for (int32_t i = 0; i < len; ++i) {
          const float want = provider_ref::Convert16s32f(7, src[i], sf);
          ASSERT_EQ(std::memcmp(&dst[i], &want, 4), 0)
              << "len " << len << " off " << off << " i " << i << " sf " << sf;
        }
        for (const uint8_t* p = reinterpret_cast<const uint8_t*>(dst + len); p < db.end(); ++p)
          ASSERT_EQ(*p, 0xA5) << "len " << len << " off " << off;
        for (const uint8_t* p = db.data(); p < reinterpret_cast<const uint8_t*>(dst); ++p)
          ASSERT_EQ(*p, 0xA5);
      }
  }
}

}  // namespace
