/*
 * Checks that the camera's plug-in is installed and writes the registry values its depth and
 * colour interfaces need. Paths, ids and the depth filter come from one shared Texts object.
 * Registry failures arrive as Win32Exception, whose code WriteFailure turns into a result;
 * anything else thrown inside those try blocks becomes kRegistryFailed. The writing functions go
 * through the instance keys one by one with no rollback, so after a failure the keys already
 * handled keep their new value.
 */
#include "tools/flashtool/setup_actions.h"

#include <regex>
#include <vector>

#include "platform/win32/files.h"
#include "platform/win32/sysinfo.h"
#include "service/common/win32_registry.h"
#include "tools/flashtool/flashtool_types.h"
#include "tools/flashtool/tool_log.h"

using kolva::win32::RegistryKey;
using kolva::win32::Win32Exception;

namespace {

// The class id appears here three times, alone and inside both registration paths, so a change to
// it has to be made in all three.
struct Texts {
  std::u16string classId = u"{590620BE-78DD-4D53-BF61-2B5754739790}";
  std::u16string file32 = u"/Common Files/Kolva/TSNOX/bin/win32/KolvaTessaview3DcameraPlugin.dll";
  std::u16string file64 = u"/Common Files/Kolva/TSNOX/bin/x64/KolvaTessaview3DcameraPlugin.dll";
  std::u16string registration64 =
      u"SOFTWARE\\Classes\\CLSID\\{590620BE-78DD-4D53-BF61-2B5754739790}\\InprocServer32";
  std::u16string registration32 =
      u"SOFTWARE\\Wow6432Node\\Classes\\CLSID\\{590620BE-78DD-4D53-BF61-2B5754739790}\\"
      u"InprocServer32";
  std::u16string interfaceClass =
      u"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{E5323777-F976-4f5b-9B55-B94699C46E44}";
  // MI_02 selects the depth interface, as in depthId below, and the trailing .* leaves the rest of
  // the key name open. Letter case is ignored.
  std::wregex depthFilter{L"#USB#VID_7A3C&PID_0A66&MI_02.*",
                          std::regex::ECMAScript | std::regex::icase};
  std::u16string globalParameters = u"\\#GLOBAL\\Device Parameters";
  std::u16string usbRoot = u"SYSTEM\\CurrentControlSet\\Enum\\USB\\";
  std::u16string colourId = u"VID_7A3C&PID_0A66&MI_00";
  std::u16string depthId = u"VID_7A3C&PID_0A66&MI_02";
  std::u16string deviceParameters = u"\\Device Parameters";
};

// Built on the first call and then reused, so the regular expression is compiled once per run.
const Texts& Fixed() {
  static const Texts texts;
  return texts;
}

bool ReadVariable(const char* name, std::string& value) {
  std::vector<char> buffer(65536);
  const DWORD length = GetEnvironmentVariableA(name, buffer.data(), 65535);
  // Zero covers both a variable that is not set and one that is empty. When the buffer is too
  // small, the call returns the size it needs, which is 65535 or more here, so that case is
  // refused too and value stays untouched.
  if (length == 0 || length >= 65535) return false;
  value.assign(buffer.data(), length);
  return true;
}

// The format must hold exactly one %s, since a single string is passed for it. Text beyond 1023
// characters is cut.
void LogFormatted(int level, const char* file, int line, const char* function, const char* format,
                  const std::string& argument) {
  char buffer[1024];
  std::snprintf(buffer, sizeof(buffer), format, argument.c_str());
  ToolLog::Instance().Log(level, buffer, file, line, function);
}
// A macro, so that the file, line and function logged are those of the caller.
#define LOG_WITH(level, format, argument) \
  LogFormatted((level), __FILE__, __LINE__, __PRETTY_FUNCTION__, (format), (argument))

// Code 2 is ERROR_FILE_NOT_FOUND and 5 is ERROR_ACCESS_DENIED. The caller supplies both results
// because a missing key means "not registered" in one place and "path invalid" in others.
int WriteFailure(uint32_t code, int denied, int missing) {
  if (code == 2) return missing;
  if (code == 5) return denied;
  return FlashtoolResult::kRegistryFailed;
}

}  // namespace

