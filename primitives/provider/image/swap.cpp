// Channel reorders of 8-bit pixels by an order table, one object per level: within 3-byte pixels,
// within the first three channels of 4-byte pixels (byte 3 kept), and between 3- and 4-byte
// pixels (with a fill value and kept channels). Every level makes its family's checks in the same
// order and writes the same bytes. Counts are 64-bit; the level-1 row kernels, whose lengths are
// 32-bit, get runs of whole pixels that fit them.
#if defined(__SSSE3__)
#include <immintrin.h>
#endif

#include "primitives/provider/image/image_support.h"
#include "primitives/provider/image_kernels/channel_count.h"
#include "primitives/provider/image_kernels/channel_swap.h"

namespace vexa::provider {
namespace {

// --- Checks, one order per family. ---

inline bool EntriesIn(const int32_t* order, int n, int32_t hi) {
  for (int k = 0; k < n; ++k)
    if (order[k] < 0 || order[k] > hi) return false;
  return true;
}

inline VexaStatus C3Checks(const uint8_t* src, int32_t srcStep, const uint8_t* dst, int32_t dstStep,
                           VexaiSize size, const int32_t* order) {
  if (src == nullptr || dst == nullptr || order == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  if (srcStep == 0 || dstStep == 0) return vexaStsBadStep;
  if (!EntriesIn(order, 3, 2)) return vexaStsBadChannelOrder;
  return vexaStsNoError;
}

[[maybe_unused]] inline VexaStatus AC4Checks(const uint8_t* src, int32_t srcStep,
                                             const uint8_t* dst, int32_t dstStep, VexaiSize size,
                                             const int32_t* order) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (srcStep == 0 || dstStep == 0) return vexaStsBadStep;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  if (order == nullptr) return vexaStsNullPointer;
  if (!EntriesIn(order, 3, 2)) return vexaStsBadChannelOrder;
  return vexaStsNoError;
}

// C3C4 refuses negative entries only (4 or more keeps the byte); C4C3 takes 0 to 3.
inline VexaStatus CountChecks(const uint8_t* src, int32_t srcStep, const uint8_t* dst,
                              int32_t dstStep, VexaiSize size, const int32_t* order, int entries) {
  if (src == nullptr || dst == nullptr || order == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  if (srcStep == 0 || dstStep == 0) return vexaStsBadStep;
  for (int k = 0; k < entries; ++k)
    if (order[k] < 0 || (entries == 3 && order[k] > 3)) return vexaStsBadChannelOrder;
  return vexaStsNoError;
}

// --- Plain pixel loops, the whole region as one row when both steps are the packed lengths. ---

// Calls row(s, d, pixels) per row, or once for a packed region.
template <typename Row>
void Rows(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, VexaiSize size,
          int64_t srcPacked, int64_t dstPacked, Row&& row) {
  const int64_t w = size.width, h = size.height;
  if (srcStep == srcPacked && dstStep == dstPacked) {
    row(src, dst, w * h);
    return;
  }
  for (int64_t y = 0; y < h; ++y) row(RowAt(src, srcStep, y), RowAt(dst, dstStep, y), w);
}

// Destination pixel of `dn` channels from source pixel of `sn`: every channel's source is read
// before any is written, so a pixel may be its own source.
[[maybe_unused]] inline void C3Pixel(const uint8_t* s, uint8_t* d, const int32_t* o) {
  const uint8_t a = s[o[0]], b = s[o[1]], c = s[o[2]];
  d[0] = a;
  d[1] = b;
  d[2] = c;
}

[[maybe_unused]] void C3Loop(const uint8_t* s, uint8_t* d, int64_t n, const int32_t* o) {
  int64_t x = 0;
  for (; x + 2 <= n; x += 2) {
    C3Pixel(s + 3 * x, d + 3 * x, o);
    C3Pixel(s + 3 * x + 3, d + 3 * x + 3, o);
  }
  if (x < n) C3Pixel(s + 3 * x, d + 3 * x, o);
}

[[maybe_unused]] void AC4Loop(const uint8_t* s, uint8_t* d, int64_t n, const int32_t* o) {
  int64_t x = 0;
  for (; x + 2 <= n; x += 2) {
    C3Pixel(s + 4 * x, d + 4 * x, o);
    C3Pixel(s + 4 * x + 4, d + 4 * x + 4, o);
  }
  if (x < n) C3Pixel(s + 4 * x, d + 4 * x, o);
}

// One 4-byte pixel from a 3-byte pixel: entries 0 to 2 copy, 3 fills, 4 or more keep.
[[maybe_unused]] inline void C3C4Pixel(const uint8_t* s, uint8_t* d, const int32_t* o,
                                       uint8_t fill) {
  for (int k = 0; k < 4; ++k) {
    if (o[k] <= 2)
      d[k] = s[o[k]];
    else if (o[k] == 3)
      d[k] = fill;
  }
}

[[maybe_unused]] void C3C4Loop(const uint8_t* s, uint8_t* d, int64_t n, const int32_t* o,
                               uint8_t fill) {
  for (int64_t x = 0; x < n; ++x) C3C4Pixel(s + 3 * x, d + 4 * x, o, fill);
}

[[maybe_unused]] void C4C3Loop(const uint8_t* s, uint8_t* d, int64_t n, const int32_t* o) {
  int64_t x = 0;
  for (; x + 2 <= n; x += 2) {
    C3Pixel(s + 4 * x, d + 3 * x, o);
    C3Pixel(s + 4 * x + 4, d + 3 * x + 3, o);
  }
  if (x < n) C3Pixel(s + 4 * x, d + 3 * x, o);
}

[[maybe_unused]] void C3C4Region(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                                 VexaiSize size, const int32_t* order, uint8_t fill) {
  Rows(src, srcStep, dst, dstStep, size, 3 * int64_t{size.width}, 4 * int64_t{size.width},
       [&](const uint8_t* s, uint8_t* d, int64_t n) { C3C4Loop(s, d, n, order, fill); });
}

// The level-1 row kernels take 32-bit byte lengths: runs of whole pixels, at most 1.5 GiB for
// 3-byte pixels and 2 GiB for 4-byte ones (multiples of 64 pixels, so alignment phases hold).
[[maybe_unused]] constexpr int64_t kC3Run = int64_t{3} << 29;
[[maybe_unused]] constexpr int64_t kAC4Run = image_rules::kMaxKernelRun;
template <typename F>
[[maybe_unused]] void InRuns(int64_t bytes, int64_t maxRun, F&& f) {
  for (int64_t off = 0; off < bytes;) {
    const int64_t len = bytes - off < maxRun ? bytes - off : maxRun;
    f(off, static_cast<uint32_t>(len));
    off += len;
  }
}

#if VEXA_LEVEL >= VEXA_LEVEL_AVX2
// --- Levels 6 and 7, 3-byte pixels out of place: per-order mask sets over 16-pixel steps. ---

struct C3Plane {
  bool identity;
  // masks[j][v]: destination vector j from source vector v (0x80 where v holds none of its bytes).
  __m128i masks[3][3];
};

C3Plane MakeC3Plane(const int32_t* o) {
  C3Plane p{};
  p.identity = o[0] == 0 && o[1] == 1 && o[2] == 2;
  for (int j = 0; j < 3; ++j) {
    uint8_t m[3][16];
    std::memset(m, 0x80, sizeof m);
    for (int l = 0; l < 16; ++l) {
      const int d = 16 * j + l;
      const int s = 3 * (d / 3) + o[d % 3];
      m[s / 16][l] = static_cast<uint8_t>(s % 16);
    }
    for (int v = 0; v < 3; ++v) std::memcpy(&p.masks[j][v], m[v], 16);
  }
  return p;
}

void C3PlaneRow(const C3Plane& p, const uint8_t* s, uint8_t* d, int64_t n, const int32_t* o) {
  const int64_t bytes = 3 * n;
  if (p.identity) {
    int64_t i = 0;
    for (; i + 96 <= bytes; i += 96)
      for (int k = 0; k < 6; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16 * k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16 * k)));
    if (i + 48 <= bytes) {
      for (int k = 0; k < 3; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i + 16 * k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 16 * k)));
      i += 48;
    }
    for (; i < bytes; ++i) d[i] = s[i];
    return;
  }
  // The masks in registers (a destination store could alias them in memory); a pair that does
  // not occur has an all-0x80 mask and adds nothing. Vector 0 never takes from source vector 2,
  // nor vector 2 from source vector 0.
  const __m128i m00 = p.masks[0][0], m01 = p.masks[0][1], m10 = p.masks[1][0], m11 = p.masks[1][1],
                m12 = p.masks[1][2], m21 = p.masks[2][1], m22 = p.masks[2][2];
  int64_t x = 0;
  for (; x + 16 <= n; x += 16) {
    const uint8_t* q = s + 3 * x;
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32));
    uint8_t* out = d + 3 * x;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_or_si128(_mm_shuffle_epi8(v0, m00), _mm_shuffle_epi8(v1, m01)));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(out + 16),
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, m10), _mm_shuffle_epi8(v1, m11)),
                     _mm_shuffle_epi8(v2, m12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32),
                     _mm_or_si128(_mm_shuffle_epi8(v1, m21), _mm_shuffle_epi8(v2, m22)));
  }
  C3Loop(s + 3 * x, d + 3 * x, n - x, o);
}

