// The camera family of the multi-camera service over the hardware library: lists the connected
// cameras, names them for log lines, orders them by camera identifier and matches a capture
// device to a camera by its depth interface's device path.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hwlib/legacy/api/zanto_dll.h"
#include "service/host/multi_cam_service.h"
#include "service/libnox_camera_zanto/camera_wrapper.h"

namespace zanto {

class MultiCamServicePlugin {
 public:
  std::vector<Zanto::TZANTODeviceDetails> GetCamerasDetails(const nox::EventLogFunction& eventLog);
  std::string CameraDetailsToString(Zanto::TZANTODeviceDetails details);
  std::function<bool(std::shared_ptr<nox::CaptureDevice>, const Zanto::TZANTODeviceDetails&)>
  GetCameraMatcher();
  bool CompareCameraDetails(const Zanto::TZANTODeviceDetails& a,
                            const Zanto::TZANTODeviceDetails& b);

 private:
  Zanto::CZANTO_DLL m_zanto;
};

}  // namespace zanto

namespace nox {
using ZantoMultiCamService =
    MultiCamService<Zanto::TZANTODeviceDetails, zanto::CameraWrapper, zanto::MultiCamServicePlugin>;
}  // namespace nox
