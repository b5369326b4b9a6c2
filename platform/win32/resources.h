// Embedded resources, keyed by module, type and id. The build generates a registrar per module
// (cmake ts_add_resources) that calls platform::RegisterResource at load time; the resources then
// belong to the module (executable or shared library) that contains the registrar.
#pragma once

#include "platform/win32/types.h"

// Integer resource ids and types travel in the name pointer, as on Windows.
#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)

#define RT_CURSOR MAKEINTRESOURCEW(1)
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_MENU MAKEINTRESOURCEW(4)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_VERSION MAKEINTRESOURCEW(16)
#define RT_MANIFEST MAKEINTRESOURCEW(24)

// hModule null means the main executable. Name and type are integer resources or strings
// ("#101" is the integer 101; type "RCDATA" is RT_RCDATA).
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL data);
// String `id` of the module's string table (RT_STRING blocks of 16 counted strings), copied and
// terminated, cut to bufferMax - 1 units; its length, or 0 (and an empty text) when it is
// missing or empty. With
// bufferMax 0, `buffer` receives a read-only pointer to the text instead.
int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int bufferMax);

namespace platform {

// Called by generated registrars. `module` is the module's Windows file name ("ZANTO1_5.dll").
// `data` must stay valid for the life of the module (it is static data of the registrar).
void RegisterResource(const char16_t* module, const char16_t* type, unsigned id, const void* data,
                      size_t size);
// As above, for data that does not live in the module itself (built at load time): the
// resource belongs to the module containing `moduleAddress`.
void RegisterResourceOf(const void* moduleAddress, const char16_t* module, const char16_t* type,
                        unsigned id, const void* data, size_t size);

}  // namespace platform
