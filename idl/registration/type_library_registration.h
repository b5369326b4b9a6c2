// Registration of a type library carried by a module, machine-wide or for one user.
//
// A type library's keys, under <classes>\TypeLib\{libid}\<major>.<minor> (hexadecimal; the
// library is a resource of the module, so the module's path names it):
//   default "<library name>"; <lcid>\win32 or \win64 default the module path; FLAGS default "0";
//   HELPDIR default the help folder, when there is one.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "idl/type_library_info.h"
#include "platform/com/guiddef.h"
#include "platform/registry/winreg.h"
#include "platform/win32/types.h"

namespace tsidl {

// Who a type library is, as its registration names it.
struct TypeLibraryIdentity {
  GUID libid;
  const char* name;
  uint16_t major;
  uint16_t minor;
  uint32_t lcid;
  int sysKind;  // kSysKindWin32 or kSysKindWin64
};

// Writes the library's version key afresh below `classes` (HKEY_CLASSES_ROOT, or a user's
// Software\Classes) for the module at `modulePath`; no HELPDIR key without a help folder.
HRESULT RegisterTypeLibrary(HKEY classes, const TypeLibraryIdentity& library,
                            std::u16string_view modulePath,
                            std::optional<std::u16string_view> helpDir);
// Removes the version key, and the library's key once no other version is left under it; a
// library not registered is no failure.
HRESULT UnregisterTypeLibrary(HKEY classes, const TypeLibraryIdentity& library);

}  // namespace tsidl
