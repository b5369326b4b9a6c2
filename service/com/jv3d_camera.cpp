#include "service/com/jv3d_camera.h"

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>

#include "service/com/camera_platform.h"
#include "service/com/jv3d_device.h"
#include "service/common/com_object.h"
#include "core/logging/log_utils.h"
#include "service/common/scope_log.h"

namespace {

constexpr const char* kSource = "Jv3dCamera";

std::atomic<nox::PlatformBase*> g_platform{nullptr};

#define CAMERA_LOG_ERROR(text) \
  TSSDK_LOG_TEXT_AT(qvrlog::kError, kSource, __LINE__, __PRETTY_FUNCTION__, text)

}  // namespace

namespace nox::com {

void SetCameraPlatform(PlatformBase* platform) { g_platform.store(platform); }

PlatformBase& CameraPlatform() {
  PlatformBase* platform = g_platform.load();
  if (!platform) throw std::logic_error("No device platform");
  return *platform;
}

}  // namespace nox::com

HRESULT CJv3dCameraBase::QueryDeviceNum(INT unblockOEMid, INT* pNum) {
  nox::ScopeLog scope("long __stdcall CJv3dCameraBase::QueryDeviceNum(int, int *)");
  if (!pNum) {
    CAMERA_LOG_ERROR("NULL pointer");
    return E_POINTER;
  }
  try {
    *pNum = nox::com::CameraPlatform().QueryDeviceNum(unblockOEMid);
  } catch (const std::exception& e) {
    CAMERA_LOG_ERROR(e.what());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CJv3dCameraBase::GetDevice(ULONG index, INT unblockOEMid, IJv3dDevice** device) {
  nox::ScopeLog scope(
      "long __stdcall CJv3dCameraBase::GetDevice(unsigned long, int, IJv3dDevice **)");
  if (!device) {
    CAMERA_LOG_ERROR("NULL pointer");
    return E_POINTER;
  }
  try {
    std::shared_ptr<nox::CaptureDeviceBase> captureDevice =
        nox::com::CameraPlatform().GetDevice(index, unblockOEMid);
    *device = new CJv3dDevice(captureDevice);
  } catch (const std::exception& e) {
    *device = nullptr;
    CAMERA_LOG_ERROR(e.what());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CJv3dCameraBase::SubscribeToDeviceListChanged(IJv3dDeviceListChangedCallback* callback) {
  nox::ScopeLog scope(
      "long __stdcall "
      "CJv3dCameraBase::SubscribeToDeviceListChanged(IJv3dDeviceListChangedCallback *)");
  if (!callback) {
    CAMERA_LOG_ERROR("NULL pointer");
    return E_POINTER;
  }
  try {
    nox::com::CameraPlatform().SubscribeToDeviceListChanged(nox::AddRefShared(callback));
  } catch (const std::exception& e) {
    CAMERA_LOG_ERROR(e.what());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CJv3dCameraBase::UnsubscribeToDeviceListChanged(IJv3dDeviceListChangedCallback* callback) {
  nox::ScopeLog scope(
      "long __stdcall "
      "CJv3dCameraBase::UnsubscribeToDeviceListChanged(IJv3dDeviceListChangedCallback *)");
  if (!callback) {
    CAMERA_LOG_ERROR("NULL pointer");
    return E_POINTER;
  }
  try {
    nox::com::CameraPlatform().UnsubscribeToDeviceListChanged(nox::AddRefShared(callback));
  } catch (const std::exception& e) {
    CAMERA_LOG_ERROR(e.what());
    return E_FAIL;
  }
  return S_OK;
}

template <const CLSID* pclsid, const IID* piid>
CJv3dCamera<pclsid, piid>::CJv3dCamera() {
  nox::ScopeLog scope("CJv3dCamera::CJv3dCamera()");
}

template <const CLSID* pclsid, const IID* piid>
HRESULT CJv3dCamera<pclsid, piid>::FinalConstruct() {
  nox::ScopeLog scope("HRESULT CJv3dCamera::FinalConstruct()");
  return S_OK;
}

template <const CLSID* pclsid, const IID* piid>
void CJv3dCamera<pclsid, piid>::FinalRelease() {
  nox::ScopeLog scope("void CJv3dCamera::FinalRelease()");
}

template class CJv3dCamera<&CLSID_Jv3dCamera, &IID_IJv3dCamera>;

IClassFactory* CreateJv3dCameraClassFactory() {
  return new ATL::CComClassFactory(&CJv3dCameraObject::_CreatorClass::CreateInstance);
}
