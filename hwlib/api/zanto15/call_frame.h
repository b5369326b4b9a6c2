// The frame every camera operation of the exported API runs in: acquire the selected slot, check
// that a camera is in it (where the operation asks), do the work, release the slot, and only then
// log a failure once. The selected index is read anew at each step.
#pragma once

#include "hwlib/base/log_service.h"
#include "hwlib/api/device/manager.h"

namespace zanto15 {

enum class EntryLevel { None, Info, Debug };

struct FrameLines {
  EntryLevel level = EntryLevel::None;
  const char* entry = nullptr;  // written before the acquisition
  const char* end = nullptr;    // DEBUG, on success
};

enum class Presence { Checked, NotChecked };

template <class Work>
Zanto::TZANTO_STATUS RunCameraFrame(const int32_t& selected, Presence presence,
                                    const FrameLines& lines, Work&& work) {
  if (lines.entry && lines.level == EntryLevel::Info) ZLOG_INFO(lines.entry);
  if (lines.entry && lines.level == EntryLevel::Debug) ZLOG_DEBUG(lines.entry);
  Manager* manager = Manager::Instance();
  if (!manager->AcquireCamera(selected)) return Zanto::zantoObjectNotExist;
  CameraObject* slot = manager->GetCamera(selected);
  if (!slot || (presence == Presence::Checked && !slot->m_deviceDetails)) {
    manager->ReleaseCamera(selected);
    return Zanto::zantoDeviceNotConnected;
  }
  const Zanto::TZANTO_STATUS status = work(*manager, *slot);
  manager->ReleaseCamera(selected);
  if (status != Zanto::zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  if (lines.end) ZLOG_DEBUG(lines.end);
  return Zanto::zantoSuccess;
}

}  // namespace zanto15
