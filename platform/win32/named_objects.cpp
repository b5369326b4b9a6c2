// Named objects: "Global\X" / "Local\X" / "X" -> one escaped file name in the system root's object
// folder in shared memory, and the shared header that counts the processes holding an object.
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/internal.h"
#include "platform/win32/security.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"

namespace platform::detail {
namespace {

constexpr uint32_t kMagic = 0x4A424F54;  // "TOBJ"
constexpr size_t kMaxEscaped = 200;

struct Holder {
  int32_t pid;    // 0: free slot
  int32_t count;  // objects of that process that hold the name
};
constexpr size_t kMaxHolders = 500;

struct SharedHeader {
  uint32_t magic;
  uint32_t kind;
  uint64_t dataSize;
  Holder holders[kMaxHolders];  // guarded by the root lock file
};
static_assert(sizeof(SharedHeader) <= kSharedDataOffset);

uint64_t Fnv1a64(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

bool Alive(int32_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM; }

// Drops holders whose process died (an object ends with its last process, as on Windows);
// returns the number of processes that still hold it.
int PruneHolders(SharedHeader* h) {
  int live = 0;
  for (Holder& holder : h->holders) {
    if (holder.pid == 0) continue;
    if (Alive(holder.pid)) {
      ++live;
    } else {
      holder = Holder{0, 0};
    }
  }
  return live;
}

bool AddHolder(SharedHeader* h) {
  const int32_t self = ::getpid();
  Holder* free = nullptr;
  for (Holder& holder : h->holders) {
    if (holder.pid == self) {
      ++holder.count;
      return true;
    }
    if (holder.pid == 0 && !free) free = &holder;
  }
  if (!free) return false;
  *free = Holder{self, 1};
  return true;
}

// Returns the number of processes that still hold the object.
int RemoveHolder(SharedHeader* h) {
  const int32_t self = ::getpid();
  for (Holder& holder : h->holders) {
    if (holder.pid == self && --holder.count <= 0) holder = Holder{0, 0};
  }
  return PruneHolders(h);
}

constexpr const char* kSharedMemory = "/dev/shm";
// The folder of a root's objects: only the camera group may make entries (setgid: they get its
// group), and only an entry's owner may remove it (sticky).
constexpr mode_t kFolderMode = 03770;
constexpr size_t kMaxFolderName = 64;
constexpr int kFolderAttempts = 8;
// Opens of entries: never through a link, never blocking on something that is not a file.
constexpr int kEntryFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

// True when no process outside the camera group can have made the file or folder: its owner is
// this process's user or root, or its group is the camera group (which only members can give),
// and others may not write it.
bool MadeInsideTheGroup(const struct stat& st) {
  if (st.st_mode & S_IWOTH) return false;
  return st.st_uid == ::geteuid() || st.st_uid == 0 || st.st_gid == CameraGroup();
}

std::string FolderPrefix() { return "ts" + SystemRootTag() + "-"; }

std::string RandomHex() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    value = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
            static_cast<uint64_t>(::time(nullptr));
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Serialises create/open/close of named objects of one system root across processes, and keeps
// the name of the root's object folder. The folder lives in shared memory (/dev/shm), which
// anyone may write: a name anyone could foresee could be taken first by a process outside the
// camera group. So the folder gets a random name, made by a process of the group and recorded in
// the lock file in the system root; a recorded folder that is gone (a reboot) or was not made
// inside the group is replaced by a new one.
class RootLock {
 public:
  RootLock() {
    const std::string root = SystemRoot();
    ::mkdir(root.c_str(), 0700);
    const std::string path = root + "/.named-objects.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0 && errno == ENOENT) {
      // Processes of the camera group share the root's named objects, so they share its lock.
      fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (fd_ >= 0) {
        ShareWithCameraGroup(fd_);
      } else if (errno == EEXIST) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
      }
    }
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || !MadeInsideTheGroup(st))) {
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~RootLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  RootLock(const RootLock&) = delete;
  RootLock& operator=(const RootLock&) = delete;

  bool locked() const { return fd_ >= 0; }

  // The path of the root's object folder; empty when there is none (and `make` is false) or when
  // it cannot be made.
  std::string Folder(bool make) {
    if (fd_ < 0) return {};
    const std::string prefix = FolderPrefix();
    char recorded[kMaxFolderName];
    const ssize_t n = ::pread(fd_, recorded, sizeof recorded, 0);
    const std::string name(recorded, n > 0 ? static_cast<size_t>(n) : 0);
    if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
        name.find('/') == std::string::npos) {
      const std::string path = std::string(kSharedMemory) + "/" + name;
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0007) == 0 &&
          MadeInsideTheGroup(st)) {
        return path;
      }
    }
    if (!make) return {};
    for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
      const std::string fresh = prefix + RandomHex();
      const std::string path = std::string(kSharedMemory) + "/" + fresh;
      if (::mkdir(path.c_str(), 0700) != 0) {
        if (errno == EEXIST) continue;  // taken, by chance or not
        return {};
      }
      const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      bool ok = dir >= 0;
      if (ok) {
        // A process that may not give the camera group keeps its own (as files do).
        ::fchown(dir, static_cast<uid_t>(-1), CameraGroup());
        ok = ::fchmod(dir, kFolderMode) == 0;
        ::close(dir);
      }
      ok = ok && ::ftruncate(fd_, 0) == 0 &&
           ::pwrite(fd_, fresh.data(), fresh.size(), 0) == static_cast<ssize_t>(fresh.size());
      if (!ok) {
        ::rmdir(path.c_str());
        return {};
      }
      return path;
    }
    return {};
  }

  // Forgets the recorded folder (after its removal).
  void ForgetFolder() {
    if (fd_ >= 0 && ::ftruncate(fd_, 0) != 0) {
    }
  }

 private:
  int fd_ = -1;
};

