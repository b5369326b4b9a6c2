// The frame most camera operations of the exported API run in: the entry line, the selected slot
// looked up without creating it and taken for the call (1260 when it is absent, has no camera
// objects or cannot be taken), the device-record check where the operation needs one (1130), the
// work, the slot given back on every path, then the exit line or one failure line.
#pragma once

#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/device/manager.h"

namespace zantodll {

inline constexpr const char* kApiUnit = "ZANTO_DLL";

enum class Needs { Device, Camera };

struct Lines {
  const char* entry = nullptr;
  const char* exit = nullptr;
};

inline void Line(const char* text) {
  if (text) ZantoLog(LogLevel_Debug, text);
}

template <class Work>
TZANTO_STATUS RunCameraFrame(int32_t index, Needs needs, const Lines& lines, int line,
                             Work&& work) {
  Line(lines.entry);
  Manager* manager = Manager::Instance();
  if (!manager->AcquireCamera(index)) {
    LogFailureLine(kApiUnit, line);
    return zantoObjectNotExist;
  }
  ZantoCameraObjects* slot = manager->HeldCamera(index);
  if (!slot) {
    manager->ReleaseCamera(index);
    LogFailureLine(kApiUnit, line);
    return zantoObjectNotExist;
  }
  if (needs == Needs::Device && !slot->HasDetails()) {
    manager->ReleaseCamera(index);
    LogFailureLine(kApiUnit, line);
    return zantoDeviceNotConnected;
  }
  const TZANTO_STATUS status = work(*manager, *slot);
  manager->ReleaseCamera(index);
  if (status != zantoSuccess) {
    LogFailureLine(kApiUnit, line);
    return status;
  }
  Line(lines.exit);
  return zantoSuccess;
}

// The slot's stream layer, or 1260 (no camera objects) for the work to return.
template <class Work>
TZANTO_STATUS WithStreams(ZantoCameraObjects& slot, Work&& work) {
  CameraStreams* streams = slot.Streams();
  return streams ? work(*streams) : zantoObjectNotExist;
}

// The slot's composite hardware layer, or 1260.
template <class Work>
TZANTO_STATUS WithHal(ZantoCameraObjects& slot, Work&& work) {
  CompositeZANTOHal* hal = slot.Hal();
  return hal ? work(*hal) : zantoObjectNotExist;
}

}  // namespace zantodll
