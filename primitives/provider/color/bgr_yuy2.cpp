// B,G,R and B,G,R,A to YUY2 of one level. The generic level rounds Y by a half and U, V by an
// eighth of a unit. Levels 1 to 5 take Y and the chroma from separately truncated 16-bit products
// for the first width & ~31 pixels and one block of 8 after them when width & 8 is set, and the
// generic form for the rest; levels 6 and 7 take every pair in 16-bit lanes with signed chroma
// products (a rounding of a half), 32 pixels a step and the last pixels of a row through masked
// loads and stores (color/bgr_yuy2_wide.h).
#include <cstddef>
#include <cstdint>
#include <cstring>
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
#include <immintrin.h>
#endif

#include "primitives/provider/color/color_levels.h"
#include "primitives/provider/levels.h"

// Level 3 runs the SSSE3 variants.
#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
namespace vexa::provider {
namespace {

#if VEXA_LEVEL != VEXA_LEVEL_GENERIC && VEXA_LEVEL < VEXA_LEVEL_AVX2
#include "primitives/zanto15/yuy2_lanes.h"
#include "primitives/provider/color/pixel_lanes.h"
#endif

#if VEXA_LEVEL < VEXA_LEVEL_AVX2
uint8_t Y1(const uint8_t* p) {
  return static_cast<uint8_t>((6423 * p[0] + 33030 * p[1] + 16843 * p[2] + 0x108000) >> 16);
}

// The generic pair: Y Y and the chroma of the pair sums.
template <int kPx>
[[gnu::always_inline]] inline void PairGeneric(const uint8_t* p, uint8_t* d) {
  const int sb = p[0] + p[kPx], sg = p[1] + p[kPx + 1], sr = p[2] + p[kPx + 2];
  d[0] = Y1(p);
  d[1] = static_cast<uint8_t>(128 + ((28770 * sb - 19071 * sg - 9699 * sr + (1 << 14)) >> 17));
  d[2] = Y1(p + kPx);
  d[3] = static_cast<uint8_t>(128 + ((28770 * sr - 24117 * sg - 4653 * sb + (1 << 14)) >> 17));
}

// The odd last pixel: its Y and a U of its own, rounded by an eighth.
template <int kPx>
[[gnu::always_inline]] inline void LastGeneric(const uint8_t* p, uint8_t* d) {
  constexpr int kRound = 1 << 13;
  d[0] = Y1(p);
  d[1] = static_cast<uint8_t>(128 + ((28770 * p[0] - 19071 * p[1] - 9699 * p[2] + kRound) >> 16));
}

#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
// Y of every lane: each byte times 256, high half of the unsigned product, then sixteenths of
// 2^-7 with the offset 16.5.
template <typename V>
[[gnu::always_inline]] inline V Luma(V b, V g, V r) {
  auto w = [&](int value) { return Splat(b, Pair(value, value)); };
  const V sum = Add(
      Add(Add(MulHiU(Sll<8>(r), w(8422)), MulHiU(Sll<8>(g), w(16515))), MulHiU(Sll<8>(b), w(3212))),
      w(2112));
  return Srl<7>(sum);
}

// U in the even lane of each pair, V in the odd one.
template <typename V>
[[gnu::always_inline]] inline V Chroma(V b, V g, V r) {
  const V sb = Sll<5>(PairSum(b)), sg = Sll<5>(PairSum(g)), sr = Sll<5>(PairSum(r));
  const V plus = Add(MulHiU(sb, Splat(b, Pair(28770, 0))), MulHiU(sr, Splat(b, Pair(0, 28770))));
  const V minus =
      Add(Add(MulHiU(sr, Splat(b, Pair(9699, 0))), MulHiU(sg, Splat(b, Pair(19071, 24117)))),
          MulHiU(sb, Splat(b, Pair(0, 4653))));
  return Srl<6>(Add(Sub(plus, minus), Splat(b, Pair(8200, 8200))));
}

// Y in the low byte of each lane and the pair's U or V in the high one is YUY2 order.
template <typename V>
[[gnu::always_inline]] inline V Yuy2(V b, V g, V r) {
  return Or(Luma(b, g, r), Sll<8>(Chroma(b, g, r)));
}

template <int kPx>
[[gnu::always_inline]] inline void Block8(const uint8_t* p, uint8_t* d) {
  __m128i b, g, r;
  Channels<kPx>(p, &b, &g, &r);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), Yuy2(b, g, r));
}
#endif
#endif  // VEXA_LEVEL < VEXA_LEVEL_AVX2

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
#if VEXA_LEVEL == VEXA_LEVEL_AVX2
#define BGR_YUY2_WIDE_LEVEL6 1
#else
#define BGR_YUY2_WIDE_LEVEL7 1
#endif
#include "primitives/provider/color/bgr_yuy2_wide.h"

