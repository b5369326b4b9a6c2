#include "hwlib/legacy/hal/file_system_hal.h"

#include "hwlib/hal/utility/camera_intrinsics.h"

TZANTO_STATUS FileSystemHal::QueryProperty(Property property, float& value) {
  // The stream state machine, which knows the current profiles, is not part of this library
  // yet: no stream is current, so the scaled values take their full-size form.
  if (ComputeCameraIntrinsic(property, Res_None, Res_None, value)) return zantoSuccess;
  return Decline();
}

TZANTO_STATUS FileSystemHal::QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                               float& defaultValue, bool& autoCapable) {
  if (CameraIntrinsicInfo(property, range, step, defaultValue, autoCapable)) return zantoSuccess;
  return Decline();
}
