// The server's module object and its exports: the class object of TSDevices, the unload test and
// the registration of the class, machine-wide or for the current user.
#include <cwctype>
#include <mutex>
#include <string>

#include "platform/registry/winreg.h"
#include "platform/win32/errors.h"

#include "devlist/tsnox/devices.h"
#include "platform/com/atl/atlbase.h"
#include "platform/com/oleauto.h"
#include "platform/win32/modules.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/version.h"

TS_VERSION_RESOURCE(u"TSNOX.dll",
                    {{2, 2, 0, 32425},
                     {2, 2, 0, 32425},
                     {{u"FileVersion", u"2.2.0.32425"}, {u"ProductVersion", u"2.2.0.32425"}}});

namespace {

class CAdvancedCameraControlModule : public ATL::CAtlModule {
 public:
  std::mutex classObjectLock;
  IClassFactory* classObject = nullptr;  // made once, kept for the module's life
  bool initialised = true;
  bool perUser = false;  // set by DllInstall's "user"
};

CAdvancedCameraControlModule g_module;

HRESULT WINAPI CreateDevices(void* outer, REFIID riid, LPVOID* ppv) {
  return CTSDevices::_CreatorClass::CreateInstance(outer, riid, ppv);
}

constexpr const char16_t* kClassKey = u"CLSID\\{79960447-F923-4437-835F-825CFED03C79}";

HRESULT FromStatus(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// HKEY_CLASSES_ROOT, or the current user's classes when registering per user.
HRESULT OpenClasses(HKEY* classes) {
  if (!g_module.perUser) {
    *classes = HKEY_CLASSES_ROOT;
    return S_OK;
  }
  return FromStatus(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, nullptr, 0,
                                    KEY_ALL_ACCESS, nullptr, classes, nullptr));
}

void CloseClasses(HKEY classes) {
  if (classes != HKEY_CLASSES_ROOT) RegCloseKey(classes);
}

HRESULT WriteKey(HKEY root, const std::u16string& path, const std::u16string& value,
                 const char16_t* name = nullptr) {
  HKEY key = nullptr;
  HRESULT hr = FromStatus(
      RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
  if (FAILED(hr)) return hr;
  hr = FromStatus(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))));
  RegCloseKey(key);
  return hr;
}

// The class key below CLSID, written afresh; CLSID itself is never removed.
HRESULT RegisterClass(HKEY classes, const std::u16string& modulePath) {
  const LSTATUS removed = RegDeleteTreeW(classes, kClassKey);
  if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) return FromStatus(removed);
  const std::u16string key = kClassKey;
  HRESULT hr = WriteKey(classes, key, u"TSDevices Class");
  if (SUCCEEDED(hr)) hr = WriteKey(classes, key + u"\\InprocServer32", modulePath);
  if (SUCCEEDED(hr)) hr = WriteKey(classes, key + u"\\InprocServer32", u"Both", u"ThreadingModel");
  if (SUCCEEDED(hr)) {
    hr = WriteKey(classes, key + u"\\TypeLib", u"{3C64A6AD-7990-44E8-97A1-A8BCEAE30B8B}");
  }
  if (SUCCEEDED(hr)) hr = WriteKey(classes, key + u"\\Version", u"1.0");
  return hr;
}

// TSNOXLib, the module's type-library resource 1.
constexpr WORD kLibraryMajor = 1;
constexpr WORD kLibraryMinor = 0;
constexpr LCID kLibraryLocale = 1033;

// The module's path with its extension (if any) replaced by ".tlb".
std::u16string TypeLibraryFilePath(const std::u16string& modulePath) {
  const size_t slash = modulePath.find_last_of(u"/\\");
  const size_t dot = modulePath.rfind(u'.');
  const bool extension =
      dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash);
  return (extension ? modulePath.substr(0, dot) : modulePath) + u".tlb";
}

