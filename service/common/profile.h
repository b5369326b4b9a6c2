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

// Whether two profiles of one stream type ask for the same stream: size, frame rate, format and
// the high 16 bits of the options agree. The preset and the low option bits are the client's own
// and never decide; profiles of different stream types are never equivalent.
bool IsEquivalent(const ProfileInfo& a, const ProfileInfo& b);

// The OR of the stream types of the profiles; 0 for none.
int32_t StreamMaskOf(const std::vector<ProfileInfo>& profiles);

// The profiles one client asks for together.
struct ProfileSet {
  std::vector<ProfileInfo> profiles;  // in the client's order
  bool synced = false;                // delivered as synchronised frame sets
  int32_t streams = 0;                // StreamMaskOf(profiles), computed by whoever builds the set
};

}  // namespace nox
