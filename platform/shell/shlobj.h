// Known folders. The folders the system asks for are Windows paths of the system root (paths.h):
// the common application-data folder "C:\ProgramData" and the user's application-data folders
// "C:\Users\<user name>\AppData\Local" and "...\Roaming".
#pragma once

#include "platform/com/guiddef.h"
#include "platform/win32/types.h"

typedef GUID KNOWNFOLDERID;
typedef const KNOWNFOLDERID& REFKNOWNFOLDERID;

DEFINE_GUID(FOLDERID_LocalAppData, 0xF1B32785, 0x6FBA, 0x4FCF, 0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15,
            0x70, 0x91);
DEFINE_GUID(FOLDERID_RoamingAppData, 0x3EB685DB, 0x65F9, 0x4CF6, 0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72,
            0x9F, 0x3D);
DEFINE_GUID(FOLDERID_ProgramData, 0x62AB5D82, 0xFDC1, 0x4DC3, 0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49,
            0x5D, 0x97);

constexpr DWORD KF_FLAG_DEFAULT = 0;
constexpr DWORD KF_FLAG_CREATE = 0x00008000;

// *path receives a CoTaskMemAlloc'd text (CoTaskMemFree it, also on failure, when non-null).
// A missing folder is made (a Windows installation always has them). E_INVALIDARG for another
// folder id.
HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path);
