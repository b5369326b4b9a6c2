// The M410 camera's factory: its camera wrapper, projection and stream-pin manager, whether all
// its device nodes are present (and where it sits), and its profile sets.
#pragma once

#include <string>

#include "service/common/camera_interface.h"
#include "service/libnox/stream_pin_manager.h"

namespace zanto {

// The USB id of the camera and the marker of its colour interface.
extern const std::string kCameraUsbId;
extern const std::string kColorInterfaceMarker;

// Whether `needle` occurs in `text` with ASCII letters compared without case, over the whole
// text (embedded NULs included), each wide character taken by its low 8 bits.
bool ContainsNoCase(const std::u16string& text, std::string needle);

class Camera : public nox::ICamera {
 public:
  std::unique_ptr<nox::ICameraWrapper> CreateCameraWrapper() override;
  // A queriable projection over the device's calibration, with one reference; throws
  // nox::CameraException without a session and the projection's failure to read the device.
  QVRProjection* CreateProjection(std::shared_ptr<nox::CaptureDeviceBase> device,
                                  QVRSession* session, int mirror) override;
  // Four matching present device nodes make a camera; its location comes from the (last)
  // colour-interface node's _PLD buffer, panel 6 (unknown) without one.
  std::shared_ptr<nox::IHardwareWrapper> AllCamerasExist() override;
  bool IsCameraDevicePath(std::u16string path) override;
  const GUID& QueryServiceClassId() override;
  uint32_t QueryImplementationId() override;
  nox::ProfileSets CompleteProfiles(nox::DeviceProfiles profiles) override;
  // The camera's stream pin manager (ZantoStreamPinManager) over `camera`.
  std::unique_ptr<nox::StreamPinManagerBase> CreateStreamPinManager(
      const std::shared_ptr<nox::ICameraWrapper>& camera) override;
  int ReservedQuery() override { return 0; }
  // This model has no platform camera.
  bool SupportsPlatformCamera() override { return false; }
};

}  // namespace zanto
