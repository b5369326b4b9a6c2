// System root, path translation and the current directory.
#include "platform/win32/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/strings.h"

namespace platform {

// Only the program may be quoted; later words are cut at spaces and keep their quote characters,
// so "C:\a b\x.exe" -k "p q" yields the translated program, then -k, "p and q". Returning false
// leaves the caller's vector as it was, because nothing is written before the program has been
// checked.
bool SplitCommandLine(std::u16string_view line, std::vector<std::string>& command) {
  size_t pos = 0;
  auto skipBlanks = [&] {
    while (pos < line.size() && line[pos] == u' ') ++pos;
  };
  skipBlanks();
  std::u16string_view program;
  if (pos < line.size() && line[pos] == u'"') {
    const size_t end = line.find(u'"', pos + 1);
    if (end == std::u16string_view::npos) return false;
    program = line.substr(pos + 1, end - pos - 1);
    pos = end + 1;
  } else {
    size_t end = line.find(u' ', pos);
    if (end == std::u16string_view::npos) end = line.size();
    program = line.substr(pos, end - pos);
    pos = end;
  }
  if (program.empty()) return false;
  command.assign(1, TranslatePath(program));
  for (;;) {
    skipBlanks();
    if (pos >= line.size()) break;
    size_t end = line.find(u' ', pos);
    if (end == std::u16string_view::npos) end = line.size();
    command.push_back(Utf16ToUtf8(line.substr(pos, end - pos)));
    pos = end;
  }
  return true;
}

std::string SystemRoot() {
  const char* root = std::getenv("TESSAVIEW_ROOT");
  std::string result = root && *root ? root : kDefaultSystemRoot;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

std::string SystemRootTag() {
  // 32-bit FNV-1a over the root's bytes, so processes with the same root compute the same tag. The
  // nine-byte buffer holds eight zero-padded digits and the null.
  uint32_t h = 2166136261u;
  for (unsigned char c : SystemRoot()) h = (h ^ c) * 16777619u;
  char tag[9];
  std::snprintf(tag, sizeof tag, "%08x", h);
  return tag;
}

// Slashes are unified first, so the later tests need only one form. With root /r,
// "c:\Windows\..\..\Temp\.\x" collects Windows, drops it, ignores the second ".." and ends as
// "/r/C/Temp/x". A path without a drive letter keeps its dots and repeated slashes.
std::string TranslatePath(std::string_view path) {
  std::string p(path);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  // "//?/C:/x" and "//./C:/x" name the same as "C:/x".
  if (p.rfind("//?/", 0) == 0 || p.rfind("//./", 0) == 0) p.erase(0, 4);
  const bool drive = p.size() >= 2 && p[1] == ':' &&
                     ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
  if (drive) {
    // As on Windows, ".." stops at the drive's root: a path never leaves its drive folder.
    std::vector<std::string> parts;
    // Starts after the letter and colon, so "C:x" and "C:\x" give the same result; empty parts
    // from leading, doubled or trailing slashes are dropped.
    size_t start = 2;
    while (start <= p.size()) {
      size_t end = p.find('/', start);
      if (end == std::string::npos) end = p.size();
      const std::string part = p.substr(start, end - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
    std::string out = SystemRoot() + "/" + static_cast<char>(p[0] >= 'a' ? p[0] - 'a' + 'A' : p[0]);
    for (const std::string& part : parts) out += "/" + part;
    return out;
  }
  return p;
}

std::string TranslatePath(std::u16string_view path) { return TranslatePath(Utf16ToUtf8(path)); }

}  // namespace platform

// The text is the host's path, not mapped back to a drive. For "/tmp", a buffer of 5 units is
// filled and 4 returned, while a smaller one stays untouched and 5 is returned.
DWORD GetCurrentDirectoryW(DWORD bufferLength, LPWSTR buffer) {
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  const std::u16string wide = platform::Utf8ToUtf16(cwd);
  // Too small: the needed size including the null, as on Windows.
  if (!buffer || bufferLength < wide.size() + 1) return static_cast<DWORD>(wide.size() + 1);
  std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return static_cast<DWORD>(wide.size());
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (::chdir(platform::TranslatePath(std::u16string_view(path)).c_str()) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return TRUE;
}

namespace {

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOENT:
      return ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
      return ERROR_DIRECTORY;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
      return ERROR_INVALID_NAME;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// A drive needs a separator after its colon, so "C:x" is refused, as is "\x". Two leading
// backslashes also admit the "\\?\" form.
bool IsFullPath(std::u16string_view path) {
  if (path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/')) return true;
  return path.substr(0, 2) == u"\\\\" || (!path.empty() && path[0] == u'/');
}

}  // namespace

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  if (::mkdir(platform::TranslatePath(std::u16string_view(path)).c_str(), 0755) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

int SHCreateDirectoryExW(HWND, LPCWSTR path, const SECURITY_ATTRIBUTES*) {
  if (!path || !IsFullPath(path)) return ERROR_BAD_PATHNAME;
  const std::string target = platform::TranslatePath(std::u16string_view(path));
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
  }
  // The search starts at index 1 to skip the leading slash: "/r/C/a" makes "/r", "/r/C" and, once
  // slash is npos, the whole path. EEXIST is accepted because ancestors may already exist or be
  // made by another process meanwhile; an ancestor that is a plain file makes the following mkdir
  // fail with ENOTDIR, returned as ERROR_DIRECTORY.
  for (size_t slash = target.find('/', 1);; slash = target.find('/', slash + 1)) {
    const std::string part = target.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      const DWORD error = ErrorFromErrno(errno);
      SetLastError(error);
      return static_cast<int>(error);
    }
    if (slash == std::string::npos) break;
  }
  return ERROR_SUCCESS;
}

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  static constexpr char16_t kTemp[] = u"C:\\Windows\\Temp\\";
  constexpr DWORD kLength = sizeof kTemp / sizeof kTemp[0] - 1;
  std::error_code ignored;
  const std::string folder = platform::TranslatePath(std::u16string_view(kTemp, kLength));
  // True only when the folder was made by this call, so an existing folder keeps its mode, and
  // only the last folder is narrowed to its owner. Errors are dropped: the path is returned even
  // if the folder could not be made.
  if (std::filesystem::create_directories(folder, ignored)) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ignored);
  }
  if (!buffer || bufferLength < kLength + 1) return kLength + 1;
  std::memcpy(buffer, kTemp, (kLength + 1) * sizeof(WCHAR));
  return kLength;
}
