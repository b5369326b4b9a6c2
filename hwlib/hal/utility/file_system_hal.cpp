/*
 * Answers queries about the cameras' optics by pairing the property asked for with the resolutions
 * of the current color and depth profiles and passing both to the camera intrinsics functions.
 * QueryProperty gathers the resolutions, and the static ComputeProperty takes them as arguments,
 * so it needs no stream or object.
 */
#include "hwlib/hal/utility/file_system_hal.h"

#include "hwlib/hal/utility/camera_intrinsics.h"

#include "hwlib/base/log_service.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/hal/video/stream_sink.h"
#include "hwlib/hal/video/video_context.h"

using namespace Zanto;

TZANTO_STATUS FileSystemHal::QueryProperty(Property property, float& value) {
  TSurfaceResolution color = Res_None, depth = Res_None;
  // Without a video context, a stream sink or a readable profile the resolution stays Res_None.
  // That is not an error here: ComputeProperty decides whether the property can be answered
  // without it.
  if (StreamSink* handler = m_video ? m_video->GetStreamSink() : nullptr) {
    TZANTOStreamProfile profile;
    if (handler->GetColorStreamProfile(&profile) == zantoSuccess) color = profile.colorResolution;
    TZANTOStreamProfile depthProfile;
    if (handler->GetDepthStreamProfile(&depthProfile) == zantoSuccess)
      depth = depthProfile.depthResolution;
  }
  if (ComputeProperty(property, color, depth, value)) return zantoSuccess;
  ZLOG_RETURNING(zantoNotImplemented);
  return zantoNotImplemented;
}

TZANTO_STATUS FileSystemHal::QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                               float& defaultValue, bool& autoCapable) {
  // No resolution is passed, so this answer does not depend on the configured streams.
  if (CameraIntrinsicInfo(property, range, step, defaultValue, autoCapable)) return zantoSuccess;
  return zantoNotImplemented;
}

bool FileSystemHal::ComputeProperty(Property property, TSurfaceResolution colorResolution,
                                    TSurfaceResolution depthResolution, float& value) {
  return ComputeCameraIntrinsic(property, colorResolution, depthResolution, value);
}

int SurfaceResolutionToSize(TSurfaceResolution resolution, int* width, int* height) {
  return CameraIntrinsicSize(resolution, width, height);
}
