/*
 * Writes or removes the class registration for the running executable and puts the class into
 * ATL's object map; the empty link function gives the module a symbol to refer to.
 */
#include "service/host/camera_object.h"

#include "idl/registration/class_registration.h"
#include "platform/win32/modules.h"
#include "service/host/jv_service_module.h"

HRESULT CJv3dCameraClass::UpdateRegistry(BOOL bRegister) {
  if (!bRegister) return tsidl::UnregisterServiceClass();
  char16_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
  return tsidl::RegisterServiceClass(std::u16string_view(path, length),
                                     CJvServiceQvrModule::kAppId);
}

OBJECT_ENTRY_AUTO(CLSID_Jv3dCamera, CJv3dCameraClass)

void LinkJv3dCameraClass() {}
