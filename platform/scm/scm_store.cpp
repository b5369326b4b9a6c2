// The files of a service in the system root, shared by every process of the root.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/com/peer_access.h"
#include "platform/registry/winreg.h"
#include "platform/scm/scm_internal.h"
#include "platform/win32/clock.h"
#include "platform/win32/paths.h"

namespace platform::scm {
namespace {

constexpr mode_t kFolderMode = 01770;
constexpr mode_t kFileMode = 0660;
// A lock is held only for a few file operations; a holder that takes longer is stuck.
constexpr uint64_t kLockWaitMs = 5000;
constexpr useconds_t kLockPollUs = 1000;

char16_t Fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

}  // namespace

std::string Folder() {
  const std::string folder = platform::SystemRoot() + "/scm";
  if (::mkdir(folder.c_str(), 0700) == 0) {
    if (!platform::com::ShareWithCameraGroup(folder, kFolderMode)) return {};
  } else if (errno != EEXIST) {
    return {};
  }
  return folder;
}

namespace {

// "<hash>" + suffix: the file name of the service `name` in the folder.
std::string FileName(std::u16string_view name, const char* suffix) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a over the folded UTF-16 units
  for (char16_t c : name) {
    hash = (hash ^ static_cast<uint64_t>(Fold(c))) * 1099511628211ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text + std::string(suffix);
}

}  // namespace

std::string ServiceFile(std::u16string_view name, const char* suffix) {
  const std::string folder = Folder();
  if (folder.empty()) return {};
  return folder + "/" + FileName(name, suffix);
}

std::string ExistingServiceFile(std::u16string_view name, const char* suffix) {
  return platform::SystemRoot() + "/scm/" + FileName(name, suffix);
}

std::optional<StatusRecord> ReadStatus(std::u16string_view name) {
  const std::string path = ExistingServiceFile(name, ".status");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  StatusRecord record;
  const ssize_t got = ::read(fd, &record, sizeof record);
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof record)) return std::nullopt;
  return record;
}

bool WriteStatus(std::u16string_view name, const StatusRecord& record) {
  const std::string path = ServiceFile(name, ".status");
  if (path.empty()) return false;
  // A name of its own per writer, so two writers never share the temporary file.
  const std::string temporary = path + "." + std::to_string(::getpid()) + "." +
                                std::to_string(reinterpret_cast<uintptr_t>(&record));
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, &record, sizeof record) == static_cast<ssize_t>(sizeof record);
  ::close(fd);
  if (!written || !platform::com::ShareWithCameraGroup(temporary, kFileMode) ||
      ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool DaemonAlive(std::u16string_view name) {
  // Every control and status query probes this: a daemon always has the file, so a missing one
  // means none, and the probe neither creates nor re-shares it (a group lookup per call).
  const std::string path = ExistingServiceFile(name, ".life");
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return errno != ENOENT;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (free) ::flock(fd, LOCK_UN);
  ::close(fd);
  return !free;
}

FileLock::FileLock(const std::string& path, bool wait) {
  // No path: the folder could not be made, in a root that is read-only or not ours to write.
  fd_ = path.empty() ? -1 : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFileMode);
  if (fd_ < 0) {
    const bool readOnly =
        path.empty() ? ::access(platform::SystemRoot().c_str(), W_OK) != 0 && errno == EROFS
                     : errno == EROFS;
    refusal_ = readOnly ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED;
    return;
  }
  platform::com::ShareWithCameraGroup(path, kFileMode);
  platform::Deadline deadline = platform::Deadline::FromMs(kLockWaitMs);
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (!wait || !deadline.Left()) {
      refusal_ = ERROR_SERVICE_REQUEST_TIMEOUT;
      return;
    }
    ::usleep(kLockPollUs);
  }
  locked_ = true;
}

FileLock::~FileLock() {
  if (fd_ < 0) return;
  if (locked_) ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

int FileLock::Release() {
  const int fd = fd_;
  fd_ = -1;
  locked_ = false;
  return fd;
}

bool ParseControlRequest(const uint8_t* bytes, size_t size, DWORD& control) {
  uint32_t request[2];
  if (!bytes || size != sizeof request) return false;
  std::memcpy(request, bytes, sizeof request);
  if (request[0] != kControlMagic) return false;
  const DWORD code = request[1];
  const bool callers = (code >= SERVICE_CONTROL_STOP && code <= SERVICE_CONTROL_INTERROGATE) ||
                       (code >= 128 && code <= 255);
  if (!callers) return false;
  control = code;
  return true;
}

std::u16string ServiceKey(std::u16string_view name) {
  return u"SYSTEM\\CurrentControlSet\\Services\\" + std::u16string(name);
}

void DeleteIfMarked(std::u16string_view name) {
  const std::u16string key = ServiceKey(name);
  DWORD flag = 0;
  DWORD size = sizeof flag;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), u"DeleteFlag", RRF_RT_REG_DWORD, nullptr, &flag,
                   &size) == static_cast<LSTATUS>(ERROR_SUCCESS) &&
      flag != 0) {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
  }
}

}  // namespace platform::scm
