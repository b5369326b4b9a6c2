// Included by a benchmark whose COM calls cross processes: loads the proxy/stub library and
// registers its interfaces. Needs TS_PS_LIBRARY, the library's path; the test server's
// registration needs TS_TEST_SERVER, the server program's path.
#pragma once

#include <string>

#include "idl/JvServiceQvr.h"
#include "idl/registration/registry_text.h"
#include "platform/com/objbase.h"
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
  using namespace tsidl::registration;
  return SetTextBelow(HKEY_CLASSES_ROOT,
                      u"CLSID\\" + GuidText(CLSID_Jv3dCamera) + u"\\LocalServer32", nullptr,
                      u"\"" + platform::Utf8ToUtf16(TS_TEST_SERVER) + u"\"") == ERROR_SUCCESS;
}
#endif

}  // namespace benchsupport
