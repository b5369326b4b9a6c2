// Runs a custom action of the library in process, in an install session of the installer
// stand-in, and keeps what it logged and what its session holds afterwards.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/msi/msiquery.h"
#include "platform/registry/winreg.h"
#include "platform/win32/strings.h"

namespace catest {

// Opens an install session with the given properties, calls the action on it directly and copies
// the return code, the log and the properties into a plain value before the session handle is
// closed, so tests can check them afterwards. The registry helpers work beside this on
// HKEY_LOCAL_MACHINE: they seed keys and strings before a run or read back what a run stored. None
// of them asserts: a key that can't be opened is left unwritten, and a failed read comes back as a
// marker text.
struct ActionRun {
  UINT result = 0;
  std::vector<std::string> log;
  std::map<std::u16string, std::u16string> properties;

  // Compares whole lines, prefix included. Count below looks for a part instead and counts lines,
  // not occurrences.
  bool Logged(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  size_t Count(const std::string& part) const {
    return static_cast<size_t>(std::count_if(
        log.begin(), log.end(), [&](const std::string& l) { return l.find(part) != l.npos; }));
  }
  std::string Text() const {
    std::string all;
    for (const std::string& l : log) all += l + "\n";
    return all;
  }
};

template <class Action>
ActionRun Run(Action action, const std::map<std::u16string, std::u16string>& properties = {},
              bool verbose = true) {
  const MSIHANDLE session = platform::msi::CreateSession(properties, verbose);
  ActionRun run;
  run.result = action(session);
  run.log = platform::msi::SessionLog(session);
  run.properties = platform::msi::SessionProperties(session);
  MsiCloseHandle(session);
  return run;
}

// A REG_SZ value under HKLM, or "<absent>".
inline std::string MachineString(const std::u16string& key, const std::u16string& name) {
  char16_t buffer[512];
  // In bytes, as RegGetValueW expects: 1024 for 512 characters. A longer value, or one of another
  // type, fails the call and so reads as absent too.
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, buffer,
                   &size) != ERROR_SUCCESS) {
    return "<absent>";
  }
  return platform::Utf16ToUtf8(buffer);
}

inline void CreateMachineKey(const std::u16string& key) {
  HKEY handle = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                  KEY_ALL_ACCESS, nullptr, &handle, nullptr);
  if (handle) RegCloseKey(handle);
}

inline void SetMachineString(const std::u16string& key, const std::u16string& name,
                             const std::u16string& value) {
  HKEY handle = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                  KEY_ALL_ACCESS, nullptr, &handle, nullptr);
  if (!handle) return;
  // The size is in bytes and includes the closing NUL: "1" is stored as 4 bytes.
  RegSetValueExW(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(handle);
}

inline const std::u16string kRebootKey = u"SOFTWARE\\Kolva\\TSSDK2014";
inline std::string RebootFlag() { return MachineString(kRebootKey, u"RebootRequired"); }

}  // namespace catest
