/*
 * Answers intrinsics by computation alone: a query takes the current stream resolutions from the
 * profile source and passes them to the shared intrinsic functions, and a property those do not
 * know is declined.
 */
#include "hwlib/legacy/hal/file_system_hal.h"

#include "hwlib/hal/utility/camera_intrinsics.h"

// The source is asked before the property is examined, so it runs even for a property that is then
// declined.
TZANTO_STATUS FileSystemHal::QueryProperty(Property property, float& value) {
  TSurfaceResolution color = Res_None, depth = Res_None;
  // Calling an empty std::function throws, hence the test.
  if (m_profiles) {
    TZANTOStreamProfile profile{};
    if (m_profiles(StreamType_Color, profile)) color = profile.colorResolution;
    TZANTOStreamProfile depthProfile{};
    if (m_profiles(StreamType_Depth, depthProfile)) depth = depthProfile.depthResolution;
  }
  if (ComputeCameraIntrinsic(property, color, depth, value)) return zantoSuccess;
  return Decline();
}

TZANTO_STATUS FileSystemHal::QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                               float& defaultValue, bool& autoCapable) {
  if (CameraIntrinsicInfo(property, range, step, defaultValue, autoCapable)) return zantoSuccess;
  return Decline();
}
