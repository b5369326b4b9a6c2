// What the class and type-library registrations share: a GUID in registry form, a registry
// status as an HRESULT, and one text value written below a root key.
#pragma once

#include <string>

#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"

namespace tsidl::registration {

inline std::u16string GuidText(REFGUID guid) {
  OLECHAR text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

inline HRESULT FromStatus(LSTATUS status) {
  return status == static_cast<LSTATUS>(ERROR_SUCCESS)
             ? S_OK
             : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

// Creates `path` below `root` and sets its value `name` (null: the default value) to `value`.
inline LSTATUS SetTextBelow(HKEY root, const std::u16string& path, const char16_t* name,
                            const std::u16string& value) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, nullptr, &key, nullptr);
  if (status != static_cast<LSTATUS>(ERROR_SUCCESS)) return status;
  status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status;
}

}  // namespace tsidl::registration
