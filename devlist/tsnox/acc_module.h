// The SDK's advanced camera-control module as the device-list server calls it: the factory
// export, the factory and the per-camera control object. The module lives outside this system;
// only these call sites are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "devlist/tsnox/tsnox_interfaces.h"

namespace QVRCapture {

// The SDK's device description; the server reads only the named fields.
struct DeviceInfo {
  char16_t name[224];
  char16_t serial[32];
  char16_t did[256];
  int32_t firmware[4];
  int32_t reserved0[2];
  int32_t model;
  int32_t orientation;
  int32_t streamTypes;
  int32_t reserved1[15];
};
static_assert(sizeof(DeviceInfo) == 1120);
static_assert(offsetof(DeviceInfo, firmware) == 1024 && offsetof(DeviceInfo, model) == 1048 &&
              offsetof(DeviceInfo, streamTypes) == 1056);

}  // namespace QVRCapture

class QVRAdvancedCameraControl {
 public:
  virtual void Reserved() = 0;  // first slot, never called
  virtual void Release() = 0;
  // Null buffer: asks for the count. -102 when the buffer is too small, the count then being the
  // number needed.
  virtual int32_t QueryTemperature(ACCTemperatureRecord* buffer, int32_t* count) = 0;

 protected:
  ~QVRAdvancedCameraControl() = default;
};

class QVRAdvancedCameraControlFactory {
 public:
  virtual void Reserved() = 0;  // first slot, never called
  virtual void Release() = 0;
  virtual int32_t QueryDeviceNum() = 0;
  virtual int32_t QueryDeviceInfo(int32_t index, QVRCapture::DeviceInfo* info) = 0;
  virtual QVRAdvancedCameraControl* CreateAdvancedCameraControl(int32_t index) = 0;

 protected:
  ~QVRAdvancedCameraControlFactory() = default;
};

using GetQVRAdvancedCameraControlFactoryFn = QVRAdvancedCameraControlFactory* (*)();
inline constexpr const char* kAccFactoryExport = "GetQVRAdvancedCameraControlFactory";
inline constexpr int32_t kAccBufferTooSmall = -102;