void C3PlaneRegion(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                   VexaiSize size, const int32_t* order) {
  const C3Plane p = MakeC3Plane(order);
  [[maybe_unused]] const int64_t packed = 3 * int64_t{size.width};
  Rows(src, srcStep, dst, dstStep, size, packed, packed,
       [&](const uint8_t* s, uint8_t* d, int64_t n) { C3PlaneRow(p, s, d, n, order); });
  _mm256_zeroupper();
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_SSE41
// --- Levels 4 to 7: 16-byte vector loops, masks built once per call. ---

// 4-byte pixels, byte 3 kept; each source vector is loaded before the destination vector at the
// same offset is read, so src = dst with equal steps works in place.
void AC4PlaneRegion(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                    VexaiSize size, const int32_t* o) {
  uint8_t m[16];
  for (int p = 0; p < 4; ++p) {
    for (int k = 0; k < 3; ++k) m[4 * p + k] = static_cast<uint8_t>(4 * p + o[k]);
    m[4 * p + 3] = 0x80;
  }
  __m128i mask;
  std::memcpy(&mask, m, 16);
  const __m128i keep = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const int64_t w = size.width;
  for (int64_t y = 0; y < size.height; ++y) {
    const uint8_t* s = RowAt(src, srcStep, y);
    uint8_t* d = RowAt(dst, dstStep, y);
    int64_t x = 0;
    for (; x + 16 <= w; x += 16) {
      // The step's four source vectors first, then each destination vector merged and stored.
      const __m128i* p = reinterpret_cast<const __m128i*>(s + 4 * x);
      const __m128i a0 = _mm_loadu_si128(p), a1 = _mm_loadu_si128(p + 1);
      const __m128i a2 = _mm_loadu_si128(p + 2), a3 = _mm_loadu_si128(p + 3);
      __m128i* q = reinterpret_cast<__m128i*>(d + 4 * x);
      const auto put = [&](__m128i* at, __m128i a) {
        _mm_storeu_si128(
            at, _mm_or_si128(_mm_shuffle_epi8(a, mask), _mm_and_si128(_mm_loadu_si128(at), keep)));
      };
      put(q, a0);
      put(q + 1, a1);
      put(q + 2, a2);
      put(q + 3, a3);
    }
    AC4Loop(s + 4 * x, d + 4 * x, w - x, o);
  }
#if VEXA_LEVEL >= VEXA_LEVEL_AVX
  _mm256_zeroupper();
#endif
}

// 3-byte into 4-byte pixels: a shuffle for the copied channels, then the fill and the old bytes
// blended in; 48 source and 64 destination bytes per 16 pixels.
void C3C4PlaneRegion(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                     VexaiSize size, const int32_t* o, uint8_t fill) {
  uint8_t sh[16], fm[16], km[16];
  for (int q = 0; q < 4; ++q)
    for (int k = 0; k < 4; ++k) {
      const int i = 4 * q + k;
      sh[i] = o[k] <= 2 ? static_cast<uint8_t>(3 * q + o[k]) : 0x80;
      fm[i] = o[k] == 3 ? 0xFF : 0;
      km[i] = o[k] >= 4 ? 0xFF : 0;
    }
  __m128i shuffle, fillMask, keepMask;
  std::memcpy(&shuffle, sh, 16);
  std::memcpy(&fillMask, fm, 16);
  std::memcpy(&keepMask, km, 16);
  const __m128i fills = _mm_set1_epi8(static_cast<char>(fill));
  const int64_t w = size.width;
  for (int64_t y = 0; y < size.height; ++y) {
    const uint8_t* s = RowAt(src, srcStep, y);
    uint8_t* d = RowAt(dst, dstStep, y);
    int64_t x = 0;
    for (; x + 16 <= w; x += 16) {
      const uint8_t* p = s + 3 * x;
      const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
      const __m128i blocks[4] = {v0, _mm_alignr_epi8(v1, v0, 12), _mm_alignr_epi8(v2, v1, 8),
                                 _mm_srli_si128(v2, 4)};
      __m128i* q = reinterpret_cast<__m128i*>(d + 4 * x);
      const __m128i old0 = _mm_loadu_si128(q), old1 = _mm_loadu_si128(q + 1);
      const __m128i old2 = _mm_loadu_si128(q + 2), old3 = _mm_loadu_si128(q + 3);
      const auto put = [&](__m128i* at, __m128i block, __m128i old) {
        const __m128i r = _mm_blendv_epi8(_mm_shuffle_epi8(block, shuffle), fills, fillMask);
        _mm_storeu_si128(at, _mm_blendv_epi8(r, old, keepMask));
      };
      put(q, blocks[0], old0);
      put(q + 1, blocks[1], old1);
      put(q + 2, blocks[2], old2);
      put(q + 3, blocks[3], old3);
    }
    C3C4Loop(s + 3 * x, d + 4 * x, w - x, o, fill);
  }
#if VEXA_LEVEL >= VEXA_LEVEL_AVX
  _mm256_zeroupper();
#endif
}

// 4-byte into 3-byte pixels: four 4-pixel vectors reduced to 12 bytes each by two shuffle
// controls, the first and third vector's 12 bytes placed at the low end and the second and
// fourth's at the high end, so that the three 16-byte stores are joined by one shift and OR, one
// byte alignment, and one shift and OR.
void C4C3PlaneRegion(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                     VexaiSize size, const int32_t* o) {
  uint8_t lo[16], hi[16];
  for (int i = 0; i < 16; ++i) lo[i] = hi[i] = 0x80;
  for (int q = 0; q < 4; ++q)
    for (int k = 0; k < 3; ++k) {
      lo[3 * q + k] = static_cast<uint8_t>(4 * q + o[k]);
      hi[4 + 3 * q + k] = static_cast<uint8_t>(4 * q + o[k]);
    }
  __m128i low, high;
  std::memcpy(&low, lo, 16);
  std::memcpy(&high, hi, 16);
  const int64_t w = size.width;
  for (int64_t y = 0; y < size.height; ++y) {
    const uint8_t* s = RowAt(src, srcStep, y);
    uint8_t* d = RowAt(dst, dstStep, y);
    int64_t x = 0;
    for (; x + 16 <= w; x += 16) {
      const uint8_t* p = s + 4 * x;
      const __m128i t0 =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), low);
      const __m128i t1 =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), high);
      const __m128i t2 =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), low);
      const __m128i t3 =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48)), high);
      uint8_t* q = d + 3 * x;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q), _mm_or_si128(t0, _mm_slli_si128(t1, 8)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 16), _mm_alignr_epi8(t2, t1, 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 32), _mm_or_si128(_mm_srli_si128(t2, 8), t3));
    }
    C4C3Loop(s + 4 * x, d + 3 * x, w - x, o);
  }
