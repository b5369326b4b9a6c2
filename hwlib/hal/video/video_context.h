// What the video layer asks of the camera slot beyond CameraContext: the stream sink its frames
// go to, the camera's projection and the depth sync delay. The device manager hands the slot's
// implementation to the Media Foundation HAL when it makes the camera's layers.
//
// Any thread. The implementation outlives the HAL it was handed to.
#pragma once

#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"

class StreamSink;

class VideoContext {
 public:
  // The camera's stream sink, bound by a device when its stream starts; null while the camera
  // has no stream layer. It stays valid until the HAL's devices are released.
  virtual StreamSink* GetStreamSink() = 0;
  // Projection::QueryProperty of the camera's projection; zantoNotSupported while no projection
  // is set up.
  virtual Zanto::TZANTO_STATUS QueryProjectionProperty(Zanto::Property property, float& value) = 0;
  // Reads the camera's depth sync delay again (after a property that changes it was set).
  virtual Zanto::TZANTO_STATUS UpdateDepthDelay(int* delay) = 0;

 protected:
  ~VideoContext() = default;
};
