// Frames of the exported API's rows that call the selected slot's hardware layer: the logged
// frame of call_frame.h with the hardware layer handed to the work, and the quiet frame of the
// rows that return the layer's status without any line (debug format, compatibility mode, I2C).
#pragma once

#include "hwlib/api/device/manager.h"
#include "hwlib/api/zanto15/call_frame.h"
#include "hwlib/hal/utility/composite_hal.h"

namespace zanto15 {

// The work gets the slot's hardware layer; a slot without one answers zantoDeviceNotConnected.
template <class Work>
Zanto::TZANTO_STATUS RunHalFrame(const int32_t& selected, Presence presence,
                                 const FrameLines& lines, Work&& work) {
  return RunCameraFrame(selected, presence, lines, [&](Manager&, CameraObject& slot) {
    return slot.m_hal ? work(*slot.m_hal) : Zanto::zantoDeviceNotConnected;
  });
}

// Acquire, work on the hardware layer, release; no presence check and no log line.
template <class Work>
Zanto::TZANTO_STATUS RunQuietHalFrame(const int32_t& selected, Work&& work) {
  Manager* manager = Manager::Instance();
  if (!manager->AcquireCamera(selected)) return Zanto::zantoObjectNotExist;
  CameraObject* slot = manager->GetCamera(selected);
  const Zanto::TZANTO_STATUS status =
      slot && slot->m_hal ? work(*slot->m_hal) : Zanto::zantoDeviceNotConnected;
  manager->ReleaseCamera(selected);
  return status;
}

// True when the slot's camera record says generation 1.5 (a slot without a record passes).
inline bool IsGeneration15(const CameraObject& slot) {
  return slot.m_deviceDetails && slot.m_deviceDetails->Generation == Zanto::Generation_1_5;
}

}  // namespace zanto15