#if VEXA_LEVEL >= VEXA_LEVEL_AVX
  _mm256_zeroupper();
#endif
}
#endif

#if VEXA_LEVEL >= VEXA_LEVEL_SSSE3
// The one special channel of a C3C4 order (fill or keep), or -1 when there are none or several.
int32_t SpecialChannel(const int32_t* order) {
  int32_t s = -1, count = 0;
  for (int32_t k = 0; k < 4; ++k)
    if (order[k] > 2) {
      s = k;
      ++count;
    }
  return count == 1 ? s : -1;
}

// Levels 2 to 7: the usual case (three copied channels and one filled or kept) goes whole to the
// level's kernel; the rest to `other`.
template <typename Other>
VexaStatus C3C4ByKernel(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                        VexaiSize size, const int32_t* order, uint8_t fillValue, Other&& other) {
  if (const VexaStatus s = CountChecks(src, srcStep, dst, dstStep, size, order, 4);
      s != vexaStsNoError)
    return s;
  const int32_t special = SpecialChannel(order);
  if (special < 0) {
    other();
    return vexaStsNoError;
  }
  const int32_t fillOrKeep = order[special] == 3 ? int32_t{fillValue} : 256;
  VEXA_FN(vexa_own_SwapChannels8uC3C4)
  (src, srcStep, dst, dstStep, size.width, size.height, special, fillOrKeep, order);
  return vexaStsNoError;
}
#endif

}  // namespace

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE

