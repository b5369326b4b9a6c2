// A module's type library, made from its description when the module loads and kept as its
// resource "TYPELIB" 1, where LoadTypeLibEx finds it by the module's path (platform/com/oaidl.h
// has the form). BuildTypeLibrary also gives the bytes of a type-library file.
#pragma once

#include <vector>

#include "platform/com/oaidl.h"

namespace platform {

struct TypeDescription {
  TYPEKIND kind;
  GUID guid;  // GUID_NULL for the records and enumerations that have none
  const char16_t* name;
  WORD major = 0;
  WORD minor = 0;
  WORD flags = 0;  // TYPEFLAGS
};

struct TypeLibraryDescription {
  const char16_t* name;
  GUID libid;
  WORD major;
  WORD minor;
  LCID lcid;
  SYSKIND syskind;
  WORD flags;  // LIBFLAGS
  std::vector<TypeDescription> types;
};

std::vector<BYTE> BuildTypeLibrary(const TypeLibraryDescription& library);
// Registers the library as resource "TYPELIB" 1 of the module that contains `moduleAddress`.
void RegisterTypeLibraryResource(const void* moduleAddress, const char16_t* moduleName,
                                 const TypeLibraryDescription& library);

}  // namespace platform

// In one source file of a module, at namespace scope:
//   TS_TYPE_LIBRARY_RESOURCE(u"TSNOX.dll", {u"TSNOXLib", LIBID_TSNOXLib, 1, 0, 1033, SYS_WIN64,
//                            0, {{TKIND_COCLASS, CLSID_TSDevices, u"TSDevices", 0, 0, 2}}});
#define TS_TYPE_LIBRARY_RESOURCE(module, ...)                                                  \
  namespace {                                                                                  \
  struct TsTypeLibraryRegistrar {                                                              \
    TsTypeLibraryRegistrar() {                                                                 \
      ::platform::RegisterTypeLibraryResource(this, module,                                    \
                                              ::platform::TypeLibraryDescription __VA_ARGS__); \
    }                                                                                          \
  } tsTypeLibraryRegistrar;                                                                    \
  }