// The library from the module itself, else from the ".tlb" file beside it; registered under the
// module's path, with no help folder (the library names no help file).
HRESULT RegisterTypeLibrary(const std::u16string& modulePath) {
  ITypeLib* library = nullptr;
  HRESULT hr = LoadTypeLibEx(modulePath.c_str(), REGKIND_NONE, &library);
  if (FAILED(hr)) {
    hr = LoadTypeLibEx(TypeLibraryFilePath(modulePath).c_str(), REGKIND_NONE, &library);
  }
  if (FAILED(hr)) return hr;
  std::u16string path = modulePath;
  hr = g_module.perUser ? RegisterTypeLibForUser(library, path.data(), nullptr)
                        : RegisterTypeLib(library, path.c_str(), nullptr);
  library->Release();
  return hr;
}

HRESULT UnregisterTypeLibrary() {
  return g_module.perUser ? UnRegisterTypeLibForUser(LIBID_TSNOXLib, kLibraryMajor, kLibraryMinor,
                                                     kLibraryLocale, SYS_WIN64)
                          : UnRegisterTypeLib(LIBID_TSNOXLib, kLibraryMajor, kLibraryMinor,
                                              kLibraryLocale, SYS_WIN64);
}

// Registration runs with the system's default locale, the caller's coming back afterwards.
class SystemLocale {
 public:
  SystemLocale() : saved_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocale() { SetThreadLocale(saved_); }
  SystemLocale(const SystemLocale&) = delete;
  SystemLocale& operator=(const SystemLocale&) = delete;

 private:
  LCID saved_;
};

HRESULT Register() {
  SystemLocale locale;
  HRESULT hr = S_OK;
  // By an address of this file's own: the helpers' copy may resolve to the host executable's.
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&OpenClasses), &self)) {
    return HRESULT_FROM_WIN32(GetLastError());
  }
  char16_t buffer[4096] = {};
  const DWORD length = GetModuleFileNameW(self, reinterpret_cast<LPWSTR>(buffer), 4096);
  if (length == 0 || length >= 4096) return HRESULT_FROM_WIN32(GetLastError());
  const std::u16string path(buffer, length);
  HKEY classes = nullptr;
  hr = OpenClasses(&classes);
  if (FAILED(hr)) return hr;
  hr = RegisterClass(classes, path);
  CloseClasses(classes);
  if (SUCCEEDED(hr)) hr = RegisterTypeLibrary(path);
  return hr;
}

HRESULT Unregister() {
  SystemLocale locale;
  HKEY classes = nullptr;
  HRESULT hr = OpenClasses(&classes);
  if (FAILED(hr)) return hr;
  const LSTATUS removed = RegDeleteTreeW(classes, kClassKey);
  hr = removed == ERROR_FILE_NOT_FOUND ? S_OK : FromStatus(removed);
  CloseClasses(classes);
  const HRESULT library = UnregisterTypeLibrary();
  return FAILED(hr) ? hr : library;
}

bool IsUser(LPCWSTR commandLine) {
  if (commandLine == nullptr) return false;
  const std::u16string text(reinterpret_cast<const char16_t*>(commandLine));
  if (text.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(u"user"[i]))
      return false;
  }
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() { return Register(); }

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return Unregister();
}

extern "C" __attribute__((visibility("default"))) HRESULT DllInstall(BOOL install,
                                                                     LPCWSTR commandLine) {
  if (IsUser(commandLine)) g_module.perUser = true;
  if (!install) return Unregister();
  const HRESULT hr = Register();
  if (FAILED(hr)) Unregister();
  return hr;
}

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
                   {2, "DllGetClassObject", reinterpret_cast<void*>(&DllGetClassObject)},
                   {3, "DllInstall", reinterpret_cast<void*>(&DllInstall)},
                   {4, "DllRegisterServer", reinterpret_cast<void*>(&DllRegisterServer)},
                   {5, "DllUnregisterServer", reinterpret_cast<void*>(&DllUnregisterServer)});
