// The registry steps of the two-process tests: the proxy/stub library (TS_PS_LIBRARY) registered,
// and a program set as the local server of Jv3dCamera.
#pragma once

#include <string>

#include "idl/JvServiceQvr.h"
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
  OLECHAR clsid[39];
  StringFromGUID2(CLSID_Jv3dCamera, clsid, 39);
  std::u16string path = u"CLSID\\" + std::u16string(clsid) + u"\\LocalServer32";
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                   nullptr, &key, nullptr);
  if (status) return status;
  status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                          static_cast<DWORD>((command.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status;
}

}  // namespace remote