template <int kPx>
[[gnu::always_inline]] inline void Row(const uint8_t* s, uint8_t* d, int32_t w) {
  bgr_yuy2_wide::Row<kPx>(s, d, w);
}
#else
template <int kPx>
[[gnu::always_inline]] inline void Row(const uint8_t* s, uint8_t* d, int32_t w) {
  int32_t x = 0;
#if VEXA_LEVEL != VEXA_LEVEL_GENERIC
  for (const int32_t whole = w & ~31; x < whole; x += 8) Block8<kPx>(s + kPx * x, d + 2 * x);
  if (w & 8) {
    Block8<kPx>(s + kPx * x, d + 2 * x);
    x += 8;
  }
#endif
  for (; x + 2 <= w; x += 2) PairGeneric<kPx>(s + kPx * x, d + 2 * x);
  if (x < w) LastGeneric<kPx>(s + kPx * x, d + 2 * x);
}
#endif

template <int kPx>
void Plane(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, VexaiSize size) {
  for (int32_t y = 0; y < size.height; ++y)
    Row<kPx>(src + ptrdiff_t{y} * srcStep, dst + ptrdiff_t{y} * dstStep, size.width);
}

VexaStatus Check(const uint8_t* src, const uint8_t* dst, VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width < 2 || size.height < 1) return vexaStsBadSize;
  return vexaStsNoError;
}

}  // namespace

#if VEXA_LEVEL >= VEXA_LEVEL_SSE3 && VEXA_LEVEL <= VEXA_LEVEL_AVX
void VEXA_FN(vexa_own_BGRToYUY2)(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                 VexaiSize size) {
  Plane<3>(src, srcStep, dst, dstStep, size);
}
void VEXA_FN(vexa_own_BGRAToYUY2)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                  int32_t dstStep, VexaiSize size) {
  Plane<4>(src, srcStep, dst, dstStep, size);
}
#define VEXA_PROV_BGR_PLANE(px) \
  ((px) == 3 ? VEXA_FN(vexa_own_BGRToYUY2) : VEXA_FN(vexa_own_BGRAToYUY2))
#else
#define VEXA_PROV_BGR_PLANE(px) Plane<px>
#endif

VexaStatus VEXA_FN(vexaiBGRToYUY2_8u_C3C2R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                            int32_t dstStep, VexaiSize size) {
  const VexaStatus st = Check(src, dst, size);
  if (st != vexaStsNoError) return st;
  VEXA_PROV_BGR_PLANE(3)(src, srcStep, dst, dstStep, size);
  return vexaStsNoError;
}

VexaStatus VEXA_FN(vexaiBGRAToYUY2_8u_C4C2R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                             int32_t dstStep, VexaiSize size) {
  const VexaStatus st = Check(src, dst, size);
  if (st != vexaStsNoError) return st;
  VEXA_PROV_BGR_PLANE(4)(src, srcStep, dst, dstStep, size);
  return vexaStsNoError;
}

}  // namespace vexa::provider
#endif  // VEXA_LEVEL != VEXA_LEVEL_MOVBE
