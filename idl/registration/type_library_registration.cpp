// Registration of a type library by its identity, below the classes root given.
#include "idl/registration/type_library_registration.h"

#include <cstdio>
#include <string>

#include "platform/com/objbase.h"
#include "platform/win32/strings.h"

namespace tsidl {
namespace {

std::u16string GuidText(REFGUID guid) {
  OLECHAR text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

HRESULT FromStatus(LSTATUS status) {
  return status == static_cast<LSTATUS>(ERROR_SUCCESS)
             ? S_OK
             : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

std::u16string LibraryKey(const TypeLibraryIdentity& library) {
  return u"TypeLib\\" + GuidText(library.libid);
}

std::u16string VersionText(const TypeLibraryIdentity& library) {
  char text[16];
  // A version key is hexadecimal, as the system writes it.
  std::snprintf(text, sizeof text, "%x.%x", library.major, library.minor);
  return platform::Utf8ToUtf16(text);
}

LSTATUS SetTextBelow(HKEY root, const std::u16string& path, const std::u16string& value) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_WRITE, nullptr, &key, nullptr);
  if (status != static_cast<LSTATUS>(ERROR_SUCCESS)) return status;
  status = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status;
}

}  // namespace

HRESULT RegisterTypeLibrary(HKEY classes, const TypeLibraryIdentity& library,
                            std::u16string_view modulePath,
                            std::optional<std::u16string_view> helpDir) {
  if (modulePath.empty() || library.name == nullptr) return E_INVALIDARG;
  if (HRESULT hr = UnregisterTypeLibrary(classes, library); FAILED(hr)) return hr;
  const std::u16string key = LibraryKey(library) + u"\\" + VersionText(library);
  char locale[16];
  std::snprintf(locale, sizeof locale, "\\%x", library.lcid);
  const std::u16string platformKey =
      platform::Utf8ToUtf16(locale) +
      (library.sysKind == kSysKindWin32 ? std::u16string(u"\\win32") : u"\\win64");
  LSTATUS status = SetTextBelow(classes, key, platform::Utf8ToUtf16(library.name));
  if (!status) status = SetTextBelow(classes, key + platformKey, std::u16string(modulePath));
  if (!status) status = SetTextBelow(classes, key + u"\\FLAGS", u"0");
  if (!status && helpDir)
    status = SetTextBelow(classes, key + u"\\HELPDIR", std::u16string(*helpDir));
  return FromStatus(status);
}

HRESULT UnregisterTypeLibrary(HKEY classes, const TypeLibraryIdentity& library) {
  const std::u16string libraryKey = LibraryKey(library);
  LSTATUS status = RegDeleteTreeW(classes, (libraryKey + u"\\" + VersionText(library)).c_str());
  if (status != static_cast<LSTATUS>(ERROR_SUCCESS) &&
      status != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) {
    return FromStatus(status);
  }
  // The library's key goes with its last version; other versions keep it.
  HKEY key = nullptr;
  if (RegOpenKeyExW(classes, libraryKey.c_str(), 0, KEY_READ, &key) !=
      static_cast<LSTATUS>(ERROR_SUCCESS)) {
    return S_OK;
  }
  DWORD subkeys = 0;
  status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr);
  RegCloseKey(key);
  if (status != static_cast<LSTATUS>(ERROR_SUCCESS)) return FromStatus(status);
  if (subkeys == 0) status = RegDeleteTreeW(classes, libraryKey.c_str());
  return status == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND) ? S_OK : FromStatus(status);
}

}  // namespace tsidl
