// Registration of the service's class from the type library's data.
#include "idl/registration/class_registration.h"

#include <string>

#include "idl/JvServiceQvr_typelib.h"
#include "idl/registration/registry_text.h"
#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"
#include "platform/win32/strings.h"

namespace tsidl {
namespace {

using registration::FromStatus;
using registration::GuidText;

// Writes and removes the registry entries of the service's COM class and type library, taking
// names, ids and version from the generated type library data. The class is the library's first
// coclass, so the data must hold at least one. Registration and removal build their keys from the
// same helpers and therefore reach the same entries.
const CoclassInfo& ServiceClass() { return generated::TypeLibrary().coclasses.front(); }

std::u16string ClassKey() { return u"CLSID\\" + GuidText(ServiceClass().clsid); }

LSTATUS SetText(const std::u16string& path, const char16_t* name, const std::u16string& value) {
  return registration::SetTextBelow(HKEY_CLASSES_ROOT, path, name, value);
}

}  // namespace

HRESULT RegisterServiceClass(std::u16string_view modulePath, REFGUID appId) {
  // Checked before the old key is removed, so a call without a path does not destroy a working
  // registration.
  if (modulePath.empty()) return E_INVALIDARG;
  // Starting from no key at all keeps values of an earlier registration from surviving beside the
  // new ones.
  if (HRESULT hr = UnregisterServiceClass(); FAILED(hr)) return hr;
  const auto& library = generated::TypeLibrary();
  const std::u16string key = ClassKey();
  const std::u16string path(modulePath);
  const std::u16string version =
      platform::Utf8ToUtf16(std::to_string(library.major) + "." + std::to_string(library.minor));
  LSTATUS status =
      SetText(key, nullptr, platform::Utf8ToUtf16(std::string(ServiceClass().name) + " Class"));
  if (!status) status = SetText(key, u"AppID", GuidText(appId));
  // The default value is a command line, so the quotes keep a path with spaces in one piece;
  // ServerExecutable is a plain path and goes without them.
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
  // Accepts both separators and drops the last one: "/opt/app/service" gives "/opt/app". A path
  // without a separator gives an empty folder.
  const size_t slash = modulePath.find_last_of(u"\\/");
  const std::u16string_view folder =
      slash == std::u16string_view::npos ? u"" : modulePath.substr(0, slash);
  return RegisterTypeLibrary(HKEY_CLASSES_ROOT, ServiceLibrary(), modulePath, folder);
}

HRESULT UnregisterServiceTypeLibrary() {
  return UnregisterTypeLibrary(HKEY_CLASSES_ROOT, ServiceLibrary());
}

}  // namespace tsidl
