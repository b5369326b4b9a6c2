/*
 * Builds the list of cameras once, from the modules registered under kDispatchKey, and hands it
 * out one device object at a time. FinalConstruct fills devices_ through GetDevices, which loads
 * the enabled modules and collects their cameras; GetNextDevice then moves cursor_ along that
 * snapshot under the mutex.
 */
#include "devlist/tsnox/devices.h"

#include <exception>

#include "platform/win32/errors.h"
#include "service/common/com_object.h"
#include "core/logging/log_utils.h"
#include "service/common/win32_registry.h"

namespace TSDevice {

namespace {

using kolva::win32::Module;
using kolva::win32::RegistryKey;

void AddModuleCameras(const RegistryKey& subkey, std::vector<AdvancedCameraControlDevice>& list) {
  if (subkey.QueryDword(u"advanceCameraControl") == 0) return;
  const std::u16string path = subkey.QueryString(u"path");
  auto module = std::make_shared<Module>(path);
  const auto getFactory = reinterpret_cast<GetQVRAdvancedCameraControlFactoryFn>(
      GetProcAddress(module->Handle(), kAccFactoryExport));
  if (getFactory == nullptr) {
    throw kolva::win32::Win32Exception("GetProcAddress GetQVRAdvancedCameraControlFactory");
  }
  QVRAdvancedCameraControlFactory* raw = getFactory();
  if (raw == nullptr) {
    TSSDK_LOG(qvrlog::kDebug, "getQVRAdvancedCameraControlFactoryFn failed.");
    return;
  }
  // Declared after module, so on return the factory is released first, while this function still
  // holds the module that contains its code.
  const std::shared_ptr<QVRAdvancedCameraControlFactory> factory(
      raw, nox::Releaser<QVRAdvancedCameraControlFactory>());
  const int32_t count = factory->QueryDeviceNum();
  // Highest index first: a count of 3 visits 2, 1, 0, and a count of zero or less visits nothing.
  for (int32_t index = count - 1; index >= 0; --index) {
    AdvancedCameraControlDevice record;
    record.module = module;
    record.control = std::shared_ptr<QVRAdvancedCameraControl>(
        factory->CreateAdvancedCameraControl(index), nox::Releaser<QVRAdvancedCameraControl>());
    if (!record.control) {
      TSSDK_LOG(qvrlog::kWarn, "failed to CreateAdvancedCameraControl %d", index);
      continue;
    }
    if (factory->QueryDeviceInfo(index, &record.info) < 0) {
      TSSDK_LOG(qvrlog::kWarn, "failed to QueryDeviceInfo %d", index);
      continue;  // the record, and with it the control object, goes now
    }
    list.push_back(std::move(record));
  }
}

}  // namespace

std::vector<AdvancedCameraControlDevice> GetDevices() {
  std::vector<AdvancedCameraControlDevice> list;
  try {
    const RegistryKey dispatch(HKEY_LOCAL_MACHINE, kDispatchKey, false, true);
    for (auto it = dispatch.begin(KEY_QUERY_VALUE); it != dispatch.end(); ++it) {
      // A module that throws is logged and the next subkey tried; cameras it had already appended
      // stay in the list.
      try {
        AddModuleCameras(*it, list);
      } catch (const std::exception& e) {
        TSSDK_LOG_TEXT(qvrlog::kDebug, e.what());
      }
    }
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kError, e.what());
  }
  return list;
}

}  // namespace TSDevice

HRESULT CTSDevices::FinalConstruct() {
  devices_ = TSDevice::GetDevices();
  return S_OK;
}

STDMETHODIMP CTSDevices::GetNextDevice(ITSDevice** device) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The end is tested before the pointer, so an exhausted or empty list gives S_FALSE even for a
  // null device.
  if (static_cast<size_t>(cursor_) == devices_.size()) return S_FALSE;
  if (device == nullptr) return E_POINTER;
  return nox::com::SafeExecuteEx([&]() -> HRESULT {
    *device = TSDevice::CreateDevice(devices_[static_cast<size_t>(cursor_)]);
    // Advanced only after creation succeeded; if CreateDevice throws, the next call tries the same
    // camera again.
    ++cursor_;
    return S_OK;
  });
}
