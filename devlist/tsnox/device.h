// One camera of a device list and the device object that stands for it.
#pragma once

#include <memory>

#include "devlist/tsnox/acc_module.h"
#include "devlist/tsnox/tsnox_interfaces.h"
#include "service/common/win32_helpers.h"

namespace TSDevice {

// Copies share the control object and the module that made it. The module is declared first so
// that it outlives the control object in every copy.
struct AdvancedCameraControlDevice {
  QVRCapture::DeviceInfo info{};
  std::shared_ptr<kolva::win32::Module> module;
  std::shared_ptr<QVRAdvancedCameraControl> control;
};

// A device object holding `record`, with one reference for the caller. Throws std::bad_alloc.
ITSDevice* CreateDevice(const AdvancedCameraControlDevice& record);

// The copy GetDeviceInfo makes into a caller's record: only the fields it names are written.
void CopyDeviceInfo(const QVRCapture::DeviceInfo& from, _DeviceInfo& to);

// The two-call temperature protocol over `control`; the HRESULT the method returns.
HRESULT QueryTemperature(QVRAdvancedCameraControl& control, int32_t* count,
                         ACCTemperatureRecord** records);

}  // namespace TSDevice
