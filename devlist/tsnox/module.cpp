// The server's module object and its exports: the class object of TSDevices and the unload test.
#include <mutex>

#include "devlist/tsnox/devices.h"
#include "platform/com/atl/atlbase.h"
#include "platform/win32/modules.h"

namespace {

class CAdvancedCameraControlModule : public ATL::CAtlModule {
 public:
  std::mutex classObjectLock;
  IClassFactory* classObject = nullptr;  // made once, kept for the module's life
  bool initialised = true;
};

CAdvancedCameraControlModule g_module;

HRESULT WINAPI CreateDevices(void* outer, REFIID riid, LPVOID* ppv) {
  return CTSDevices::_CreatorClass::CreateInstance(outer, riid, ppv);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return g_module.GetLockCount() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid,
                                                                            REFIID riid,
                                                                            LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (!g_module.initialised) return E_UNEXPECTED;
  if (!IsEqualGUID(clsid, CLSID_TSDevices)) return CLASS_E_CLASSNOTAVAILABLE;
  std::lock_guard<std::mutex> lock(g_module.classObjectLock);
  if (g_module.classObject == nullptr) {
    g_module.classObject = new (std::nothrow) ATL::CComClassFactory(&CreateDevices);
    if (g_module.classObject == nullptr) return E_OUTOFMEMORY;
  }
  return g_module.classObject->QueryInterface(riid, ppv);
}

TS_EXPORT_ORDINALS({1, "DllCanUnloadNow", reinterpret_cast<void*>(&DllCanUnloadNow)},
                   {2, "DllGetClassObject", reinterpret_cast<void*>(&DllGetClassObject)});