VexaStatus VEXA_FN(vexaiSwapChannels_8u_C3R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                             int32_t dstStep, VexaiSize size,
                                             const int32_t* order) {
  if (const VexaStatus s = C3Checks(src, srcStep, dst, dstStep, size, order); s != vexaStsNoError)
    return s;
  [[maybe_unused]] const int64_t packed = 3 * int64_t{size.width};
  if (src == dst) {
    // In place: the destination rows, walked by dstStep only.
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
    Rows(dst, dstStep, dst, dstStep, size, packed, packed,
         [&](const uint8_t*, uint8_t* d, int64_t n) { C3Loop(d, d, n, order); });
#elif VEXA_LEVEL == VEXA_LEVEL_SSE3
    const bool rb = order[0] == 2 && order[1] == 1 && order[2] == 0;
    Rows(dst, dstStep, dst, dstStep, size, packed, packed,
         [&](const uint8_t*, uint8_t* d, int64_t n) {
           InRuns(3 * n, kC3Run, [&](int64_t off, uint32_t len) {
             uint8_t* p = d + off;
             if (rb)
               vexa_own_SwapRB8uC3I_sse3(p, len);
             else
               vexa_own_SwapChannels8uC3I_sse3(p + order[0], p + order[1], p + order[2], p, len);
           });
         });
#else
    VEXA_FN(vexa_own_SwapChannels8uC3I)(dst, dstStep, size.width, size.height, order);
#endif
    return vexaStsNoError;
  }
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  Rows(src, srcStep, dst, dstStep, size, packed, packed,
       [&](const uint8_t* s, uint8_t* d, int64_t n) { C3Loop(s, d, n, order); });
#elif VEXA_LEVEL == VEXA_LEVEL_SSE3
  Rows(src, srcStep, dst, dstStep, size, packed, packed,
       [&](const uint8_t* s, uint8_t* d, int64_t n) {
         InRuns(3 * n, kC3Run, [&](int64_t off, uint32_t len) {
           const uint8_t* p = s + off;
           vexa_own_SwapChannels8uC3_sse3(p + order[0], p + order[1], p + order[2], d + off, len);
         });
       });
#elif VEXA_LEVEL <= VEXA_LEVEL_AVX
  VEXA_FN(vexa_own_SwapChannels8uC3)(src, srcStep, dst, dstStep, size.width, size.height, order);
#else
  C3PlaneRegion(src, srcStep, dst, dstStep, size, order);
#endif
  return vexaStsNoError;
}

