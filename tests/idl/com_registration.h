// The registry steps of the two-process tests: the proxy/stub library (TS_PS_LIBRARY) registered,
// and a program set as the local server of Jv3dCamera.
#pragma once

#include <string>

#include "idl/JvServiceQvr.h"
#include "idl/registration/registry_text.h"
#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"
#include "platform/win32/modules.h"

namespace remote {

inline HRESULT RegisterProxyStubs() {
  HMODULE module = LoadLibraryA(TS_PS_LIBRARY);
  if (!module) return E_FAIL;
  auto entry = reinterpret_cast<HRESULT (*)()>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
  return entry ? entry() : E_FAIL;
}

// `command` is the quoted program path, as a LocalServer32 value holds it.
inline LSTATUS SetLocalServer(const std::u16string& command) {
  using namespace tsidl::registration;
  return SetTextBelow(HKEY_CLASSES_ROOT,
                      u"CLSID\\" + GuidText(CLSID_Jv3dCamera) + u"\\LocalServer32", nullptr,
                      command);
}

}  // namespace remote
