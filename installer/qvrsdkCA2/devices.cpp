// The virtual camera's device node: created, given its driver, removed; and whether a partner
// camera is attached.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "installer/qvrsdkCA2/common.h"
#include "installer/qvrsdkCA2/hardware_ids.h"
#include "platform/newdev/newdev.h"
#include "platform/setupapi/setupapi.h"
#include "platform/win32/errors.h"

namespace {

using qvrsdkca::HresultFromWin32;

// "ROOT\TESSAVIEWVD", a NUL and a second NUL: 36 bytes.
constexpr char16_t kHardwareIdList[] = u"ROOT\\TESSAVIEWVD\0";
// 16 characters, the written NUL and the literal's own NUL make 18 units of 2 bytes. The property
// is a REG_MULTI_SZ, whose end is marked by the second NUL.
static_assert(sizeof kHardwareIdList == 36);
// The same ID as a single string, for UpdateDriverCA. It must stay equal to the list's entry, or
// the driver update won't find the node that AddDeviceCA made.
constexpr char16_t kHardwareId[] = u"ROOT\\TESSAVIEWVD";
// The installed device's description, compared over all 48 characters with its NUL.
constexpr char16_t kDescription[] = u"Kolva(R) Tessaview(TM) 3D Camera Virtual Driver";
// Comparing the NUL as well keeps a longer description that merely begins with this text from
// matching.
static_assert(sizeof kDescription / sizeof(char16_t) == 48);

constexpr DWORD kRebootMask = DI_NEEDREBOOT | DI_NEEDRESTART;

// The actions that call WcaInitialize leave through here, so the code given to WcaFinalize is the
// one the installer receives.
UINT Finish(UINT result) {
  WcaFinalize(result);
  return result;
}

// Valid only straight after the failing call: logging or cleanup may replace the thread's last
// error. That is why callers store it before doing either.
HRESULT LastError() { return HresultFromWin32(GetLastError()); }

// The count of devices of any class, present or not, with the virtual driver's description.
int GetDriverNum() {
  WcaLog(LOGMSG_VERBOSE, " Call GetDriverNum function ");
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES);
  if (set == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  SP_DEVINFO_DATA device{};
  // SetupAPI rejects the structure unless its size is set before the first call.
  device.cbSize = sizeof device;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    BYTE buffer[4096] = {};
    DEVPROPTYPE type = 0;
    DWORD size = 0;
    if (!SetupDiGetDevicePropertyW(set, &device, &DEVPKEY_Device_DeviceDesc, &type, buffer,
                                   sizeof buffer, &size, 0)) {
      continue;
    }
    // A shorter property is rejected by its size, so the comparison covers only bytes that the
    // call reported. The match needs 96 bytes, 48 characters of 2.
    if (size >= sizeof kDescription && std::memcmp(buffer, kDescription, sizeof kDescription) == 0)
      ++count;
  }
  SetupDiDestroyDeviceInfoList(set);
  return count;
}

// After a device change: the reboot flag when Windows asks for a restart. False when the
// parameters cannot be read (logged).
bool RebootCheck(HDEVINFO set, SP_DEVINFO_DATA& device) {
  SP_DEVINSTALL_PARAMS_W params{};
  params.cbSize = sizeof params;
  if (!SetupDiGetDeviceInstallParamsW(set, &device, &params)) {
    WcaLogError(LastError(), "SetupDiGetDeviceInstallParams() failed.");
    return false;
  }
  WcaLog(LOGMSG_VERBOSE, "SetupDiGetDeviceInstallParams Reboot Required Check success...");
  WcaLog(LOGMSG_STANDARD, "Checking if reboot required...");
  // Either bit is enough: one asks for a reboot, the other for a restart.
  if (params.Flags & kRebootMask) {
    qvrsdkca::SetRebootRequiredFlag();
  } else {
    WcaLog(LOGMSG_STANDARD, "Reboot is not required. Continuing installation...");
  }
  return true;
}

// Walks the devices of the USB enumerator in the current hardware profile and stops at the first
// match. A list that can't be opened counts as no camera.
bool IsPartnerDevicePresent() {
  HDEVINFO set = SetupDiGetClassDevsW(nullptr, u"USB", nullptr, DIGCF_ALLCLASSES | DIGCF_PROFILE);
  if (set == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    std::vector<char16_t> buffer(8192 / sizeof(char16_t), 0);
    DWORD type = 0, size = 0;
    // The size comes back in bytes while the buffer is counted in char16_t, so
    // HasPartnerHardwareId takes both and converts. A device whose IDs can't be read is skipped.
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()), 8192, &size)) {
      continue;
    }
    found = qvrsdkca::HasPartnerHardwareId(buffer.data(), buffer.size(), size);
  }
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

}  // namespace

