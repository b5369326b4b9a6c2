/*
 * Answers the COM camera interface from the device registry that the host sets through
 * SetCameraPlatform. Each interface method opens a scope trace, refuses a null pointer with
 * E_POINTER, and then asks the registry through CameraPlatform. Standard exceptions, the one for
 * an unset registry included, are logged and become E_FAIL, so they do not cross the COM boundary.
 * The class factory at the end is how camera objects get created.
 */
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

// The source name of the camera object's lines and the signature texts of its scope traces.
// They are fixed: the service log's readers know each operation by them, so they stay as written
// here whatever this compiler calls the functions.
namespace camera_text {
constexpr const char* kSource = "Jv3dCamera";
constexpr const char* kQueryDeviceNum =
    "long __stdcall CJv3dCameraBase::QueryDeviceNum(int, int *)";
constexpr const char* kGetDevice =
    "long __stdcall CJv3dCameraBase::GetDevice(unsigned long, int, IJv3dDevice **)";
constexpr const char* kSubscribe =
    "long __stdcall "
    "CJv3dCameraBase::SubscribeToDeviceListChanged(IJv3dDeviceListChangedCallback *)";
constexpr const char* kUnsubscribe =
    "long __stdcall "
    "CJv3dCameraBase::UnsubscribeToDeviceListChanged(IJv3dDeviceListChangedCallback *)";
constexpr const char* kConstructor =
    "CJv3dCamera<&CLSID_Jv3dCamera, &__uuidof(IJv3dCamera)>::CJv3dCamera<>()";
constexpr const char* kFinalConstruct =
    "long CJv3dCamera<&CLSID_Jv3dCamera, &__uuidof(IJv3dCamera)>::FinalConstruct<>()";
constexpr const char* kFinalRelease =
    "void CJv3dCamera<&CLSID_Jv3dCamera, &__uuidof(IJv3dCamera)>::FinalRelease<>()";
}  // namespace camera_text

using camera_text::kSource;

// Atomic so that the host can set or clear it while calls run on other threads. It protects the
// pointer only, not the registry's lifetime.
std::atomic<nox::PlatformBase*> g_platform{nullptr};

// Has to be a macro: __LINE__ and __PRETTY_FUNCTION__ must expand inside the method that reports
// the error.
#define CAMERA_LOG_ERROR(text) \
  TSSDK_LOG_TEXT_AT(qvrlog::kError, kSource, __LINE__, __PRETTY_FUNCTION__, text)

}  // namespace

namespace nox::com {

void SetCameraPlatform(PlatformBase* platform) { g_platform.store(platform); }

PlatformBase& CameraPlatform() {
  // Loaded once, so the pointer tested is the one returned even if the registry is cleared in
  // between.
  PlatformBase* platform = g_platform.load();
  if (!platform) throw std::logic_error("No device platform");
  return *platform;
}

}  // namespace nox::com

HRESULT CJv3dCameraBase::QueryDeviceNum(INT unblockOEMid, INT* pNum) {
  nox::ScopeLog scope(camera_text::kQueryDeviceNum);
  if (!pNum) {
    CAMERA_LOG_ERROR("NULL pointer");
    return E_POINTER;
  }
  // When the registry raises, the assignment does not happen and the caller's number keeps its old
  // value.
  try {
    *pNum = nox::com::CameraPlatform().QueryDeviceNum(unblockOEMid);
  } catch (const std::exception& e) {
    CAMERA_LOG_ERROR(e.what());
    return E_FAIL;
  }
  return S_OK;
}

// On E_FAIL the out pointer is set to null, and on E_POINTER nothing is written. On success the
// new device object goes straight to the caller; nothing here keeps it.
HRESULT CJv3dCameraBase::GetDevice(ULONG index, INT unblockOEMid, IJv3dDevice** device) {
  nox::ScopeLog scope(camera_text::kGetDevice);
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
  nox::ScopeLog scope(camera_text::kSubscribe);
  if (!callback) {
    CAMERA_LOG_ERROR("NULL pointer");
    return E_POINTER;
  }
  try {
    // The registry receives the callback in a shared holder made by AddRefShared, not as the bare
    // interface pointer.
    nox::com::CameraPlatform().SubscribeToDeviceListChanged(nox::AddRefShared(callback));
  } catch (const std::exception& e) {
    CAMERA_LOG_ERROR(e.what());
    return E_FAIL;
  }
  return S_OK;
}

HRESULT CJv3dCameraBase::UnsubscribeToDeviceListChanged(IJv3dDeviceListChangedCallback* callback) {
  nox::ScopeLog scope(camera_text::kUnsubscribe);
  if (!callback) {
    CAMERA_LOG_ERROR("NULL pointer");
    return E_POINTER;
  }
  try {
    // The callback is wrapped afresh here; the holder made at subscription is not at hand.
    nox::com::CameraPlatform().UnsubscribeToDeviceListChanged(nox::AddRefShared(callback));
  } catch (const std::exception& e) {
    CAMERA_LOG_ERROR(e.what());
    return E_FAIL;
  }
  return S_OK;
}

template <const CLSID* pclsid, const IID* piid>
CJv3dCamera<pclsid, piid>::CJv3dCamera() {
  nox::ScopeLog scope(camera_text::kConstructor);
}

// ATL calls this once the object is constructed, and a failure code returned here would make the
// creation fail.
template <const CLSID* pclsid, const IID* piid>
HRESULT CJv3dCamera<pclsid, piid>::FinalConstruct() {
  nox::ScopeLog scope(camera_text::kFinalConstruct);
  return S_OK;
}

// ATL calls this just before the object is destroyed.
template <const CLSID* pclsid, const IID* piid>
void CJv3dCamera<pclsid, piid>::FinalRelease() {
  nox::ScopeLog scope(camera_text::kFinalRelease);
}

// The member templates are defined in this source file, so this instantiation is what emits them
// for the linker. Another class id would need its own line.
template class CJv3dCamera<&CLSID_Jv3dCamera, &IID_IJv3dCamera>;

// No camera is made here: the creator function is passed, not called. The new factory belongs to
// the caller.
IClassFactory* CreateJv3dCameraClassFactory() {
  return new ATL::CComClassFactory(&CJv3dCameraObject::_CreatorClass::CreateInstance);
}
