// The channel reorders the image code needs, in one place: B and R exchanged in RGB24 and RGB32
// planes, and RGB24 <-> RGB32. Primitive statuses: 0, negative on failure, positive warnings.
#pragma once

#include <cstdint>

namespace qvrcore {

int32_t SwapRedBlue24(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                      int32_t width, int32_t height);
// The fourth byte of the destination is left as it was.
int32_t SwapRedBlue32(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                      int32_t width, int32_t height);
// The fourth byte is 255.
int32_t Rgb24ToRgb32(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                     int32_t width, int32_t height);
// The fourth byte is dropped.
int32_t Rgb32ToRgb24(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                     int32_t width, int32_t height);

}  // namespace qvrcore