VexaStatus VEXA_FN(vexaiSwapChannels_8u_AC4R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                              int32_t dstStep, VexaiSize size,
                                              const int32_t* order) {
  if (const VexaStatus s = AC4Checks(src, srcStep, dst, dstStep, size, order); s != vexaStsNoError)
    return s;
  [[maybe_unused]] const int64_t packed = 4 * int64_t{size.width};
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  Rows(src, srcStep, dst, dstStep, size, packed, packed,
       [&](const uint8_t* s, uint8_t* d, int64_t n) { AC4Loop(s, d, n, order); });
#elif VEXA_LEVEL == VEXA_LEVEL_SSE3
  if (src == dst) {
    Rows(src, srcStep, dst, dstStep, size, packed, packed,
         [&](const uint8_t* s, uint8_t* d, int64_t n) { AC4Loop(s, d, n, order); });
    return vexaStsNoError;
  }
  // The dedicated red-blue kernel only for regions under 160000 bytes, counted in 64 bits.
  const bool rb = order[0] == 2 && order[1] == 1 && order[2] == 0 &&
                  packed * size.height < 160000 && reinterpret_cast<uintptr_t>(src) % 4 == 0 &&
                  reinterpret_cast<uintptr_t>(dst) % 4 == 0 && srcStep % 4 == 0 && dstStep % 4 == 0;
  Rows(src, srcStep, dst, dstStep, size, packed, packed,
       [&](const uint8_t* s, uint8_t* d, int64_t n) {
         InRuns(4 * n, kAC4Run, [&](int64_t off, uint32_t len) {
           const uint8_t* p = s + off;
           if (rb)
             vexa_own_SwapRB8uAC4_sse3(p, d + off, len);
           else
             vexa_own_SwapChannels8uAC4_sse3(p + order[0], p + order[1], p + order[2], d + off,
                                             len);
         });
       });
#elif VEXA_LEVEL == VEXA_LEVEL_SSSE3
  // A kernel of nothing beyond SSSE3 that serves slots 2 and 3.
  vexa_own_SwapChannels8uAC4_movbe(src, srcStep, dst, dstStep, size.width, size.height, order);
#else
  AC4PlaneRegion(src, srcStep, dst, dstStep, size, order);
#endif
  return vexaStsNoError;
}

