// Grey into every channel of a three- or four-channel image, one object per level (level 3 runs
// level 2's): the generic loops, and the SSE3 four-channel form, work here; the other levels hand
// the whole region to their duplication kernel.
#include "primitives/provider/image/image_support.h"
#include "primitives/provider/image_kernels/grey.h"

namespace vexa::provider {

#if VEXA_LEVEL != VEXA_LEVEL_MOVBE
namespace {

inline VexaStatus DupChecks(const uint8_t* src, const uint8_t* dst, VexaiSize size) {
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0) return vexaStsBadSize;
  if (size.height <= 0) return vexaStsBadSize;
  return vexaStsNoError;
}

#if VEXA_LEVEL <= VEXA_LEVEL_SSE3
void Dup4Loop(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, VexaiSize size) {
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = RowAt(src, srcStep, y);
    uint8_t* d = RowAt(dst, dstStep, y);
    for (int64_t x = 0; x < size.width; ++x) std::memset(d + 4 * x, s[x], 4);
  }
}
#endif

}  // namespace

VexaStatus VEXA_FN(vexaiDup_8u_C1C3R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, VexaiSize size) {
  if (const VexaStatus s = DupChecks(src, dst, size); s != vexaStsNoError) return s;
#if VEXA_LEVEL == VEXA_LEVEL_GENERIC
  for (int32_t y = 0; y < size.height; ++y) {
    const uint8_t* s = RowAt(src, srcStep, y);
    uint8_t* d = RowAt(dst, dstStep, y);
    int64_t x = 0;
    for (; x + 2 <= size.width; x += 2) {
      std::memset(d + 3 * x, s[x], 3);
      std::memset(d + 3 * x + 3, s[x + 1], 3);
    }
    if (x < size.width) std::memset(d + 3 * x, s[x], 3);
  }
#else
  VEXA_FN(vexa_own_Dup8uC1C3)(src, srcStep, dst, dstStep, size.width, size.height);
#endif
  return vexaStsNoError;
}

VexaStatus VEXA_FN(vexaiDup_8u_C1C4R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, VexaiSize size) {
  if (const VexaStatus s = DupChecks(src, dst, size); s != vexaStsNoError) return s;
#if VEXA_LEVEL <= VEXA_LEVEL_SSE3
  Dup4Loop(src, srcStep, dst, dstStep, size);
#else
  VEXA_FN(vexa_own_Dup8uC1C4)(src, srcStep, dst, dstStep, size.width, size.height);
#endif
  return vexaStsNoError;
}

#endif

}  // namespace vexa::provider
