// One client's stream request as the pipeline and the camera binding pass it around: plain values.
#pragma once

#include <cstdint>
#include <vector>

#include "core/qvr_capture.h"
#include "core/qvr_image.h"

namespace nox {

// One stream profile: seven 32-bit words in this order.
struct ProfileInfo {
  // The low-power frame rate every profile starts with.
  static constexpr int32_t kDefaultPreset = 15;

  ProfileInfo() = default;
  // Note the order: frame rate before the size, unlike the fields.
  ProfileInfo(QVRImage::PixelFormat format, QVRCapture::StreamType streamType, int32_t fps,
              int32_t width, int32_t height, int32_t options = 0)
      : format(format),
        streamType(streamType),
        width(width),
        height(height),
        fps(fps),
        options(options) {}

  QVRImage::PixelFormat format = QVRImage::PIXEL_FORMAT_ANY;
  QVRCapture::StreamType streamType = QVRCapture::STREAM_TYPE_ANY;  // exactly one bit
  int32_t width = 0;
  int32_t height = 0;
  int32_t fps = 0;
  int32_t preset = kDefaultPreset;
  int32_t options = 0;
};
static_assert(sizeof(ProfileInfo) == 28);

// The profiles one client asks for together.
struct ProfileSet {
  std::vector<ProfileInfo> profiles;  // in the client's order
  bool synced = false;                // delivered as synchronised frame sets
  int32_t streams = 0;                // QVRCapture::StreamType bits of the whole set
};

}  // namespace nox
