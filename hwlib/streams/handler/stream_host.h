// What the stream layer needs of the camera slot it works for, handed to the stream handler when
// it is made: the camera mutex and the per-part in-use protocol, the slot's hardware layer, the
// facts of its device record, the projection object's hooks and the synchronised-stream factory.
// The slot (or an adapter it owns) implements it; the stream layer never reaches the device
// manager itself. A hook that nothing is wired to answers with a status or false, never with a
// silent success.
//
// Part numbers: 0 colour, 1 depth, 2 both; other values name no part (the in-use operations do
// nothing for them). The host outlives the stream handler and every stream made with it.
#pragma once

#include <memory>
#include <mutex>

#include "hwlib/base/hal_types.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"

class CompositeZANTOHal;
class Projection;
class Stream;
struct StreamSetup;

class StreamHost {
 public:
  virtual ~StreamHost() = default;

  // The slot's recursive camera mutex; guards every state read or write of the stream handler.
  virtual std::recursive_mutex& CameraMutex() = 0;
  // Locks the camera mutex and waits (without it) while the part is in use; returns holding it.
  virtual void WaitUntilNotInUse(int part) = 0;
  virtual void MarkInUse(int part) = 0;
  virtual void MarkNotInUse(int part) = 0;
  virtual bool IsInUse(int part) = 0;

  // The slot's hardware layer; null while the slot has none.
  virtual CompositeZANTOHal* Hal() = 0;
  // The camera generation of the slot's device record (generation 1.0 without a record).
  virtual Zanto::TZANTOGeneration Generation() = 0;
  // The record's connected flag of a part (false without a record).
  virtual bool PartConnected(TCamType part) = 0;

  // Projection object: the generation-1.0 thermal loop, the generation-1.5 calibration load
  // (each true when calibration is available afterwards), the calibration-available flag, the
  // image sizes of the current streams and the depth-started event.
  virtual bool StartThermalLoop() = 0;
  virtual bool LoadCalibrationFromCamera() = 0;
  virtual void SetCalibrationAvailable() = 0;
  virtual void SetColorImageSize(int width, int height) = 0;
  virtual void SetDepthImageSize(int width, int height) = 0;
  virtual void SignalDepthStarted() = 0;

  // The slot's projection object (calibration, UV map, vertices); null while the slot has none.
  virtual Projection* GetProjection() = 0;
  // The stream handler's low-exposure infrared flag and its dynamic frame rate (0 when none is
  // set), read by the relative-infrared processor on the delivery thread.
  virtual bool IrLem() = 0;
  virtual int DynamicFps() = 0;

  // The slot's synchronised-stream factory: makes the pair stream of a registration.
  virtual Zanto::TZANTO_STATUS CreateSyncStream(const StreamSetup& setup,
                                                std::unique_ptr<Stream>& stream) = 0;
};
