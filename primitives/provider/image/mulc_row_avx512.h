// The float multiply row of level 7 in 64-byte vectors: rows under 217 pixels are stepped 32 pixels
// (two vectors) at a time from their start; longer rows first bring the destination to a 64-byte
// boundary with one masked partial vector (a destination off a 4-byte boundary is stepped from
// its start); the rest of a row goes in masked vectors of up to 16 pixels. Masked lanes are
// neither read, computed nor written.
//
// Included inside an anonymous namespace of the level-7 object, after <immintrin.h>, and by the
// emulated test, after SIMDe's native aliases: intrinsics and <cstdint> types only.
#pragma once

// The low `n` lanes (0 to 16).
inline __mmask16 MulCLanes(int64_t n) {
  return static_cast<__mmask16>((uint32_t{1} << static_cast<uint32_t>(n)) - 1);
}

inline void MulCPart(const float* src, __m512 v, float* dst, int64_t n) {
  const __mmask16 k = MulCLanes(n);
  _mm512_mask_storeu_ps(dst, k, _mm512_maskz_mul_ps(k, _mm512_maskz_loadu_ps(k, src), v));
}

inline void MulCRow32f(const float* src, float value, float* dst, int64_t width) {
  const __m512 v = _mm512_set1_ps(value);
  int64_t i = 0;
  const uintptr_t at = reinterpret_cast<uintptr_t>(dst);
  if (width >= 217 && (at & 3) == 0 && (at & 63) != 0) {
    i = static_cast<int64_t>((64 - (at & 63)) / 4);
    MulCPart(src, v, dst, i);
  }
  for (; i + 32 <= width; i += 32) {
    _mm512_storeu_ps(dst + i, _mm512_mul_ps(_mm512_loadu_ps(src + i), v));
    _mm512_storeu_ps(dst + i + 16, _mm512_mul_ps(_mm512_loadu_ps(src + i + 16), v));
  }
  for (; i < width; i += 16) MulCPart(src + i, v, dst + i, width - i < 16 ? width - i : 16);
}
