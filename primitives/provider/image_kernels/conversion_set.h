// The image conversion set: runs of values converted between 8-bit, 16-bit and 32-bit integers
// and floats, single-channel (C1) or as 4-element pixels whose element 3 is left alone (AC4, count
// = 4 x pixels). Members at levels 1 (sse3), 2 (ssse3), 4 (sse41) and 5 (avx); the 16u to float
// C1 member lives with the type conversions. Values outside the destination range are limited to
// it; floats are limited first (NaN gives the upper limit) and then rounded in the caller's
// rounding mode. The widening C1 members take a non-temporal flag.
#pragma once

#include <cstdint>

namespace vexa::provider {

#define VEXA_CONV_SET_COMMON(sfx)                                                                  \
  void vexa_own_Convert32s8sC1_##sfx(const int32_t* src, int8_t* dst, uint32_t count);             \
  void vexa_own_Convert32s8sAC4_##sfx(const int32_t* src, int8_t* dst, uint32_t count);            \
  void vexa_own_Convert8s32sC1_##sfx(const int8_t* src, int32_t* dst, uint32_t count,              \
                                     uint32_t nt);                                                 \
  void vexa_own_Convert8s32sAC4_##sfx(const int8_t* src, int32_t* dst, uint32_t count);            \
  void vexa_own_Convert32s8uC1_##sfx(const int32_t* src, uint8_t* dst, uint32_t count);            \
  void vexa_own_Convert32s8uAC4_##sfx(const int32_t* src, uint8_t* dst, uint32_t count);           \
  void vexa_own_Convert8u32sC1_##sfx(const uint8_t* src, int32_t* dst, uint32_t count,             \
                                     uint32_t nt);                                                 \
  void vexa_own_Convert32f16uAC4_##sfx(const float* src, uint16_t* dst, uint32_t count);           \
  void vexa_own_Convert16u32fAC4_##sfx(const uint16_t* src, float* dst, uint32_t count);           \
  void vexa_own_Convert32f8sC1_##sfx(const float* src, int8_t* dst, uint32_t count);               \
  void vexa_own_Convert32f8sAC4_##sfx(const float* src, int8_t* dst, uint32_t count);              \
  void vexa_own_Convert8s32fC1_##sfx(const int8_t* src, float* dst, uint32_t count, uint32_t nt);  \
  void vexa_own_Convert8s32fAC4_##sfx(const int8_t* src, float* dst, uint32_t count);              \
  void vexa_own_Convert32f16sC1_##sfx(const float* src, int16_t* dst, uint32_t count);             \
  void vexa_own_Convert32f16sAC4_##sfx(const float* src, int16_t* dst, uint32_t count);            \
  void vexa_own_Convert16s32fC1_##sfx(const int16_t* src, float* dst, uint32_t count,              \
                                      uint32_t nt);                                                \
  void vexa_own_Convert16s32fAC4_##sfx(const int16_t* src, float* dst, uint32_t count);            \
  void vexa_own_Convert32f8uAC4_##sfx(const float* src, uint8_t* dst, uint32_t count);             \
  void vexa_own_Convert8u32fC1_##sfx(const uint8_t* src, float* dst, uint32_t count, uint32_t nt); \
  void vexa_own_Convert8u32fAC4_##sfx(const uint8_t* src, float* dst, uint32_t count);             \
  void vexa_own_Convert8u16sC1_##sfx(const uint8_t* src, int16_t* dst, uint32_t count,             \
                                     uint32_t nt);                                                 \
  void vexa_own_Convert16s8uC1_##sfx(const int16_t* src, uint8_t* dst, uint32_t count);
// Levels 1, 2 and 4.
#define VEXA_CONV_SET_NOT_AVX(sfx)                                                      \
  void vexa_own_Convert32f16uC1_##sfx(const float* src, uint16_t* dst, uint32_t count); \
  void vexa_own_Convert32f8uC1_##sfx(const float* src, uint8_t* dst, uint32_t count);
// Levels 1 and 2.
#define VEXA_CONV_SET_LOW(sfx) \
  void vexa_own_Convert8u32sAC4_##sfx(const uint8_t* src, int32_t* dst, uint32_t count);

VEXA_CONV_SET_COMMON(sse3)
VEXA_CONV_SET_COMMON(ssse3)
VEXA_CONV_SET_COMMON(sse41)
VEXA_CONV_SET_COMMON(avx)
VEXA_CONV_SET_NOT_AVX(sse3)
VEXA_CONV_SET_NOT_AVX(ssse3)
VEXA_CONV_SET_NOT_AVX(sse41)
VEXA_CONV_SET_LOW(sse3)
VEXA_CONV_SET_LOW(ssse3)
#undef VEXA_CONV_SET_COMMON
#undef VEXA_CONV_SET_NOT_AVX
#undef VEXA_CONV_SET_LOW

}  // namespace vexa::provider
