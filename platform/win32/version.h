// Version resources: the binary version-information block (type RT_VERSION, id 1) of a module,
// read with VerQueryValueW. A module gets one with TS_VERSION_RESOURCE in one of its sources.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/win32/types.h"

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

// "\" gives the VS_FIXEDFILEINFO; "\StringFileInfo\<lang-codepage>\<Name>" a string (length in
// characters, with the null); "\VarFileInfo\Translation" the language/code-page words.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length);
// The version block of a loaded (or loadable) module, copied for VerQueryValueW.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD length, LPVOID data);

namespace platform {

struct VersionInfo {
  WORD file[4];  // e.g. {2, 15, 25, 0}
  WORD product[4];
  // Strings of the US-English Unicode table "040904b0" (FileVersion, ProductVersion, ...).
  std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// The binary block for `info`.
std::vector<BYTE> BuildVersionBlock(const VersionInfo& info);
// Registers the block as resource RT_VERSION 1 of the module that contains `moduleAddress`.
void RegisterVersionResource(const void* moduleAddress, const char16_t* moduleName,
                             const VersionInfo& info);

}  // namespace platform

// In one source file of a module, at namespace scope:
//   TS_VERSION_RESOURCE(u"ZANTO1_5.dll", {{2, 15, 25, 0}, {2, 15, 25, 0},
//                        {{u"FileVersion", u"2.15.25.0"}, {u"ProductVersion", u"2.15.25.0"}}});
#define TS_VERSION_RESOURCE(module, ...)                                                      \
  namespace {                                                                                 \
  struct TsVersionRegistrar {                                                                 \
    TsVersionRegistrar() {                                                                    \
      ::platform::RegisterVersionResource(this, module, ::platform::VersionInfo __VA_ARGS__); \
    }                                                                                         \
  } tsVersionRegistrar;                                                                       \
  }
