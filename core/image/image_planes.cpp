/*
 * Copies, mirrors, flips and turns the planes of an image in plain memory, and converts NV12 to
 * YUY2 and Y16 to Y8. The copy and the turn work alike: they take plane sizes from QueryPlaneInfo,
 * check the pitches of the planes present on both sides, and only then write, plane by plane,
 * mostly choosing a primitive by the bytes per element. A vertical flip reads the source from its
 * last row with a negated pitch, a half turn reverses both axes, and a quarter turn is a transpose
 * followed by a mirror in place. UV maps also get their values turned after their elements have
 * moved.
 */
#include "core/image/image_planes.h"

#include <cstdlib>

#include "core/image/base_image.h"
#include "core/image/channel_swaps.h"
#include "core/qvr_status.h"
#include "primitives/provider/vexa.h"

namespace qvrcore {

namespace vp = vexa::provider;

namespace {

using Layout = QVRImageService::PlaneInfo;

// A pitch that holds `rowBytes`: its size at least the row, and negatable.
bool PitchHolds(int32_t pitch, int64_t rowBytes) {
  // Callers form the negated pitch in 32 bits to walk a plane upward, which would overflow for
  // INT32_MIN. By size, -1920 holds a row of 1920 bytes.
  return pitch != INT32_MIN && std::llabs(static_cast<int64_t>(pitch)) >= rowBytes;
}

// Negative primitive statuses fail the routine; warnings do not.
int32_t Fold(int32_t status) { return status < 0 ? QVR_STATUS_PARAM_UNSUPPORTED : 0; }

template <class T>
T* At(uint8_t* plane) {
  return reinterpret_cast<T*>(plane);
}
template <class T>
const T* At(const uint8_t* plane) {
  return reinterpret_cast<const T*>(plane);
}

// The source of a plane walked from its last row upward.
const uint8_t* Flipped(const uint8_t* plane, int32_t pitch, int32_t rows) {
  // With 480 rows and a pitch of 640 the walk starts 479 * 640 = 306560 bytes in, and the caller
  // passes -640 as pitch. `rows` must be at least 1; the plane loops skip empty planes before they
  // get here. The product is formed in 64 bits for large planes.
  return plane + static_cast<int64_t>(rows - 1) * pitch;
}

// The mirrors refuse an axis along which the plane has a single element; mirroring there
// changes nothing, so that part of the axis is dropped (and a plane with nothing left to mirror
// is copied, or left alone in place).
bool Effective(vp::VexaiAxis& axis, int32_t w, int32_t h) {
  // A horizontal axis reverses the rows and so needs two of them; a vertical axis reverses the
  // columns. Both axes on a plane 1 wide and 10 high shrink to the horizontal one. The axis is
  // changed in the caller's variable, and only when the result is true.
  const bool rows = (axis == vp::vexaAxisHorizontal || axis == vp::vexaAxisBoth) && h >= 2;
  const bool columns = (axis == vp::vexaAxisVertical || axis == vp::vexaAxisBoth) && w >= 2;
  if (rows && columns) {
    axis = vp::vexaAxisBoth;
  } else if (rows) {
    axis = vp::vexaAxisHorizontal;
  } else if (columns) {
    axis = vp::vexaAxisVertical;
  } else {
    return false;
  }
  return true;
}

// A mirror of elements of 1, 2, 3, 4 or 8 bytes from source to destination.
int32_t MirrorElements(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                       int32_t w, int32_t h, int32_t e, vp::VexaiAxis axis) {
  // This version writes to a separate destination, so with nothing to mirror the bytes still have
  // to be copied: w elements of e bytes each.
  if (!Effective(axis, w, h)) {
    return Fold(vp::vexaiCopy_8u_C1R(src, srcPitch, dst, dstPitch, {w * e, h}));
  }
  const vp::VexaiSize size{w, h};
  // The element size only decides how many bytes stay together; no value is computed. That is why
  // 8-byte elements, pairs of floats in a UV map, can go as four 16-bit channels.
  switch (e) {
    case 1:
      return Fold(vp::vexaiMirror_8u_C1R(src, srcPitch, dst, dstPitch, size, axis));
    case 2:
      return Fold(vp::vexaiMirror_16u_C1R(At<uint16_t>(src), srcPitch, At<uint16_t>(dst), dstPitch,
                                          size, axis));
    case 3:
      return Fold(vp::vexaiMirror_8u_C3R(src, srcPitch, dst, dstPitch, size, axis));
    case 4:
      return Fold(vp::vexaiMirror_8u_C4R(src, srcPitch, dst, dstPitch, size, axis));
    case 8:
      return Fold(vp::vexaiMirror_16u_C4R(At<uint16_t>(src), srcPitch, At<uint16_t>(dst), dstPitch,
                                          size, axis));
    default:
      return QVR_STATUS_PARAM_UNSUPPORTED;
  }
}

// The same in place.
int32_t MirrorElementsInPlace(uint8_t* plane, int32_t pitch, int32_t w, int32_t h, int32_t e,
                              vp::VexaiAxis axis) {
  if (!Effective(axis, w, h)) return 0;
  const vp::VexaiSize size{w, h};
  switch (e) {
    case 1:
      return Fold(vp::vexaiMirror_8u_C1IR(plane, pitch, size, axis));
    case 2:
      return Fold(vp::vexaiMirror_16u_C1IR(At<uint16_t>(plane), pitch, size, axis));
    case 3:
      return Fold(vp::vexaiMirror_8u_C3IR(plane, pitch, size, axis));
    case 4:
      return Fold(vp::vexaiMirror_8u_C4IR(plane, pitch, size, axis));
    case 8:
      return Fold(vp::vexaiMirror_16u_C4IR(At<uint16_t>(plane), pitch, size, axis));
    default:
      return QVR_STATUS_PARAM_UNSUPPORTED;
  }
}

// NV12's chroma plane by U, V pairs: rows of `width` bytes hold width/2 pairs, and an odd last
// byte (no pair) goes along unmirrored in its column.
int32_t MirrorChromaPairs(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                          int32_t width, int32_t height, vp::VexaiAxis axis) {
  // Each pair moves as one 16-bit element, so U stays before V. A width of 7 gives 3 pairs and
  // leaves byte 6, which the second part handles.
  const int32_t pairs = width / 2;
  if (pairs > 0) {
    const int32_t status = MirrorElements(src, srcPitch, dst, dstPitch, pairs, height, 2, axis);
    if (status < 0) return status;
  }
  if (width & 1) {
    // For a half turn the lone column keeps its place but its rows are reversed, as those of the
    // pairs are; hence Both becomes Horizontal here.
    const vp::VexaiAxis rows =
        axis == vp::vexaAxisVertical ? vp::vexaAxisVertical : vp::vexaAxisHorizontal;
    // One column: a vertical-axis mirror leaves it as it is.
    return MirrorElements(src + width - 1, srcPitch, dst + width - 1, dstPitch, 1, height, 1, rows);
  }
  return 0;
}

// Whether the mode can copy planes of this format at all (checked before any plane is touched).
bool ModeSupported(int32_t format, int32_t mode, const Layout& layout, int32_t planes) {
  // `mode` comes without the flip bit, which works with each mode as it only changes how the
  // source is walked. What remains must be a single mode: mirror plus swap (1 + 4 = 5) falls to
  // the default and is refused.
  switch (mode) {
    case 0:
    case kCopyStreamingLoad:
      return true;
    case kCopyMirror:
      if (format == QVRImage::PIXEL_FORMAT_YUY2 || format == QVR_COLOR_FORMAT_UVMAP) return true;
      for (int32_t i = 0; i < planes; ++i) {
        const int32_t b = layout.planes[i].bytesPerPixel;
        if (b < 1 || b > 4) return false;
      }
      return true;
    case kCopySwapRB:
      return format == QVRImage::PIXEL_FORMAT_RGB24 || format == QVRImage::PIXEL_FORMAT_RGB32;
    default:
      return false;
  }
}

int32_t MirrorPlane(int32_t format, int32_t plane, const uint8_t* src, int32_t srcPitch,
                    uint8_t* dst, int32_t dstPitch, int32_t w, int32_t h, int32_t b) {
  const vp::VexaiSize size{w, h};
  const vp::VexaiAxis axis = vp::vexaAxisVertical;
  // Reversing plain 2-byte elements would turn Y0 U Y1 V into Y1 V Y0 U, with U and V exchanged,
  // so YUY2 needs a mirror that knows its pixel pairs.
  if (format == QVRImage::PIXEL_FORMAT_YUY2) {
    return Fold(vp::vexaiMirrorYUY2_8u_C2R(src, srcPitch, dst, dstPitch, size, axis, 0));
  }
  if (format == QVR_COLOR_FORMAT_UVMAP) {
    return Fold(vp::vexaiMirrorUVMap_32f_C2R(At<float>(src), srcPitch, At<float>(dst), dstPitch,
                                             size, axis, 0));
  }
  if (format == QVRImage::PIXEL_FORMAT_NV12 && plane == 1) {
    return MirrorChromaPairs(src, srcPitch, dst, dstPitch, w, h, axis);
  }
  // Four-byte elements (RGB32, float depth) are mirrored whole.
  return b >= 1 && b <= 4 ? MirrorElements(src, srcPitch, dst, dstPitch, w, h, b, axis)
                          : QVR_STATUS_FEATURE_UNSUPPORTED;
}

// A quarter turn: transpose into the destination, then mirror it in place (clockwise: each row
// reversed; counter-clockwise: the rows reversed).
int32_t QuarterTurn(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, int32_t w,
                    int32_t h, int32_t e, bool clockwise) {
  // The size is that of the source; the destination is h wide and w high. Rows abc, def transpose
  // to ad, be, cf. Reversing each row gives da, eb, fc, the clockwise turn; reversing the row
  // order gives cf, be, ad, the counter-clockwise one.
  const vp::VexaiSize size{w, h};
  vp::VexaStatus status = 0;
  switch (e) {
    case 1:
      status = vp::vexaiTranspose_8u_C1R(src, srcPitch, dst, dstPitch, size);
      break;
    case 2:
      status = vp::vexaiTranspose_16u_C1R(At<uint16_t>(src), srcPitch, At<uint16_t>(dst), dstPitch,
                                          size);
      break;
    case 3:
      status = vp::vexaiTranspose_8u_C3R(src, srcPitch, dst, dstPitch, size);
      break;
    case 4:
      status = vp::vexaiTranspose_8u_C4R(src, srcPitch, dst, dstPitch, size);
      break;
    case 8:
      status = vp::vexaiTranspose_16u_C4R(At<uint16_t>(src), srcPitch, At<uint16_t>(dst), dstPitch,
                                          size);
      break;
    default:
      return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  if (status < 0) return QVR_STATUS_PARAM_UNSUPPORTED;
  return MirrorElementsInPlace(dst, dstPitch, h, w, e,
                               clockwise ? vp::vexaAxisVertical : vp::vexaAxisHorizontal);
}

// Keeps UV coordinates pointing at the same colour pixels after a turn by t quarters.
void TurnUV(uint8_t* plane, int32_t pitch, int32_t columns, int32_t rows, int32_t t) {
  // Runs over the destination after its elements have moved, so `columns` and `rows` are the
  // turned size. Coordinates are fractions of the colour image; for 0.25, 0.1 one clockwise turn
  // gives 0.9, 0.25, a half turn 0.75, 0.9 and three quarters 0.1, 0.75.
  for (int32_t y = 0; y < rows; ++y) {
    float* uv = At<float>(plane + static_cast<int64_t>(y) * pitch);
    for (int32_t x = 0; x < columns; ++x, uv += 2) {
      const float u = uv[0];
      const float v = uv[1];
      if (u < 0 || v < 0) {
        // Negative coordinates are kept out of the arithmetic: in a half turn -1 would become 2
        // and no longer be negative. Both parts are set to -1.
        uv[0] = uv[1] = -1.0f;
      } else if (t == 2) {
        uv[0] = 1 - u;
        uv[1] = 1 - v;
      } else if (t == 1) {
        uv[0] = 1 - v;
        uv[1] = u;
      } else {
        uv[0] = v;
        uv[1] = 1 - u;
      }
    }
  }
}

}  // namespace

int32_t CopyImagePlanes(int32_t format, int32_t width, int32_t height, QVRImage::ImageData* dst,
                        QVRImage::ImageData* src, int32_t flags) {
  if (!dst || !src) return QVR_STATUS_PARAM_UNSUPPORTED;
  const bool flip = (flags & kCopyFlip) != 0;
  const int32_t mode = flags & ~kCopyFlip;
  Layout layout{};
  const QVRImage::ImageInfo info{width, height, static_cast<QVRImage::PixelFormat>(format), 0};
  const int32_t planes = QueryPlaneInfo(&info, 0, &layout);
  if (!planes) return 0;
  const int32_t base = BaseFormat(format);
  if (!ModeSupported(base, mode, layout, planes)) return QVR_STATUS_FEATURE_UNSUPPORTED;
  // Every plane is checked before the first is written, so bad input changes nothing.
  for (int32_t i = 0; i < planes; ++i) {
    // A plane missing on either side is left out, not treated as an error. The copy loop repeats
    // this test, so each plane it writes has had its pitches checked.
    if (!src->planes[i] || !dst->planes[i]) continue;
    const int64_t rowBytes =
        static_cast<int64_t>(layout.planes[i].width) * layout.planes[i].bytesPerPixel;
    if (!PitchHolds(src->pitches[i], rowBytes) || !PitchHolds(dst->pitches[i], rowBytes)) {
      return QVR_STATUS_PARAM_UNSUPPORTED;
    }
  }
  for (int32_t i = 0; i < planes; ++i) {
    if (!src->planes[i] || !dst->planes[i]) continue;
    const int32_t w = layout.planes[i].width;
    const int32_t h = layout.planes[i].height;
    const int32_t b = layout.planes[i].bytesPerPixel;
    if (w < 1 || h < 1) continue;  // the chroma plane of a one-row NV12 image
    const uint8_t* s = src->planes[i];
    int32_t sp = src->pitches[i];
    if (flip) {
      s = Flipped(s, sp, h);
      sp = -sp;
    }
    uint8_t* d = dst->planes[i];
    const int32_t dp = dst->pitches[i];
    int32_t status = 0;
    switch (mode) {
      case 0:
        status = Fold(vp::vexaiCopy_8u_C1R(s, sp, d, dp, {w * b, h}));
        break;
      case kCopyMirror:
        status = MirrorPlane(base, i, s, sp, d, dp, w, h, b);
        break;
      case kCopySwapRB:
        status = Fold(base == QVRImage::PIXEL_FORMAT_RGB24 ? SwapRedBlue24(s, sp, d, dp, w, h)
                                                           : SwapRedBlue32(s, sp, d, dp, w, h));
        break;
      case kCopyStreamingLoad:
        status = Fold(
            vp::vexaiCopyCacheHint_8u_C1R(s, sp, d, dp, {w * b, h}, vp::vexaHintStreamingLoad));
        break;
    }
    if (status < 0) return status;
  }
  return 0;
}

int32_t RotateImagePlanes(QVRImage::ImageInfo* srcInfo, QVRImage::ImageData* srcData,
                          QVRImage::ImageInfo* dstInfo, QVRImage::ImageData* dstData) {
  if (!srcInfo || !srcData || !dstInfo || !dstData) return QVR_STATUS_PARAM_UNSUPPORTED;
  Layout layout{};
  const int32_t planes = QueryPlaneInfo(srcInfo, 0, &layout);
  if (!planes) return QVR_STATUS_PARAM_UNSUPPORTED;
  // `& 3` brings negative differences into 0 to 3: from 3 to 0 gives -3 & 3 = 1, one clockwise
  // quarter, and from 1 to 0 gives 3, a counter-clockwise one.
  const int32_t t = (RotationCount(dstInfo->format) - RotationCount(srcInfo->format)) & 3;
  if (t == 0) return 0;
  const int32_t base = BaseFormat(srcInfo->format);
  const bool quarter = (t & 1) != 0;
  // A quarter turn would split YUY2's shared chroma and NV12's U, V pairs.
  if (quarter && (base == QVRImage::PIXEL_FORMAT_YUY2 || base == QVRImage::PIXEL_FORMAT_NV12)) {
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  for (int32_t i = 0; i < planes; ++i) {
    if (!srcData->planes[i] || !dstData->planes[i]) continue;
    const int32_t e = layout.planes[i].bytesPerPixel;
    const int64_t srcRow = static_cast<int64_t>(layout.planes[i].width) * e;
    // After a quarter turn a destination row holds a source column: 640 by 480 elements of 2 bytes
    // need 1280 bytes per source row and 960 per destination row.
    const int64_t dstRow =
        static_cast<int64_t>(quarter ? layout.planes[i].height : layout.planes[i].width) * e;
    if (!PitchHolds(srcData->pitches[i], srcRow) || !PitchHolds(dstData->pitches[i], dstRow)) {
      return QVR_STATUS_PARAM_UNSUPPORTED;
    }
  }
  for (int32_t i = 0; i < planes; ++i) {
    if (!srcData->planes[i] || !dstData->planes[i]) continue;
    const int32_t w = layout.planes[i].width;
    const int32_t h = layout.planes[i].height;
    const int32_t e = layout.planes[i].bytesPerPixel;
    if (w < 1 || h < 1) continue;
    const uint8_t* s = srcData->planes[i];
    const int32_t sp = srcData->pitches[i];
    uint8_t* d = dstData->planes[i];
    const int32_t dp = dstData->pitches[i];
    int32_t status = 0;
    if (base == QVRImage::PIXEL_FORMAT_YUY2) {
      // The mirror exchanges the Y samples within each pair; the flipped source turns the rows.
      status = Fold(vp::vexaiMirrorYUY2_8u_C2R(Flipped(s, sp, h), -sp, d, dp, {w, h},
                                               vp::vexaAxisVertical, 0));
    } else if (base == QVRImage::PIXEL_FORMAT_NV12 && i == 1) {
      status = MirrorChromaPairs(s, sp, d, dp, w, h, vp::vexaAxisBoth);
    } else if (quarter) {
      status = QuarterTurn(s, sp, d, dp, w, h, e, t == 1);
      // An element of 8 bytes is taken as a UV pair. Its values are turned only after the move
      // succeeded, with h and w swapped to the destination's size.
      if (status >= 0 && e == 8) TurnUV(d, dp, h, w, t);
    } else {
      status = MirrorElements(s, sp, d, dp, w, h, e, vp::vexaAxisBoth);
      if (status >= 0 && e == 8) TurnUV(d, dp, w, h, t);
    }
    if (status < 0) return status;
  }
  return 0;
}

int32_t ConvertNV12ToYUY2(const uint8_t* luma, int32_t lumaPitch, const uint8_t* chroma,
                          int32_t chromaPitch, uint8_t* dst, int32_t dstPitch, ImageSize size) {
  if (!luma || !chroma || !dst) return QVR_STATUS_PARAM_UNSUPPORTED;
  // The chroma plane has height/2 rows: below 2 rows there is none to read.
  if (size.width < 2 || size.height < 2) return QVR_STATUS_PARAM_UNSUPPORTED;
  // An odd last column is dropped by the division: width 5 gives 2 pairs, which read 4 luma and 4
  // chroma bytes and write 8 bytes per row.
  const int32_t pairs = size.width / 2;
  if (!PitchHolds(lumaPitch, 2 * pairs) || !PitchHolds(chromaPitch, 2 * pairs) ||
      !PitchHolds(dstPitch, 4 * static_cast<int64_t>(pairs))) {
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  const int32_t lastChromaRow = size.height / 2 - 1;
  for (int32_t r = 0; r < size.height; ++r) {
    const uint8_t* y = luma + static_cast<int64_t>(r) * lumaPitch;
    // The clamp serves an odd height. With 5 rows there are 2 chroma rows, and r = 4 would ask for
    // row 2, one past the end, so it takes row 1 again.
    const int32_t chromaRow = r / 2 < lastChromaRow ? r / 2 : lastChromaRow;
    const uint8_t* uv = chroma + static_cast<int64_t>(chromaRow) * chromaPitch;
    uint8_t* out = dst + static_cast<int64_t>(r) * dstPitch;
    for (int32_t j = 0; j < pairs; ++j) {
      out[4 * j] = y[2 * j];
      out[4 * j + 1] = uv[2 * j];
      out[4 * j + 2] = y[2 * j + 1];
      out[4 * j + 3] = uv[2 * j + 1];
    }
  }
  return 0;
}

int32_t ShiftY16ToY8(const uint16_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch,
                     ImageSize size, int32_t, int32_t shift) {
  if (!src || !dst || size.width < 1 || size.height < 1 || shift < 0 || shift > 15) {
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  if (!PitchHolds(srcPitch, 2 * static_cast<int64_t>(size.width)) ||
      !PitchHolds(dstPitch, size.width)) {
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  for (int32_t r = 0; r < size.height; ++r) {
    const uint16_t* in = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(src) +
                                                           static_cast<int64_t>(r) * srcPitch);
    uint8_t* out = dst + static_cast<int64_t>(r) * dstPitch;
    // The cast keeps the low byte and does not clamp: with a shift of 2, 1023 gives 255, while
    // 1024 gives 256, stored as 0.
    for (int32_t x = 0; x < size.width; ++x) out[x] = static_cast<uint8_t>(in[x] >> shift);
  }
  return 0;
}

}  // namespace qvrcore
