// FileSystemHal: the first layer of the composite. It answers the cameras' optical intrinsics
// from the constants both generations share (hal/utility/camera_intrinsics.h), some scaled to the
// current stream resolutions, and declines everything else. It touches no device. Any thread.
#pragma once

#include "hwlib/legacy/hal/declining_hal.h"

class FileSystemHal : public DecliningHal {
 public:
  explicit FileSystemHal(int cameraIndex) : DecliningHal(cameraIndex, "HAL_FileSystemHal") {}

  TZANTO_STATUS QueryProperty(Property property, float& value) override;
  TZANTO_STATUS QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                  float& defaultValue, bool& autoCapable) override;
};
