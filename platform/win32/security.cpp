#include "platform/win32/security.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/strings.h"
#include "platform/win32/sysinfo.h"

namespace {

constexpr uint32_t kDescriptorMagic = 0x53444553;  // "SEDS"
constexpr const char* kGroupSetting = "TESSAVIEW_CAMERA_GROUP";
constexpr const char* kDefaultGroup = "video";

struct Descriptor {
  uint32_t magic;
  uint32_t openToEveryone;
};

// Everyone, anonymous logons and interactive users: on this system each of them means any
// process of the camera group, since a camera user is one who may use the camera at all.
bool IsEveryoneSid(const std::string& sid) { return sid == "WD" || sid == "AN" || sid == "IU"; }

// The ACEs of the access list ("D:" up to the next section), each "(type;flags;rights;;;sid)".
bool ParseDacl(const std::string& text, bool& openToEveryone) {
  openToEveryone = false;
  const size_t d = text.find("D:");
  if (d == std::string::npos) return text.find('(') == std::string::npos;
  size_t at = d + 2;
  // Access-list flags (P, AI, AR) may come before the first ACE.
  while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at]))) ++at;
  while (at < text.size() && text[at] == '(') {
    const size_t close = text.find(')', at);
    if (close == std::string::npos) return false;
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = at + 1; i < close; ++i) {
      if (text[i] == ';') {
        fields.push_back(field);
        field.clear();
      } else {
        field.push_back(text[i]);
      }
    }
    fields.push_back(field);
    if (fields.size() != 6) return false;
    if (fields[0] == "A" && IsEveryoneSid(fields[5])) openToEveryone = true;
    at = close + 1;
  }
  return at == text.size() || (at + 1 < text.size() && text[at + 1] == ':');
}

}  // namespace

BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR sddl, DWORD revision,
                                                          PSECURITY_DESCRIPTOR* descriptor,
                                                          ULONG* size) {
  if (!sddl || !descriptor || revision != SDDL_REVISION_1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  bool open = false;
  if (!ParseDacl(platform::Utf16ToUtf8(sddl), open)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* made = static_cast<Descriptor*>(LocalAlloc(LMEM_FIXED, sizeof(Descriptor)));
  if (!made) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  made->magic = kDescriptorMagic;
  made->openToEveryone = open ? 1 : 0;
  *descriptor = made;
  if (size) *size = sizeof(Descriptor);
  return TRUE;
}

namespace platform {

gid_t CameraGroup() {
  const char* name = std::getenv(kGroupSetting);
  if (!name || !*name) name = kDefaultGroup;
  group entry{};
  group* found = nullptr;
  // Room for a group with many members: a smaller buffer fails with ERANGE and the fallback
  // would pass for the answer.
  std::vector<char> buffer(16384);
  if (getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    return found->gr_gid;
  }
  return getegid();
}

bool ShareWithCameraGroup(int fd) {
  const bool grouped = fchown(fd, static_cast<uid_t>(-1), CameraGroup()) == 0;
  fchmod(fd, 0660);
  return grouped;
}

bool MadeInsideTheGroup(const struct stat& st) {
  if (st.st_mode & S_IWOTH) return false;
  return st.st_uid == ::geteuid() || st.st_uid == 0 || st.st_gid == CameraGroup();
}

DWORD CheckRootFolder(const std::string& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) return errno == ENOENT ? 0 : ERROR_ACCESS_DENIED;
  struct stat st {};
  const char* why = nullptr;
  // A link's own mode is always 0777; who made it is what counts.
  if (S_ISLNK(link.st_mode) && link.st_uid != 0 && link.st_uid != ::geteuid() &&
      link.st_gid != CameraGroup()) {
    why = "is a link made outside the camera group";
  } else if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    why = "is not a folder";
  } else if (st.st_mode & S_IWOTH) {
    why = "is writable by others";
  } else if (!MadeInsideTheGroup(st)) {
    why = "is not owned by root, this user or the camera group";
  } else if ((st.st_mode & S_IWGRP) && st.st_gid != CameraGroup() && st.st_gid != getegid()) {
    // A folder made outside the camera group falls back to its maker's own group.
    why = "is writable by a group other than the camera group";
  }
  if (!why) return 0;
  static std::mutex lock;  // guards told
  static std::set<std::string> told;
  std::lock_guard<std::mutex> guard(lock);
  if (told.insert(path).second) {
    std::fprintf(stderr, "%s refused: it %s (owner %u, group %u, mode %04o)\n", path.c_str(), why,
                 static_cast<unsigned>(st.st_uid ? st.st_uid : link.st_uid),
                 static_cast<unsigned>(st.st_gid ? st.st_gid : link.st_gid),
                 static_cast<unsigned>((st.st_mode ? st.st_mode : link.st_mode) & 07777));
  }
  return ERROR_ACCESS_DENIED;
}

bool OpenToEveryone(const SECURITY_ATTRIBUTES* attributes) {
  if (!attributes || !attributes->lpSecurityDescriptor) return false;
  const auto* descriptor = static_cast<const Descriptor*>(attributes->lpSecurityDescriptor);
  return descriptor->magic == kDescriptorMagic && descriptor->openToEveryone != 0;
}

}  // namespace platform
