// What the older library's synchronised stream asks of its camera for the time-stamp
// corrections: the camera's recursive mutex and the in-use flags of its parts (an open or close is
// running), the colour exposure and motion-versus-range settings through the stream state
// machine's property operations, and the colour integration time through the HAL. The stream
// state machine (or the camera slot) implements it; it outlives the stream.
//
// Called on the colour and depth reader threads, and once when the stream is made.
#pragma once

#include <mutex>

#include "hwlib/legacy/base/zanto_enums.h"
#include "hwlib/legacy/base/zanto_status.h"

class SyncCameraHost {
 public:
  virtual std::recursive_mutex& CameraMutex() = 0;
  // Part 0 colour, 1 depth; asked with the camera mutex held.
  virtual bool IsInUse(int part) = 0;
  virtual Zanto::TZANTO_STATUS QueryProperty(Zanto::Property property, float& value) = 0;
  virtual Zanto::TZANTO_STATUS QueryPropertyAuto(Zanto::Property property, bool& isAuto,
                                                 float& value) = 0;
  virtual Zanto::TZANTO_STATUS GetCurrentColorIntegrationTime(int& time) = 0;

 protected:
  ~SyncCameraHost() = default;
};
