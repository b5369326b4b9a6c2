// The launch-permission passes over whatever bytes the registry holds as LaunchPermission: the
// first input byte picks the Windows version (normalising or not), the rest is the value. The
// passes must stay within the value and either write a whole descriptor or fail.
#include <cstring>
#include <vector>

#include "platform/registry/winreg.h"
#include "platform/security/accesscontrol.h"
#include "platform/win32/sysinfo.h"
#include "tests/support/fuzz/fuzz_support.h"

extern "C" DWORD ChangeAppIDLaunchAndActivateACL(const char16_t* appId);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  if (size == 0) return 0;
  static const char16_t kKey[] = u"APPID\\{5C1A0E77-0000-4000-8000-00000000F022}";
  platform::SetReportedWindowsVersion(data[0] & 1 ? platform::WindowsVersion{5, 1, 2600}
                                                  : platform::WindowsVersion{});
  HKEY key = nullptr;
  RegCreateKeyExW(HKEY_CLASSES_ROOT, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                  nullptr, &key, nullptr);
  TS_FUZZ_CHECK(key != nullptr);
  // An exact-size copy, so a read past the value is a read past the allocation.
  std::vector<uint8_t> value(data + 1, data + size);
  RegSetValueExW(key, u"LaunchPermission", 0, REG_BINARY, value.data(),
                 static_cast<DWORD>(value.size()));
  RegCloseKey(key);
  const DWORD error = ChangeAppIDLaunchAndActivateACL(u"5C1A0E77-0000-4000-8000-00000000F022");
  std::vector<uint32_t> stored(4096 / 4);
  DWORD storedSize = 4096;
  TS_FUZZ_CHECK(RegGetValueW(HKEY_CLASSES_ROOT, kKey, u"LaunchPermission", RRF_RT_REG_BINARY,
                             nullptr, stored.data(), &storedSize) == ERROR_SUCCESS ||
                value.empty());
  if (error == 0) {
    TS_FUZZ_CHECK(platform::ValidSelfRelative(stored.data(), storedSize));
  }
  RegDeleteTreeW(HKEY_CLASSES_ROOT, kKey);
  return 0;
}
