// File mappings (sections). Backed by the paging file (INVALID_HANDLE_VALUE), a section is POSIX
// shared memory, named or anonymous; a named one is found by OpenFileMappingW in any process of
// the same system root. A new named section is its owner's alone (0600), or shared by the camera
// group (0660) when its security attributes open it to everyone (security.h).
#pragma once

#include "platform/win32/handles.h"
#include "platform/win32/types.h"

constexpr DWORD PAGE_NOACCESS = 0x01;
constexpr DWORD PAGE_READONLY = 0x02;
constexpr DWORD PAGE_READWRITE = 0x04;
constexpr DWORD PAGE_WRITECOPY = 0x08;
constexpr DWORD PAGE_EXECUTE_READ = 0x20;
constexpr DWORD PAGE_EXECUTE_READWRITE = 0x40;
constexpr DWORD SEC_COMMIT = 0x8000000;

constexpr DWORD SECTION_QUERY = 0x0001;
constexpr DWORD SECTION_MAP_WRITE = 0x0002;
constexpr DWORD SECTION_MAP_READ = 0x0004;
constexpr DWORD SECTION_MAP_EXECUTE = 0x0008;
constexpr DWORD SECTION_ALL_ACCESS = 0xF001F;
constexpr DWORD FILE_MAP_COPY = 0x0001;
constexpr DWORD FILE_MAP_WRITE = 0x0002;
constexpr DWORD FILE_MAP_READ = 0x0004;
constexpr DWORD FILE_MAP_ALL_ACCESS = SECTION_ALL_ACCESS;

// Opening an existing name reports ERROR_ALREADY_EXISTS and keeps the existing size. A file
// handle works when its object exposes a file descriptor (KernelObject::Fd).
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCWSTR name);
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                          DWORD maximumSizeHigh, DWORD maximumSizeLow, LPCSTR name);
HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID base);
BOOL FlushViewOfFile(LPCVOID base, SIZE_T bytes);