namespace FileActions {

bool CheckMft0Exists() {
  FLASHTOOL_TRACE();
  std::string x86;
  if (!ReadVariable("ProgramFiles(x86)", x86)) {
    FLASHTOOL_LOG(50, "failed to get environment variable ProgramFiles(x86)");
    return false;
  }
  const std::u16string path32 = Utf8ToWide(x86) + Fixed().file32;
  std::string x64;
  // ProgramW6432 names the 64-bit program folder even when the process itself is 32-bit, where
  // ProgramFiles would give the x86 one.
  if (!ReadVariable("ProgramW6432", x64)) {
    FLASHTOOL_LOG(50, "failed to get environment variable ProgramW6432");
    return false;
  }
  const std::u16string path64 = Utf8ToWide(x64) + Fixed().file64;
  LOG_WITH(1, "Checking mft0 32 exists path: %s", WideToUtf8(path32));
  // Any failure to read the attributes counts as absent, not just a missing file. Both files are
  // looked up before returning, so the log names each one that is missing.
  const bool exists32 = GetFileAttributesW(path32.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (!exists32) FLASHTOOL_LOG(50, "MFT0 32  file does not exist");
  LOG_WITH(1, "Checking mft0 64 exists path: %s", WideToUtf8(path64));
  const bool exists64 = GetFileAttributesW(path64.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (!exists64) FLASHTOOL_LOG(50, "MFT0 64  file does not exist");
  return exists32 && exists64;
}

int CheckMft0Registered() {
  FLASHTOOL_TRACE();
  try {
    LOG_WITH(1, "Checking mft0 64 is registered  path: %s", WideToUtf8(Fixed().registration64));
    // Opening the key is the whole test: a failure throws, and no value is read. The 64-bit key
    // comes first, so when it fails the 32-bit one is not tried.
    RegistryKey key64(Fixed().registration64, false, false);
    LOG_WITH(1, "Checking mft0 32 is registered  path: %s", WideToUtf8(Fixed().registration32));
    RegistryKey key32(Fixed().registration32, false, true);
    return 0;
  } catch (const Win32Exception& e) {
    LOG_WITH(50, "Checking mft0 in registry failed status: %s", std::to_string(e.Code()));
    return WriteFailure(e.Code(), FlashtoolResult::kRegistryAccessDenied,
                        FlashtoolResult::kMft0NotRegistered);
  } catch (...) {
    FLASHTOOL_LOG(50, "Checking mft0 in registry failed General error");
    return FlashtoolResult::kRegistryFailed;
  }
}

}  // namespace FileActions

namespace RegistryActions {

int AddMft0Key() {
  FLASHTOOL_TRACE();
  try {
    const RegistryKey classKey(Fixed().interfaceClass, KEY_READ);
    // With no matching interface the loop body does not run and the result is still 0, so 0 does
    // not prove that a value was written.
    for (auto it = classKey.begin(Fixed().depthFilter, KEY_READ | KEY_ENUMERATE_SUB_KEYS);
         it != classKey.end(); ++it) {
      RegistryKey parameters(Fixed().interfaceClass + u"\\" + it->Name() + Fixed().globalParameters,
                             KEY_ALL_ACCESS);
      parameters.SetValue(u"CameraPostProcessingPluginCLSID", Fixed().classId);
    }
    return 0;
  } catch (const Win32Exception& e) {
    LOG_WITH(50, "Failed status: %s", std::to_string(e.Code()));
    return WriteFailure(e.Code(), FlashtoolResult::kRegistryAccessDenied,
                        FlashtoolResult::kRegistryPathInvalid);
  } catch (...) {
    FLASHTOOL_LOG(50, "Failed general error");
    return FlashtoolResult::kRegistryFailed;
  }
}

int AddHideCamKey(std::u16string hardwareId) {
  FLASHTOOL_TRACE();
  try {
    // One subkey is expected per connected or remembered device instance, and the value goes into
    // the "Device Parameters" key below each.
    const std::u16string root = Fixed().usbRoot + hardwareId;
    const RegistryKey instances(root, KEY_READ);
    for (auto it = instances.begin(KEY_READ); it != instances.end(); ++it) {
      RegistryKey parameters(root + u"\\" + it->Name() + Fixed().deviceParameters, KEY_ALL_ACCESS);
      parameters.SetValue(u"SkipCameraEnumeration", 1u);
    }
    return 0;
  } catch (const Win32Exception& e) {
    LOG_WITH(50, "Add Hide Camera failed status: %s", std::to_string(e.Code()));
    return WriteFailure(e.Code(), FlashtoolResult::kRegistryAccessDenied,
                        FlashtoolResult::kRegistryPathInvalid);
  } catch (...) {
    FLASHTOOL_LOG(50, "Add Hide Camera General Failure");
    return FlashtoolResult::kRegistryFailed;
  }
}

int AddHideCamKey() {
  FLASHTOOL_TRACE();
  // A failure on the colour interface returns before depth is touched. A failure on depth leaves
  // the colour values in place.
  int result = AddHideCamKey(Fixed().colourId);
  if (result != 0) {
    LOG_WITH(50, "failed to add hide registry to color camera. status: %s", std::to_string(result));
    return result;
  }
  result = AddHideCamKey(Fixed().depthId);
  if (result != 0) {
    LOG_WITH(50, "failed to add hide Registry to Depth Camera. status:%s", std::to_string(result));
  }
  return result;
}

}  // namespace RegistryActions
