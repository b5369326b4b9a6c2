// What the generation-1.0 time-stamp corrector asks of its camera: the colour exposure (automatic
// or not, and its value) and the motion-versus-range setting. The camera slot answers it; a query
// that cannot be answered returns a failure status and leaves its outputs as they were.
//
// Called on the colour reader thread with the camera mutex held, and once when a stream is made.
#pragma once

#include "hwlib/base/hal_types.h"
#include "hwlib/base/zanto_status.h"

class CameraSettingsSource {
 public:
  virtual Zanto::TZANTO_STATUS QueryProperty(Zanto::Property property, float& value) = 0;
  virtual Zanto::TZANTO_STATUS QueryPropertyAuto(Zanto::Property property, bool& isAuto,
                                                 float& value) = 0;

 protected:
  ~CameraSettingsSource() = default;
};
