// Included by a benchmark whose COM calls cross processes: loads the proxy/stub library and
// registers its interfaces. Needs TS_PS_LIBRARY, the library's path; the test server's
// registration needs TS_TEST_SERVER, the server program's path.
#pragma once

#include <string>

#include "idl/JvServiceQvr.h"
#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"
#include "platform/win32/modules.h"
#include "platform/win32/strings.h"

namespace benchsupport {

// False when the library does not load, has no DllRegisterServer, or its registration fails.
inline bool RegisterProxyStubs() {
  HMODULE ps = LoadLibraryA(TS_PS_LIBRARY);
  auto registerServer = ps ? reinterpret_cast<HRESULT (*)()>(
                                 reinterpret_cast<void*>(GetProcAddress(ps, "DllRegisterServer")))
                           : nullptr;
  return registerServer && SUCCEEDED(registerServer());
}

#ifdef TS_TEST_SERVER
// Registers the COM test server as the local server of the camera class; false when the key
// cannot be made.
inline bool RegisterTestServer() {
  OLECHAR clsid[39];
  StringFromGUID2(CLSID_Jv3dCamera, clsid, 39);
  const std::u16string key = u"CLSID\\" + std::u16string(clsid) + u"\\LocalServer32";
  const std::u16string command = u"\"" + platform::Utf8ToUtf16(TS_TEST_SERVER) + u"\"";
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                      nullptr)) {
    return false;
  }
  const LONG set =
      RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>((command.size() + 1) * sizeof(char16_t)));
  RegCloseKey(handle);
  return set == ERROR_SUCCESS;
}
#endif

}  // namespace benchsupport
