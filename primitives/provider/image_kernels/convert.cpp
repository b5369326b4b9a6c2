// Type-conversion kernels, one object per level 1, 2, 4 and 5: the same SSE2 sequence at each, the
// avx member adding the upper-state clear. A head of single elements aligns one side (the
// destination when widening, the source when narrowing); a side that is not even aligned to its
// element never gets there and is converted element by element. Elements are read and written
// through byte copies, since the kernels accept any address.
#include "primitives/provider/levels.h"

#if VEXA_LEVEL == VEXA_LEVEL_SSE3 || VEXA_LEVEL == VEXA_LEVEL_SSSE3 || \
    VEXA_LEVEL == VEXA_LEVEL_SSE41 || VEXA_LEVEL == VEXA_LEVEL_AVX

#include "primitives/provider/image_kernels/convert.h"
#include "primitives/provider/image_kernels/row_copy_moves.h"

namespace vexa::provider {
namespace {

// Eight 16-bit lanes 0x7FFF: the byte-wise minimum that keeps every value above 255 above it
// while making it a positive 16-bit value for the signed pack.
alignas(16) const uint8_t kHighByteLimit[16] = {0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F,
                                                0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F, 0xFF, 0x7F};

uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void PutF(uint8_t* p, float v) { std::memcpy(p, &v, 4); }

__m128i Load8(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

void Widen8u16u(const uint8_t* s, uint8_t* d, uint32_t n, bool nt) {
  for (; n > 0 && (Addr(d) & 15); --n, ++s, d += 2) Put16(d, *s);
  if (n == 0) return;
  const __m128i zero = _mm_setzero_si128();
  if (n >= 32) {
    const auto store = nt ? StoreNT : StoreA;
    for (; n >= 32; n -= 32, s += 32, d += 64) {
      const __m128i a = Load8(s), b = Load8(s + 8), c = Load8(s + 16), e = Load8(s + 24);
      store(d, _mm_unpacklo_epi8(a, zero));
      store(d + 16, _mm_unpacklo_epi8(b, zero));
      store(d + 32, _mm_unpacklo_epi8(c, zero));
      store(d + 48, _mm_unpacklo_epi8(e, zero));
    }
    if (nt) _mm_sfence();
  }
  if (n >= 16) {
    StoreA(d, _mm_unpacklo_epi8(Load8(s), zero));
    StoreA(d + 16, _mm_unpacklo_epi8(Load8(s + 8), zero));
    n -= 16;
    s += 16;
    d += 32;
  }
  for (; n > 0; --n, ++s, d += 2) Put16(d, *s);
}

uint8_t Saturate(uint16_t v) { return v > 255 ? 255 : static_cast<uint8_t>(v); }

void Narrow16u8u(const uint8_t* s, uint8_t* d, uint32_t n) {
  for (; n > 0 && (Addr(s) & 15); --n, s += 2, ++d) *d = Saturate(Get16(s));
  if (n == 0) return;
  const __m128i limit = LoadA(kHighByteLimit);
  const auto pack = [&](const uint8_t* p) {
    return _mm_packus_epi16(_mm_min_epu8(LoadA(p), limit), _mm_min_epu8(LoadA(p + 16), limit));
  };
  for (; n >= 32; n -= 32, s += 64, d += 32) {
    const __m128i a = pack(s), b = pack(s + 32);
    StoreU(d, a);
    StoreU(d + 16, b);
  }
  if (n >= 16) {
    StoreU(d, pack(s));
    n -= 16;
    s += 32;
    d += 16;
  }
  for (; n > 0; --n, s += 2, ++d) *d = Saturate(Get16(s));
}

void Widen16u32f(const uint8_t* s, uint8_t* d, uint32_t n, bool nt) {
  for (; n > 0 && (Addr(d) & 15); --n, s += 2, d += 4) PutF(d, static_cast<float>(Get16(s)));
  if (n == 0) return;
  const __m128i zero = _mm_setzero_si128();
  const auto cvt = [&](const uint8_t* p) {
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(Load8(p), zero));
  };
  if (n >= 16) {
    for (; n >= 16; n -= 16, s += 32, d += 64) {
      const __m128 a = cvt(s), b = cvt(s + 8), c = cvt(s + 16), e = cvt(s + 24);
      float* f = reinterpret_cast<float*>(d);
      if (nt) {
        _mm_stream_ps(f, a);
        _mm_stream_ps(f + 4, b);
        _mm_stream_ps(f + 8, c);
        _mm_stream_ps(f + 12, e);
      } else {
        _mm_store_ps(f, a);
        _mm_store_ps(f + 4, b);
        _mm_store_ps(f + 8, c);
        _mm_store_ps(f + 12, e);
      }
    }
    if (nt) _mm_sfence();
  }
  for (; n > 0; --n, s += 2, d += 4) PutF(d, static_cast<float>(Get16(s)));
}

}  // namespace

void VEXA_FN(vexa_own_Convert8u16u)(const uint8_t* src, uint16_t* dst, uint32_t count,
                                    int32_t nonTemporal) {
  Widen8u16u(src, reinterpret_cast<uint8_t*>(dst), count, nonTemporal != 0);
  KernelExit();
}

void VEXA_FN(vexa_own_Convert16u8u)(const uint16_t* src, uint8_t* dst, uint32_t count) {
  Narrow16u8u(reinterpret_cast<const uint8_t*>(src), dst, count);
  KernelExit();
}

void VEXA_FN(vexa_own_Convert16u32f)(const uint16_t* src, float* dst, uint32_t count,
                                     int32_t nonTemporal) {
  Widen16u32f(reinterpret_cast<const uint8_t*>(src), reinterpret_cast<uint8_t*>(dst), count,
              nonTemporal != 0);
  KernelExit();
}

}  // namespace vexa::provider

#endif
