// 16-bit image to grey BGRA display image, one object per level (level 3 runs level 2's). The
// count, sum and sum of squares are exact 64-bit integers and the variance exact before its one
// rounding to double, so a uniform frame has no deviation however many pixels it has; the mapping
// is per pixel in double. Every level therefore writes the same bytes: the levels differ only in
// the vector code the compiler gives the loops (the source is built without contraction).
#include "primitives/provider/image/image_support.h"

namespace vexa::provider {

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
namespace {

struct Stats {
  uint64_t count = 0;
  unsigned __int128 sum = 0;
  unsigned __int128 sumSq = 0;
};

void AddRow(const uint16_t* s, int32_t width, uint16_t invalid, Stats& st) {
  uint64_t count = 0, sum = 0, sumSq = 0;  // one row cannot overflow these
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t v = Ld(s, x);
    const bool valid = v != 0 && v != invalid;
    count += valid;
    sum += valid ? v : 0;
    sumSq += valid ? uint64_t{v} * v : 0;
  }
  st.count += count;
  st.sum += sum;
  st.sumSq += sumSq;
}

// The grey value of valid value v: 128 + 128 (mean - v) / deviation, rounded half up, limited to
// 0..255 before it becomes an integer.
inline uint8_t Grey(double mean, double scale, uint32_t v) {
  const double z = (mean - static_cast<double>(v)) * scale + 128.5;
  if (!(z >= 0.0)) return 0;
  if (z >= 255.0) return 255;
  return static_cast<uint8_t>(static_cast<int32_t>(z));
}

}  // namespace

VexaStatus VEXA_FN(vexaiY16ToBGRA_16u8u_C1C4R)(const uint16_t* src, int32_t srcStep, uint8_t* dst,
                                               int32_t dstStep, VexaiSize size,
                                               uint16_t invalidValue, uint8_t alpha) {
  if (src == nullptr) return vexaStsNullPointer;
  if (dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0) return vexaStsBadSize;
  if (size.height <= 0) return vexaStsBadSize;
  Stats st;
  for (int32_t y = 0; y < size.height; ++y)
    AddRow(reinterpret_cast<const uint16_t*>(RowAt(src, srcStep, y)), size.width, invalidValue, st);
  double mean = 0.0, scale = 1e30;
  if (st.count != 0) {
    // Variance = (n * sumSq - sum^2) / n^2 with the numerator exact (never negative) up to 2^34
    // valid pixels; beyond that only rows read again through small steps get there.
    const double n = static_cast<double>(st.count);
    double variance;
    if (st.count < (uint64_t{1} << 34)) {
      const unsigned __int128 num = st.count * st.sumSq - st.sum * st.sum;
      variance = static_cast<double>(num) / (n * n);
    } else {
      const double m = static_cast<double>(st.sum) / n;
      variance = static_cast<double>(st.sumSq) / n - m * m;
      if (variance < 0.0) variance = 0.0;
    }
    const double deviation = __builtin_sqrt(variance);
    mean = static_cast<double>(st.sum) / static_cast<double>(st.count);
    if (deviation != 0.0) scale = 128.0 / deviation;
  }
  for (int32_t y = 0; y < size.height; ++y) {
    auto* s = reinterpret_cast<const uint16_t*>(RowAt(src, srcStep, y));
    uint8_t* d = RowAt(dst, dstStep, y);
    for (int32_t x = 0; x < size.width; ++x) {
      const uint32_t v = Ld(s, x);
      const uint8_t g = v != 0 && v != invalidValue ? Grey(mean, scale, v) : 0;
      d[4 * int64_t{x}] = g;
      d[4 * int64_t{x} + 1] = g;
      d[4 * int64_t{x} + 2] = g;
      d[4 * int64_t{x} + 3] = alpha;
    }
  }
  return vexaStsNoError;
}
#endif

}  // namespace vexa::provider
