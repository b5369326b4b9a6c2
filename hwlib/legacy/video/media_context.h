// MediaContext: what the media layer and its error-events handlers ask of the camera slot that
// owns them (the device manager's camera objects of one camera index): whether they exist, the
// device details, the recursive camera mutex and the part-in-use protocol, the projection, the
// firmware revision, the event callbacks and the stream layer's sink. The device manager hands
// the slot's implementation to MakeCameraHal; a media layer made without one (null) answers as
// for a camera that is not connected and raises no event.
//
// Any thread. The implementation outlives the media layer it was handed to.
#pragma once

#include "hwlib/base/camera_kinds.h"
#include "hwlib/legacy/base/zanto_types.h"

class StreamSink;

class MediaContext {
 public:
  // True while the device manager holds camera objects for this camera index (looked up without
  // inserting).
  virtual bool CameraObjectExists() = 0;
  // A copy of the camera objects' device details; false without camera objects.
  virtual bool GetDeviceDetails(Zanto::TZANTODeviceDetails& details) = 0;

  // The camera objects' recursive mutex; the media layer takes it before a part lock.
  virtual void LockCamera() = 0;
  virtual void UnlockCamera() = 0;
  // Under the mutex: resets the part's closed event and sets its in-use flag (both parts for
  // type 2); the stream state machine clears them when its close sequence ends.
  virtual void MarkInUse(Zanto::TStreamType type) = 0;
  // Takes the mutex and returns holding it once the part's in-use flag is clear (the mutex is let
  // go while waiting for the part's closed event, without limit). False, with the mutex not held,
  // without camera objects.
  virtual bool LockCameraWhenPartFree(TCamType part) = 0;

  // Holds the camera objects in use for one piece of work, so they are not destroyed meanwhile;
  // false when they are gone or being destroyed. Each true is paired with one ReleaseCamera.
  virtual bool AcquireCamera() = 0;
  virtual void ReleaseCamera() = 0;

  // The camera's projection object: whether it holds calibration, and its property answer.
  virtual bool ProjectionHasCalibration() = 0;
  virtual Zanto::TZANTO_STATUS QueryProjectionProperty(Zanto::Property property, float& value) = 0;
  // The firmware and hardware revisions through the slot's composite HAL.
  virtual Zanto::TZANTO_STATUS GetFWData(Zanto::FWRevisionInfo& firmware,
                                         Zanto::HWRevisionInfo& hardware) = 0;

  // Delivers a camera event to every registered event callback (on the caller's thread).
  virtual Zanto::TZANTO_STATUS RaiseEvent(const Zanto::TZANTOEventDetails& event) = 0;

  // The stream layer's sink for this camera; null while there is none.
  virtual StreamSink* GetStreamSink() = 0;

 protected:
  ~MediaContext() = default;
};
