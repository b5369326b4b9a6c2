// Included by a benchmark whose COM calls cross processes: loads the proxy/stub library and
// registers its interfaces. Needs TS_PS_LIBRARY, the library's path.
#pragma once

#include "platform/com/objbase.h"
#include "platform/win32/modules.h"

namespace benchsupport {

// False when the library does not load, has no DllRegisterServer, or its registration fails.
inline bool RegisterProxyStubs() {
  HMODULE ps = LoadLibraryA(TS_PS_LIBRARY);
  auto registerServer = ps ? reinterpret_cast<HRESULT (*)()>(
                                 reinterpret_cast<void*>(GetProcAddress(ps, "DllRegisterServer")))
                           : nullptr;
  return registerServer && SUCCEEDED(registerServer());
}

}  // namespace benchsupport