VexaStatus VEXA_FN(vexaiSwapChannels_8u_C3C4R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                               int32_t dstStep, VexaiSize size,
                                               const int32_t* order, uint8_t fillValue) {
#if VEXA_LEVEL <= VEXA_LEVEL_SSE3
  if (const VexaStatus s = CountChecks(src, srcStep, dst, dstStep, size, order, 4);
      s != vexaStsNoError)
    return s;
  C3C4Region(src, srcStep, dst, dstStep, size, order, fillValue);
  return vexaStsNoError;
#elif VEXA_LEVEL == VEXA_LEVEL_SSSE3
  return C3C4ByKernel(src, srcStep, dst, dstStep, size, order, fillValue,
                      [&] { C3C4Region(src, srcStep, dst, dstStep, size, order, fillValue); });
#else
  return C3C4ByKernel(src, srcStep, dst, dstStep, size, order, fillValue,
                      [&] { C3C4PlaneRegion(src, srcStep, dst, dstStep, size, order, fillValue); });
#endif
}

VexaStatus VEXA_FN(vexaiSwapChannels_8u_C4C3R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                               int32_t dstStep, VexaiSize size,
                                               const int32_t* order) {
  if (const VexaStatus s = CountChecks(src, srcStep, dst, dstStep, size, order, 3);
      s != vexaStsNoError)
    return s;
#if VEXA_LEVEL <= VEXA_LEVEL_SSE3
  Rows(src, srcStep, dst, dstStep, size, 4 * int64_t{size.width}, 3 * int64_t{size.width},
       [&](const uint8_t* s, uint8_t* d, int64_t n) { C4C3Loop(s, d, n, order); });
#elif VEXA_LEVEL == VEXA_LEVEL_SSSE3
  vexa_own_SwapChannels8uC4C3_ssse3(src, srcStep, dst, dstStep, size.width, size.height, order);
#else
  C4C3PlaneRegion(src, srcStep, dst, dstStep, size, order);
#endif
  return vexaStsNoError;
}

#else

// Slot 3's own variants: the movbe kernels, the frame of slot 2.
VexaStatus vexaiSwapChannels_8u_C3R_movbe(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                          int32_t dstStep, VexaiSize size, const int32_t* order) {
  if (const VexaStatus s = C3Checks(src, srcStep, dst, dstStep, size, order); s != vexaStsNoError)
    return s;
  if (src == dst)
    vexa_own_SwapChannels8uC3I_movbe(dst, dstStep, size.width, size.height, order);
  else
    vexa_own_SwapChannels8uC3_movbe(src, srcStep, dst, dstStep, size.width, size.height, order);
  return vexaStsNoError;
}

VexaStatus vexaiSwapChannels_8u_C3C4R_movbe(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                            int32_t dstStep, VexaiSize size, const int32_t* order,
                                            uint8_t fillValue) {
  return C3C4ByKernel(src, srcStep, dst, dstStep, size, order, fillValue,
                      [&] { C3C4Region(src, srcStep, dst, dstStep, size, order, fillValue); });
}

#endif

}  // namespace vexa::provider