// Creates a root-enumerated device node carrying the camera's hardware ID. It installs no driver:
// UpdateDriverCA does that by looking for this ID, so it has to run after this action. The
// custom-action data is the path of the driver's INF.
QVRSDKCA_EXPORT UINT AddDeviceCA(MSIHANDLE install) {
  WcaInitialize(install, "AddDeviceCA");
  WcaLog(LOGMSG_VERBOSE, "Starting Custom Action AddDeviceCA...");
  const int installed = GetDriverNum();
  // Decided before the action data is read: one device already there means success with nothing to
  // do, and more than one fails the install.
  if (installed == 1) {
    const char* line =
        "Kolva(R) Tessaview(TM) 3D Camera Virtual Driver count = 1. AddDevice step will be "
        "skipped.";
    WcaLog(LOGMSG_VERBOSE, "%s", line);
    WcaLogError(0, "%s", line);
    return Finish(0);
  }
  if (installed > 1) {
    const char* line =
        "Kolva(R) Tessaview(TM) 3D Camera Virtual Driver count > 1. Installation can`t be "
        "proceeded.";
    WcaLog(LOGMSG_VERBOSE, "%s", line);
    WcaLogError(ERROR_INSTALL_FAILURE, "%s", line);
    return Finish(ERROR_INSTALL_FAILURE);
  }
  std::u16string inf;
  if (const UINT failure = qvrsdkca::ReadActionData(inf)) return Finish(failure);

  GUID classGuid{};
  char16_t className[MAX_CLASS_NAME_LEN] = {};
  // The class GUID and name come from the INF, so the node is created in the class its driver
  // belongs to.
  if (!SetupDiGetINFClassW(inf.c_str(), &classGuid, className, MAX_CLASS_NAME_LEN, nullptr)) {
    const HRESULT hr = LastError();
    WcaLogError(hr, "SetupDiGetINFClass('%ls') failed", inf.c_str());
    return Finish(hr);
  }
  WcaLog(LOGMSG_VERBOSE, "SetupDiGetINFClass success...");
  HDEVINFO set = SetupDiCreateDeviceInfoList(&classGuid, nullptr);
  if (set == INVALID_HANDLE_VALUE) {
    const HRESULT hr = LastError();
    WcaLogError(hr, "SetupDiCreateDeviceInfoList failed");
    return Finish(hr);
  }
  WcaLog(LOGMSG_VERBOSE, "SetupDiCreateDeviceInfoList success...");
  // For failures after the set exists: it takes the last error before logging and destroying the
  // set, either of which could change it.
  auto fail = [&](const char* line) {
    const HRESULT hr = LastError();
    WcaLogError(hr, "%s", line);
    SetupDiDestroyDeviceInfoList(set);
    return Finish(hr);
  };
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  // DICD_GENERATE_ID makes Windows build a unique instance ID from the class name. So far the
  // device exists only in this set, and destroying the set discards it.
  if (!SetupDiCreateDeviceInfoW(set, className, &classGuid, nullptr, nullptr, DICD_GENERATE_ID,
                                &device)) {
    return fail("SetupDiCreateDeviceInfo failed");
  }
  WcaLog(LOGMSG_VERBOSE, "SetupDiCreateDeviceInfo success...");
  // The hardware ID must be in place before registration, since it is what driver matching goes
  // by. The size covers both NULs of the list.
  if (!SetupDiSetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID,
                                         reinterpret_cast<const BYTE*>(kHardwareIdList),
                                         sizeof kHardwareIdList)) {
    return fail("Set HWID failed");
  }
  WcaLog(LOGMSG_VERBOSE, "SetupDiSetDeviceRegistryProperty HWID success...");
  // This step makes the node permanent; destroying the set afterwards frees only the handle and
  // leaves the device.
  if (!SetupDiCallClassInstaller(DIF_REGISTERDEVICE, set, &device)) {
    return fail("Class installer failed to create devnode");
  }
  WcaLog(LOGMSG_VERBOSE, "SetupDiCallClassInstaller HWID success...");
  if (!RebootCheck(set, device)) {
    const HRESULT hr = LastError();
    SetupDiDestroyDeviceInfoList(set);
    return Finish(hr);
  }
  SetupDiDestroyDeviceInfoList(set);
  return Finish(0);
}

// Installs the INF named by the action data on devices with the camera's hardware ID.
QVRSDKCA_EXPORT UINT UpdateDriverCA(MSIHANDLE install) {
  WcaInitialize(install, "UpdateDriverCA");
  WcaLog(LOGMSG_VERBOSE, "Starting Custom Action UpdateDriverCA...");
  std::u16string inf;
  if (const UINT failure = qvrsdkca::ReadActionData(inf)) return Finish(failure);
  BOOL reboot = FALSE;
  // With flags of 0 the INF is not forced over a better matching driver. Passing `reboot` makes
  // the call report a needed restart instead of prompting for it.
  if (!UpdateDriverForPlugAndPlayDevicesW(nullptr, kHardwareId, inf.c_str(), 0, &reboot)) {
    const HRESULT hr = LastError();
    WcaLogError(hr, "UpdateDriverForPlugAndPlayDevices() failed for  hwid %ls", kHardwareId);
    return Finish(hr);
  }
  WcaLog(LOGMSG_VERBOSE, "UpdateDriverForPlugAndPlayDevices success...");
  WcaLog(LOGMSG_STANDARD, "Driver updated successfully...");
  if (reboot) {
    qvrsdkca::SetRebootRequiredFlag();
  } else {
    WcaLog(LOGMSG_STANDARD, "Reboot is not required. Continuing installation...");
  }
  return Finish(0);
}

