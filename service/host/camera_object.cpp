#include "service/host/camera_object.h"

#include "idl/registration/class_registration.h"
#include "platform/win32/modules.h"
#include "service/common/log_utils.h"
#include "service/host/jv_service_module.h"
#include "service/libnox/scope_log.h"

namespace {

HRESULT NotAvailable(const char* function) {
  TSSDK_LOG_AT(qvrlog::kError, "JvServiceQvr", 0, function,
               "The camera's COM objects are not available in this build");
  return E_NOTIMPL;
}

}  // namespace

HRESULT CJv3dCameraBase::QueryDeviceNum(INT, INT* pNum) {
  nox::ScopeLog scope(__PRETTY_FUNCTION__);
  if (!pNum) {
    TSSDK_LOG(qvrlog::kError, "NULL pointer");
    return E_POINTER;
  }
  return NotAvailable(__PRETTY_FUNCTION__);
}

HRESULT CJv3dCameraBase::GetDevice(ULONG, INT, IJv3dDevice** device) {
  nox::ScopeLog scope(__PRETTY_FUNCTION__);
  if (!device) {
    TSSDK_LOG(qvrlog::kError, "NULL pointer");
    return E_POINTER;
  }
  *device = nullptr;
  return NotAvailable(__PRETTY_FUNCTION__);
}

HRESULT CJv3dCameraBase::SubscribeToDeviceListChanged(IJv3dDeviceListChangedCallback* callback) {
  nox::ScopeLog scope(__PRETTY_FUNCTION__);
  if (!callback) {
    TSSDK_LOG(qvrlog::kError, "NULL pointer");
    return E_POINTER;
  }
  return NotAvailable(__PRETTY_FUNCTION__);
}

HRESULT CJv3dCameraBase::UnsubscribeToDeviceListChanged(IJv3dDeviceListChangedCallback* callback) {
  nox::ScopeLog scope(__PRETTY_FUNCTION__);
  if (!callback) {
    TSSDK_LOG(qvrlog::kError, "NULL pointer");
    return E_POINTER;
  }
  return NotAvailable(__PRETTY_FUNCTION__);
}

template <const CLSID* pclsid, const IID* piid>
CJv3dCamera<pclsid, piid>::CJv3dCamera() {
  nox::ScopeLog scope("CJv3dCamera<&CLSID_Jv3dCamera, &__uuidof(IJv3dCamera)>::CJv3dCamera<>()");
}

template <const CLSID* pclsid, const IID* piid>
HRESULT CJv3dCamera<pclsid, piid>::FinalConstruct() {
  nox::ScopeLog scope(
      "long CJv3dCamera<&CLSID_Jv3dCamera, &__uuidof(IJv3dCamera)>::FinalConstruct<>()");
  return S_OK;
}

template <const CLSID* pclsid, const IID* piid>
void CJv3dCamera<pclsid, piid>::FinalRelease() {
  // A client's device-list subscription stays until it unsubscribes.
  nox::ScopeLog scope(
      "void CJv3dCamera<&CLSID_Jv3dCamera, &__uuidof(IJv3dCamera)>::FinalRelease<>()");
}

template <const CLSID* pclsid, const IID* piid>
HRESULT CJv3dCamera<pclsid, piid>::UpdateRegistry(BOOL bRegister) {
  if (!bRegister) return tsidl::UnregisterServiceClass();
  char16_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
  return tsidl::RegisterServiceClass(std::u16string_view(path, length),
                                     CJvServiceQvrModule::kAppId);
}

template class CJv3dCamera<&CLSID_Jv3dCamera, &IID_IJv3dCamera>;

OBJECT_ENTRY_AUTO(CLSID_Jv3dCamera, CJv3dCameraClass)

void LinkJv3dCameraClass() {}
