// Registration of a type library by its identity, below the classes root given.
#include "idl/registration/type_library_registration.h"

#include <cstdio>
#include <string>

#include "idl/registration/registry_text.h"
#include "platform/com/objbase.h"
#include "platform/win32/strings.h"

namespace tsidl {
namespace {

using registration::FromStatus;
using registration::GuidText;

// GuidText keeps the braces StringFromGUID2 writes, so the result has the form TypeLib\{...},
// relative to the classes root the caller passes.
std::u16string LibraryKey(const TypeLibraryIdentity& library) {
  return u"TypeLib\\" + GuidText(library.libid);
}

// Both numbers are 16-bit, so the longest text is "ffff.ffff" with its NUL, 10 of the 16 bytes.
// Version 1.10 gives "1.a".
std::u16string VersionText(const TypeLibraryIdentity& library) {
  char text[16];
  // A version key is hexadecimal, as the system writes it.
  std::snprintf(text, sizeof text, "%x.%x", library.major, library.minor);
  return platform::Utf8ToUtf16(text);
}

LSTATUS SetTextBelow(HKEY root, const std::u16string& path, const std::u16string& value) {
  return registration::SetTextBelow(root, path, nullptr, value);
}

}  // namespace

HRESULT RegisterTypeLibrary(HKEY classes, const TypeLibraryIdentity& library,
                            std::u16string_view modulePath,
                            std::optional<std::u16string_view> helpDir) {
  if (modulePath.empty() || library.name == nullptr) return E_INVALIDARG;
  // Clearing the version key first keeps a HELPDIR or locale subkey of an earlier registration
  // from surviving when this call doesn't write one.
  if (HRESULT hr = UnregisterTypeLibrary(classes, library); FAILED(hr)) return hr;
  const std::u16string key = LibraryKey(library) + u"\\" + VersionText(library);
  char locale[16];
  // An lcid of 0x409 gives "\409" and 0 gives "\0"; eight hex digits at most fit the buffer.
  std::snprintf(locale, sizeof locale, "\\%x", library.lcid);
  const std::u16string platformKey =
      platform::Utf8ToUtf16(locale) +
      (library.sysKind == kSysKindWin32 ? std::u16string(u"\\win32") : u"\\win64");
  LSTATUS status = SetTextBelow(classes, key, platform::Utf8ToUtf16(library.name));
  // Success is status 0, so the first write that fails skips the later ones and its status is what
  // the caller gets.
  if (!status) status = SetTextBelow(classes, key + platformKey, std::u16string(modulePath));
  if (!status) status = SetTextBelow(classes, key + u"\\FLAGS", u"0");
  // An absent helpDir writes no key, while a present but empty one writes an empty HELPDIR.
  if (!status && helpDir)
    status = SetTextBelow(classes, key + u"\\HELPDIR", std::u16string(*helpDir));
  return FromStatus(status);
}

HRESULT UnregisterTypeLibrary(HKEY classes, const TypeLibraryIdentity& library) {
  const std::u16string libraryKey = LibraryKey(library);
  // A missing version key counts as success, which lets RegisterTypeLibrary call this before a
  // first registration.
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
  // The count is taken after the version key is deleted, so zero means that no other version
  // remains.
  if (subkeys == 0) status = RegDeleteTreeW(classes, libraryKey.c_str());
  return status == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND) ? S_OK : FromStatus(status);
}

}  // namespace tsidl