// Uninstalls each present device whose hardware IDs match the virtual camera. Finding none is
// success; the first removal that fails ends the action, and devices removed before it stay
// removed.
QVRSDKCA_EXPORT UINT DelDeviceCA(MSIHANDLE install) {
  WcaInitialize(install, "DelDeviceCA");
  WcaLog(LOGMSG_VERBOSE, "Starting Custom Action DelDeviceCA...");
  HDEVINFO set = SetupDiGetClassDevsExW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT,
                                        nullptr, nullptr, nullptr);
  if (set == INVALID_HANDLE_VALUE) {
    const HRESULT hr = LastError();
    WcaLogError(hr, "SetupDiGetClassDevsEx failed.");
    return Finish(hr);
  }
  WcaLog(LOGMSG_VERBOSE, "SetupDiGetClassDevsEx success...");
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  DWORD index = 0;
  for (; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    // The zero fill matters: the matcher is given the whole buffer, not the size read, and relies
    // on NULs after the data.
    std::vector<char16_t> buffer(512 / sizeof(char16_t), 0);
    DWORD type = 0, size = 0;
    if (!SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_HARDWAREID, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()), 512, &size)) {
      // A device without hardware IDs gives ERROR_INVALID_DATA, and a list over 512 bytes gives
      // ERROR_INSUFFICIENT_BUFFER. Both are expected and skipped silently; other errors are logged
      // and skipped too.
      const DWORD error = GetLastError();
      if (error != ERROR_INVALID_DATA && error != ERROR_INSUFFICIENT_BUFFER)
        WcaLogError(HresultFromWin32(error),
                    "SetupDiGetDeviceRegistryPropertyW SPDRP_HARDWAREID failed");
      continue;
    }
    const bool matches = qvrsdkca::IsVirtualCameraHardwareIdList(buffer.data(), buffer.size());
    if (!matches) continue;
    SP_REMOVEDEVICE_PARAMS params{};
    // cbSize is the size of the header alone; the size of the whole structure goes to
    // SetupDiSetClassInstallParamsW. Global scope removes the device from every hardware profile,
    // so HwProfile is not used.
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_REMOVE;
    params.Scope = DI_REMOVEDEVICE_GLOBAL;
    params.HwProfile = 0;
    const char* failure = nullptr;
    // The parameters must be attached before DIF_REMOVE runs, because the class installer reads
    // the scope from them. The else-if makes the second call depend on the first.
    if (!SetupDiSetClassInstallParamsW(set, &device, &params.ClassInstallHeader, sizeof params)) {
      failure = "SetupDiSetClassInstallParams() failed.";
    } else if (!SetupDiCallClassInstaller(DIF_REMOVE, set, &device)) {
      failure = "SetupDiCallClassInstaller() failed.";
    }
    if (failure) {
      const HRESULT hr = LastError();
      WcaLogError(hr, "%s", failure);
      SetupDiDestroyDeviceInfoList(set);
      return Finish(hr);
    }
    WcaLog(LOGMSG_VERBOSE, "SetupDiCallClassInstaller success...");
    if (!RebootCheck(set, device)) {
      const HRESULT hr = LastError();
      SetupDiDestroyDeviceInfoList(set);
      return Finish(hr);
    }
  }
  // Read at once, before another call can change it. The enumeration returns false both at the end
  // and on an error, and only the last error tells them apart.
  const DWORD stop = GetLastError();
  HRESULT result = 0;
  if (stop == ERROR_NO_MORE_ITEMS) {
    WcaLog(LOGMSG_VERBOSE, "Device List loop finished...");
  } else {
    // Devices after the failed one were never looked at and may remain: the action fails.
    result = HresultFromWin32(stop);
    WcaLogError(result, "SetupDiEnumDeviceInfo() failed.");
  }
  SetupDiDestroyDeviceInfoList(set);
  if (result != 0) return Finish(static_cast<UINT>(result));
  WcaLog(LOGMSG_STANDARD, "DelDeviceCA success...");
  return Finish(0);
}

// The export's name is also the name of the property it sets, "1" or "0". It does not start a Wca
// session, so it returns directly and not through Finish.
QVRSDKCA_EXPORT UINT _50A0E8B7_115D_44DA_A9BE_329990124DFB(MSIHANDLE install) {
  MsiSetPropertyW(install, u"_50A0E8B7_115D_44DA_A9BE_329990124DFB",
                  IsPartnerDevicePresent() ? u"1" : u"0");
  return 0;
}
