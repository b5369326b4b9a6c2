// CameraStreams: what a camera slot and the exported API ask of the camera's stream layer (the
// stream state machine with its property cache, and the slot's projection). CameraSlot: the slot
// as its stream layer sees it.
//
// The slot makes its own stream layer (slot_streams.h) and hands it itself as its CameraSlot.
// Calls come from any importer thread, with the slot taken; the camera mutex serialises work on
// one camera.
#pragma once

#include <mutex>

#include "hwlib/legacy/base/stream_callbacks.h"
#include "hwlib/legacy/base/zanto_types.h"

class Projection;
class StreamSink;
class CompositeZANTOHal;

// A camera slot as its stream layer sees it: the camera mutex with the part-in-use protocol
// (parts: 0 colour, 1 depth, 2 both), the composite hardware layer and the device record.
class CameraSlot {
 public:
  virtual int SlotIndex() const = 0;
  virtual std::recursive_mutex& CameraMutex() = 0;
  virtual void MarkInUse(int part) = 0;
  // Returns holding the camera mutex; the caller unlocks it.
  virtual void WaitUntilNotInUse(int part) = 0;
  virtual bool IsInUse(int part) = 0;
  virtual void MarkNotInUse(int part) = 0;
  virtual CompositeZANTOHal* Hal() = 0;
  // A copy of the device record; false when the slot holds none.
  virtual bool GetDeviceDetails(TZANTODeviceDetails& out) = 0;
  // The slot taken as a user by work of its own stream layer (the projection's thermal loop), so
  // the slot's teardown waits for it: false once the slot is no longer alive; each true pairs
  // with a ReleaseUser.
  virtual bool AcquireUser() = 0;
  virtual void ReleaseUser() = 0;

 protected:
  ~CameraSlot() = default;
};

class CameraStreams {
 public:
  virtual ~CameraStreams() = default;

  virtual TZANTO_STATUS InitCamera(TStreamType type) = 0;
  virtual TZANTO_STATUS CloseCamera(TStreamType type, bool immediate) = 0;
  // The part-close message of the manager's messages thread (0 colour, 1 depth).
  virtual void FinishClose(int part) = 0;
  // Internal formats become acceptable (CZANTO_DLL_INTERNAL::OpenRestrictedAbilities).
  virtual TZANTO_STATUS SetRestrictedAbilities(bool open) = 0;

  virtual TZANTO_STATUS RegisterStream(ImageCallback image, MemoryInitCallback memoryInit,
                                       GetBufferCallback getBuffer, FreeBufferCallback freeBuffer,
                                       const TZANTOStreamProfile& profile, int& handle) = 0;
  virtual TZANTO_STATUS UnRegisterStream(int handle) = 0;
  virtual TZANTO_STATUS GetFrame(int handle) = 0;
  virtual TZANTO_STATUS ReleaseFrame(Zanto::TZANTOStreamWrapper* wrapper) = 0;

  virtual int GetNumberOfCameraProfiles() = 0;
  virtual TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile* profiles) = 0;
  virtual TZANTO_STATUS SetDynamicFps(int fps) = 0;
  virtual DynamicFpsData GetCurrDynamicFpsData() = 0;

  virtual TZANTO_STATUS QueryProperty(Property property, float& value) = 0;
  virtual TZANTO_STATUS QueryPropertyAuto(Property property, bool& isAuto, float& value) = 0;
  virtual TZANTO_STATUS SetProperty(Property property, float value) = 0;
  virtual TZANTO_STATUS QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                          float& defaultValue, bool& autoCapable) = 0;
  virtual TZANTO_STATUS SetPropertyAuto(Property property, bool isAuto, float value) = 0;
  virtual TZANTO_STATUS ReadAllProperties(AllProperties& all) = 0;
  virtual TZANTO_STATUS WriteAllProperties(const AllProperties& all) = 0;

  // The slot's projection (owned here; slot 0's is the library's, Projection::GetInstance); null
  // while there is none. Whether it holds calibration,
  // and its answer for the depth focal lengths (the media layer's property cascade).
  virtual Projection* GetProjection() = 0;
  virtual bool ProjectionHasCalibration() = 0;
  virtual TZANTO_STATUS QueryProjectionProperty(Property property, float& value) = 0;
  // What the media layer hands the slot's frames to; null while there is none.
  virtual StreamSink* GetStreamSink() = 0;
};
