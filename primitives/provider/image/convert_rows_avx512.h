// The 8u16u and 16u32f rows of level 7 in 64-byte vectors. AVX-512F masks whole 32-bit lanes only,
// so a partial step reads its source through a small staging copy (nothing past the row is read)
// and writes through masked stores: the narrowing store of 32-bit lanes to 16-bit elements for
// the 8u16u row, masked float stores for the 16u32f row. Masked-off elements are never written.
//
// Included inside an anonymous namespace of the level-7 object, after <immintrin.h>, and by the
// emulated test, after SIMDe's native aliases: intrinsics, <cstdint> and <cstring> only.
#pragma once

// The low `n` lanes (0 to 16).
inline __mmask16 WideLanes(int64_t n) {
  return static_cast<__mmask16>((uint32_t{1} << static_cast<uint32_t>(n)) - 1);
}

// Full-width forms spelled with an all-ones zeroing mask: GCC 12 reports the unmasked forms'
// undefined pass-through operand as possibly uninitialised.
constexpr __mmask16 kAll16 = 0xFFFF;
inline __m512i Insert256(__m256i lo, __m256i hi) {
  return _mm512_maskz_inserti64x4(0xFF, _mm512_castsi256_si512(lo), hi, 1);
}

// `bytes` (at most 32) source bytes from `s`, zeros above them.
inline __m256i StagedLoad(const void* s, int64_t bytes) {
  alignas(32) uint8_t b[32] = {};
  std::memcpy(b, s, static_cast<size_t>(bytes));
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(b));
}

// --- 8u16u: 64 pixels a step (64 bytes read, two 64-byte stores), masked steps of up to 32. ---

// 32 pixels of `v` (32 bytes) widened into one 64-byte vector.
inline __m512i Widen32(__m256i v) {
  const __m256i lo = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v));
  const __m256i hi = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1));
  return Insert256(lo, hi);
}

// `n` pixels (1 to 32): 16-bit elements written through the narrowing store of 32-bit lanes.
inline void WidenPart(const uint8_t* s, uint16_t* d, int64_t n) {
  const __m256i v = StagedLoad(s, n);
  const int64_t first = n < 16 ? n : 16;
  _mm512_mask_cvtepi32_storeu_epi16(d, WideLanes(first),
                                    _mm512_maskz_cvtepu8_epi32(kAll16, _mm256_castsi256_si128(v)));
  if (n > 16)
    _mm512_mask_cvtepi32_storeu_epi16(
        d + 16, WideLanes(n - 16),
        _mm512_maskz_cvtepu8_epi32(kAll16, _mm256_extracti128_si256(v, 1)));
}

// Masked steps over `n` pixels.
inline void WidenParts(const uint8_t* s, uint16_t* d, int64_t n) {
  for (int64_t i = 0; i < n; i += 32) WidenPart(s + i, d + i, n - i < 32 ? n - i : 32);
}

// Ordinary stores step rows of up to 608 pixels from pixel 0; longer rows, and every row with
// streaming stores, first bring the destination to a 64-byte boundary in masked steps (a
// destination at an odd address never gets there: the whole row in masked steps).
inline void WidenRow(const uint8_t* s, uint16_t* d, int64_t n, bool nt) {
  int64_t i = 0;
  if (nt || n > 608) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(d);
    if ((at & 1) != 0) {
      WidenParts(s, d, n);
      return;
    }
    i = static_cast<int64_t>(((64 - (at & 63)) & 63) / 2);
    if (i > n) i = n;
    WidenParts(s, d, i);
  }
  for (; i + 64 <= n; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 32));
    if (nt) {
      _mm512_stream_si512(reinterpret_cast<__m512i*>(d + i), Widen32(a));
      _mm512_stream_si512(reinterpret_cast<__m512i*>(d + i + 32), Widen32(b));
    } else {
      _mm512_storeu_si512(d + i, Widen32(a));
      _mm512_storeu_si512(d + i + 32, Widen32(b));
    }
  }
  WidenParts(s + i, d + i, n - i);
}

// --- 16u32f: ordinary 64 pixels a step (128 bytes read, four 64-byte stores), streamed 16 a
// step (one 64-byte store); masked steps of up to 16 pixels with ordinary stores. ---

inline __m512 Float16(__m256i v) {
  return _mm512_maskz_cvtepi32_ps(kAll16, _mm512_maskz_cvtepu16_epi32(kAll16, v));
}

inline void FloatPart(const uint16_t* s, float* d, int64_t n) {
  _mm512_mask_storeu_ps(d, WideLanes(n), Float16(StagedLoad(s, 2 * n)));
}
inline void FloatParts(const uint16_t* s, float* d, int64_t n) {
  for (int64_t i = 0; i < n; i += 16) FloatPart(s + i, d + i, n - i < 16 ? n - i : 16);
}
inline __m512 FloatAt(const uint16_t* s) {
  return Float16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
}

// Ordinary stores step rows of up to 1184 pixels from pixel 0; longer rows, and every row with
// streaming stores, first convert the pixels up to a 64-byte destination boundary in masked steps
// (a destination off a 4-byte boundary never gets there: the whole row in masked steps).
inline void FloatRow(const uint16_t* s, float* d, int64_t n, bool nt) {
  int64_t i = 0;
  if (nt || n > 1184) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(d);
    if ((at & 3) != 0) {
      FloatParts(s, d, n);
      return;
    }
    i = static_cast<int64_t>(((64 - (at & 63)) & 63) / 4);
    if (i > n) i = n;
    FloatParts(s, d, i);
  }
  if (nt) {
    for (; i + 16 <= n; i += 16) _mm512_stream_ps(d + i, FloatAt(s + i));
  } else {
    for (; i + 64 <= n; i += 64)
      for (int k = 0; k < 64; k += 16) _mm512_storeu_ps(d + i + k, FloatAt(s + i + k));
  }
  FloatParts(s + i, d + i, n - i);
}