// Maps the header of an object file; null when it is too short or cannot be mapped.
SharedHeader* MapHeader(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<size_t>(st.st_size) < kSharedDataOffset) {
    return nullptr;
  }
  void* header = ::mmap(nullptr, kSharedDataOffset, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return header == MAP_FAILED ? nullptr : static_cast<SharedHeader*>(header);
}

// Removes the objects of this system root that no live process holds any more: those whose last
// holder died without closing them (a killed process runs no destructor), and those a creator
// left half made. Runs under the root lock, at every open and close of a named object, so a dead
// process's objects go as soon as any process of the root touches a named object. An entry of
// another user of the group stays (the folder is sticky); its owner's processes remove it, or
// the next creator of its name reuses it.
void SweepDeadObjects(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> dead;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = folder + "/" + entry->d_name;
    const int fd = ::open(path.c_str(), kEntryFlags);
    if (fd < 0) continue;
    struct stat st {};
    bool stale = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      SharedHeader* h = MapHeader(fd);
      if (h) {
        stale = h->magic != kMagic || PruneHolders(h) == 0;
        ::munmap(h, kSharedDataOffset);
      } else {
        stale = static_cast<size_t>(st.st_size) < kSharedDataOffset;  // half made
      }
    }
    ::close(fd);
    if (stale) dead.push_back(path);
  }
  ::closedir(dir);
  for (const std::string& path : dead) ::unlink(path.c_str());
}

// The object's file in the folder: its kind, then its escaped name ("Global\X", "Local\X" and
// "X" are one object).
std::string EntryName(char kind, std::u16string_view name) {
  for (std::u16string_view prefix : {u"Global\\", u"Local\\"}) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      break;
    }
  }
  std::string escaped;
  for (unsigned char c : Utf16ToUtf8(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      escaped.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      escaped += hex;
    }
  }
  if (escaped.size() > kMaxEscaped) {
    char hash[20];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a64(escaped)));
    escaped = escaped.substr(0, kMaxEscaped - 17) + hash;
  }
  return std::string(1, kind) + "." + escaped;
}

}  // namespace

std::string NamedObjectPath(char kind, std::u16string_view name) {
  RootLock lock;
  const std::string folder = lock.Folder(false);
  return folder.empty() ? std::string() : folder + "/" + EntryName(kind, name);
}

std::u16string WidenName(LPCSTR name) { return name ? Utf8ToUtf16(name) : std::u16string(); }

