// Modules on dlopen/dladdr. An HMODULE is the dlopen handle of the module.
//
// Names: a Windows module name "X.dll" (or "X.exe") is the shared library built from target X:
// the files tried are "libX.so" and "X.so", first next to the executable, then in "../lib" from
// it, then next to the platform library, then on the normal library search path. A name with a
// path (after TranslatePath) is tried in that folder only. A ".so" name is used as given.
//
// Ordinals: a module exports them with TS_EXPORT_ORDINALS, a table of {ordinal, name, address};
// GetProcAddress(module, MAKEINTRESOURCEA(n)) looks n up in that module's own table.
#pragma once

#include <string>

#include "platform/win32/types.h"

constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

constexpr DWORD DONT_RESOLVE_DLL_REFERENCES = 0x1;
constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x2;
constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x8;
constexpr DWORD LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR = 0x100;
constexpr DWORD LOAD_LIBRARY_SEARCH_APPLICATION_DIR = 0x200;
constexpr DWORD LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800;
constexpr DWORD LOAD_LIBRARY_SEARCH_DEFAULT_DIRS = 0x1000;

HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryA(LPCSTR fileName);
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);
BOOL FreeLibrary(HMODULE module);
// Null name: the main executable.
HMODULE GetModuleHandleW(LPCWSTR moduleName);
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleNameOrAddress, HMODULE* module);
// The Linux path of the module file (null module: the executable).
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
// By name, or by ordinal when procName is MAKEINTRESOURCEA(ordinal).
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

namespace platform {

struct OrdinalExport {
  WORD ordinal;  // 0 ends the table
  const char* name;
  void* address;
};

// Windows file name of a module ("ZANTO1_5.dll" for libZANTO1_5.so; "<name>.exe" for an
// executable), as used to key its resources.
std::u16string ModuleWindowsName(HMODULE module);

}  // namespace platform

#define TS_ORDINAL_TABLE_SYMBOL ts_ordinal_exports
// Use once per module, at namespace scope:
//   TS_EXPORT_ORDINALS({1, "GetExportTable", reinterpret_cast<void*>(&GetExportTable)});
#define TS_EXPORT_ORDINALS(...)                     \
  extern "C" __attribute__((visibility("default"))) \
  const ::platform::OrdinalExport TS_ORDINAL_TABLE_SYMBOL[] = {__VA_ARGS__, {0, nullptr, nullptr}}
