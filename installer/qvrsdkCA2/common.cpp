/*
 * Gives the custom actions their input, their error codes and their way of asking for a restart.
 * An action reads its data through ReadActionData, where a nonzero return means the failure is
 * already logged and can be passed on. A restart is recorded in the registry by
 * SetRebootRequiredFlag, which reports nothing back to its caller.
 */
#include "installer/qvrsdkCA2/common.h"

#include <cerrno>

#include "platform/registry/winreg.h"
#include "platform/win32/strings.h"

namespace qvrsdkca {

// Error 5 becomes 0x80070005. A value that is already an HRESULT, such as 0x80070005, is negative
// as an int32_t and passes unchanged, and so does 0.
HRESULT HresultFromWin32(DWORD error) {
  const int32_t e = static_cast<int32_t>(error);
  return e > 0 ? static_cast<HRESULT>(0x80070000u | (error & 0xFFFFu)) : e;
}

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

UINT ReadActionData(std::u16string& data) {
  LPWSTR text = nullptr;
  const HRESULT hr = WcaGetProperty(u"CustomActionData", &text);
  if (FAILED(hr)) {
    WcaLogError(hr, "WcaGetProperty failed");
    ReleaseStr(text);
    return static_cast<UINT>(hr);
  }
  WcaLog(LOGMSG_VERBOSE, "WcaGetProperty success...");
  // Copied before the release, since the text belongs to the wcautil allocation; a null text
  // becomes an empty string.
  const std::u16string value = text ? text : u"";
  ReleaseStr(text);
  // 258 characters pass and 259 fail; `data` is assigned only on success.
  if (value.size() > kActionDataChars) {
    // The copy into the action's buffer fails as a bounded copy does: ERANGE, nothing kept.
    WcaLogError(ERANGE, "wcsncpy_s('%ls') failed", value.c_str());
    return ERANGE;
  }
  data = value;
  return 0;
}

void SetRebootRequiredFlag() {
  WcaLog(LOGMSG_STANDARD, "Reboot is required. Setting registry value RebootRequired=1");
  WcaLog(LOGMSG_STANDARD, "Creating registry key...");
  HKEY key = nullptr;
  DWORD disposition = 0;
  const LSTATUS created =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kolva\\TSSDK2014", 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, &disposition);
  if (created != ERROR_SUCCESS) {
    WcaLogError(created, "RegCreateKeyEx failed");
    return;
  }
  WcaLog(LOGMSG_VERBOSE, "RegCreateKeyEx success...");
  // The disposition only selects the log line; the value is written in either case.
  WcaLog(LOGMSG_STANDARD, disposition == REG_CREATED_NEW_KEY
                              ? "No existing key -> created a new one."
                              : "The key already exists -> doing nothing.");
  WcaLog(LOGMSG_STANDARD, "Setting registry value...");
  static const char16_t kOne[] = u"1";
  // sizeof counts the terminating NUL, which a REG_SZ value stores.
  const LSTATUS set = RegSetValueExW(key, u"RebootRequired", 0, REG_SZ,
                                     reinterpret_cast<const BYTE*>(kOne), sizeof kOne);
  if (set != ERROR_SUCCESS) {
    WcaLogError(set, "RegSetValueEx failed");
  } else {
    WcaLog(LOGMSG_VERBOSE, "RegSetValueEx success...");
    WcaLog(LOGMSG_STANDARD, "Registry value set successfully.");
  }
  if (RegCloseKey(key) != ERROR_SUCCESS) WcaLog(LOGMSG_STANDARD, "Warning: RegCloseKey failed!");
}

}  // namespace qvrsdkca
