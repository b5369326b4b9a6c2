/*
 * Sorts a profile set by its count first, then by which stream types it holds, and compares rates
 * and sizes only within the combination found.
 */
#include "service/libnox_camera_zanto/profile_set_check.h"

#include <algorithm>

namespace zanto {
namespace {

// The pointer leads into the set's own vector; null when no profile has the type.
const nox::ProfileInfo* FirstOf(const nox::ProfileSet& set, QVRCapture::StreamType type) {
  auto it = std::find_if(set.profiles.begin(), set.profiles.end(),
                         [type](const nox::ProfileInfo& p) { return p.streamType == type; });
  return it == set.profiles.end() ? nullptr : &*it;
}

}  // namespace

bool IsValidProfileSet(const nox::ProfileSet& set) {
  const size_t count = set.profiles.size();
  if (count == 0 || count > 3) return false;
  if (count == 1) return !set.synced;

  const nox::ProfileInfo* color = FirstOf(set, QVRCapture::STREAM_TYPE_COLOR);
  if (color != nullptr && count == 2) {
    if (!set.synced) return true;
    // Two colour profiles leave nothing to find, so a synchronised pair of them is refused.
    auto other = std::find_if(set.profiles.begin(), set.profiles.end(), [](const auto& p) {
      return p.streamType != QVRCapture::STREAM_TYPE_COLOR;
    });
    return other != set.profiles.end() && other->fps == color->fps;
  }

  // Three profiles, or two without colour, arrive here and need both depth and infrared.
  const nox::ProfileInfo* depth = FirstOf(set, QVRCapture::STREAM_TYPE_DEPTH);
  const nox::ProfileInfo* ir = FirstOf(set, QVRCapture::STREAM_TYPE_IR);
  if (depth == nullptr || ir == nullptr) return false;
  // The camera has no relative-infrared or 300 fps infrared beside depth.
  if (ir->format == QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE || ir->fps == 300) return false;
  if (set.synced && color != nullptr && color->fps != depth->fps) return false;
  return ir->fps == depth->fps && ir->width == depth->width && ir->height == depth->height;
}

}  // namespace zanto
