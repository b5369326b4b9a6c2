/*
 * Turns a known-folder id into its Windows path, creates the folder if the translated Linux path
 * does not exist, and returns a CoTaskMemAlloc'd copy of the Windows path, not the Linux one.
 */
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/com/objbase.h"
#include "platform/shell/shlobj.h"
#include "platform/win32/errors.h"
#include "platform/win32/paths.h"
#include "platform/win32/sysinfo.h"

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID id, DWORD flags, HANDLE token, PWSTR* path) {
  (void)flags;
  (void)token;
  if (!path) return E_INVALIDARG;
  *path = nullptr;
  std::u16string folder;
  if (id == FOLDERID_ProgramData) {
    folder = u"C:\\ProgramData";
  } else if (id == FOLDERID_LocalAppData || id == FOLDERID_RoamingAppData) {
    WCHAR user[256];
    // Counted in characters, not bytes, to match the array above.
    DWORD size = 256;
    if (!GetUserNameW(user, &size)) return HRESULT_FROM_WIN32(GetLastError());
    folder = u"C:\\Users\\" + std::u16string(user) + u"\\AppData\\" +
             (id == FOLDERID_LocalAppData ? u"Local" : u"Roaming");
  } else {
    return E_INVALIDARG;
  }
  const std::string linuxPath = platform::TranslatePath(folder);
  struct stat st {};
  if (stat(linuxPath.c_str(), &st) != 0) {
    // A Windows installation always has these folders; a fresh system root gets them on demand.
    const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    // An already existing folder counts as success, since someone else may create it between the
    // stat and this call.
    if (made != static_cast<int>(ERROR_SUCCESS) && made != static_cast<int>(ERROR_ALREADY_EXISTS)) {
      return HRESULT_FROM_WIN32(static_cast<DWORD>(made));
    }
  }
  // The extra element holds the terminator: C:\ProgramData has 14 characters, so 15 are allocated
  // and copied.
  auto* text = static_cast<PWSTR>(CoTaskMemAlloc((folder.size() + 1) * sizeof(WCHAR)));
  if (!text) return E_OUTOFMEMORY;
  std::memcpy(text, folder.c_str(), (folder.size() + 1) * sizeof(WCHAR));
  *path = text;
  return S_OK;
}
