// What a hardware layer of one camera asks of the camera slot that owns it: the slot's device
// record, its camera mutex and in-use protocol, the firmware error mapping, the camera's firmware
// revision and the device manager's event callbacks. The device manager hands the slot's
// implementation to every layer it has made for the slot (Manager::CreateHal); a layer made
// without one answers as for a camera that is not there.
//
// Any thread. The implementation outlives the layers it was handed to.
#pragma once

#include <mutex>

#include "hwlib/base/fw_error_type.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"

class CameraContext {
 public:
  virtual int CameraIndex() const = 0;
  // Copies the slot's device record; false while no camera is attached.
  virtual bool GetDeviceDetails(Zanto::TZANTODeviceDetails& out) = 0;
  // The generation in the slot's device record; Generation_1_0 without one.
  virtual int CameraGeneration() = 0;
  // The recursive camera mutex (Manager::GetCameraMutex).
  virtual std::recursive_mutex& GetCameraMutex() = 0;
  // The in-use protocol of the slot (CameraObject::MarkInUse, CameraObject::WaitUntilNotInUse,
  // which returns with the camera mutex held).
  virtual void MarkInUse(int part) = 0;
  virtual void WaitUntilNotInUse(int part) = 0;
  // CameraObject::GetFWErrorType: zantoFailure before the slot has its error mapper.
  virtual Zanto::TZANTO_STATUS GetFWErrorType(float errorNumber, FWErrorType& type) = 0;
  // The camera's firmware and hardware revision (through the camera's composite HAL).
  virtual Zanto::TZANTO_STATUS GetFWData(Zanto::FWRevisionInfo& fw, Zanto::HWRevisionInfo& hw) = 0;
  // Manager::NotifyAllCallbacks.
  virtual void NotifyAllCallbacks(Zanto::TZANTOEventDetails* details) = 0;

 protected:
  ~CameraContext() = default;
};
