// The registry keys of the service's COM class (the coclass of the type library), as its
// registration writes and removes them. Under HKCR\CLSID (a key never removed):
//   {clsid}                        default "<coclass> Class", value AppID = the AppID text
//   {clsid}\LocalServer32          default the quoted module path, ServerExecutable the path
//   {clsid}\TypeLib                default the library id text
//   {clsid}\Version                default "<major>.<minor>"
// No ProgID and no threading model. The AppID key itself belongs to the service host.
//
// The service's type library: locale 0, win32, the module's folder as its help folder
// (type_library_registration.h has the keys), under HKEY_CLASSES_ROOT.
// The interfaces' keys (HKCR\Interface) belong to the proxy/stub library's registration.
#pragma once

#include <string_view>

#include "idl/registration/type_library_registration.h"
#include "platform/com/guiddef.h"
#include "platform/win32/types.h"

namespace tsidl {

// Creates the class key afresh (an older one is removed first).
HRESULT RegisterServiceClass(std::u16string_view modulePath, REFGUID appId);
// Removes the class key with everything below it; a class not registered is no failure.
HRESULT UnregisterServiceClass();
// Writes the service's type library's version key afresh for the module at `modulePath`.
HRESULT RegisterServiceTypeLibrary(std::u16string_view modulePath);
// Removes the version key, and the library's key once no other version is left under it; a
// library not registered is no failure.
HRESULT UnregisterServiceTypeLibrary();

}  // namespace tsidl
