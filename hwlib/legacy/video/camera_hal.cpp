#include "hwlib/legacy/video/camera_hal.h"

#include "hwlib/legacy/hal/file_system_hal.h"
#include "hwlib/legacy/hal/winusb_hal.h"
#include "hwlib/legacy/video/media_foundation_hal.h"

std::unique_ptr<CompositeZANTOHal> MakeCameraHal(int cameraIndex, MediaContext* context) {
  std::vector<std::unique_ptr<ZANTOHal>> layers;
  layers.push_back(std::make_unique<FileSystemHal>(cameraIndex));
  layers.push_back(std::make_unique<WinUsbHal>(cameraIndex));
  layers.push_back(std::make_unique<MediaFoundationHal>(cameraIndex, context));
  return std::make_unique<CompositeZANTOHal>(cameraIndex, std::move(layers));
}
