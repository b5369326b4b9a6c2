// MediaHost: what the media layer of a camera asks of its camera slot: the camera mutex, the
// slot's composite hardware layer (through which the error-events thread reads the firmware
// error) and the device manager's event callbacks for the hardware errors (events 5 and 6). The
// device layer implements it per slot and hands it to the media layer it makes for that slot;
// the slot outlives its media layer. Any of the media layer's threads may call it.
#pragma once

#include <cstdint>
#include <mutex>

#include "hwlib/legacy/base/zanto_types.h"

class ZANTOHal;

class MediaHost {
 public:
  virtual int CameraIndex() const = 0;
  virtual std::recursive_mutex& CameraMutex() = 0;
  // The slot's composite; null while the slot has none.
  virtual ZANTOHal* CameraHal() = 0;
  // Raises DepthCameraHWError or ColorCameraHWError with the slot's device record and the
  // firmware's error category to every registered event callback.
  virtual void ReportHardwareError(TZANTOEventType type, int32_t category) = 0;

 protected:
  ~MediaHost() = default;
};
