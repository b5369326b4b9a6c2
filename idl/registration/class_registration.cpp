// Registration of the service's class from the type library's data.
#include "idl/registration/class_registration.h"

#include <string>

#include "idl/JvServiceQvr_typelib.h"
#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"
#include "platform/win32/strings.h"

namespace tsidl {
namespace {

std::u16string GuidText(REFGUID guid) {
  OLECHAR text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}

const CoclassInfo& ServiceClass() { return generated::TypeLibrary().coclasses.front(); }

std::u16string ClassKey() { return u"CLSID\\" + GuidText(ServiceClass().clsid); }

LSTATUS SetText(const std::u16string& path, const char16_t* name, const std::u16string& value) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr,
                                   REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr);
  if (status != static_cast<LSTATUS>(ERROR_SUCCESS)) return status;
  status = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status;
}

HRESULT FromStatus(LSTATUS status) {
  return status == static_cast<LSTATUS>(ERROR_SUCCESS)
             ? S_OK
             : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

}  // namespace

HRESULT RegisterServiceClass(std::u16string_view modulePath, REFGUID appId) {
  if (modulePath.empty()) return E_INVALIDARG;
  if (HRESULT hr = UnregisterServiceClass(); FAILED(hr)) return hr;
  const auto& library = generated::TypeLibrary();
  const std::u16string key = ClassKey();
  const std::u16string path(modulePath);
  const std::u16string version =
      platform::Utf8ToUtf16(std::to_string(library.major) + "." + std::to_string(library.minor));
  LSTATUS status =
      SetText(key, nullptr, platform::Utf8ToUtf16(std::string(ServiceClass().name) + " Class"));
  if (!status) status = SetText(key, u"AppID", GuidText(appId));
  if (!status) status = SetText(key + u"\\LocalServer32", nullptr, u"\"" + path + u"\"");
  if (!status) status = SetText(key + u"\\LocalServer32", u"ServerExecutable", path);
  if (!status) status = SetText(key + u"\\TypeLib", nullptr, GuidText(library.libid));
  if (!status) status = SetText(key + u"\\Version", nullptr, version);
  return FromStatus(status);
}

HRESULT UnregisterServiceClass() {
  LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
  if (status == static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND)) return S_OK;
  return FromStatus(status);
}

namespace {

TypeLibraryIdentity ServiceLibrary() {
  const auto& library = generated::TypeLibrary();
  return {library.libid, library.name, library.major, library.minor, library.lcid, library.sysKind};
}

}  // namespace

HRESULT RegisterServiceTypeLibrary(std::u16string_view modulePath) {
  const size_t slash = modulePath.find_last_of(u"\\/");
  const std::u16string_view folder =
      slash == std::u16string_view::npos ? u"" : modulePath.substr(0, slash);
  return RegisterTypeLibrary(HKEY_CLASSES_ROOT, ServiceLibrary(), modulePath, folder);
}

HRESULT UnregisterServiceTypeLibrary() {
  return UnregisterTypeLibrary(HKEY_CLASSES_ROOT, ServiceLibrary());
}

}  // namespace tsidl
