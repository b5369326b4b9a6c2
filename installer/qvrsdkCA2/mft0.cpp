// The post-processing plug-in value on every interface instance of the camera's video-camera
// interface.
#include <string>

#include "installer/qvrsdkCA2/common.h"
#include "platform/registry/winreg.h"

namespace {

// The instances are the direct subkeys of this key; the loop below looks no deeper than one level
// for them.
constexpr char16_t kClassKey[] =
    u"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{E5323777-F976-4f5b-9B55-B94699C46E44}";
// Matched as a case-sensitive substring of the subkey name, so text before and after it may differ
// from one USB port or instance to the next. MI_02 narrows the match to one interface of a
// composite device, leaving the camera's other interfaces alone.
constexpr char16_t kMarker[] = u"#USB#VID_7A3C&PID_0A66&MI_02";
constexpr char16_t kValueName[] = u"CameraPostProcessingPluginCLSID";
constexpr char16_t kValue[] = u"{590620BE-78DD-4D53-BF61-2B5754739790}";

using qvrsdkca::HresultFromWin32;
using qvrsdkca::Utf8;

}  // namespace

// Walks the subkeys once and applies the same action to each match: 0 writes the value, 1 deletes
// it, and another number only opens and closes the matching keys. No match at all still counts as
// success. The first failure ends the walk and is returned as an HRESULT; instances handled before
// it keep their change, since nothing is rolled back.
QVRSDKCA_EXPORT UINT UpdateMFT0RegistryValue(int registryAction) {
  const std::string classPath = Utf8(kClassKey);
  HKEY classKey = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kClassKey, 0, KEY_ALL_ACCESS, &classKey);
  if (status != ERROR_SUCCESS) {
    const HRESULT hr = HresultFromWin32(status);
    WcaLogError(hr, "Failed to open key %s", classPath.c_str());
    return hr;
  }
  DWORD subkeys = 0;
  // The count is taken once and bounds the loop. That holds because the loop changes values well
  // below the class key and neither adds nor removes its direct subkeys, so the indexes stay
  // steady.
  status = RegQueryInfoKeyW(classKey, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr);
  if (status != ERROR_SUCCESS) {
    const HRESULT hr = HresultFromWin32(status);
    WcaLogError(hr, "Failed to Query Info key %s", classPath.c_str());
    RegCloseKey(classKey);
    return hr;
  }
  if (subkeys) WcaLog(LOGMSG_VERBOSE, "nNumber of sub keys: %d\n", static_cast<int>(subkeys));
  for (DWORD i = 0; i < subkeys; ++i) {
    // A registry key name has at most 255 characters, so 256 leaves room for the NUL. The length
    // must be set again on each pass, because the call replaces it with the length of the name it
    // found.
    char16_t name[256];
    DWORD length = 256;
    status = RegEnumKeyExW(classKey, i, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) {
      const HRESULT hr = HresultFromWin32(status);
      WcaLogError(hr, "Failed to Enumerate key %s", classPath.c_str());
      RegCloseKey(classKey);
      return hr;
    }
    // After success the length leaves out the NUL, so the string holds just the name.
    const std::u16string subkey(name, length);
    if (subkey.find(kMarker) == std::u16string::npos) continue;
    // The number printed is the position among all subkeys, counted from 1, not a count of
    // matches: a match at index 4 prints 5.
    WcaLog(LOGMSG_VERBOSE, "detected Tessa view depth device (%d) %ls\n", static_cast<int>(i + 1),
           subkey.c_str());
    // The path is built in full because the open below starts at HKEY_LOCAL_MACHINE again, not at
    // the class key, and the error messages print it.
    const std::u16string path =
        std::u16string(kClassKey) + u"\\" + subkey + u"\\#GLOBAL\\Device Parameters";
    HKEY device = nullptr;
    status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &device);
    if (status != ERROR_SUCCESS) {
      const HRESULT hr = HresultFromWin32(status);
      WcaLogError(hr, "Failed to open key %ls", path.c_str());
      RegCloseKey(classKey);
      return hr;
    }
    if (registryAction == 0) {
      WcaLog(LOGMSG_VERBOSE, "Adding MFT0 registry key");
      // REG_SZ data is measured in bytes with its NUL. The array's sizeof gives both: 38
      // characters and the NUL, at 2 bytes each, make 78.
      status = RegSetValueExW(device, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(kValue),
                              sizeof kValue);
      if (status != ERROR_SUCCESS) {
        const HRESULT hr = HresultFromWin32(status);
        WcaLogError(hr, "Failed to SetStringValue path %ls ValueName %ls, Value %ls", path.c_str(),
                    kValueName, kValue);
        RegCloseKey(device);
        RegCloseKey(classKey);
        return hr;
      }
    } else if (registryAction == 1) {
      BYTE buffer[2048];
      DWORD size = sizeof buffer;
      DWORD type = 0;
      // The read serves only as a test of presence; the type and the bytes are not looked at. A
      // value that is not there is no error, so removal can be run again after it has already
      // succeeded.
      if (RegQueryValueExW(device, kValueName, nullptr, &type, buffer, &size) != ERROR_SUCCESS) {
        WcaLog(LOGMSG_VERBOSE, "MFT0 registry value does not exist");
      } else {
        WcaLog(LOGMSG_VERBOSE, "MFT0 registry value exists trying to remove");
        status = RegDeleteValueW(device, kValueName);
        if (status != ERROR_SUCCESS) {
          const HRESULT hr = HresultFromWin32(status);
          WcaLogError(hr, "Failed to DeleteValue path %ls ValueName %ls", path.c_str(), kValueName);
          RegCloseKey(device);
          RegCloseKey(classKey);
          return hr;
        }
      }
    }
    // Reached by the add, the remove and the nothing-to-remove paths alike; the failure exits
    // above close the device key themselves. Each exit inside the loop must also close the class
    // key.
    status = RegCloseKey(device);
    if (status != ERROR_SUCCESS) {
      const HRESULT hr = HresultFromWin32(status);
      WcaLogError(hr, "Failed to Close tessa view depth device registry Key");
      RegCloseKey(classKey);
      return hr;
    }
  }
  status = RegCloseKey(classKey);
  if (status != ERROR_SUCCESS) {
    const HRESULT hr = HresultFromWin32(status);
    WcaLogError(hr, "Failed to Close registry Key");
    return hr;
  }
  WcaLog(LOGMSG_STANDARD, "Update MFT0 Registry Success...");
  return 0;
}

namespace {

// Shared body of both custom actions. Initialisation comes before the first log line, and the same
// result goes to WcaFinalize and to the installer, so the two agree.
UINT RunMft0Action(MSIHANDLE install, const char* logName, const char* start, int action) {
  WcaInitialize(install, logName);
  WcaLog(LOGMSG_VERBOSE, "%s", start);
  const UINT result = UpdateMFT0RegistryValue(action);
  WcaFinalize(result);
  return result;
}

}  // namespace

QVRSDKCA_EXPORT UINT AddMFT0RegistryCA(MSIHANDLE install) {
  return RunMft0Action(install, "AddMFT0RegistryCA action",
                       "Starting Custom Action AddMFT0RegistryCA...", 0);
}

// Differs from the add action only in its log texts and the action number 1.
QVRSDKCA_EXPORT UINT RemoveMFT0RegistryCA(MSIHANDLE install) {
  return RunMft0Action(install, "RemoveMFT0RegistryCA action",
                       "Starting Custom Action RemoveMFT0RegistryCA...", 1);
}
