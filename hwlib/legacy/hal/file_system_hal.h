// FileSystemHal: the first layer of the composite. It answers the cameras' optical intrinsics
// from the constants both generations share (hal/utility/camera_intrinsics.h), some scaled to the
// resolutions of the streams the camera's stream layer holds now, and declines everything else.
// It touches no device. Any thread.
#pragma once

#include <functional>

#include "hwlib/legacy/hal/declining_hal.h"

class FileSystemHal : public DecliningHal {
 public:
  // The current profile of the colour (StreamType_Color) or depth (StreamType_Depth) part, from
  // the camera's stream layer, handed in by whoever makes the camera's layers; false when the part
  // has none. Without a source no stream is current and the scaled values take their full-size
  // form.
  using ProfileSource = std::function<bool(TStreamType part, TZANTOStreamProfile& profile)>;

  explicit FileSystemHal(int cameraIndex, ProfileSource profiles = nullptr)
      : DecliningHal(cameraIndex, "HAL_FileSystemHal"), m_profiles(std::move(profiles)) {}

  TZANTO_STATUS QueryProperty(Property property, float& value) override;
  TZANTO_STATUS QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                  float& defaultValue, bool& autoCapable) override;

 private:
  ProfileSource m_profiles;
};