std::shared_ptr<SharedObject> SharedObject::Open(char kind, std::u16string_view name, bool create,
                                                 uint64_t dataSize, size_t mapData,
                                                 void (*init)(void*, void*), void* context,
                                                 bool& existed, DWORD& error,
                                                 bool sharedByCameraGroup) {
  existed = false;
  error = ERROR_SUCCESS;
  std::shared_ptr<SharedObject> object(new SharedObject);
  RootLock lock;
  if (!lock.locked()) {
    error = ERROR_ACCESS_DENIED;  // outside the camera group, or the root is not ours
    return nullptr;
  }
  const std::string folder = lock.Folder(create);
  if (folder.empty()) {
    error = create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  SweepDeadObjects(folder);
  object->path_ = folder + "/" + EntryName(kind, name);
  const char* path = object->path_.c_str();

  // Two rounds: an object whose processes all died is removed, then made anew.
  for (int round = 0; round < 2; ++round) {
    int fd = create ? ::open(path, kEntryFlags | O_CREAT | O_EXCL, 0600) : -1;
    bool fresh = fd >= 0;
    uint64_t size = dataSize;
    if (!fresh) {
      if (create && errno != EEXIST) {
        error = ERROR_ACCESS_DENIED;
        return nullptr;
      }
      fd = ::open(path, kEntryFlags);
      if (fd < 0) {
        error = errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
        return nullptr;
      }
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !MadeInsideTheGroup(st)) {
        ::close(fd);
        error = ERROR_ACCESS_DENIED;
        return nullptr;
      }
      SharedHeader* h = MapHeader(fd);
      // Half made by a creator that died, or held by no live process: gone.
      const bool stale = !h || h->magic != kMagic || PruneHolders(h) == 0;
      const bool otherKind = h && !stale && h->kind != static_cast<uint32_t>(kind);
      if (h) {
        size = h->dataSize;
        ::munmap(h, kSharedDataOffset);
      }
      if (otherKind) {
        ::close(fd);
        error = ERROR_INVALID_HANDLE;
        return nullptr;
      }
      if (stale) {
        if (::unlink(path) == 0 || errno == ENOENT) {
          ::close(fd);
          if (!create) {
            error = ERROR_FILE_NOT_FOUND;
            return nullptr;
          }
          continue;
        }
        // Another user's entry in the sticky folder: made anew in place (nobody holds it).
        if (!create || ::ftruncate(fd, 0) != 0) {
          ::close(fd);
          error = create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
          return nullptr;
        }
        fresh = true;
        size = dataSize;
      } else {
        existed = true;
      }
    }
    if (fresh) {
      if (sharedByCameraGroup) ShareWithCameraGroup(fd);
      if (::ftruncate(fd, static_cast<off_t>(kSharedDataOffset + dataSize)) != 0) {
        ::close(fd);
        ::unlink(path);
        error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
      }
    }
    object->fd_ = fd;

    const size_t mapped = kSharedDataOffset + std::min<uint64_t>(mapData, size);
    void* base = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (base == MAP_FAILED) {
      if (fresh) ::unlink(path);
      error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    auto* h = static_cast<SharedHeader*>(base);
    if (!AddHolder(h)) {
      ::munmap(base, mapped);
      error = ERROR_NO_SYSTEM_RESOURCES;
      return nullptr;
    }
    object->base_ = base;
    object->mapped_ = mapped;
    object->dataSize_ = size;
    if (fresh) {
      if (init) init(object->Data(), context);
      h->kind = static_cast<uint32_t>(kind);
      h->dataSize = dataSize;
      h->magic = kMagic;  // last: a half-made object is never taken for a good one
    }
    return object;
  }
  error = ERROR_ACCESS_DENIED;  // removed twice under our lock: someone outside the layer
  return nullptr;
}

SharedObject::~SharedObject() {
  if (base_) {
    RootLock lock;
    if (RemoveHolder(static_cast<SharedHeader*>(base_)) == 0) ::unlink(path_.c_str());
    ::munmap(base_, mapped_);
    const std::string folder = lock.Folder(false);
    if (!folder.empty()) SweepDeadObjects(folder);
  }
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform::detail

namespace platform {

std::string NamedObjectFolder() {
  detail::RootLock lock;
  return lock.Folder(false);
}

void RemoveAllNamedObjects() {
  detail::RootLock lock;
  const std::string folder = lock.Folder(false);
  if (folder.empty()) return;
  if (DIR* dir = ::opendir(folder.c_str())) {
    std::vector<std::string> entries;
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') entries.push_back(folder + "/" + entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& path : entries) ::unlink(path.c_str());
  }
  if (::rmdir(folder.c_str()) == 0) lock.ForgetFolder();
}

}  // namespace platform
