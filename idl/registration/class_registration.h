// The registry keys of the service's COM class (the coclass of the type library), as its
// registration writes and removes them. Under HKCR\CLSID (a key never removed):
//   {clsid}                        default "<coclass> Class", value AppID = the AppID text
//   {clsid}\LocalServer32          default the quoted module path, ServerExecutable the path
//   {clsid}\TypeLib                default the library id text
//   {clsid}\Version                default "<major>.<minor>"
// No ProgID and no threading model. The AppID key itself belongs to the service host.
#pragma once

#include <string_view>

#include "platform/com/guiddef.h"
#include "platform/win32/types.h"

namespace tsidl {

// Creates the class key afresh (an older one is removed first).
HRESULT RegisterServiceClass(std::u16string_view modulePath, REFGUID appId);
// Removes the class key with everything below it; a class not registered is no failure.
HRESULT UnregisterServiceClass();

}  // namespace tsidl
