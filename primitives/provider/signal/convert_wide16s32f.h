// 16-bit samples to float at level 7: 16-lane steps under AVX-512 masks up to the destination's
// 64-byte boundary (for 1185 elements or more unscaled, 249 or more scaled), then 64 elements a
// step unscaled or 32 scaled in 16-lane vectors, then masked 16-lane steps for the rest; no load
// or store leaves the row.
//
// Included by signal/convert_sample.cpp in its anonymous namespace after <immintrin.h> and
// <cstdint>, and by the tests that carry level 7 out through portable forms of its intrinsics.
// Intrinsics and this file only, for that reason.
#pragma once

namespace convert_wide16s32f {

// The conversions take an all-ones zeroing mask: their unmasked forms start from an undefined
// vector that GCC 12 reports as maybe used uninitialised.

// Up to 16 elements (the first `count`) through masks.
inline void Masked(const int16_t* src, float* dst, int64_t count, bool scaled, __m512 k) {
  const __mmask16 m = static_cast<__mmask16>((1u << count) - 1u);
  __m512 f = _mm512_maskz_cvtepi32_ps(
      0xFFFF, _mm512_maskz_cvtepi16_epi32(0xFFFF, _mm256_maskz_loadu_epi16(m, src)));
  if (scaled) f = _mm512_mul_ps(f, k);
  _mm512_mask_storeu_ps(dst, m, f);
}

inline void Sixteen(const int16_t* src, float* dst, bool scaled, __m512 k) {
  __m512 f = _mm512_maskz_cvtepi32_ps(
      0xFFFF, _mm512_maskz_cvtepi16_epi32(
                  0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src))));
  if (scaled) f = _mm512_mul_ps(f, k);
  _mm512_storeu_ps(dst, f);
}

inline void Row(const int16_t* src, float* dst, int64_t len, bool scaled, float scale) {
  const __m512 k = _mm512_set1_ps(scale);
  int64_t i = 0;
  if (len >= (scaled ? 249 : 1185)) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(dst);
    if ((a & 3) == 0) {
      const int64_t head = static_cast<int64_t>(((64 - (a & 63)) & 63) / 4);
      if (head > 0) Masked(src, dst, head, scaled, k);
      i = head;
    }
  }
  const int64_t step = scaled ? 32 : 64;
  for (; len - i >= step; i += step)
    for (int64_t j = 0; j < step; j += 16) Sixteen(src + i + j, dst + i + j, scaled, k);
  for (; len - i > 0; i += 16) Masked(src + i, dst + i, len - i < 16 ? len - i : 16, scaled, k);
}

}  // namespace convert_wide16s32f
