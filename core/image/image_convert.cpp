// BaseImage::CopySystemBuffer: one system-memory buffer into another of the same size, in the
// same or another format, by one or two primitive passes per direct pair; a pair without a
// direct conversion names the format to go through.
#include <cmath>
#include <cstdio>

#include "core/logging/core_log.h"
#include "core/image/base_image.h"
#include "core/image/channel_swaps.h"
#include "core/image/image_planes.h"
#include "primitives/provider/vexa.h"

namespace qvrcore {

namespace vp = vexa::provider;

namespace {

constexpr const char* kSource = "coreaccel_baseimage";
// The weights follow the byte order in memory, blue first, then green, then red. They add up to 1,
// so a grey pixel keeps its level: 200, 200, 200 gives 200.
constexpr float kGreyWeights[3] = {0.114f, 0.587f, 0.299f};
constexpr uint8_t kOpaque = 255;
constexpr uint8_t kNeutralChroma = 128;
// Infrared Y16 samples go to Y8 by a right shift of 2 and come back by a left shift of 2: 800
// becomes 200 and 200 becomes 800. Both directions below use this one value, since they must undo
// each other.
constexpr int32_t kInfraredShift = 2;
constexpr int32_t kStreamInfrared = 4;
constexpr int32_t kStreamLeft = 8;
constexpr int32_t kStreamRight = 16;

using Format = QVRImage::PixelFormat;
using Data = QVRImage::ImageData;

// What the table says for a pair: a direct conversion, or -2 with or without a format to go
// through.
enum class Route { kDirect, kThrough, kNone };

struct Plan {
  Route route;
  Format through = QVRImage::PIXEL_FORMAT_ANY;
};

bool IsY8(int32_t format) {
  return format == QVRImage::PIXEL_FORMAT_Y8 || format == QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE;
}

Plan Through(Format format) { return {Route::kThrough, format}; }
constexpr Plan kDirect{Route::kDirect};
constexpr Plan kNone{Route::kNone};

// Decides the route without touching pixels. Each pair answered with kDirect here needs its own
// branch in the switch of CopySystemBuffer: the inner `default` cases there take whatever is left,
// so a new direct target for RGB32 without a case of its own would be written as grey.
Plan PlanFor(int32_t src, int32_t dst, int32_t streamType, bool hasDepthScale) {
  switch (src) {
    case QVRImage::PIXEL_FORMAT_YUY2:
      if (dst == QVRImage::PIXEL_FORMAT_NV12 || dst == QVRImage::PIXEL_FORMAT_RGB32 ||
          dst == QVRImage::PIXEL_FORMAT_RGB24 || dst == QVRImage::PIXEL_FORMAT_Y8) {
        return kDirect;
      }
      return Through(QVRImage::PIXEL_FORMAT_NV12);
    case QVRImage::PIXEL_FORMAT_NV12:
      if (dst == QVRImage::PIXEL_FORMAT_YUY2 || dst == QVRImage::PIXEL_FORMAT_Y8) return kDirect;
      return Through(QVRImage::PIXEL_FORMAT_YUY2);
    case QVRImage::PIXEL_FORMAT_RGB32:
      if (dst == QVRImage::PIXEL_FORMAT_YUY2 || dst == QVRImage::PIXEL_FORMAT_RGB24 ||
          dst == QVRImage::PIXEL_FORMAT_Y8) {
        return kDirect;
      }
      return Through(QVRImage::PIXEL_FORMAT_YUY2);
    case QVRImage::PIXEL_FORMAT_RGB24:
      if (dst == QVRImage::PIXEL_FORMAT_YUY2 || dst == QVRImage::PIXEL_FORMAT_RGB32 ||
          dst == QVRImage::PIXEL_FORMAT_Y8) {
        return kDirect;
      }
      return Through(QVRImage::PIXEL_FORMAT_YUY2);
    case QVRImage::PIXEL_FORMAT_Y8:
    case QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE:
      if (dst == QVRImage::PIXEL_FORMAT_NV12 || dst == QVRImage::PIXEL_FORMAT_RGB32 ||
          dst == QVRImage::PIXEL_FORMAT_RGB24 || dst == QVRImage::PIXEL_FORMAT_Y16) {
        return kDirect;
      }
      return Through(QVRImage::PIXEL_FORMAT_RGB32);
    case QVRImage::PIXEL_FORMAT_Y16:
      if (dst == QVRImage::PIXEL_FORMAT_RGB32) {
        return streamType == kStreamInfrared || streamType == kStreamLeft ||
                       streamType == kStreamRight
                   ? kDirect
                   : Through(QVRImage::PIXEL_FORMAT_Y8);
      }
      if (IsY8(dst)) return kDirect;
      // A detour can itself need one: Y16 to YUY2 names Y8, Y8 to YUY2 names RGB32, and RGB32 to
      // YUY2 is direct, which makes three conversions.
      return Through(QVRImage::PIXEL_FORMAT_Y8);
    case QVRImage::PIXEL_FORMAT_DEPTH:
      if (dst == QVRImage::PIXEL_FORMAT_RGB32 || dst == QVRImage::PIXEL_FORMAT_DEPTH_RAW) {
        return kDirect;
      }
      if (dst == QVRImage::PIXEL_FORMAT_DEPTH_F32) {
        // With a scale at hand, depth is first shifted to DEPTH_RAW and the scale is applied on
        // the way from there to float. Without one the samples can still become floats, but
        // unscaled.
        return hasDepthScale ? Through(QVRImage::PIXEL_FORMAT_DEPTH_RAW) : kDirect;
      }
      return kNone;
    case QVRImage::PIXEL_FORMAT_DEPTH_RAW:
      if (dst == QVRImage::PIXEL_FORMAT_RGB32 || dst == QVRImage::PIXEL_FORMAT_DEPTH ||
          dst == QVRImage::PIXEL_FORMAT_DEPTH_F32) {
        return kDirect;
      }
      return Through(QVRImage::PIXEL_FORMAT_DEPTH);
    default:
      return kNone;
  }
}

// Every plane of the layout is there and its pitch holds its row.
bool PlanesUsable(const QVRImage::ImageInfo& info, const Data& data) {
  QVRImageService::PlaneInfo layout{};
  const int32_t planes = QueryPlaneInfo(&info, 0, &layout);
  if (!planes) return false;
  for (int32_t i = 0; i < planes; ++i) {
    const auto& plane = layout.planes[i];
    if (plane.width < 1 || plane.height < 1) continue;
    const int64_t rowBytes = static_cast<int64_t>(plane.width) * plane.bytesPerPixel;
    const int32_t pitch = data.pitches[i];
    // The pitch counts by its size, so -1280 holds a row of 1280 bytes as well as 1280 does. The
    // negation is done in 64 bits, and INT32_MIN is refused because it has no 32-bit opposite.
    if (!data.planes[i] || pitch == INT32_MIN ||
        (pitch < 0 ? -static_cast<int64_t>(pitch) : pitch) < rowBytes) {
      return false;
    }
  }
  return true;
}

bool SamePlanes(const Data& a, const Data& b) {
  for (int i = 0; i < 4; ++i) {
    if (a.planes[i] != b.planes[i] || a.pitches[i] != b.pitches[i]) return false;
  }
  return true;
}

template <class T>
T* As(uint8_t* plane) {
  return reinterpret_cast<T*>(plane);
}

// Both statuses must be non-negative; warnings pass.
qvrStatus Both(vp::VexaStatus first, vp::VexaStatus second) {
  return first < 0 || second < 0 ? QVR_STATUS_PARAM_UNSUPPORTED : QVR_STATUS_NO_ERROR;
}
qvrStatus One(vp::VexaStatus status) { return Both(status, 0); }

}  // namespace

// The steps run in a fixed order: custom format, rotation, equal formats, the table, then the
// planes. PARAM_UNSUPPORTED with `*interm` written names a format to convert to first; where the
// table knows no route `*interm` is not written, so a caller must preset it to tell the two apart.
qvrStatus BaseImage::CopySystemBuffer(QVRImage::ImageInfo* srcInfo, QVRImage::ImageData* srcData,
                                      QVRImage::ImageInfo* dstInfo, QVRImage::ImageData* dstData,
                                      QVRImage::PixelFormat* interm) {
  if (!srcInfo || !srcData || !dstInfo || !dstData) {
    QVRCORE_CHECK_FAILED(kSource, "src_info && src_data && dst_info && dst_data");
    return QVR_STATUS_HANDLE_INVALID;
  }
  char name[96] = "";
  const bool traced = LogEnabled(2500);
  if (traced) {
    std::snprintf(name, sizeof name, "ImageConvert %s->%s", PixelFormatName(srcInfo->format),
                  PixelFormatName(dstInfo->format));
    QVRCORE_LOG(2500, kSource, "%s", name);
  }
  TraceScope scope(2500, traced ? name : nullptr);
  // The size check comes before the rotation branch, so a quarter turn also needs equal width and
  // height in both records. RotateImagePlanes lays out both sides from the source record and swaps
  // the sides for the destination itself.
  if (srcInfo->width != dstInfo->width) {
    QVRCORE_CHECK_FAILED(kSource, "src_info->width == dst_info->width");
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  if (srcInfo->height != dstInfo->height) {
    QVRCORE_CHECK_FAILED(kSource, "src_info->height == dst_info->height");
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  // A custom format has the first try. Zero or a positive status ends the call; a negative one is
  // dropped and the built-in conversions get their turn.
  if (QVRCustomImageFormat* custom = CustomFormat()) {
    const qvrStatus status = custom->ConvertImage(srcInfo, srcData, dstInfo, dstData, interm);
    if (status >= 0) return status;
  }
  const int32_t s = RotationCount(srcInfo->format);
  const int32_t d = RotationCount(dstInfo->format);
  const auto S = static_cast<QVRImage::PixelFormat>(BaseFormat(srcInfo->format));
  const auto D = static_cast<QVRImage::PixelFormat>(BaseFormat(dstInfo->format));
  if (s || d) {
    // Two rotated sides have no direct path; the upright destination format is named as the stop.
    // Y8 at one quarter to Y8 at two goes through upright Y8, with a turn on each leg.
    if (s && d) {
      if (interm) *interm = D;
      return QVR_STATUS_PARAM_UNSUPPORTED;
    }
    if (S == D) return RotateImagePlanes(srcInfo, srcData, dstInfo, dstData);
    // One step either converts or turns. For an upright YUY2 source and a rotated RGB32
    // destination the stop is upright RGB32, and what remains is a plain turn.
    if (interm) *interm = D;
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  if (S == D) {
    // Equal formats must be settled before the table, which would name a detour even for YUY2 to
    // YUY2. This path also skips PlanesUsable: CopyImagePlanes makes its own pitch check and
    // passes over planes that are null.
    if (srcData == dstData || SamePlanes(*srcData, *dstData)) return QVR_STATUS_NO_ERROR;
    return CopyImagePlanes(S, srcInfo->width, srcInfo->height, dstData, srcData, 0);
  }

  float scale = 0;
  // Short-circuiting keeps GetDepthScale from being asked for other pairs. Success here only picks
  // the detour through DEPTH_RAW; the value itself is read again in the DEPTH_RAW branch.
  const bool hasScale = S == QVRImage::PIXEL_FORMAT_DEPTH &&
                        D == QVRImage::PIXEL_FORMAT_DEPTH_F32 && GetDepthScale(&scale) >= 0;
  const Plan plan = PlanFor(S, D, streamType_, hasScale);
  if (plan.route == Route::kThrough) {
    if (interm) *interm = plan.through;
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  if (plan.route == Route::kNone) return QVR_STATUS_PARAM_UNSUPPORTED;
  // The primitives check null planes but not pitches: a row that does not fit its pitch would
  // run into the next row or past the plane.
  if (!PlanesUsable(*srcInfo, *srcData) || !PlanesUsable(*dstInfo, *dstData)) {
    QVRCORE_CHECK_FAILED(kSource, "planes hold the image");
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }

  const vp::VexaiSize size{srcInfo->width, srcInfo->height};
  const uint8_t* s0 = srcData->planes[0];
  const int32_t sp0 = srcData->pitches[0];
  uint8_t* d0 = dstData->planes[0];
  const int32_t dp0 = dstData->pitches[0];

  switch (S) {
    case QVRImage::PIXEL_FORMAT_YUY2:
      switch (D) {
        case QVRImage::PIXEL_FORMAT_NV12:
          return One(vp::vexaiYUY2ToNV12_8u_C2P2R(s0, sp0, d0, dp0, dstData->planes[1],
                                                  dstData->pitches[1], size));
        case QVRImage::PIXEL_FORMAT_RGB32:
          return One(vp::vexaiYUY2ToBGRA_8u_C2C4R(s0, sp0, d0, dp0, size, kOpaque));
        case QVRImage::PIXEL_FORMAT_RGB24:
          return One(vp::vexaiYUY2ToBGR_8u_C2C3R(s0, sp0, d0, dp0, size));
        // Y8 is the one target left, because PlanFor let no other through.
        default:
          return One(vp::vexaiYUY2ToGray_8u_C2C1R(s0, sp0, d0, dp0, size));
      }
    case QVRImage::PIXEL_FORMAT_NV12:
      if (D == QVRImage::PIXEL_FORMAT_YUY2) {
        return ConvertNV12ToYUY2(s0, sp0, srcData->planes[1], srcData->pitches[1], d0, dp0,
                                 {size.width, size.height});
      }
      return One(vp::vexaiCopy_8u_C1R(s0, sp0, d0, dp0, size));
    case QVRImage::PIXEL_FORMAT_RGB32:
      switch (D) {
        case QVRImage::PIXEL_FORMAT_YUY2:
          return One(vp::vexaiBGRAToYUY2_8u_C4C2R(s0, sp0, d0, dp0, size));
        case QVRImage::PIXEL_FORMAT_RGB24:
          return One(Rgb32ToRgb24(s0, sp0, d0, dp0, size.width, size.height));
        default:
          return One(vp::vexaiColorToGray_8u_AC4C1R(s0, sp0, d0, dp0, size, kGreyWeights));
      }
    case QVRImage::PIXEL_FORMAT_RGB24:
      switch (D) {
        case QVRImage::PIXEL_FORMAT_YUY2:
          return One(vp::vexaiBGRToYUY2_8u_C3C2R(s0, sp0, d0, dp0, size));
        case QVRImage::PIXEL_FORMAT_RGB32:
          return One(Rgb24ToRgb32(s0, sp0, d0, dp0, size.width, size.height));
        default:
          return One(vp::vexaiColorToGray_8u_C3C1R(s0, sp0, d0, dp0, size, kGreyWeights));
      }
    case QVRImage::PIXEL_FORMAT_Y8:
    case QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE:
      switch (D) {
        case QVRImage::PIXEL_FORMAT_NV12: {
          const vp::VexaStatus luma = vp::vexaiCopy_8u_C1R(s0, sp0, d0, dp0, size);
          // Chroma has half the rows: 5 rows of luma give 2, a one-row image gives 0. In that case
          // the luma copy is the whole job, and the fill is not called with an empty size.
          if (luma < 0 || size.height / 2 < 1) return One(luma);
          return Both(luma,
                      vp::vexaiSet_8u_C1R(kNeutralChroma, dstData->planes[1], dstData->pitches[1],
                                          {size.width, size.height / 2}));
        }
        case QVRImage::PIXEL_FORMAT_RGB32:
          return One(vp::vexaiDup_8u_C1C4R(s0, sp0, d0, dp0, size));
        case QVRImage::PIXEL_FORMAT_RGB24:
          return One(vp::vexaiDup_8u_C1C3R(s0, sp0, d0, dp0, size));
        default: {
          const vp::VexaStatus widen =
              vp::vexaiConvert_8u16u_C1R(s0, sp0, As<uint16_t>(d0), dp0, size);
          // Widening keeps the value, so 200 stays 200. For infrared it is then shifted in place
          // to 800, which the Y16 to Y8 conversion brings back to 200. The shift runs only after a
          // successful widening, since it reads what that wrote.
          if (widen < 0 || streamType_ != kStreamInfrared) return One(widen);
          return Both(widen, vp::vexaiLShiftC_16u_C1R(As<uint16_t>(d0), dp0, kInfraredShift,
                                                      As<uint16_t>(d0), dp0, size));
        }
      }
    case QVRImage::PIXEL_FORMAT_Y16: {
      const auto* s16 = reinterpret_cast<const uint16_t*>(s0);
      if (D == QVRImage::PIXEL_FORMAT_RGB32) {
        return One(vp::vexaiY16ToBGRA_16u8u_C1C4R(s16, sp0, d0, dp0, size, 0, kOpaque));
      }
      if (streamType_ == kStreamInfrared) {
        // Infrared drops its two low bits: 803 gives 200. The other streams are narrowed without a
        // shift, matching the unshifted widening from Y8.
        return ShiftY16ToY8(s16, sp0, d0, dp0, {size.width, size.height}, 0, kInfraredShift);
      }
      return One(vp::vexaiConvert_16u8u_C1R(s16, sp0, d0, dp0, size));
    }
    case QVRImage::PIXEL_FORMAT_DEPTH:
    case QVRImage::PIXEL_FORMAT_DEPTH_RAW: {
      const auto* s16 = reinterpret_cast<const uint16_t*>(s0);
      if (D == QVRImage::PIXEL_FORMAT_RGB32) {
        return One(vp::vexaiY16ToBGRA_16u8u_C1C4R(s16, sp0, d0, dp0, size, 0, kOpaque));
      }
      if (D == QVRImage::PIXEL_FORMAT_DEPTH_F32) {
        if (S == QVRImage::PIXEL_FORMAT_DEPTH) {
          // PlanFor sends DEPTH here only when GetDepthScale failed, so the floats hold the plain
          // sample values: 1500 becomes 1500.0.
          return One(vp::vexaiConvert_16u32f_C1R(s16, sp0, As<float>(d0), dp0, size));
        }
        const qvrStatus status = GetDepthScale(&scale);
        if (status < 0) {
          QVRCORE_LOG(40000, kSource, "Error %s calling GetDepthScale(&scale)",
                      QVRStatusText(status));
          return status;
        }
        // Depth units are positive and finite; anything else would spread into every pixel.
        if (!(scale > 0) || !std::isfinite(scale)) {
          QVRCORE_CHECK_FAILED(kSource, "scale > 0");
          return QVR_STATUS_PARAM_UNSUPPORTED;
        }
        const vp::VexaStatus widen =
            vp::vexaiConvert_16u32f_C1R(s16, sp0, As<float>(d0), dp0, size);
        // The multiplication works in place on the widened samples: 1500 at scale 0.5 gives 750. A
        // scale of exactly 1 would change nothing, so the second pass is skipped.
        if (widen < 0 || scale == 1.0f) return One(widen);
        return Both(widen,
                    vp::vexaiMulC_32f_C1R(As<float>(d0), dp0, scale, As<float>(d0), dp0, size));
      }
      int32_t shift = 0;
      const qvrStatus status = GetDepthShift(&shift);
      if (status < 0) {
        QVRCORE_LOG(40000, kSource, "Error %s calling GetDepthShift(&shift)",
                    QVRStatusText(status));
        return status;
      }
      // A 16-bit sample holds at most 15 bits of shift.
      if (shift < 0 || shift > 15) {
        QVRCORE_CHECK_FAILED(kSource, "shift >= 0 && shift <= 15");
        return QVR_STATUS_PARAM_UNSUPPORTED;
      }
      if (D == QVRImage::PIXEL_FORMAT_DEPTH_RAW) {
        return One(vp::vexaiLShiftC_16u_C1R(s16, sp0, static_cast<uint32_t>(shift),
                                            As<uint16_t>(d0), dp0, size));
      }
      // The way back adds 0, so only the scale factor acts and divides by 2 to the power of
      // `shift`: 8000 with 3 becomes 1000.
      return One(vp::vexaiAddC_16u_C1RSfs(s16, sp0, 0, As<uint16_t>(d0), dp0, size, shift));
    }
    default:
      return QVR_STATUS_PARAM_UNSUPPORTED;
  }
}

}  // namespace qvrcore
