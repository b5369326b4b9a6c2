// Keys below HKEY_LOCAL_MACHINE as shared owners of one handle, with a walk over their subkeys.
// Failing registry calls become kolva::win32::Win32Exception with the call's name and its
// returned code. Objects belong to one thread; copies share the handle (counted atomically).
#pragma once

#include <cstdint>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/registry/winreg.h"
#include "service/common/win32_exception.h"

namespace kolva::win32 {

class RegistryKey {
 public:
  class SubKeyIterator;

  // An empty holder: null key, empty path.
  RegistryKey() = default;
  // KEY_ALL_ACCESS when writable, KEY_READ otherwise; the 64-bit view unless `defaultView`.
  // Throws "RegOpenKeyEx".
  RegistryKey(const std::u16string& path, bool writable, bool defaultView);
  // Exactly `access`, default view. Throws "RegOpenKeyEx".
  RegistryKey(const std::u16string& path, REGSAM access);
  // Under `root`: KEY_ALL_ACCESS when writable, else KEY_READ, with KEY_WOW64_64KEY added unless
  // `nativeView`. Throws "RegOpenKeyEx".
  RegistryKey(HKEY root, const std::u16string& path, bool writable, bool nativeView);

  // The value's type and its bytes as stored. Throws "RegQueryValueEx".
  std::vector<uint8_t> QueryValue(const std::u16string& name, DWORD* type) const;
  // A REG_SZ value up to its first NUL (all of it without one). Any other type, REG_EXPAND_SZ
  // included, throws "RegQueryValueEx" with code 2.
  std::u16string QueryString(const std::u16string& name) const;
  // A REG_DWORD, or a REG_BINARY of 4 bytes. Throws "RegQueryValueEx" with the type check's code.
  uint32_t QueryDword(const std::u16string& name) const;

  // REG_DWORD of 4 bytes. Throws "RegSetValueEx".
  void SetValue(const std::u16string& name, uint32_t value);
  // REG_SZ; the data size counts the terminating null. Throws "RegSetValueEx".
  void SetValue(const std::u16string& name, const std::u16string& value);

  // The path after its last "\" (the whole path without one).
  std::u16string Name() const;
  const std::u16string& Path() const { return path_; }
  HKEY Handle() const { return key_ ? *key_ : nullptr; }

  // Every subkey, opened with `access` | KEY_ENUMERATE_SUB_KEYS. Throws "RegQueryInfoKey" or
  // "RegEnumKeyEx"/"RegOpenKeyEx" on the first step.
  SubKeyIterator begin(REGSAM access) const;
  // The subkeys whose names contain a match of `filter`, opened with `access` alone.
  SubKeyIterator begin(const std::wregex& filter, REGSAM access) const;
  SubKeyIterator end() const;

 private:
  std::shared_ptr<HKEY> key_;
  std::u16string path_;
};

class RegistryKey::SubKeyIterator {
 public:
  SubKeyIterator() = default;
  SubKeyIterator(const RegistryKey& parent, REGSAM access);
  SubKeyIterator(const RegistryKey& parent, const std::wregex& filter, REGSAM access);

  const RegistryKey& operator*() const { return current_; }
  const RegistryKey* operator->() const { return &current_; }
  // Throws "RegEnumKeyEx" or "RegOpenKeyEx".
  SubKeyIterator& operator++();
  SubKeyIterator operator++(int);
  // Equal when the current subkeys have the same path, or neither holds a key.
  bool operator==(const SubKeyIterator& other) const;
  int32_t Index() const { return index_; }

 private:
  void Start();

  int32_t index_ = -1;
  RegistryKey parent_;
  RegistryKey current_;
  DWORD longestName_ = 0;
  REGSAM access_ = 0;
  std::wregex filter_;
  bool filtered_ = false;
};

}  // namespace kolva::win32
